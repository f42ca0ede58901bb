#pragma once

#include "platform/exception.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>
#include <sys/stat.h>
#include <sys/types.h>

// Every step the program takes that changes files: the one place that knows how to write a file so
// that a crash, a full disk or an I/O error never leaves a truncated file under a name that counts.
//
// Work happens relative to an open folder (Folder) with bare names (no '/'), so a folder that is
// renamed or replaced by a link while we work cannot redirect a later step. Steps that create,
// rename, link or delete never follow a symbolic link at the name they are given; steps that read
// say whether they follow one (Links).
//
// Every failure is a FileError carrying the system's error number and a German message that names
// the path and the system's reason. Calls that change something on disk (create, write, flush,
// mode, owner, checked close, rename, link, delete) can be made to fail or to stop the program at
// a chosen call in tests (file_system_faults.h).
namespace platform::fs {

enum class Links { Follow, NoFollow };

// Whether a step that changes a folder's entries flushes the folder itself before it returns, or
// leaves that to its caller, who changes several entries and then flushes each folder once.
enum class FolderFlush { Now, ByCaller };

class FileError : public Exception
{
public:
    FileError(int error, QString message) : Exception(std::move(message), errorCodeOfErrno(error)), m_error(error) {}
    int error() const noexcept { return m_error; }

private:
    int m_error;
};

// Names of the temporary files this module creates. They begin with a dot, hold a random part and
// are never a name the product uses; one left behind by a killed program is ours to remove:
//   ".zub-download-<16 hex digits>.part"  a download being received
//   ".zub-backup-<16 hex digits>.part"    a backup copy or link before it gets its name
//   ".<file name>.<13 base-36 digits>.tmp" the new content of a settings file before it replaces it
inline constexpr char kDownloadPrefix[] = ".zub-download-";
inline constexpr char kBackupPrefix[] = ".zub-backup-";
inline constexpr char kPartSuffix[] = ".part";
inline constexpr char kReplacementSuffix[] = ".tmp";

enum class TemporaryKind { Download, Backup, Replacement };

// A fresh random name of the given kind; `forName` is the file a replacement is for.
QString temporaryName(TemporaryKind kind, const QString& forName = QString());
// Whether `name` is of one of the forms above (for the replacement form: "." + any name + "." +
// 13 base-36 digits in lower case + ".tmp").
bool isTemporaryName(const QString& name);
// The file a replacement's temporary name is for, or an empty text for any other name.
QString replacementTargetOf(const QString& name);

// The permission bits a new file gets from the process's umask (read at the first call, without
// changing the umask; a program that sets its umask does so before its first file).
mode_t newFileMode();

// Writes all of `size` bytes to `fd`, again after interruptions and short writes. Returns 0 or the
// errno of the failure. Safe to call between fork and exec; never subject to test faults.
int writeAllTo(int fd, const char* data, size_t size) noexcept;

// An open file that closes itself. The path is kept for messages only.
class File
{
public:
    File() = default;
    File(int fd, QString path) noexcept : m_fd(fd), m_path(std::move(path)) {}
    ~File();
    File(File&& other) noexcept;
    File& operator=(File&& other) noexcept;
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    bool isOpen() const noexcept { return m_fd >= 0; }
    int fd() const noexcept { return m_fd; }
    const QString& path() const noexcept { return m_path; }
    int release() noexcept; // the descriptor, which the caller closes from now on

    void write(const char* data, qsizetype size); // all of it
    void write(const QByteArray& bytes) { write(bytes.constData(), bytes.size()); }
    void flush();                        // to the disk (fsync)
    void truncateToStart();              // empties the file; the next write goes to its first byte
    // A hint for a file written front to back: starts writing [offset, offset + length) to the
    // disk without waiting (length 0: to the end). Only an earlier start for flush(); errors show
    // there, so this reports nothing.
    void startWriteBack(qint64 offset, qint64 length) const noexcept;
    void setMode(mode_t mode);           // permission bits
    bool setOwner(uid_t uid, gid_t gid); // false when the process may not (EPERM)
    void close();                        // reports a delayed write error
    struct stat status() const;

    // Reads up to `maxSize` bytes from the current position to the end; nullopt when there are
    // more (the file is larger than allowed).
    std::optional<QByteArray> readAll(qint64 maxSize) const;
    // Reads up to `size` bytes; fewer only at the end.
    qsizetype read(char* into, qsizetype size) const;

private:
    int m_fd = -1;
    QString m_path;
};

// Flushes a file that is still being written to the disk on a thread of its own, so that the flush
// that makes it count (File::flush) finds little left to do: the system's write-back alone does not
// empty the disk's own cache, and a large file would wait for that at the end. The file must stay
// open while the flusher lives.
class BackgroundFlusher
{
public:
    explicit BackgroundFlusher(const File& file);
    ~BackgroundFlusher(); // waits for a flush under way
    BackgroundFlusher(const BackgroundFlusher&) = delete;
    BackgroundFlusher& operator=(const BackgroundFlusher&) = delete;

    // Starts a flush of what is written so far, unless one is under way.
    void request() noexcept;
    // Waits for a flush under way; throws the file's flush error when one of the flushes failed
    // (the system reports such an error only once, so it must not get lost here).
    void finish();

private:
    struct State;
    std::unique_ptr<State> m_state;
};

// An open folder; names given to it are bare file names in it.
class Folder
{
public:
    Folder() = default;
    // Opens the folder at `path` (symbolic links in the path are followed: the path is configuration).
    static Folder open(const QString& path);
    ~Folder();
    Folder(Folder&& other) noexcept;
    Folder& operator=(Folder&& other) noexcept;
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;

    bool isOpen() const noexcept { return m_fd >= 0; }
    int fd() const noexcept { return m_fd; }
    const QString& path() const noexcept { return m_path; }
    QString pathOf(const QString& name) const; // for messages, with native separators

    // A folder inside this one.
    Folder openFolder(const QString& name, Links links) const;
    // A second handle on this same folder (whatever became of its path since it was opened), for
    // whoever keeps a folder of its own: no path is walked again.
    Folder duplicate() const;

    // The status of `name`; nullopt when nothing is there.
    std::optional<struct stat> status(const QString& name, Links links) const;
    // The names in the folder, without "." and "..".
    QStringList entryNames() const;
    // The entries whose names equal `name` without regard to letter case (`name` itself first).
    QStringList entriesMatchingCase(const QString& name) const;

    // Opens an existing file for reading; a FIFO or device never blocks the open.
    File openForReading(const QString& name, Links links) const;
    // Opens an existing regular file for reading and writing, never through a link, positioned at its end.
    File openForAppending(const QString& name) const;
    // Creates a new file that must not exist yet (never through a link), open for reading and writing.
    File createNew(const QString& name, mode_t mode) const;
    // Opens `name` for writing, creating it or emptying an existing one; never through a link.
    File createOrTruncate(const QString& name, mode_t mode) const;
    // Creates a new file under a fresh temporary name of the kind, open for reading and writing; `name`
    // receives it.
    File createTemporary(TemporaryKind kind, mode_t mode, QString& name,
                         const QString& forName = QString()) const;
    // Creates a file without a name in this folder, open for reading and writing: it is gone with
    // its last descriptor, whenever and however the program ends, unless linkIn() names it. Where
    // the file system cannot create such a file, a new file under a fresh temporary name of the
    // kind is created instead; `name` receives that name, else it is empty.
    File createUnnamed(mode_t mode, QString& name, TemporaryKind kind = TemporaryKind::Download) const;
    // Gives `file`, made by createUnnamed() of this folder without a name, the name `to`. Never
    // replaces: a `to` that exists (also a link) fails with EEXIST and stays as it is.
    void linkIn(const File& file, const QString& to) const;

    // Renames `from` to `to` in this folder, replacing what `to` names (a link is replaced, not followed).
    void rename(const QString& from, const QString& to) const;
    // Renames `from` to `to` in `target`, replacing what `to` names there.
    void renameInto(const QString& from, const Folder& target, const QString& to) const;
    // Renames unless `to` exists; false when it exists.
    bool renameNoReplace(const QString& from, const QString& to) const;

    enum class LinkResult { Linked, Exists, Unsupported };
    // A second name `to` for the file `from` (a link at `from` is linked itself, never followed).
    // Unsupported when the file system has no hard links for it.
    LinkResult link(const QString& from, const QString& to) const;

    // Deletes `name`; false when there was nothing to delete.
    bool remove(const QString& name) const;
    // For cleaning up after a failure: deletes `name` and reports nothing.
    void removeQuietly(const QString& name) const noexcept;

    // Flushes the folder's entries to the disk, so that renames and new names survive a power loss.
    // A file system that cannot flush folders (EINVAL) counts as flushed.
    void flush() const;

private:
    Folder(int fd, QString path) noexcept : m_fd(fd), m_path(std::move(path)) {}
    // Opens `name` for reading and writing, creating it, never through a link; `flags` adds
    // O_EXCL or O_TRUNC.
    File create(const QString& name, mode_t mode, int flags) const;
    int m_fd = -1;
    QString m_path;
};

// ---- steps built on the above ---------------------------------------------------------------------

// Gives `file` the owner and group of `like` where the process may, then its permission bits
// without the set-user-ID and set-group-ID bits: new content never inherits the rights of a program
// it replaces, nor does a copy of it.
void copyOwnerAndMode(const struct stat& like, File& file);

// `mode`'s permission bits without set-user-ID and set-group-ID.
mode_t withoutSetId(mode_t mode);
// Whether a regular file carries a set-user-ID or set-group-ID bit.
bool hasSetId(const struct stat& status);

// Whether `a` in `folderA` and `b` in `folderB` hold the same bytes (the same file counts as equal;
// two links are equal when they point to the same text). Links are never followed. False when
// either is missing or no regular file or link.
bool sameContent(const Folder& folderA, const QString& a, const Folder& folderB, const QString& b);

// ---- small files ----------------------------------------------------------------------------------

// What a read of a small file found.
enum class SmallFileRead {
    Ok,       // the bytes were read
    Missing,  // nothing is at the name, or a folder on the way is missing
    NotAFile, // a folder, FIFO, device or socket is there (or, read without following, a link)
    NoAccess, // the process may not read it
    TooLarge, // it is larger than allowed
    Failed    // an I/O error
};

// A small file read whole: a settings, state or record file of the program.
struct SmallFile
{
    SmallFileRead found = SmallFileRead::Missing;
    QByteArray bytes;        // with Ok: all of the file
    struct stat status{};    // with Ok: of the file that was read (owner, mode, times)
    QString note;            // unless Ok or Missing: why nothing was read, in German, naming the file

    bool ok() const noexcept { return found == SmallFileRead::Ok; }
    // The bytes; nullopt for anything but Ok, which a caller treats as missing (after telling note).
    std::optional<QByteArray> value() const { return ok() ? std::optional<QByteArray>(bytes) : std::nullopt; }
};

// Reads the file `name` of `folder` whole, if it is a regular file of at most `maxSize` bytes: opened
// without blocking, checked on the file opened (a FIFO, device or folder swapped in after any
// earlier look is never read, so nothing can make the read wait), and read no further than
// `maxSize`. Never throws; what keeps it from being read is in `found` and `note`.
SmallFile readSmallFile(const Folder& folder, const QString& name, qint64 maxSize, Links links = Links::NoFollow);
// The same by path; the folders of the path are followed (the path is configuration), the last
// name as `links` says. An empty path is Missing.
SmallFile readSmallFileAt(const QString& path, qint64 maxSize, Links links = Links::NoFollow);

// Replaces (or creates) `name` with `bytes` so that a crash leaves either the whole old or the
// whole new file: the bytes go to a temporary file in the same folder, are flushed and renamed over
// `name`, and the folder is flushed. An existing file's mode and, where allowed, owner are kept;
// `name` itself must be a regular file or missing (a link is refused). With FolderFlush::ByCaller the
// caller flushes the folder before anything relies on the new content. With `mode` the new file has
// exactly that mode, whatever the old one or the umask.
void replaceContent(const Folder& folder, const QString& name, const QByteArray& bytes,
                    FolderFlush flush = FolderFlush::Now, std::optional<mode_t> mode = std::nullopt);

enum class Existing { Keep, Replace };

// Makes `to` a second, whole copy of `from` in the same folder without touching `from`: a hard link
// where the file system allows one and `from` carries no set-id bit, else a copy (without those bits) written under a temporary name, flushed and then
// renamed. With Existing::Keep a file already named `to` is left as it is and the result is false;
// with Existing::Replace it is replaced in one step. The folder is flushed afterwards unless the
// caller takes that on. `to` never exists in part.
bool linkOrCopy(const Folder& folder, const QString& from, const QString& to, Existing existing,
                FolderFlush flush = FolderFlush::Now);

// Replaces `to` with a whole copy of `from`, never a second name of it, so that a later change of
// either leaves the other as it was: the copy (with `from`'s mode, without set-id bits, and where the
// process may its owner) is written under a temporary name, flushed and renamed over `to`. The
// folder is flushed afterwards unless the caller takes that on.
void copyOver(const Folder& folder, const QString& from, const QString& to, FolderFlush flush = FolderFlush::Now);

// copyOver in two steps, for a caller that copies many files: startCopy() writes the copy of `from`
// under a fresh temporary name and starts its write-back without waiting for it; finishCopy()
// flushes that copy and renames it over `to` (the folder is the caller's to flush). Copies started
// one after another before the first is finished go to the disk together, instead of one flush
// waiting after each file. A copy that is never finished is removed with its object; the folder
// must outlive it.
class PendingCopy
{
public:
    PendingCopy() = default;
    ~PendingCopy();
    PendingCopy(PendingCopy&& other) noexcept;
    PendingCopy& operator=(PendingCopy&& other) noexcept;
    PendingCopy(const PendingCopy&) = delete;
    PendingCopy& operator=(const PendingCopy&) = delete;

private:
    friend PendingCopy startCopy(const Folder& folder, const QString& from);
    friend void finishCopy(PendingCopy& copy, const QString& to);
    const Folder* m_folder = nullptr;
    File m_file;
    QString m_name;
};
PendingCopy startCopy(const Folder& folder, const QString& from);
void finishCopy(PendingCopy& copy, const QString& to);

// A region of a file mapped into memory, unmapped with the object.
class FileMapping
{
public:
    FileMapping() = default;
    FileMapping(void* data, qint64 size) noexcept : m_data(data), m_size(size) {}
    ~FileMapping();
    FileMapping(FileMapping&& other) noexcept;
    FileMapping& operator=(FileMapping&& other) noexcept;
    FileMapping(const FileMapping&) = delete;
    FileMapping& operator=(const FileMapping&) = delete;

    char* data() const noexcept { return static_cast<char*>(m_data); }
    qint64 size() const noexcept { return m_size; }
    // Lets go of the whole pages within [from, to): their content stays in the file (for a file
    // mapped for writing, what was written) and comes back on the next touch.
    void releasePages(qint64 from, qint64 to) const noexcept;
    // Makes the pages within [from, to) of a mapping for writing ready in one step rather than one
    // fault each (a hint: where the system cannot, the pages come as they are touched).
    void preparePages(qint64 from, qint64 to) const noexcept;

private:
    void* m_data = nullptr;
    qint64 m_size = 0;
};

// The bytes of a regular file, mapped read-only: a large file is read as the pages are touched, and
// memory stays flat. Opened never through a link.
class MappedFile
{
public:
    MappedFile() = default;
    // Throws FileError when `name` is no regular file, cannot be read or is larger than `maxSize`.
    static MappedFile map(const Folder& folder, const QString& name, qint64 maxSize);

    QByteArrayView bytes() const noexcept { return {m_mapping.data(), m_mapping.size()}; }
    // Lets go of the whole pages within [from, to) this process has read: they stay in the
    // system's file cache and are read again when next touched, so a long walk through a large
    // file keeps memory flat.
    void releasePages(qint64 from, qint64 to) const noexcept { m_mapping.releasePages(from, to); }

private:
    FileMapping m_mapping;
};

// Room on the disk for data that must stay reachable as a whole but need not stay in memory: a
// file without a name in a folder, its blocks allocated up front (so writing it never meets a full
// disk), mapped for reading and writing. Pages written or read may be let go again; the system
// writes them to the file when it needs the memory and reads them back on the next touch. Nothing
// of it outlives the object, nor a killed program, except (where the file system cannot create a
// file without a name) a temporary download name, which the clean-up of leftovers removes.
class ScratchMapping
{
public:
    ScratchMapping() = default;
    // Throws FileError when the folder cannot hold `size` more bytes, or when its file system keeps
    // files in memory (tmpfs, ramfs): there the room would cost the memory it is meant to save.
    static ScratchMapping create(const Folder& folder, qint64 size);

    bool isOpen() const noexcept { return m_mapping.data() != nullptr; }
    char* data() const noexcept { return m_mapping.data(); }
    qint64 size() const noexcept { return m_mapping.size(); }
    // Lets go of the whole pages within [from, to); their content stays in the file.
    void releasePages(qint64 from, qint64 to) const noexcept { m_mapping.releasePages(from, to); }
    // Makes the pages within [from, to) ready for writing in one step.
    void preparePages(qint64 from, qint64 to) const noexcept { m_mapping.preparePages(from, to); }

private:
    FileMapping m_mapping;
};

} // namespace platform::fs
