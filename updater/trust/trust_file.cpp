/*
 * Parses trust files, decides whether one version may follow another, and walks the chain of
 * rotations kept on disk. parseTrustFile() turns bytes into a TrustFile, rotationProblem() judges
 * a pair of them, and takeRotation() joins the two steps and carries the chain's history on.
 * followChain() repeats that file by file, first in the updater folder and then in the user's, so
 * the end of the first walk is the start of the second. A refusal during a walk ends it there
 * instead of reaching the caller.
 */
#include "updater/trust/trust_file.h"

#include "platform/file_system.h"
#include "platform/ini_file.h"
#include "updater/catalogue/catalogue_keys.h"
#include "updater/catalogue/file_names.h"

#include <QDir>
#include <QSet>

namespace updater {

namespace {
constexpr char16_t kSection[] = u"TRUST";
// More keys than this is no trust file a publisher would write.
constexpr int kMaxKeys = 64;
// How many rotations a folder's chain is followed at most.
constexpr int kMaxChain = 256;
constexpr int kExpiryWarningDays = 30;

QString native(const QString& path)
{
    return QDir::toNativeSeparators(path);
}

[[noreturn]] void refuse(const QString& where, const QString& reason)
{
    throw CatalogueRefused(QStringLiteral("Die Vertrauensdatei %1 ist ungültig: %2").arg(native(where), reason),
                           platform::ErrorCode::CatalogueInvalid);
}

// Reads prefix1, prefix2 and so on up to the first number that is missing. `keys` and `ids` grow
// together, so that index k means the same key in both; distinctSigners() and takeRotation() rely
// on this.
void readKeys(const platform::IniSnapshot& ini, const QString& where, const QString& prefix,
              std::vector<Ed25519PublicKey>& keys, QStringList& ids)
{
    for (int n = 1; n <= kMaxKeys; ++n) {
        const QString name = prefix + QString::number(n);
        if (!ini.valueExists(kSection, name))
            break;
        const QString text = ini.readString(kSection, name, QString()).trimmed();
        const QByteArray raw = decodePublicKey(text).value_or(QByteArray());
        if (raw.isEmpty())
            refuse(where, QStringLiteral("%1 ist nicht der Base64-Text eines Ed25519-Schlüssels von 32 Byte.").arg(name));
        // An exception from the key's constructor becomes a CatalogueRefused that names the entry,
        // so that followChain() ends its walk at such a rotation instead of passing the error on.
        try {
            keys.emplace_back(raw);
        } catch (const platform::Exception& error) {
            refuse(where, QStringLiteral("%1: %2").arg(name, error.message()));
        }
        // distinctSigners() counts by entry of `keys`, so a key listed as both ROOT1 and ROOT2
        // would let a single holder reach THRESHOLD=2.
        const QString id = ed25519KeyId(raw);
        if (ids.contains(id))
            refuse(where, QStringLiteral("%1 nennt den Schlüssel %2 ein zweites Mal.").arg(name, id));
        ids << id;
    }
}

// A missing entry reads as empty text and goes to the parser like a malformed one.
quint64 requiredNumber(const platform::IniSnapshot& ini, const QString& where, const char16_t* key)
{
    const QString text = ini.readString(kSection, key, QString()).trimmed();
    const auto number = catalogue::parseDecimal(text);
    if (!number)
        refuse(where, QStringLiteral("%1=%2 ist keine Dezimalzahl.").arg(QString::fromUtf16(key), text));
    return *number;
}

// How many distinct keys of `keys` sign `message` by a line of `lines`.
int distinctSigners(const std::vector<Ed25519PublicKey>& keys, const QStringList& ids,
                    const std::vector<SignatureLine>& lines, QByteArrayView message)
{
    int count = 0;
    // The keys form the outer loop and the break ends the search at a key's first valid line.
    // Three lines signed by the same key therefore count as 1, not 3.
    for (std::size_t k = 0; k < keys.size(); ++k) {
        for (const SignatureLine& line : lines) {
            if (signs(line, keys[k], ids[qsizetype(k)], message)) {
                ++count;
                break;
            }
        }
    }
    return count;
}

// Gives no value only for a missing file; a file that is there but not read throws with the
// reader's note. An unreadable trust file is thus not mistaken for an absent one, for which
// effectiveTrustFile() returns no value.
std::optional<QByteArray> readOptional(const QString& path, qint64 maxSize, const QString& what)
{
    const platform::fs::SmallFile read = platform::fs::readSmallFileAt(path, maxSize, platform::fs::Links::NoFollow);
    switch (read.found) {
    case platform::fs::SmallFileRead::Ok:
        return read.bytes;
    case platform::fs::SmallFileRead::Missing:
        return std::nullopt;
    default:
        throw CatalogueRefused(QStringLiteral("%1 %2 wird nicht gelesen: %3").arg(what, native(path), read.note));
    }
}

// Follows the rotations kept in `folder` from `trust` on, as far as each one chains (at most
// `max`); `taken` (when given) receives each one followed.
void followChain(TrustFile& trust, const QString& folder, int max = kMaxChain,
                 std::vector<KeptRotation>* taken = nullptr)
{
    if (folder.isEmpty())
        return;
    // Each step asks for the version after the one just reached. From VERSION=3, with rotations 4
    // and 6 in the folder, the walk takes 4, finds no 5 and stops there.
    for (int step = 0; step < max; ++step) {
        const QString path = QDir(folder).filePath(rotationName(trust.version + 1));
        try {
            const auto bytes = readOptional(path, kMaxTrustFileBytes, QStringLiteral("Die Vertrauensdatei"));
            const auto signature = readOptional(path + QString::fromUtf16(kSignatureSuffix), kMaxTrustSignatureBytes,
                                                QStringLiteral("Die Signaturdatei"));
            if (!bytes || !signature)
                return;
            // The assignment happens only when takeRotation() returns. If it throws, `trust` stays
            // at the last version that chained and `taken` does not get the failed one.
            trust = takeRotation(trust, *bytes, *signature, path);
            if (taken)
                taken->push_back({*bytes, *signature});
        } catch (const CatalogueRefused&) {
            // A rotation kept that does not chain counts for nothing: the chain ends before it.
            return;
        }
    }
}
} // namespace

TrustFile parseTrustFile(const QByteArray& bytes, const QString& where)
{
    const platform::IniSnapshot ini = platform::IniSnapshot::fromText(bytes, where);
    if (!ini.sectionExists(kSection))
        refuse(where, QStringLiteral("ihr fehlt der Abschnitt [TRUST]."));
    TrustFile trust;
    // Kept unchanged, because rotationProblem() checks signatures over exactly these bytes and
    // keepRotation() writes them out again.
    trust.bytes = bytes;
    trust.version = requiredNumber(ini, where, u"VERSION");
    if (trust.version < 1)
        refuse(where, QStringLiteral("VERSION muss mindestens 1 sein."));
    const QString expires = ini.readString(kSection, u"EXPIRES", QString()).trimmed();
    const auto date = catalogue::parseDate(expires);
    if (!date)
        refuse(where, QStringLiteral("EXPIRES=%1 ist kein Datum der Form JJJJ-MM-TT.").arg(expires));
    trust.expires = *date;
    readKeys(ini, where, QStringLiteral("ROOT"), trust.roots, trust.rootIds);
    readKeys(ini, where, QStringLiteral("CATALOGUE"), trust.catalogueKeys, trust.catalogueIds);
    if (trust.catalogueKeys.empty())
        refuse(where, QStringLiteral("sie nennt keinen Schlüssel für Kataloge (CATALOGUE1)."));
    const quint64 threshold = requiredNumber(ini, where, u"THRESHOLD");
    // The roots must be read by now, as their number is the upper bound; a file without roots
    // fails here, since nothing lies between 1 and 0. The comparison is done in 64 bits before the
    // cast to int, which could turn 4294967297 into 1.
    if (threshold < 1 || threshold > quint64(trust.roots.size())) {
        refuse(where, QStringLiteral("THRESHOLD=%1 liegt nicht zwischen 1 und der Zahl der Wurzelschlüssel (%2).")
                          .arg(threshold)
                          .arg(trust.roots.size()));
    }
    trust.threshold = int(threshold);
    // An absent entry and SERIAL_FLOOR=0 differ: the first leaves the optional empty, the second
    // is a floor of 0 that takeRotation() records as a reset.
    if (ini.valueExists(kSection, u"SERIAL_FLOOR"))
        trust.serialFloor = requiredNumber(ini, where, u"SERIAL_FLOOR");
    return trust;
}

std::optional<TrustFile> readTrustFileAt(const QString& path)
{
    const auto bytes = readOptional(path, kMaxTrustFileBytes, QStringLiteral("Die Vertrauensdatei"));
    if (!bytes)
        return std::nullopt;
    return parseTrustFile(*bytes, path);
}

QString rotationProblem(const TrustFile& current, const TrustFile& next, const QByteArray& signature,
                        const QString& where)
{
    const QString prefix = QStringLiteral("Die neue Vertrauensdatei %1 wird nicht übernommen: ").arg(native(where));
    // Only the direct successor passes: after version 3 that is 4, so an earlier version or a
    // skipped step is refused before signatures are looked at.
    if (next.version != current.version + 1) {
        return prefix + QStringLiteral("sie hat VERSION=%1, erwartet wird VERSION=%2.")
                            .arg(next.version)
                            .arg(current.version + 1);
    }
    const SignatureLines lines =
        readSignatureLines(signature, where + QString::fromUtf16(kSignatureSuffix), kMaxTrustSignatureLines);
    if (!lines.problem.isEmpty())
        return prefix + lines.problem;
    // Both the old roots and the new ones: a rotation by stolen old keys alone cannot name new
    // roots nobody holds, nor can new roots alone replace the old ones.
    const struct
    {
        const TrustFile& by;
        const char* whose;
    } checks[] = {{current, "der bisherigen"}, {next, "ihrer eigenen"}};
    // Both rounds verify the same lines over the same bytes, so a root named in both versions
    // needs one line only. With THRESHOLD=2 in both, old roots A, B, C and new roots A, B, D,
    // lines by A and B satisfy both rounds.
    for (const auto& check : checks) {
        const int count = distinctSigners(check.by.roots, check.by.rootIds, lines.lines, next.bytes);
        if (count < check.by.threshold) {
            return prefix + QStringLiteral("sie trägt gültige Signaturen von %1 %2 Wurzelschlüssel, verlangt sind %3.")
                                .arg(count)
                                .arg(QString::fromLatin1(check.whose))
                                .arg(check.by.threshold);
        }
    }
    return {};
}

TrustFile takeRotation(const TrustFile& current, const QByteArray& bytes, const QByteArray& signature,
                       const QString& where)
{
    TrustFile next = parseTrustFile(bytes, where);
    const QString problem = rotationProblem(current, next, signature, where);
    if (!problem.isEmpty())
        throw CatalogueRefused(problem, platform::ErrorCode::CatalogueSignature);
    // Parsing fills in only what the file itself says, so the history of the chain is copied by
    // hand. A further field of that kind in TrustFile needs its line here, or it is lost at the
    // next rotation.
    next.updaterFolderVersion = current.updaterFolderVersion;
    next.retiredKeys = current.retiredKeys;
    // If version 1 names A and B and version 2 only B, A joins the retired keys. A key that a
    // later version names again is not taken off the list, so whoever uses the list must check the
    // current keys too, as retiredByRotation() does.
    for (std::size_t k = 0; k < current.catalogueKeys.size(); ++k) {
        if (!next.catalogueIds.contains(current.catalogueIds[qsizetype(k)]))
            next.retiredKeys.push_back(current.catalogueKeys[k]);
    }
    // A rotation without SERIAL_FLOOR hands the older reset on, one with it takes its place. A
    // SERIAL_FLOOR in the file the chain starts from is no reset, as only these lines fill the
    // field.
    next.lastFloorReset = current.lastFloorReset;
    if (next.serialFloor)
        next.lastFloorReset = TrustFile::FloorReset{next.version, *next.serialFloor};
    return next;
}

void keepRotation(const platform::fs::Folder& folder, const TrustFile& rotation, const QByteArray& signature)
{
    const QString name = rotationName(rotation.version);
    platform::fs::replaceContent(folder, name + QString::fromUtf16(kSignatureSuffix), signature);
    platform::fs::replaceContent(folder, name, rotation.bytes);
}

QString trustExpiryNote(const TrustFile& trust, QDate today)
{
    const QString date = trust.expires.toString(QStringLiteral("dd.MM.yyyy"));
    // The day of EXPIRES itself is not yet past: with 0 to 30 days left the milder note appears,
    // with 31 none, and the day after brings this one.
    if (today > trust.expires) {
        return QStringLiteral("Hinweis: Die Vertrauensdatei (VERSION=%1) ist am %2 abgelaufen; Kataloge werden "
                              "weiter geprüft, der Herausgeber sollte eine neue veröffentlichen.")
            .arg(trust.version)
            .arg(date);
    }
    if (today.daysTo(trust.expires) <= kExpiryWarningDays) {
        return QStringLiteral("Hinweis: Die Vertrauensdatei (VERSION=%1) läuft am %2 ab.").arg(trust.version).arg(date);
    }
    return {};
}

QString rotationName(quint64 version)
{
    return QString::fromUtf16(names::kTrustFile) + u'.' + QString::number(version);
}

std::optional<TrustFile> effectiveTrustFile(const QString& updaterFolder, const QString& userFolder)
{
    auto trust = readTrustFileAt(QDir(updaterFolder).filePath(QString::fromUtf16(names::kTrustFile)));
    if (!trust)
        return std::nullopt;
    followChain(*trust, updaterFolder);
    // Must stand between the two walks, since it marks where the updater folder's chain ends. If
    // that is version 2 and the user's chain goes on to 4, the value stays 2, and a reset by
    // version 3 makes updaterRecordsPredateReset() true.
    trust->updaterFolderVersion = trust->version;
    // The paths are compared as cleaned text: a trailing slash makes no difference, while links
    // are not resolved.
    if (!userFolder.isEmpty() && QDir::cleanPath(userFolder) != QDir::cleanPath(updaterFolder))
        followChain(*trust, userFolder);
    return trust;
}

std::vector<KeptRotation> rotationsBeyondUpdaterFolder(const QString& updaterFolder, const QString& userFolder,
                                                       int max)
{
    std::vector<KeptRotation> rotations;
    auto trust = readTrustFileAt(QDir(updaterFolder).filePath(QString::fromUtf16(names::kTrustFile)));
    if (!trust || userFolder.isEmpty() || QDir::cleanPath(userFolder) == QDir::cleanPath(updaterFolder))
        return rotations;
    // This walk collects nothing, so the result starts after the versions the updater folder
    // holds. If it ends at 3 and the user's folder chains on to 5, the result is 4 and 5, or only
    // 4 with `max` 1.
    followChain(*trust, updaterFolder);
    followChain(*trust, userFolder, max, &rotations);
    return rotations;
}

} // namespace updater
