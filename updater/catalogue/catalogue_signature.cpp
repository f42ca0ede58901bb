/*
 * Checks that a catalogue copy's exact bytes are signed by one of the configured Ed25519 keys.
 * parsePublicKeys turns the PUBLIC_KEY text into key objects and throws on a bad one, while the
 * signature checks return a German reason, with an empty text meaning success. signatureProblem
 * reads the signature file and signatureContentProblem starts from bytes already read; both end in
 * signingLine, which splits the content into lines and tries them against the keys until one
 * verifies. No state is kept between calls.
 */
#include "updater/catalogue/catalogue_signature.h"

#include "platform/file_system.h"

#include <QDir>

namespace updater {

namespace {
// A signature file holds one line of 88 characters; anything much larger is no signature file.
constexpr qint64 kMaxSignatureFileSize = kMaxSignatureFileBytes;

// Decodes strictly: without the abort option Qt skips illegal characters, so damaged text could
// still yield bytes. Empty text is turned away first because it would decode successfully to zero
// bytes.
std::optional<QByteArray> decodeBase64(QByteArrayView text)
{
    if (text.isEmpty())
        return std::nullopt;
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
    // Splitting keeps empty parts, so a trailing comma or "A,,B" yields an empty key text, which
    // fails to decode and refuses the whole list.
    for (const QString& part : text.split(u',')) {
        const QString keyText = part.trimmed();
        // Characters outside Latin-1 become question marks here; these are not Base64, so such a
        // text is refused below.
        const auto raw = decodeBase64(keyText.toLatin1());
        if (!raw || raw->size() != Ed25519PublicKey::kKeySize) {
            throw CatalogueRefused(
                QStringLiteral("Der hinterlegte öffentliche Schlüssel für den Updatekatalog (PUBLIC_KEY) ist "
                               "ungültig: \"%1\". Erwartet wird der Base64-Text eines Ed25519-Schlüssels von "
                               "32 Byte; mehrere Schlüssel werden durch Kommas getrennt.")
                    .arg(keyText));
        }
        // The length is already right, so the constructor can only fail when the crypto library
        // rejects the key. Rethrowing as CatalogueRefused gives callers one type for both kinds of
        // bad key.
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
    const platform::fs::SmallFile read =
        platform::fs::readSmallFileAt(signatureFile, kMaxSignatureFileSize, platform::fs::Links::Follow);
    switch (read.found) {
    case platform::fs::SmallFileRead::Missing:
        return QStringLiteral("Die Signaturdatei %1 fehlt.").arg(nativePath(signatureFile));
    case platform::fs::SmallFileRead::Ok:
        break;
    default:
        // Why, naming the file: no regular file, too large, no access.
        return read.note;
    }
    return signatureContentProblem(catalogue, read.bytes, signatureFile, keys);
}

namespace {

// The lines of a signature file's content, each without its line end and blanks around it; empty
// lines do not count.
QList<QByteArray> signatureLines(const QByteArray& content)
{
    QList<QByteArray> lines;
    // Trimming also drops the carriage return of a CRLF line end. The empty piece after a final
    // line feed is skipped, so it does not count towards kMaxSignatureLines.
    for (const QByteArray& line : content.split('\n')) {
        if (!line.trimmed().isEmpty())
            lines << line.trimmed();
    }
    return lines;
}

// Why one line is no signature that could be checked; empty when it is one.
QString lineProblem(const QByteArray& line, const QString& signatureFile, QByteArray& signature)
{
    const auto decoded = decodeBase64(line);
    if (!decoded)
        return QStringLiteral("Die Signaturdatei %1 enthält keinen Base64-Text.").arg(nativePath(signatureFile));
    // A full line fits exactly: 88 Base64 characters give 88 / 4 × 3 = 66 bytes, less 2 for the
    // "==" padding, which leaves 64.
    if (decoded->size() != Ed25519PublicKey::kSignatureSize) {
        return QStringLiteral("Die Signatur in %1 ist %2 Byte lang statt %3 Byte.")
            .arg(nativePath(signatureFile))
            .arg(decoded->size())
            .arg(Ed25519PublicKey::kSignatureSize);
    }
    signature = *decoded;
    return {};
}

} // namespace

QString signatureContentProblem(QByteArrayView catalogue, const QByteArray& content,
                                const QString& signatureFile, const std::vector<Ed25519PublicKey>& keys)
{
    QByteArray line;
    return signingLine(catalogue, content, signatureFile, keys, line);
}

QString signingLine(QByteArrayView catalogue, const QByteArray& content, const QString& signatureFile,
                    const std::vector<Ed25519PublicKey>& keys, QByteArray& line)
{
    // Cleared before any check, so a caller reusing its variable never sees an old line after a
    // failure.
    line.clear();
    const QList<QByteArray> lines = signatureLines(content);
    if (lines.isEmpty())
        return QStringLiteral("Die Signaturdatei %1 ist leer.").arg(nativePath(signatureFile));
    if (lines.size() > kMaxSignatureLines)
        return QStringLiteral("Die Signaturdatei %1 hat mehr als zwei Zeilen.").arg(nativePath(signatureFile));
    // The first line that verifies ends the search, and lines after it are not decoded. A
    // malformed line met before that fails the whole file, even if the next one would sign the
    // catalogue. With no keys, well-formed lines end in the mismatch text.
    for (const QByteArray& candidate : lines) {
        QByteArray signature;
        const QString problem = lineProblem(candidate, signatureFile, signature);
        if (!problem.isEmpty())
            return problem;
        for (const Ed25519PublicKey& key : keys) {
            if (key.verify(catalogue, signature)) {
                line = candidate;
                return QString();
            }
        }
    }
    return QStringLiteral(
               "Die Signatur in %1 passt nicht zum Inhalt des Updatekatalogs oder stammt nicht von "
               "einem der hinterlegten Schlüssel.")
        .arg(nativePath(signatureFile));
}

} // namespace updater
