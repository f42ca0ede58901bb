#include "platform/ini_file.h"

#include <QFileInfo>

#include "platform/file_system.h"
#include "platform/profile_io.h"
#include "platform/str_to_int.h"

#include <QFileInfo>
#include <QHash>
#include <QList>
#include <QSet>
#include <QStringDecoder>
#include <QStringEncoder>

#include <algorithm>
#include <array>
#include <vector>
#include <optional>

namespace platform {

namespace {

enum class Encoding { Utf8, Utf8Bom, Utf16LE, Utf16BE, Cp1252 };

struct Line
{
    QString text;
    QString eol; // "\r\n", "\n", or empty for a last line without line end
};

struct Document
{
    QString source; // the decoded file; unchanged lines point into it instead of holding copies
    Encoding encoding = Encoding::Utf8;
    QString newline = QStringLiteral("\r\n"); // for lines we add
    QList<Line> lines;
};

// ---- Windows-1252 --------------------------------------------------------------------------------------

// 0x80..0x9F; the five unassigned bytes map to the C1 controls of the same number, as Windows does, so every
// byte survives a round trip.
constexpr std::array<char16_t, 32> Cp1252High = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

QString decodeCp1252(const QByteArray& bytes)
{
    QString text(bytes.size(), Qt::Uninitialized);
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        text[i] = QChar(b >= 0x80 && b < 0xA0 ? Cp1252High[b - 0x80] : char16_t(b));
    }
    return text;
}

std::optional<QByteArray> encodeCp1252(const QString& text)
{
    QByteArray bytes(text.size(), Qt::Uninitialized);
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) {
            bytes[i] = static_cast<char>(c);
            continue;
        }
        qsizetype found = -1;
        for (qsizetype k = 0; k < qsizetype(Cp1252High.size()); ++k) {
            if (Cp1252High[k] == c) {
                found = k;
                break;
            }
        }
        if (found < 0)
            return std::nullopt;
        bytes[i] = static_cast<char>(0x80 + found);
    }
    return bytes;
}

// ---- decoding and encoding -----------------------------------------------------------------------------

std::optional<QString> decodeStrict(QStringConverter::Encoding encoding, QByteArrayView bytes)
{
    QStringDecoder decoder(encoding,
                           QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInitialBom);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

// The text of a profile file and its encoding; no value for a binary file.
std::optional<std::pair<QString, Encoding>> decodeFile(const QByteArray& bytes)
{
    const QByteArrayView view(bytes);
    std::optional<QString> text;
    Encoding encoding = Encoding::Utf8;
    if (view.startsWith("\xFF\xFE")) {
        encoding = Encoding::Utf16LE;
        text = QStringDecoder(QStringConverter::Utf16LE, QStringConverter::Flag::ConvertInitialBom)
                   .decode(view.sliced(2));
    } else if (view.startsWith("\xFE\xFF")) {
        encoding = Encoding::Utf16BE;
        text = QStringDecoder(QStringConverter::Utf16BE, QStringConverter::Flag::ConvertInitialBom)
                   .decode(view.sliced(2));
    } else {
        if (view.contains('\0'))
            return std::nullopt;
        if (view.startsWith("\xEF\xBB\xBF")) {
            text = decodeStrict(QStringConverter::Utf8, view.sliced(3));
            encoding = Encoding::Utf8Bom;
        } else {
            text = decodeStrict(QStringConverter::Utf8, view);
            encoding = Encoding::Utf8;
        }
        if (!text) {
            text = decodeCp1252(bytes);
            encoding = Encoding::Cp1252;
        }
    }
    if (text->contains(QChar(u'\0')))
        return std::nullopt;
    return std::pair{*text, encoding};
}

QByteArray encodeFile(const QString& text, Encoding encoding)
{
    switch (encoding) {
    case Encoding::Utf16LE:
        return QByteArray("\xFF\xFE", 2) + QStringEncoder(QStringConverter::Utf16LE).encode(text);
    case Encoding::Utf16BE:
        return QByteArray("\xFE\xFF", 2) + QStringEncoder(QStringConverter::Utf16BE).encode(text);
    case Encoding::Utf8Bom:
        return QByteArray("\xEF\xBB\xBF", 3) + text.toUtf8();
    case Encoding::Cp1252:
        if (auto bytes = encodeCp1252(text)) {
            // A file without a mark is Windows-1252 only while it is no valid UTF-8. When the changed
            // line held its only other bytes, the rest could now read as UTF-8 and mean other
            // characters ("Ã¤" would become "ä"): then the file gets a UTF-8 byte-order mark, the one
            // form that reads back as exactly this text.
            const auto readBack = decodeFile(*bytes);
            if (readBack && readBack->first == text)
                return *bytes;
            return QByteArray("\xEF\xBB\xBF", 3) + text.toUtf8();
        }
        // The new text has characters that Windows-1252 lacks: the whole file becomes UTF-8.
        return text.toUtf8();
    case Encoding::Utf8:
        break;
    }
    return text.toUtf8();
}

Document splitLines(const QString& text, Encoding encoding)
{
    Document doc;
    doc.encoding = encoding;
    doc.lines.reserve(text.count(u'\n') + 1);
    bool styleKnown = false;
    qsizetype start = 0;
    doc.source = text;
    const QChar* data = doc.source.constData();
    const auto piece = [data](qsizetype from, qsizetype size) {
        return QString::fromRawData(data + from, size);
    };
    while (start < text.size()) {
        const qsizetype lf = text.indexOf(u'\n', start);
        if (lf < 0) {
            doc.lines.append({piece(start, text.size() - start), QString()});
            break;
        }
        const bool crlf = lf > start && text[lf - 1] == u'\r';
        const qsizetype end = crlf ? lf - 1 : lf;
        doc.lines.append({piece(start, end - start), crlf ? QStringLiteral("\r\n") : QStringLiteral("\n")});
        if (!styleKnown) {
            doc.newline = doc.lines.last().eol;
            styleKnown = true;
        }
        start = lf + 1;
    }
    return doc;
}

QString joinLines(const Document& doc)
{
    QString text;
    for (const Line& line : doc.lines)
        text += line.text + line.eol;
    return text;
}

// The document of a file for reading: empty for a missing, unreadable or binary file.
Document parse(const QByteArray& bytes)
{
    const auto decoded = decodeFile(bytes);
    if (!decoded)
        return {};
    return splitLines(decoded->first, decoded->second);
}

// The document of a file for reading: empty for a missing, unreadable or binary file. Every read
// reads the file; only the parsing is skipped when the bytes are exactly those of the last read of
// that file on this thread (a catalogue is read a few hundred times in a row).
Document loadForReading(const QString& fileName)
{
    struct Parsed
    {
        QString fileName;
        QByteArray bytes;
        Document document;
    };
    thread_local Parsed recent[2];
    thread_local int next = 0;

    QByteArray bytes;
    if (profile_io::readFile(fileName, IniFile::MaxFileSize, bytes) != profile_io::ReadStatus::Ok)
        return {};
    for (const Parsed& parsed : recent) {
        if (parsed.fileName == fileName && parsed.bytes == bytes)
            return parsed.document;
    }
    Parsed& slot = recent[next];
    next = (next + 1) % 2;
    slot = {fileName, bytes, parse(bytes)};
    return slot.document;
}

// ---- line syntax ---------------------------------------------------------------------------------------

bool isBlank(QChar c)
{
    const char16_t u = c.unicode();
    return u == u' ' || u == u'\t' || u == u'\r' || u == u'\v' || u == u'\f' || u == 0x1A;
}

QStringView trimmed(QStringView s)
{
    qsizetype begin = 0;
    qsizetype end = s.size();
    while (begin < end && isBlank(s[begin]))
        ++begin;
    while (end > begin && isBlank(s[end - 1]))
        --end;
    return s.sliced(begin, end - begin);
}

struct ParsedLine
{
    enum Kind { Other, Section, Key } kind = Other;
    QStringView name;  // section or key name, trimmed
    QStringView value; // key value, trimmed, quotes still on
};

ParsedLine parseLine(QStringView line)
{
    const QStringView t = trimmed(line);
    if (t.isEmpty() || t.front() == u';')
        return {};
    if (t.front() == u'[') {
        const qsizetype close = t.lastIndexOf(u']');
        if (close > 0)
            return {ParsedLine::Section, trimmed(t.sliced(1, close - 1)), {}};
    }
    const qsizetype eq = t.indexOf(u'=');
    if (eq < 0)
        return {};
    const QStringView name = trimmed(t.first(eq));
    if (name.isEmpty())
        return {};
    return {ParsedLine::Key, name, trimmed(t.sliced(eq + 1))};
}

bool sameName(QStringView a, QStringView b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// The lines of the first section named `section`: [header, end); header is -1 when there is none.
struct SectionRange
{
    qsizetype header = -1;
    qsizetype end = -1;
};

SectionRange findSection(const Document& doc, QStringView section)
{
    const QStringView wanted = trimmed(section);
    SectionRange range;
    for (qsizetype i = 0; i < doc.lines.size(); ++i) {
        const ParsedLine p = parseLine(doc.lines[i].text);
        if (p.kind != ParsedLine::Section)
            continue;
        if (range.header >= 0) {
            range.end = i;
            return range;
        }
        if (sameName(p.name, wanted))
            range.header = i;
    }
    if (range.header >= 0)
        range.end = doc.lines.size();
    return range;
}

// The line of the first `key` in `range`, or -1.
qsizetype findKey(const Document& doc, SectionRange range, QStringView key)
{
    if (range.header < 0)
        return -1;
    const QStringView wanted = trimmed(key);
    for (qsizetype i = range.header + 1; i < range.end; ++i) {
        const ParsedLine p = parseLine(doc.lines[i].text);
        if (p.kind == ParsedLine::Key && sameName(p.name, wanted))
            return i;
    }
    return -1;
}

QStringView unquoted(QStringView value)
{
    if (value.size() >= 2 && (value.front() == u'"' || value.front() == u'\'') &&
        value.back() == value.front())
        return value.sliced(1, value.size() - 2);
    return value;
}

QStringView truncatedValue(QStringView value)
{
    if (value.size() <= IniFile::MaxValueLength)
        return value;
    qsizetype n = IniFile::MaxValueLength;
    // Never cut a surrogate pair in halves.
    if (value[n - 1].isHighSurrogate())
        --n;
    return value.first(n);
}

bool hasLineBreakOrNul(QStringView s)
{
    for (QChar c : s) {
        if (c == u'\r' || c == u'\n' || c == u'\0')
            return true;
    }
    return false;
}

bool storableSection(QStringView section)
{
    const QStringView t = trimmed(section);
    return !t.isEmpty() && !hasLineBreakOrNul(t) && !t.contains(u']');
}

bool storableKey(QStringView key)
{
    const QStringView t = trimmed(key);
    return !t.isEmpty() && !hasLineBreakOrNul(t) && !t.contains(u'=') && t.front() != u'[' &&
           t.front() != u';';
}

[[noreturn]] void throwReadError(const QString& fileName, const QString& cause)
{
    throw IniReadError(QStringLiteral("Die Datei %1 kann nicht gelesen werden: %2").arg(fileName, cause));
}

// Throws IniReadError for every status but Ok and Missing.
void checkReadStatus(const QString& fileName, profile_io::ReadStatus status)
{
    switch (status) {
    case profile_io::ReadStatus::Ok:
    case profile_io::ReadStatus::Missing:
        return;
    case profile_io::ReadStatus::NotAFile:
        throwReadError(
            fileName,
            QStringLiteral("Dort liegt keine Datei, sondern ein Ordner, eine Pipe oder ein Gerät."));
    case profile_io::ReadStatus::NoAccess:
        throwReadError(fileName, QStringLiteral("Das Leserecht fehlt."));
    case profile_io::ReadStatus::TooLarge:
        throwReadError(fileName,
                       QStringLiteral("Sie ist größer als %1 MB.").arg(IniFile::MaxFileSize / (1024 * 1024)));
    case profile_io::ReadStatus::Failed:
        break;
    }
    throwReadError(fileName, QStringLiteral("Beim Lesen ist ein Fehler aufgetreten."));
}

[[noreturn]] void throwNotText(const QString& fileName)
{
    throwReadError(fileName, QStringLiteral("Sie enthält keinen Text (erwartet wird UTF-8, Windows-1252 oder "
                                            "UTF-16 mit Byte-Order-Mark)."));
}

// Loads the file for a change, lets `change` edit its lines and stores it again. `change` returns false when
// nothing is to be written. Throws IniReadError when the file is there but cannot be read as text (it is
// not ours to overwrite), IniWriteError for every failure to write.
template <typename Change> void modifyFile(const QString& fileName, IniFile::Links links, Change change)
{
    if (links == IniFile::Links::Refuse && QFileInfo(fileName).isSymLink()) {
        throw IniWriteError(QStringLiteral("In %1 kann nicht geschrieben werden: an ihrer Stelle liegt ein "
                                           "symbolischer Verweis, durch den nicht geschrieben wird.")
                                .arg(fileName));
    }
    const QString target = profile_io::writeTarget(fileName);
    Document doc;
    QByteArray bytes;
    const profile_io::ReadStatus status = profile_io::readFile(target, IniFile::MaxFileSize, bytes);
    checkReadStatus(fileName, status);
    if (status == profile_io::ReadStatus::Ok) {
        const auto decoded = decodeFile(bytes);
        if (!decoded)
            throwNotText(fileName);
        doc = splitLines(decoded->first, decoded->second);
    } // else a new file: UTF-8, CR LF

    if (!change(doc))
        return;
    // A write that leaves every byte as it is does not touch the file.
    const QByteArray updated = encodeFile(joinLines(doc), doc.encoding);
    if (!bytes.isNull() && updated == bytes)
        return;
    if (profile_io::isWriteProtected(target))
        throw IniWriteError::forFile(fileName, ErrorCode::NoRights);
    try {
        profile_io::replaceFile(target, updated);
    } catch (const fs::FileError& error) {
        throw IniWriteError::forFile(fileName, error.code());
    }
}

} // namespace

IniWriteError IniWriteError::forFile(const QString& fileName, ErrorCode code)
{
    return IniWriteError(QStringLiteral("In %1 kann nicht geschrieben werden").arg(fileName), code);
}

IniFile::IniFile(QString fileName, Links links) : m_fileName(std::move(fileName)), m_links(links) {}

const QString& IniFile::fileName() const
{
    return m_fileName;
}

void IniFile::checkReadable() const
{
    QByteArray bytes;
    const profile_io::ReadStatus status = profile_io::readFile(m_fileName, MaxFileSize, bytes);
    checkReadStatus(m_fileName, status);
    if (status == profile_io::ReadStatus::Ok && !decodeFile(bytes))
        throwNotText(m_fileName);
}

QString IniFile::readString(QStringView section, QStringView key, const QString& def) const
{
    const Document doc = loadForReading(m_fileName);
    const qsizetype line = findKey(doc, findSection(doc, section), key);
    if (line < 0)
        return def;
    return truncatedValue(unquoted(parseLine(doc.lines[line].text).value)).toString();
}

qint32 IniFile::readInteger(QStringView section, QStringView key, qint32 def) const
{
    // "0x"/"0X" is read like "$"; parseInt32 accepts both.
    return strToIntDef(readString(section, key, QString()), def);
}

namespace {

// The changes of one section, in the order given.
struct SectionChanges
{
    QString name; // as first given, trimmed: the header of a new section
    QList<const IniFile::Change*> changes;
};

// The lines of a section (its header excluded) with `changes` applied as one write of each would
// have left them: a key set that is there keeps its spelling and takes the value; a new key goes
// behind the last non-blank line of the section, before blank separator lines; a deleted key loses
// its first line (a later line of the same name then counts). Returns whether anything changed.
bool changeSection(const Document& doc, qsizetype first, qsizetype end, const QList<const IniFile::Change*>& changes,
                   QList<Line>& out)
{
    // The lines of the keys changed (folded name -> its live lines: >= 0 a line of the document,
    // < 0 one added); only those names are folded, whatever the size of the section.
    QHash<QString, QList<qsizetype>> lines;
    QSet<qsizetype> lengths;
    for (const IniFile::Change* change : changes) {
        const QString folded = trimmed(change->key).toString().toCaseFolded();
        lines.insert(folded, {});
        lengths.insert(trimmed(change->key).size());
    }
    qsizetype lastNonBlank = first - 1;
    for (qsizetype i = first; i < end; ++i) {
        const QStringView text = trimmed(doc.lines[i].text);
        if (text.isEmpty())
            continue;
        lastNonBlank = i;
        const ParsedLine p = parseLine(text);
        if (p.kind != ParsedLine::Key || !lengths.contains(p.name.size()))
            continue;
        const auto found = lines.find(p.name.toString().toCaseFolded());
        if (found != lines.end())
            found->append(i);
    }
    QHash<qsizetype, QString> replaced; // document line -> its new text
    QSet<qsizetype> removed;            // document lines
    QList<Line> added;
    QSet<qsizetype> removedAdded; // indexes into added
    bool changed = false;
    for (const IniFile::Change* change : changes) {
        const QStringView name = trimmed(change->key);
        QList<qsizetype>& live = lines[name.toString().toCaseFolded()];
        if (!change->value) {
            if (!live.isEmpty()) {
                if (live.front() >= 0)
                    removed.insert(live.front());
                else
                    removedAdded.insert(-live.front() - 1);
                live.removeFirst();
                changed = true;
            }
            continue;
        }
        changed = true;
        if (live.isEmpty()) {
            added.append({name.toString() + u'=' + *change->value, doc.newline});
            live.append(-added.size());
        } else if (live.front() >= 0) {
            const QString& text = replaced.contains(live.front()) ? replaced[live.front()] : doc.lines[live.front()].text;
            replaced[live.front()] = parseLine(text).name.toString() + u'=' + *change->value;
        } else {
            Line& line = added[-live.front() - 1];
            line.text = parseLine(line.text).name.toString() + u'=' + *change->value;
        }
    }
    const auto emit = [&out, &doc](const Line& line) {
        if (!out.isEmpty() && out.last().eol.isEmpty())
            out.last().eol = doc.newline;
        out.append(line);
    };
    const auto emitLine = [&](qsizetype i) {
        if (removed.contains(i))
            return;
        const auto text = replaced.constFind(i);
        emit(text == replaced.constEnd() ? doc.lines[i] : Line{*text, doc.lines[i].eol});
    };
    out.reserve(out.size() + (end - first) + added.size());
    for (qsizetype i = first; i <= lastNonBlank; ++i)
        emitLine(i);
    for (qsizetype i = 0; i < added.size(); ++i) {
        if (!removedAdded.contains(i))
            emit(added[i]);
    }
    for (qsizetype i = lastNonBlank + 1; i < end; ++i)
        emitLine(i);
    return changed;
}

// Applies `changes` to the document in one pass over it: each section's changes to the first
// section of its name, new sections (with the keys set) at the end in the order first named.
bool applyChanges(Document& doc, const QList<IniFile::Change>& changes)
{
    QHash<QString, qsizetype> groupOf; // folded section name -> index into groups
    QList<SectionChanges> groups;
    for (const IniFile::Change& change : changes) {
        const QStringView name = trimmed(change.section);
        const QString folded = name.toString().toCaseFolded();
        auto found = groupOf.constFind(folded);
        if (found == groupOf.constEnd()) {
            found = groupOf.insert(folded, groups.size());
            groups.append({name.toString(), {}});
        }
        groups[*found].changes.append(&change);
    }

    bool changed = false;
    QSet<QString> seen; // sections passed, folded: only the first of a name counts
    QList<Line> lines;
    lines.reserve(doc.lines.size() + changes.size());
    const auto append = [&lines, &doc](const Line& line) {
        if (!lines.isEmpty() && lines.last().eol.isEmpty())
            lines.last().eol = doc.newline;
        lines.append(line);
    };
    qsizetype i = 0;
    while (i < doc.lines.size()) {
        const ParsedLine p = parseLine(doc.lines[i].text);
        if (p.kind != ParsedLine::Section) {
            lines.append(doc.lines[i++]);
            continue;
        }
        const QString folded = p.name.toString().toCaseFolded();
        const bool firstOfName = !seen.contains(folded);
        seen.insert(folded);
        const auto group = groupOf.constFind(folded);
        lines.append(doc.lines[i++]);
        if (!firstOfName || group == groupOf.constEnd())
            continue;
        qsizetype end = i;
        while (end < doc.lines.size() && parseLine(doc.lines[end].text).kind != ParsedLine::Section)
            ++end;
        QList<Line> section;
        changed = changeSection(doc, i, end, groups[*group].changes, section) || changed;
        for (const Line& line : section)
            append(line);
        i = end;
    }
    for (const SectionChanges& group : groups) {
        if (seen.contains(group.name.toCaseFolded()))
            continue;
        const bool setsAny = std::any_of(group.changes.begin(), group.changes.end(),
                                         [](const IniFile::Change* change) { return change->value.has_value(); });
        if (!setsAny)
            continue;
        append({u'[' + group.name + u']', doc.newline});
        QList<Line> section;
        changeSection(doc, 0, 0, group.changes, section);
        for (const Line& line : section)
            append(line);
        changed = true;
    }
    if (changed)
        doc.lines = std::move(lines);
    return changed;
}

} // namespace

void IniFile::writeString(QStringView section, QStringView key, const QString& value)
{
    writeStrings(section, {{key.toString(), value}});
}

void IniFile::writeStrings(QStringView section, const QList<std::pair<QString, QString>>& keysAndValues)
{
    QList<Change> changes;
    changes.reserve(keysAndValues.size());
    for (const auto& [key, value] : keysAndValues)
        changes.append({section.toString(), key, value});
    apply(changes);
}

void IniFile::apply(const QList<Change>& changes)
{
    // A key that cannot be stored cannot be there either: deleting it changes nothing.
    for (const Change& change : changes) {
        if (change.value && (!storableSection(change.section) || !storableKey(change.key) ||
                             hasLineBreakOrNul(*change.value)))
            throw IniWriteError::forFile(m_fileName);
    }
    if (changes.isEmpty())
        return;
    modifyFile(m_fileName, m_links, [&](Document& doc) { return applyChanges(doc, changes); });
}

void IniFile::writeInteger(QStringView section, QStringView key, qint32 value)
{
    writeString(section, key, QString::number(value));
}

bool IniFile::sectionExists(QStringView section) const
{
    return findSection(loadForReading(m_fileName), section).header >= 0;
}

bool IniFile::valueExists(QStringView section, QStringView key) const
{
    const Document doc = loadForReading(m_fileName);
    return findKey(doc, findSection(doc, section), key) >= 0;
}

QStringList IniFile::readSection(QStringView section) const
{
    const Document doc = loadForReading(m_fileName);
    const SectionRange range = findSection(doc, section);
    QStringList keys;
    if (range.header < 0)
        return keys;
    QSet<QString> seen; // case-folded
    for (qsizetype i = range.header + 1; i < range.end; ++i) {
        const ParsedLine p = parseLine(doc.lines[i].text);
        if (p.kind != ParsedLine::Key)
            continue;
        const QString name = p.name.toString();
        if (!seen.contains(name.toCaseFolded())) {
            seen.insert(name.toCaseFolded());
            keys.append(name);
        }
    }
    return keys;
}

void IniFile::deleteKey(QStringView section, QStringView key)
{
    apply({{section.toString(), key.toString(), std::nullopt}});
}

namespace {

// The index key of a value of a snapshot: both names trimmed and case-folded.
QString snapshotKey(QStringView section, QStringView key)
{
    // One string, its ASCII letters folded as it is made: a snapshot is asked many keys at a time,
    // and names are ASCII as a rule. Folding A-Z first changes nothing of what full folding gives.
    const QStringView name = trimmed(section);
    const QStringView entry = trimmed(key);
    QString text(name.size() + 1 + entry.size(), Qt::Uninitialized);
    QChar* out = text.data();
    bool ascii = true;
    const auto append = [&](QStringView part) {
        for (const QChar c : part) {
            const char16_t code = c.unicode();
            ascii = ascii && code < 0x80;
            *out++ = code >= u'A' && code <= u'Z' ? QChar(char16_t(code + (u'a' - u'A'))) : c;
        }
    };
    append(name);
    *out++ = u'\n';
    append(entry);
    return ascii ? text : std::move(text).toCaseFolded();
}

// The lines of the first key of each name in the first section of each name, in file order.
struct SectionKeys
{
    QHash<QString, qsizetype> index; // folded section name -> into lines
    std::vector<std::vector<qsizetype>> lines;
};

// The line of the first key of each name in the first section of each name; those lines of each
// section in `sections`.
QHash<QString, qsizetype> indexKeys(const Document& doc, SectionKeys& sections)
{
    QHash<QString, qsizetype> keyLines;
    std::optional<QString> open; // the section whose lines are being passed, if the first of its name
    qsizetype openIndex = -1;
    for (qsizetype i = 0; i < doc.lines.size(); ++i) {
        const ParsedLine p = parseLine(doc.lines[i].text);
        if (p.kind == ParsedLine::Section) {
            open.reset();
            const QString folded = p.name.toString().toCaseFolded();
            if (!sections.index.contains(folded)) {
                openIndex = qsizetype(sections.lines.size());
                sections.index.insert(folded, openIndex);
                sections.lines.emplace_back();
                open = p.name.toString();
            }
        } else if (p.kind == ParsedLine::Key && open) {
            const QString key = snapshotKey(*open, p.name);
            if (!keyLines.contains(key)) {
                keyLines.insert(key, i);
                sections.lines[size_t(openIndex)].push_back(i);
            }
        }
    }
    return keyLines;
}

} // namespace

struct IniSnapshot::Content
{
    Document document;
    // Found once: a catalogue of many entries is read value by value, and a search from the top
    // for each would grow with the square of its size.
    QHash<QString, qsizetype> keyLines;
    SectionKeys sections;

    qsizetype findKey(QStringView section, QStringView key) const
    {
        return keyLines.value(snapshotKey(section, key), -1);
    }
};

IniSnapshot::IniSnapshot() : m_content(std::make_shared<const Content>()) {}

IniSnapshot::IniSnapshot(const QByteArray& bytes)
{
    Content content{parse(bytes), {}, {}};
    content.keyLines = indexKeys(content.document, content.sections);
    m_content = std::make_shared<const Content>(std::move(content));
}

std::optional<IniSnapshot> IniSnapshot::readFile(const QString& fileName, QByteArray& bytes)
{
    const profile_io::ReadStatus status = profile_io::readFile(fileName, IniFile::MaxFileSize, bytes);
    checkReadStatus(fileName, status);
    if (status == profile_io::ReadStatus::Missing)
        return std::nullopt;
    if (!decodeFile(bytes))
        throwNotText(fileName);
    return IniSnapshot(bytes);
}

IniSnapshot IniSnapshot::fromText(const QByteArray& bytes, const QString& name)
{
    if (bytes.size() > IniFile::MaxFileSize)
        checkReadStatus(name, profile_io::ReadStatus::TooLarge);
    if (!decodeFile(bytes))
        throwNotText(name);
    return IniSnapshot(bytes);
}

QString IniSnapshot::readString(QStringView section, QStringView key, const QString& def) const
{
    const Document& doc = m_content->document;
    const qsizetype line = m_content->findKey(section, key);
    if (line < 0)
        return def;
    return truncatedValue(unquoted(parseLine(doc.lines[line].text).value)).toString();
}

bool IniSnapshot::sectionExists(QStringView section) const
{
    return m_content->sections.index.contains(trimmed(section).toString().toCaseFolded());
}

QStringList IniSnapshot::readSection(QStringView section) const
{
    QStringList keys;
    const auto found = m_content->sections.index.constFind(trimmed(section).toString().toCaseFolded());
    if (found == m_content->sections.index.constEnd())
        return keys;
    const std::vector<qsizetype>& lines = m_content->sections.lines[size_t(*found)];
    keys.reserve(qsizetype(lines.size()));
    for (const qsizetype line : lines)
        keys.append(parseLine(m_content->document.lines[line].text).name.toString());
    return keys;
}

bool IniSnapshot::valueExists(QStringView section, QStringView key) const
{
    return m_content->findKey(section, key) >= 0;
}

} // namespace platform
