/*
 * Stores an unfinished download as a pair of files and decides later whether it can be continued.
 * keep() puts the bytes under their name and then writes the description; read() accepts a
 * description only when its checks on the text and on the bytes pass; takeKeptDownload() adds the
 * comparison with the catalogue row and uses the description up. Both names derive from the
 * target's file name alone, so a pair is found without a search. The description makes a pair
 * count: bytes without one read as nothing kept.
 */
#include "updater/run/kept_download.h"

#include "platform/exception.h"
#include "platform/ini_file.h"
#include "platform/path_case.h"
#include "updater/transfer/download_sink.h"

#include <QCryptographicHash>

#include <algorithm>

namespace updater {

namespace {

constexpr char16_t kPrefix[] = u".zub-resume-";
constexpr char16_t kSection[] = u"RESUME";
constexpr qint64 kMaxInfoBytes = 16 * 1024;
constexpr qsizetype kMaxValidatorLength = 200; // as the client keeps of a reply's ETag or Last-Modified

// A digest gives a key of fixed length and plain characters whatever the file is called;
// "Setup.exe" and "SETUP.EXE" get the same 16 digits.
QString keyOf(const QString& fileName)
{
    // Letter case aside (in ASCII), as the target's name is matched on disk.
    return QString::fromLatin1(
        QCryptographicHash::hash(platform::nameCaseKey(fileName).toUtf8(), QCryptographicHash::Sha256).toHex().left(16));
}

QString sha256Text(const UpdateRow& row)
{
    return row.expected.sha256 ? QString::fromLatin1(row.expected.sha256->toHex()) : QString();
}

// One "key=value" line; values hold no line breaks (they come from a reply's header or the catalogue).
QByteArray line(const char* key, const QString& value)
{
    // A line break inside a value would begin a new line and could pass for another key, so each
    // becomes a space.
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
    // The prefix has 12 characters; the rest must be the 16 of the key plus ".part" (21) or ".ini"
    // (20).
    const QString rest = name.mid(int(std::char_traits<char16_t>::length(kPrefix)));
    return (rest.size() == 16 + 5 && rest.endsWith(QLatin1String(".part"))) ||
           (rest.size() == 16 + 4 && rest.endsWith(QLatin1String(".ini")));
}

// When neither side has a SHA256, both texts are empty and equal, so name and version decide. An
// entry that has gained or lost its SHA256 since then no longer fits.
bool KeptDownload::fits(const UpdateRow& row) const
{
    return platform::sameNameIgnoringCase(fileName, row.name) && version == row.offered &&
           sha256 == sha256Text(row);
}

void KeptDownload::keep(FileSink& sink, const platform::fs::Folder& folder) const noexcept
{
    try {
        // The bytes go first: a run stopped before the rename below leaves bytes without a
        // description, which the next run treats as none kept.
        sink.keepAs(partName(fileName));
        const QByteArray text = "[RESUME]\r\n" + line("NAME", fileName) + line("VERSION", version) +
                                line("SHA256", sha256) + line("URL", point.baseUrl) +
                                // hex: a validator's quotes are part of it, which a profile value would lose
                                line("VALIDATOR", QString::fromLatin1(point.validator.toHex())) +
                                line("TOTAL", QString::number(point.total)) + line("KEPT", QString::number(point.kept));
        QString temporary;
        platform::fs::File file = folder.createTemporary(platform::fs::TemporaryKind::Download, 0600, temporary);
        try {
            file.write(text);
            // Flushed and closed before the rename, so that the final name does not come to stand
            // for a half-written description.
            file.flush();
            file.close();
            folder.rename(temporary, infoName(fileName));
        } catch (...) {
            folder.removeQuietly(temporary);
            throw;
        }
        folder.flush();
    } catch (...) {
        // Whichever step failed, both names go, so that no description is left beside bytes it
        // does not match.
        folder.removeQuietly(partName(fileName));
        folder.removeQuietly(infoName(fileName));
    }
}

std::optional<KeptDownload> KeptDownload::read(const platform::fs::Folder& folder, const QString& infoName,
                                               QString* problem)
{
    // Stays empty when there is no description at all; callers tell "none kept" from "unusable" by
    // that alone.
    QString why;
    const auto refuse = [&](const QString& reason) -> std::optional<KeptDownload> {
        why = reason;
        return std::nullopt;
    };
    const auto read = [&]() -> std::optional<KeptDownload> {
        const platform::fs::SmallFile info = platform::fs::readSmallFile(folder, infoName, kMaxInfoBytes);
        switch (info.found) {
        case platform::fs::SmallFileRead::Ok:
            break;
        case platform::fs::SmallFileRead::Missing:
            return std::nullopt; // none kept
        case platform::fs::SmallFileRead::NotAFile:
            return refuse(QStringLiteral("sie ist keine gewöhnliche Datei"));
        case platform::fs::SmallFileRead::TooLarge:
            return refuse(QStringLiteral("sie ist größer als %1 Bytes").arg(kMaxInfoBytes));
        default:
            return refuse(QStringLiteral("sie ist nicht lesbar (%1)").arg(info.note));
        }
        const platform::IniSnapshot text = platform::IniSnapshot::fromText(info.bytes, infoName);
        KeptDownload kept;
        kept.fileName = text.readString(kSection, u"NAME", QString());
        kept.version = text.readString(kSection, u"VERSION", QString());
        kept.sha256 = text.readString(kSection, u"SHA256", QString());
        kept.point.baseUrl = text.readString(kSection, u"URL", QString());
        // The key is computed again from NAME, so a description that was renamed or copied to
        // another file's key is refused.
        if (kept.fileName.isEmpty() || infoName != KeptDownload::infoName(kept.fileName))
            return refuse(QStringLiteral("sie nennt nicht die Datei, zu der sie gehört (NAME)"));
        // The validator goes into a request header: visible characters of a reply's header only.
        const QString validator = text.readString(kSection, u"VALIDATOR", QString());
        const auto isHex = [](QChar c) { return c.isDigit() || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F'); };
        // Tested before decoding because fromHex skips characters it does not know instead of
        // failing. For example, 226122 decodes to "a" with its quotes.
        if (validator.size() % 2 != 0 || !std::all_of(validator.begin(), validator.end(), isHex))
            return refuse(QStringLiteral("VALIDATOR ist keine Folge von Hexadezimalziffern"));
        kept.point.validator = QByteArray::fromHex(validator.toLatin1());
        // The limit counts decoded bytes, so up to 400 hex digits pass. An empty validator passes
        // too; a space at either end does not.
        if (kept.point.validator.size() > kMaxValidatorLength ||
            !std::all_of(kept.point.validator.begin(), kept.point.validator.end(),
                         [](char c) { return c >= 0x20 && c < 0x7f; }) ||
            kept.point.validator != kept.point.validator.trimmed())
            return refuse(QStringLiteral("VALIDATOR enthält Steuerzeichen oder ist zu lang"));
        // An absent or empty value also fails the conversion, so both keys are required.
        bool totalOk = false;
        bool keptOk = false;
        kept.point.total = text.readString(kSection, u"TOTAL", QString()).toLongLong(&totalOk);
        kept.point.kept = text.readString(kSection, u"KEPT", QString()).toLongLong(&keptOk);
        if (!totalOk || !keptOk)
            return refuse(QStringLiteral("TOTAL oder KEPT ist keine Zahl"));
        // There must be something to continue from and something left to fetch: with TOTAL=1000,
        // KEPT may be 1 to 999. This also rules out a TOTAL that is zero or negative.
        if (kept.point.kept <= 0 || kept.point.kept >= kept.point.total)
            return refuse(QStringLiteral("KEPT=%1 liegt nicht zwischen 0 und TOTAL=%2")
                              .arg(kept.point.kept)
                              .arg(kept.point.total));
        const QString part = partName(kept.fileName);
        // With NoFollow a symbolic link is looked at as itself and fails the test for a regular
        // file.
        const auto bytesKept = folder.status(part, platform::fs::Links::NoFollow);
        if (!bytesKept || !S_ISREG(bytesKept->st_mode))
            return refuse(QStringLiteral("die aufbewahrten Bytes %1 fehlen").arg(part));
        // The rest is requested from KEPT onwards, so bytes of any other length would join up
        // wrongly.
        if (bytesKept->st_size != kept.point.kept)
            return refuse(QStringLiteral("%1 hält %2 Bytes, die Beschreibung nennt KEPT=%3")
                              .arg(part)
                              .arg(qint64(bytesKept->st_size))
                              .arg(kept.point.kept));
        return kept;
    };
    std::optional<KeptDownload> kept;
    try {
        kept = read();
    } catch (const std::exception& error) {
        why = QStringLiteral("sie ist nicht lesbar (%1)").arg(platform::messageOf(error));
    }
    // Written on success as well, as an empty text, so the caller's string never keeps an older
    // problem.
    if (problem)
        *problem = why;
    return kept;
}

std::optional<KeptDownload> takeKeptDownload(const platform::fs::Folder& folder, const UpdateRow& row,
                                             QString* refusal)
{
    const QString info = KeptDownload::infoName(row.name);
    QString problem;
    std::optional<KeptDownload> kept = KeptDownload::read(folder, info, &problem);
    if (kept && !kept->fits(row))
        return std::nullopt; // another version's, for the clean-up
    // The cast cannot wrap, since read() has made sure that the total is positive. Clearing `kept`
    // sends the mismatch through the same removal and message as an unreadable description.
    if (kept && row.expected.size && quint64(kept->point.total) != *row.expected.size) {
        problem = QStringLiteral("sie nennt eine Länge von %1 Bytes, der Updatekatalog %2 (SIZE)")
                      .arg(kept->point.total)
                      .arg(*row.expected.size);
        kept.reset();
    }
    if (!kept) {
        if (problem.isEmpty())
            return std::nullopt;
        // Without this removal each later run would meet the same unusable pair and refuse it
        // again.
        folder.removeQuietly(info);
        folder.removeQuietly(KeptDownload::partName(row.name));
        if (refusal) {
            *refusal = QStringLiteral("%1: Die Beschreibung des Downloads, den ein früherer Lauf aufbewahrt hat "
                                      "(%2), ist unbrauchbar: %3. Er wird verworfen, die Datei wird von vorn geladen.")
                           .arg(row.name, info, problem);
        }
        return std::nullopt;
    }
    // From here the bytes have no description until keep() writes a new one; a run killed in
    // between makes the next one start the file over.
    folder.removeQuietly(info);
    return kept;
}

} // namespace updater
