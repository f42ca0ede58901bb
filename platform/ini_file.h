#pragma once

#include "platform/exception.h"

#include <QString>
#include <QStringList>
#include <QStringView>
#include <QList>
#include <utility>

#include <memory>
#include <optional>

namespace platform {

// A write to a profile file that could not be made; the message is "In <path> kann nicht geschrieben werden".
class IniWriteError : public Exception
{
public:
    using Exception::Exception;

    // The error for the file `fileName`, with the message text of the profile functions; `code`
    // says why (a full disk, a file the process may not write).
    static IniWriteError forFile(const QString& fileName, ErrorCode code = ErrorCode::FileSystem);
};

// A profile file that is there but cannot be read as text; the message names the file and the cause,
// e.g. "Die Datei <path> kann nicht gelesen werden: Das Leserecht fehlt."
class IniReadError : public Exception
{
public:
    using Exception::Exception;
};

// A profile (INI) file with the rules of the Windows profile functions, which the settings file and the
// update catalogue were always read and written with:
//  - "[name]" opens a section, "key=value" gives a key of the current section; section and key names match
//    without regard to case; blanks around names and values are trimmed; a value enclosed in a matching pair
//    of double or single quotes loses them; a value reads as at most 2047 characters;
//  - only the first section of a name and the first key of a name in it count;
//  - lines without '=' and comment lines (";...") are ignored on reading and kept on writing;
//  - nothing is cached: every read and every write goes to the file.
// Files are read as UTF-8, as UTF-16 with byte-order mark, or, when they are not valid UTF-8, as
// Windows-1252. A missing, unreadable or binary file reads as empty (checkReadable() tells the two
// apart). Writes keep every other line, the
// line-ending style and the encoding of the file, and replace it atomically; a new file is UTF-8 with CR LF
// line ends.
class IniFile
{
public:
    // How a write treats a symbolic link at the file's place: Follow writes the file it leads to (the
    // link stays a link); Refuse throws IniWriteError naming the link and writes nothing, for files
    // that must be written relative to their own folder only.
    enum class Links { Follow, Refuse };

    explicit IniFile(QString fileName, Links links = Links::Follow);

    const QString& fileName() const;

    // Throws IniReadError when something is at the path that cannot be read as a profile file: no regular
    // file (a folder, a FIFO), no right to read it, larger than the limit, an I/O error, or content that is
    // no text (NUL bytes, as in UTF-16 without byte-order mark). A missing file passes: it reads as empty.
    void checkReadable() const;

    // The value of `key` in `section`, `def` when the file, the section or the key is missing.
    QString readString(QStringView section, QStringView key, const QString& def) const;
    // The value as an integer ("0x"/"0X" and "$" introduce hexadecimal); `def` when missing or no integer.
    qint32 readInteger(QStringView section, QStringView key, qint32 def) const;

    // Sets `key` in `section` to `value`, creating key, section and file as needed (never the folder).
    // Throws IniReadError when the file is there but cannot be read as text (see checkReadable()), and
    // IniWriteError when the write cannot be made: missing folder, read-only file, unwritable folder, I/O
    // error, or a section, key or value that cannot be stored in a profile file (line breaks; a key with
    // '=' or starting with '[' or ';'; a section with ']'; empty names).
    void writeString(QStringView section, QStringView key, const QString& value);
    // Sets several keys of `section` in one write, as writeString() would one after the other: a key
    // named twice gets its last value. Nothing is written when one of them cannot be stored.
    void writeStrings(QStringView section, const QList<std::pair<QString, QString>>& keysAndValues);
    // One key to set (a value) or delete (none).
    struct Change
    {
        QString section;
        QString key;
        std::optional<QString> value;
    };
    // Makes all `changes` in one write, as writeString() and deleteKey() would one after the other,
    // in one pass over the file whatever the number of sections: a publisher fills in thousands of
    // entries at once. Nothing is written when a value cannot be stored (see writeString()).
    void apply(const QList<Change>& changes);
    // Writes `value` in decimal.
    void writeInteger(QStringView section, QStringView key, qint32 value);

    // Whether a header of `section` is in the file (also when the section has no keys).
    bool sectionExists(QStringView section) const;
    // Whether `key` is in `section` (also with an empty value).
    bool valueExists(QStringView section, QStringView key) const;
    // The key names of `section` in file order, each name once (first spelling).
    QStringList readSection(QStringView section) const;

    // Removes the first `key` line of `section`; nothing happens when there is none. Throws IniReadError or
    // IniWriteError like writeString().
    void deleteKey(QStringView section, QStringView key);

    // The longest value a read returns, in UTF-16 code units.
    static constexpr qsizetype MaxValueLength = 2047;
    // Larger files are no profile files: they read as empty and cannot be written.
    static constexpr qint64 MaxFileSize = 16 * 1024 * 1024;

private:
    QString m_fileName;
    Links m_links = Links::Follow;
};

// The content of a profile file taken once, read with the rules of IniFile: every read answers from
// those bytes, whatever happens to the file afterwards. For a file whose bytes were checked before
// they are read (a signed catalogue), so that what was checked is exactly what is read, and for
// reading many values of one file at once.
class IniSnapshot
{
public:
    IniSnapshot(); // no content: every read gives its default
    explicit IniSnapshot(const QByteArray& bytes);

    // Reads the file once: its snapshot, with its exact bytes in `bytes`; no value when nothing is
    // there. Throws IniReadError, as IniFile::checkReadable() does, when something is there that
    // cannot be read as text.
    static std::optional<IniSnapshot> readFile(const QString& fileName, QByteArray& bytes);
    // The snapshot of bytes that came from elsewhere (a download); `name` names them in messages.
    // Throws IniReadError, as readFile() does, when they are no text or larger than a profile file.
    static IniSnapshot fromText(const QByteArray& bytes, const QString& name);

    QString readString(QStringView section, QStringView key, const QString& def) const;
    bool sectionExists(QStringView section) const;
    bool valueExists(QStringView section, QStringView key) const;
    // The key names of `section` in file order, each name once (first spelling), as
    // IniFile::readSection() gives them.
    QStringList readSection(QStringView section) const;

private:
    struct Content;
    std::shared_ptr<const Content> m_content;
};

} // namespace platform
