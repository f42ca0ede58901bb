/*
 * Turns an interrupted download into a pair of files and back again, so that a later run can ask
 * for the remaining bytes. Saving puts the bytes under their final name first and the description
 * second; loading starts from the description and accepts it only when the bytes beside it have
 * the recorded length. Both names derive from the target's file name, so the pair is found without
 * a listing of the folder. Taking a download over removes its description and leaves the bytes to
 * the caller.
 */
#include "updater/run/kept_download.h"

#include "platform/ini_file.h"
#include "platform/path_case.h"
#include "updater/transfer/download_sink.h"

#include <QCryptographicHash>

namespace updater {

namespace {

constexpr char16_t kPrefix[] = u".zub-resume-";
constexpr char16_t kSection[] = u"RESUME";
constexpr qint64 kMaxInfoBytes = 16 * 1024;

// The first 16 of the digest's 64 hex digits, so "A.EXE" and "a.exe" give the same key and the key
// holds no character that a file name could not.
QString keyOf(const QString& fileName)
{
    // Letter case aside, as the target's name is matched on disk.
    return QString::fromLatin1(
        QCryptographicHash::hash(fileName.toLower().toUtf8(), QCryptographicHash::Sha256).toHex().left(16));
}

QString sha256Text(const UpdateRow& row)
{
    return row.expected.sha256 ? QString::fromLatin1(row.expected.sha256->toHex()) : QString();
}

// One "key=value" line; values hold no line breaks (they come from a reply's header or the catalogue).
QByteArray line(const char* key, const QString& value)
{
    // A line break inside a value would start a new line and could pass for another key, so each
    // CR or LF becomes a space.
    QString clean = value;
    clean.replace(u'\r', u' ').replace(u'\n', u' ');
    return QByteArray(key) + '=' + clean.toUtf8() + "\r\n";
}

} // namespace

KeptDownload KeptDownload::of(const UpdateRow& row, const ResumePoint& point)
{
    return {row.name, row.offered, sha256Text(row), point};
}

QString KeptDownload::partName(const QString& fileName)
{
    return QString::fromUtf16(kPrefix) + keyOf(fileName) + QStringLiteral(".part");
}

QString KeptDownload::infoName(const QString& fileName)
{
    return QString::fromUtf16(kPrefix) + keyOf(fileName) + QStringLiteral(".ini");
}

bool KeptDownload::isKeptName(const QString& name)
{
    if (!name.startsWith(QString::fromUtf16(kPrefix)))
        return false;
    // After the prefix come the 16 key digits and the ending: 21 characters for ".part", 20 for
    // ".ini". The digits themselves are not checked.
    const QString rest = name.mid(int(std::char_traits<char16_t>::length(kPrefix)));
    return (rest.size() == 16 + 5 && rest.endsWith(QLatin1String(".part"))) ||
           (rest.size() == 16 + 4 && rest.endsWith(QLatin1String(".ini")));
}

// An entry without SHA256 gives an empty text, so it fits only a download that was also kept
// without one; a digest added to the catalogue later makes the kept bytes unusable.
bool KeptDownload::fits(const UpdateRow& row) const
{
    return platform::sameNameIgnoringCase(fileName, row.name) && version == row.offered &&
           sha256 == sha256Text(row);
}

void KeptDownload::keep(FileSink& sink, const platform::fs::Folder& folder) const noexcept
{
    try {
        sink.keepAs(partName(fileName));
        const QByteArray text = "[RESUME]\r\n" + line("NAME", fileName) + line("VERSION", version) +
                                line("SHA256", sha256) + line("URL", point.baseUrl) +
                                // hex: a validator's quotes are part of it, which a profile value would lose
                                line("VALIDATOR", QString::fromLatin1(point.validator.toHex())) +
                                line("TOTAL", QString::number(point.total)) + line("KEPT", QString::number(point.kept));
        // Written under a temporary name and renamed when complete, so the final name does not
        // show a half-written description.
        QString temporary;
        platform::fs::File file = folder.createTemporary(platform::fs::TemporaryKind::Download, 0600, temporary);
        try {
            file.write(text);
            file.flush();
            file.close();
            folder.rename(temporary, infoName(fileName));
        } catch (...) {
            folder.removeQuietly(temporary);
            throw;
        }
        folder.flush();
    } catch (...) {
        // Both go, whichever step failed: bytes without a description cannot be continued, and a
        // description from an earlier attempt could speak of other bytes.
        folder.removeQuietly(partName(fileName));
        folder.removeQuietly(infoName(fileName));
    }
}

std::optional<KeptDownload> KeptDownload::read(const platform::fs::Folder& folder, const QString& infoName)
{
    try {
        const auto bytes = folder.openForReading(infoName, platform::fs::Links::NoFollow).readAll(kMaxInfoBytes);
        if (!bytes)
            return std::nullopt;
        const platform::IniSnapshot info = platform::IniSnapshot::fromText(*bytes, infoName);
        KeptDownload kept;
        kept.fileName = info.readString(kSection, u"NAME", QString());
        kept.version = info.readString(kSection, u"VERSION", QString());
        kept.sha256 = info.readString(kSection, u"SHA256", QString());
        kept.point.baseUrl = info.readString(kSection, u"URL", QString());
        kept.point.validator = QByteArray::fromHex(info.readString(kSection, u"VALIDATOR", QString()).toLatin1());
        bool totalOk = false;
        bool keptOk = false;
        kept.point.total = info.readString(kSection, u"TOTAL", QString()).toLongLong(&totalOk);
        kept.point.kept = info.readString(kSection, u"KEPT", QString()).toLongLong(&keptOk);
        // The description must lie under the name its own NAME leads to, and something must be
        // both present and outstanding: 400 of 1000 bytes passes, 0 or 1000 of 1000 does not. A
        // missing number fails its conversion and ends here too.
        if (kept.fileName.isEmpty() || infoName != KeptDownload::infoName(kept.fileName) || !totalOk || !keptOk ||
            kept.point.kept <= 0 || kept.point.kept >= kept.point.total)
            return std::nullopt;
        const auto part = folder.status(partName(kept.fileName), platform::fs::Links::NoFollow);
        if (!part || !S_ISREG(part->st_mode) || part->st_size != kept.point.kept)
            return std::nullopt;
        return kept;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<KeptDownload> takeKeptDownload(const platform::fs::Folder& folder, const UpdateRow& row)
{
    const QString info = KeptDownload::infoName(row.name);
    std::optional<KeptDownload> kept = KeptDownload::read(folder, info);
    if (!kept || !kept->fits(row))
        return std::nullopt;
    // Removed only after the fit is established, so a download for another version stays
    // untouched; a second call for the same row finds no description and returns nothing.
    folder.removeQuietly(info);
    return kept;
}

} // namespace updater
