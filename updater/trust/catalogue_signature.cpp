/*
 * Decides whether a catalogue's exact bytes are signed by one of the configured Ed25519 keys and,
 * if not, returns a German text that says why. A signature file is read up to a size limit, split
 * into lines, parsed strictly, and its lines are tried against the keys until one pair matches. In
 * the functions that return such a text, an empty one means success; an unusable key text throws
 * CatalogueRefused instead. The check by file path and the check of content already read both end
 * in signingLine, so they reach the same verdict.
 */
#include "updater/trust/catalogue_signature.h"

#include "platform/file_system.h"

#include <QDir>
#include <QStringList>

#include <algorithm>

namespace updater {

namespace {
// A signature file holds one line of 88 characters; anything much larger is no signature file.
constexpr qint64 kMaxSignatureFileSize = kMaxSignatureFileBytes;

std::optional<QByteArray> decodeBase64(QByteArrayView text)
{
    // Qt decodes an empty text successfully to zero bytes, so it has to be turned away here to
    // count as a failure.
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

std::optional<QByteArray> decodePublicKey(const QString& text)
{
    const auto raw = decodeBase64(text.trimmed().toLatin1());
    // Valid Base64 alone is not enough: a text that decodes to 31 or 33 bytes is no key either.
    if (!raw || raw->size() != Ed25519PublicKey::kKeySize)
        return std::nullopt;
    return raw;
}

std::vector<Ed25519PublicKey> parsePublicKeys(const QString& text)
{
    std::vector<Ed25519PublicKey> keys;
    // Only a wholly blank text means "no keys". An empty part beside a key does not: "A," splits
    // into "A" and "", and the empty part throws below.
    if (text.trimmed().isEmpty())
        return keys;
    for (const QString& part : text.split(u',')) {
        const QString keyText = part.trimmed();
        const auto raw = decodePublicKey(keyText);
        if (!raw) {
            throw CatalogueRefused(
                QStringLiteral("Der hinterlegte öffentliche Schlüssel für den Updatekatalog (PUBLIC_KEY) ist "
                               "ungültig: \"%1\". Erwartet wird der Base64-Text eines Ed25519-Schlüssels von "
                               "32 Byte; mehrere Schlüssel werden durch Kommas getrennt.")
                    .arg(keyText));
        }
        // The length is already right here, so what remains is libcrypto refusing the key or
        // failing to load. Either is rethrown as CatalogueRefused with its cause appended, so
        // callers get the same error type as for a malformed part.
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

// Upper case is refused because ids are later compared as plain text with the lower-case digits
// that ed25519KeyId produces.
bool isKeyId(QByteArrayView text)
{
    if (text.size() != kKeyIdLength)
        return false;
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Why one line is no signature that could be checked; empty when it is one.
QString lineProblem(const QByteArray& text, const QString& signatureFile, SignatureLine& line)
{
    // The whole line is kept, key id included, because replaceCataloguePair writes it back
    // unchanged as the second line of a signature file.
    line.text = text;
    QByteArray base64 = text;
    // A blank separates the key id from the signature; a tab counts only when the line has no
    // space. A line without either is taken as Base64 alone and keeps an empty keyId.
    const qsizetype blank = text.indexOf(' ') >= 0 ? text.indexOf(' ') : text.indexOf('\t');
    if (blank >= 0) {
        const QByteArray id = text.left(blank);
        if (!isKeyId(id)) {
            // At most 40 characters of the wrong id are quoted, so a long line cannot flood the
            // message.
            return QStringLiteral("Die Signaturdatei %1 enthält keinen Base64-Text: vor der Signatur steht "
                                  "\"%2\" statt einer Schlüsselkennung aus 16 hexadezimalen Ziffern "
                                  "(Kleinbuchstaben).")
                .arg(nativePath(signatureFile), QString::fromLatin1(id.left(40)));
        }
        line.keyId = QString::fromLatin1(id);
        base64 = text.mid(blank + 1).trimmed();
    }
    const auto decoded = decodeBase64(base64);
    if (!decoded)
        return QStringLiteral("Die Signaturdatei %1 enthält keinen Base64-Text.").arg(nativePath(signatureFile));
    // 64 bytes make 88 Base64 characters; a text cut short can still decode cleanly, and this
    // check catches it.
    if (decoded->size() != Ed25519PublicKey::kSignatureSize) {
        return QStringLiteral("Die Signatur in %1 ist %2 Byte lang statt %3 Byte.")
            .arg(nativePath(signatureFile))
            .arg(decoded->size())
            .arg(Ed25519PublicKey::kSignatureSize);
    }
    line.signature = *decoded;
    return {};
}

} // namespace

SignatureLines readSignatureLines(const QByteArray& content, const QString& signatureFile, int maxLines)
{
    SignatureLines read;
    QList<QByteArray> texts;
    // Trimming also removes the '\r' of files with Windows line ends, and blank lines drop out
    // before the lines are counted.
    for (const QByteArray& text : content.split('\n')) {
        if (!text.trimmed().isEmpty())
            texts << text.trimmed();
    }
    if (texts.isEmpty()) {
        read.problem = QStringLiteral("Die Signaturdatei %1 ist leer.").arg(nativePath(signatureFile));
        return read;
    }
    if (texts.size() > maxLines) {
        read.problem = QStringLiteral("Die Signaturdatei %1 hat mehr als %2 Zeilen.")
                           .arg(nativePath(signatureFile), maxLines == 2 ? QStringLiteral("zwei")
                                                                         : QString::number(maxLines));
        return read;
    }
    // One malformed line spoils the file: the lines parsed so far are cleared, so a caller gets
    // either all of them or a problem text, even if the first line was valid.
    for (const QByteArray& text : texts) {
        SignatureLine line;
        read.problem = lineProblem(text, signatureFile, line);
        if (!read.problem.isEmpty()) {
            read.lines.clear();
            return read;
        }
        read.lines.push_back(std::move(line));
    }
    return read;
}

bool signs(const SignatureLine& line, const Ed25519PublicKey& key, const QString& keyId, QByteArrayView message)
{
    // A line that names another key is skipped without any cryptography; a line without an id goes
    // on to the real check with whichever key is passed.
    if (!line.keyId.isEmpty() && line.keyId != keyId)
        return false;
    return key.verify(message, line.signature);
}

QString signatureContentProblem(QByteArrayView catalogue, const QByteArray& content,
                                const QString& signatureFile, const std::vector<Ed25519PublicKey>& keys)
{
    QByteArray line;
    return signingLine(catalogue, content, signatureFile, keys, line);
}

QString signingLine(QByteArrayView catalogue, const QByteArray& content, const QString& signatureFile,
                    const std::vector<Ed25519PublicKey>& keys, QByteArray& line)
{
    // Cleared before anything can fail, because replaceCataloguePair ignores the returned text and
    // judges only by whether this line is empty.
    line.clear();
    const SignatureLines read = readSignatureLines(content, signatureFile, kMaxSignatureLines);
    if (!read.problem.isEmpty())
        return read.problem;
    // Each id costs a SHA-256, so they are computed once, in the order of `keys`; ids[k] belongs
    // to keys[k].
    QStringList ids;
    for (const Ed25519PublicKey& key : keys)
        ids << key.id();
    QString unknownId;
    // One matching line is enough. While a pair is being replaced, the file holds the new
    // signature first and the old one second: for the old catalogue the first line fails, the
    // second verifies, and the second is returned in `line`.
    for (const SignatureLine& candidate : read.lines) {
        for (std::size_t k = 0; k < keys.size(); ++k) {
            if (signs(candidate, keys[k], ids[qsizetype(k)], catalogue)) {
                line = candidate.text;
                return QString();
            }
        }
        // The first unknown id is only remembered, since a later line may still sign the
        // catalogue. It is reported once every line has failed.
        if (!candidate.keyId.isEmpty() && !ids.contains(candidate.keyId) && unknownId.isEmpty())
            unknownId = candidate.keyId;
    }
    // A key that is no longer (or never was) trusted: its id says which, so that an administrator
    // can tell a retired key from a damaged file.
    if (!unknownId.isEmpty()) {
        return QStringLiteral("Die Signatur in %1 stammt vom Schlüssel %2, der nicht zu den hinterlegten "
                              "Schlüsseln gehört (ein zurückgezogener oder fremder Schlüssel).")
            .arg(nativePath(signatureFile), unknownId);
    }
    return QStringLiteral(
               "Die Signatur in %1 passt nicht zum Inhalt des Updatekatalogs oder stammt nicht von "
               "einem der hinterlegten Schlüssel.")
        .arg(nativePath(signatureFile));
}

} // namespace updater
