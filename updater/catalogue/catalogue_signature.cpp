/*
 * Checks a catalogue's bytes against a detached Ed25519 signature and reads the public keys used
 * for it. parsePublicKeys builds the key list and throws on a bad part, while the two check
 * functions report failure as German text. signatureProblem reads the signature file and hands its
 * content to signatureContentProblem, which tests form, then length, then each key. An empty
 * result is the only sign of success, so callers must treat any text as a refusal.
 */
#include "updater/catalogue/catalogue_signature.h"

#include "platform/profile_io.h"

#include <QDir>

namespace updater {

namespace {
// A signature file holds one line of 88 characters; anything much larger is no signature file.
constexpr qint64 kMaxSignatureFileSize = kMaxSignatureFileBytes;

std::optional<QByteArray> decodeBase64(QByteArrayView text)
{
    // Empty input would decode successfully to zero bytes, so it is refused here.
    if (text.isEmpty())
        return std::nullopt;
    // Without the abort option Qt skips characters outside the Base64 alphabet and still returns
    // bytes.
    auto decoded =
        QByteArray::fromBase64Encoding(text.toByteArray(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    return *decoded;
}

QString nativePath(const QString& path)
{
    return QDir::toNativeSeparators(path);
}
} // namespace

std::vector<Ed25519PublicKey> parsePublicKeys(const QString& text)
{
    std::vector<Ed25519PublicKey> keys;
    if (text.trimmed().isEmpty())
        return keys;
    // split keeps empty parts, so a trailing comma as in "key1," yields an empty key text and
    // throws; one bad part rejects the whole list.
    for (const QString& part : text.split(u',')) {
        const QString keyText = part.trimmed();
        const auto raw = decodeBase64(keyText.toLatin1());
        if (!raw || raw->size() != Ed25519PublicKey::kKeySize) {
            throw CatalogueRefused(
                QStringLiteral("Der hinterlegte öffentliche Schlüssel für den Updatekatalog (PUBLIC_KEY) ist "
                               "ungültig: \"%1\". Erwartet wird der Base64-Text eines Ed25519-Schlüssels von "
                               "32 Byte; mehrere Schlüssel werden durch Kommas getrennt.")
                    .arg(keyText));
        }
        // The right length does not guarantee a usable key; a failure while building it is
        // rethrown as CatalogueRefused, so the message names the key text.
        try {
            keys.emplace_back(*raw);
        } catch (const platform::Exception& error) {
            throw CatalogueRefused(
                QStringLiteral("Der hinterlegte öffentliche Schlüssel für den Updatekatalog (PUBLIC_KEY) ist "
                               "ungültig: \"%1\". %2")
                    .arg(keyText, error.message()));
        }
    }
    return keys;
}

QString signatureProblem(QByteArrayView catalogue, const QString& signatureFile,
                         const std::vector<Ed25519PublicKey>& keys)
{
    QByteArray content;
    switch (platform::profile_io::readFile(signatureFile, kMaxSignatureFileSize, content)) {
    case platform::profile_io::ReadStatus::Missing:
        return QStringLiteral("Die Signaturdatei %1 fehlt.").arg(nativePath(signatureFile));
    case platform::profile_io::ReadStatus::Ok:
        break;
    // Every status other than Missing and Ok ends here, so content is used only after a complete
    // success.
    default:
        return QStringLiteral("Die Signaturdatei %1 kann nicht gelesen werden.")
            .arg(nativePath(signatureFile));
    }
    return signatureContentProblem(catalogue, content, signatureFile, keys);
}

QString signatureContentProblem(QByteArrayView catalogue, const QByteArray& content,
                                const QString& signatureFile, const std::vector<Ed25519PublicKey>& keys)
{
    // One line; its line end and blanks around the text do not count.
    const QByteArray line = content.trimmed();
    if (line.isEmpty())
        return QStringLiteral("Die Signaturdatei %1 ist leer.").arg(nativePath(signatureFile));
    // trimmed() has already removed line ends at both edges, so one found here separates two
    // pieces of text.
    if (line.contains('\n') || line.contains('\r'))
        return QStringLiteral("Die Signaturdatei %1 hat mehr als eine Zeile.").arg(nativePath(signatureFile));
    const auto signature = decodeBase64(line);
    if (!signature)
        return QStringLiteral("Die Signaturdatei %1 enthält keinen Base64-Text.")
            .arg(nativePath(signatureFile));
    // 88 Base64 characters with two padding signs give 88 / 4 * 3 - 2 = 64 bytes; other lengths
    // never reach verify.
    if (signature->size() != Ed25519PublicKey::kSignatureSize) {
        return QStringLiteral("Die Signatur in %1 ist %2 Byte lang statt %3 Byte.")
            .arg(nativePath(signatureFile))
            .arg(signature->size())
            .arg(Ed25519PublicKey::kSignatureSize);
    }
    // One matching key is enough, so a signature by the old or the new key passes while both are
    // listed. With an empty key list the loop does nothing and the catalogue counts as not signed.
    for (const Ed25519PublicKey& key : keys) {
        if (key.verify(catalogue, *signature))
            return QString();
    }
    return QStringLiteral(
               "Die Signatur in %1 passt nicht zum Inhalt des Updatekatalogs oder stammt nicht von "
               "einem der hinterlegten Schlüssel.")
        .arg(nativePath(signatureFile));
}

} // namespace updater
