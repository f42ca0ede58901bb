/*
 * Decides whether an update catalogue may be used. loadCatalogueTrust() first gathers the keys,
 * the product and the lowest serial allowed; the reading functions then check the signature and
 * only after it pass the content to checkContent(). A copy read from disk and one given as bytes
 * go through the same content checks. Where checksSignatures() is false, readVerifiedCatalogue()
 * skips them all, whereas verifyCatalogueBytes() makes no such exception.
 */
#include "updater/trust/verified_catalogue.h"

#include "platform/profile_io.h"
#include "updater/catalogue/catalogue_keys.h"
#include "updater/catalogue/expected_content.h"
#include "updater/catalogue/file_names.h"
#include "updater/trust/serial_floor.h"
#include "updater/catalogue/settings_file.h"

#include <QDir>

namespace updater {

namespace {
constexpr char16_t kMain[] = u"MAIN";

QString nothingInstalled()
{
    return QStringLiteral("Aus Sicherheitsgründen wird nichts heruntergeladen oder installiert.");
}

// Has a code of its own, CatalogueSignature, by which readKeptCatalogue() tells a failed signature
// from a refusal of the content.
[[noreturn]] void refuseSignature(const QString& path, const QString& reason)
{
    throw CatalogueRefused(
        QStringLiteral("Der Updatekatalog ist nicht gültig signiert:\r\n%1\r\n\r\n%2\r\n\r\n%3")
            .arg(QDir::toNativeSeparators(path), reason, nothingInstalled()),
        platform::ErrorCode::CatalogueSignature);
}

[[noreturn]] void refuse(const QString& path, const QString& reason,
                         platform::ErrorCode code = platform::ErrorCode::CatalogueInvalid)
{
    throw CatalogueRefused(QStringLiteral("Der Updatekatalog %1 wird nicht verwendet:\r\n%2\r\n\r\n%3")
                               .arg(QDir::toNativeSeparators(path), reason, nothingInstalled()),
                           code);
}

std::optional<quint64> checkSerial(const QString& path, const platform::IniSnapshot& catalogue,
                                   const CatalogueTrust& trust)
{
    // A signed catalogue without a serial could never be told from an older one.
    if (!catalogue.valueExists(kMain, catalogue::kSerialKey)) {
        refuse(path, QStringLiteral("Er gibt keine SERIAL an; ein signierter Updatekatalog muss seine "
                                    "Seriennummer nennen, damit kein älterer an seine Stelle treten kann."));
    }
    const QString text = catalogue.readString(kMain, catalogue::kSerialKey, QString());
    const auto serial = catalogue::parseDecimal(text);
    if (!serial)
        refuse(path, QStringLiteral("Der Wert SERIAL=%1 ist keine Dezimalzahl.").arg(text));
    // An equal serial passes, so that the catalogue last used can be checked again: with
    // highestSerial 41, both 41 and 42 pass and 40 is refused. Nothing is recorded here; raising
    // the floor is left to the caller.
    if (*serial < trust.highestSerial) {
        refuse(path, QStringLiteral("Er ist älter als der zuletzt verwendete Katalog (SERIAL=%1, zuletzt "
                                    "SERIAL=%2).")
                         .arg(*serial)
                         .arg(trust.highestSerial),
               platform::ErrorCode::CatalogueOlder);
    }
    return serial;
}

void checkExpiry(const QString& path, const platform::IniSnapshot& catalogue, const CatalogueTrust& trust)
{
    // Without an end a signed catalogue could be replayed for ever.
    if (!catalogue.valueExists(kMain, catalogue::kExpiresKey)) {
        refuse(path, QStringLiteral("Er gibt kein Ablaufdatum (EXPIRES) an; ein signierter Updatekatalog "
                                    "muss eines nennen."));
    }
    const QString text = catalogue.readString(kMain, catalogue::kExpiresKey, QString());
    const auto expires = catalogue::parseDate(text);
    if (!expires)
        refuse(path, QStringLiteral("Der Wert EXPIRES=%1 ist kein Datum der Form JJJJ-MM-TT.").arg(text));
    // The catalogue still counts on the day of EXPIRES and is refused from the next day on. Unlike
    // the end date of the trust file, which only brings a note, this one stops the catalogue.
    if (trust.today > *expires) {
        refuse(path, QStringLiteral("Er ist abgelaufen: er galt bis zum %1 (EXPIRES=%2).")
                         .arg(expires->toString(QStringLiteral("dd.MM.yyyy")), text),
               platform::ErrorCode::CatalogueExpired);
    }
}

// A key may sign catalogues of several products or channels: only this installation's counts.
void checkProduct(const QString& path, const platform::IniSnapshot& catalogue, const CatalogueTrust& trust)
{
    const QString product = catalogue.readString(kMain, catalogue::kProductKey, QString()).trimmed();
    // Tested before the comparison, because an installation whose own product is empty would
    // otherwise accept a catalogue that names none.
    if (product.isEmpty()) {
        refuse(path, QStringLiteral("Er nennt kein Produkt (PRODUCT); diese Installation nimmt nur Kataloge "
                                    "für \"%1\" an.")
                         .arg(trust.product),
               platform::ErrorCode::Product);
    }
    if (product != trust.product) {
        refuse(path, QStringLiteral("Er ist für das Produkt \"%1\" bestimmt, diese Installation für \"%2\" "
                                    "(PRODUCT).")
                         .arg(product, trust.product),
               platform::ErrorCode::Product);
    }
}

void checkFileEntries(const QString& path, const CatalogueModel& catalogue)
{
    // One entry with a problem refuses the whole catalogue, so a VerifiedCatalogue from
    // checkContent() holds no entry that failed this test.
    for (const CatalogueModel::Entry& entry : catalogue.entries()) {
        const ExpectedContent expected = catalogue.expectedContent(entry);
        if (!expected.problem.isEmpty())
            refuse(path, expected.problem);
    }
}
// The checks of a signed copy's content, once its signature passed: only then is its list read.
VerifiedCatalogue checkContent(const QString& path, platform::IniSnapshot content, const QByteArray& bytes,
                               const QByteArray& signature, const CatalogueTrust& trust)
{
    const std::optional<quint64> serial = checkSerial(path, content, trust);
    checkExpiry(path, content, trust);
    checkProduct(path, content, trust);
    // `content` is moved into the model here, so the checks that read it must stand above. The
    // entries are checked afterwards because that needs the model.
    VerifiedCatalogue verified{CatalogueModel(std::move(content), path), serial, bytes, signature};
    checkFileEntries(path, verified.catalogue);
    return verified;
}
} // namespace

// Expects trust.keys and trust.today to be set already: the keys decide whether the note about
// PUBLIC_KEY is given, the date whether the expiry note is. Without a trust file the configured
// keys stay in force.
void applyTrustFile(CatalogueTrust& trust, const QString& updaterFolder, const QString& userFolder)
{
    trust.trustFile = effectiveTrustFile(updaterFolder, userFolder);
    if (!trust.trustFile)
        return;
    if (!trust.keys.empty()) {
        trust.notes << QStringLiteral("Hinweis: Die Vertrauensdatei %1 gilt; PUBLIC_KEY in zub_zev15.conf wird "
                                      "nicht verwendet.")
                           .arg(QString::fromUtf16(names::kTrustFile));
    }
    // The keys are replaced, not added to: a PUBLIC_KEY that the trust file does not name signs
    // nothing valid from here on.
    trust.keys = trust.trustFile->catalogueKeys;
    if (const QString expiry = trustExpiryNote(*trust.trustFile, trust.today); !expiry.isEmpty())
        trust.notes << expiry;
}

CatalogueTrust loadCatalogueTrust(const ServerSettings& server, const platform::IniFile& settings,
                                  const QString& updaterFolder, const QString& userFolder)
{
    CatalogueTrust trust;
    trust.keys = parsePublicKeys(server.publicKeys);
    trust.product = server.product;
    // Comes before checksSignatures() is asked, so that the answer already takes the trust file
    // into account.
    applyTrustFile(trust, updaterFolder, userFolder);
    // Serials count only where catalogues are signed.
    if (!trust.checksSignatures())
        return trust;
    // With records at 900, a reset to 50 by version 3 and an updater folder whose chain ends at 2,
    // the lowest serial allowed is 50; the maximum below would bring 900 back. Once the updater
    // folder's chain reaches version 3, its own records count again, the higher of the two.
    if (trust.trustFile && trust.trustFile->updaterRecordsPredateReset())
        trust.highestSerial = trust.trustFile->lastFloorReset->floor;
    else
        trust.highestSerial = std::max(readRecordedSerial(settings), readSerialFloorAt(updaterFolder));
    return trust;
}

std::optional<VerifiedCatalogue> readVerifiedCatalogue(const QString& path, const CatalogueTrust& trust)
{
    QByteArray bytes;
    auto content = platform::IniSnapshot::readFile(path, bytes);
    if (!content)
        return std::nullopt;

    // No serial, end date or product is asked for on this path, and the result carries no serial,
    // bytes or signature.
    if (!trust.checksSignatures())
        return VerifiedCatalogue{CatalogueModel(std::move(*content), path), std::nullopt, {}, {}};

    const QString signatureFile = path + QString::fromUtf16(kSignatureSuffix);
    // Bytes and signature are kept, so that the installer can check the very same copy on its own.
    QByteArray signature;
    const bool read = platform::profile_io::readFile(signatureFile, kMaxSignatureFileBytes, signature) ==
                      platform::profile_io::ReadStatus::Ok;
    QByteArray line;
    // When the signature file could not be read, signatureProblem() is asked for a more exact
    // reason. It may find none, for instance if the file has become readable meanwhile; `read` is
    // still false then, and the copy is refused with the general text.
    const QString problem = read ? signingLine(bytes, signature, signatureFile, trust.keys, line)
                                 : signatureProblem(bytes, signatureFile, trust.keys);
    if (!problem.isEmpty() || !read)
        refuseSignature(path,
                        problem.isEmpty() ? QStringLiteral("Die Signaturdatei ist nicht lesbar.") : problem);
    // The line that signs these bytes: a copy caught while it was replaced holds a second one.
    return checkContent(path, std::move(*content), bytes, line + '\n', trust);
}

// Works on bytes already in memory and opens no file itself; `path` gives the names for messages
// and goes to the model. The bytes are parsed as a catalogue only after the signature has passed.
VerifiedCatalogue verifyCatalogueBytes(const QByteArray& bytes, const QByteArray& signature,
                                       const QString& path, const CatalogueTrust& trust)
{
    QByteArray line;
    const QString problem =
        signingLine(bytes, signature, path + QString::fromUtf16(kSignatureSuffix), trust.keys, line);
    if (!problem.isEmpty())
        refuseSignature(path, problem);
    return checkContent(path, platform::IniSnapshot(bytes), bytes, line + '\n', trust);
}

// True only when a retired key signs the bytes and no current key does. With A retired and B
// current, a signature by A alone gives true, one by A and B gives false, and so does one by
// neither. The second test also covers a retired key that a later trust file names again.
bool retiredByRotation(QByteArrayView bytes, const QByteArray& signature, const CatalogueTrust& trust)
{
    if (!trust.trustFile || trust.trustFile->retiredKeys.empty())
        return false;
    const QString none;
    const bool byRetired = signatureContentProblem(bytes, signature, none, trust.trustFile->retiredKeys).isEmpty();
    return byRetired && !signatureContentProblem(bytes, signature, none, trust.keys).isEmpty();
}

// No value can mean two things, a missing copy or one signed only by a retired key, and `retired`
// tells them apart. Other refusals reach the caller.
std::optional<VerifiedCatalogue> readKeptCatalogue(const QString& path, const CatalogueTrust& trust, bool* retired)
{
    if (retired)
        *retired = false;
    try {
        return readVerifiedCatalogue(path, trust);
    } catch (const CatalogueRefused& refused) {
        // An expired or older copy has already passed the signature check, so its refusal is
        // handed on unchanged.
        if (refused.code() != platform::ErrorCode::CatalogueSignature)
            throw;
        QByteArray bytes;
        QByteArray signature;
        const auto read = [](const QString& file, qint64 max, QByteArray& into) {
            return platform::profile_io::readFile(file, max, into) == platform::profile_io::ReadStatus::Ok;
        };
        // The exception carries no bytes, so both files are read a second time and judged as they
        // are now. If either cannot be read, or no rotation explains the failure, the first
        // refusal is thrown on.
        if (!read(path, platform::IniFile::MaxFileSize, bytes) ||
            !read(path + QString::fromUtf16(kSignatureSuffix), kMaxSignatureFileBytes, signature) ||
            !retiredByRotation(bytes, signature, trust))
            throw;
        if (retired)
            *retired = true;
        return std::nullopt;
    }
}

} // namespace updater
