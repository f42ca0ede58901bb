#pragma once

#include "platform/exception.h"
#include "updater/catalogue/catalogue_model.h"
#include "updater/trust/ed25519.h"

#include <QByteArrayView>
#include <QString>
#include <optional>
#include <vector>

// Signed catalogues: the file "<catalogue>.sig" beside a catalogue copy holds one signature a line,
// "<key id> <Base64 text of the 64-byte Ed25519 signature>" over the catalogue file's exact bytes,
// the key id as ed25519KeyId gives it. A line of the Base64 text alone (the form before key ids) is
// tried against every trusted key. While a copy is replaced (catalogue_pair.h) its signature file
// holds a second line, the signature of the copy it replaces, so that whichever catalogue the copy's
// name holds is signed: a file of at most two such lines counts when one of them signs the
// catalogue. The publisher's public keys come as Base64 texts of their 32 raw bytes, separated by
// commas, so that a publisher can roll its key over.
namespace updater {

// CatalogueRefused (a copy or the keys fail a check) is the catalogue model's error: a FORMAT the
// updater cannot read is refused as well.

inline constexpr char16_t kSignatureSuffix[] = u".sig";

// The 32 raw bytes of a key given as their Base64 text (blanks around it do not count); none for
// any other text.
std::optional<QByteArray> decodePublicKey(const QString& text);

// The keys of a PUBLIC_KEY text; none for a blank text. Throws CatalogueRefused when a part is not
// the Base64 text of a 32-byte key.
std::vector<Ed25519PublicKey> parsePublicKeys(const QString& text);

// Why `catalogue` (the exact bytes of a catalogue copy) is not validly signed by one of `keys`
// according to `signatureFile`, or an empty text when it is.
QString signatureProblem(QByteArrayView catalogue, const QString& signatureFile,
                         const std::vector<Ed25519PublicKey>& keys);
// The same for the content of a signature file already read; `signatureFile` names it in messages.
QString signatureContentProblem(QByteArrayView catalogue, const QByteArray& content,
                                const QString& signatureFile, const std::vector<Ed25519PublicKey>& keys);

// The same, and `line` receives the line that signs `catalogue` (empty when none does).
QString signingLine(QByteArrayView catalogue, const QByteArray& content, const QString& signatureFile,
                    const std::vector<Ed25519PublicKey>& keys, QByteArray& line);

// One line of a signature file: the id of the key that made it (empty for a line of the signature
// alone), the 64 bytes of the signature, and the line's text without blanks around it.
struct SignatureLine
{
    QString keyId;
    QByteArray signature;
    QByteArray text;
};

// The lines of a signature file's content (empty lines do not count), at most `maxLines`; or why it
// holds nothing that could be checked: `problem` names `signatureFile`.
struct SignatureLines
{
    std::vector<SignatureLine> lines;
    QString problem;
};
SignatureLines readSignatureLines(const QByteArray& content, const QString& signatureFile, int maxLines);

// Whether `line` is `key`'s signature over `message`: a line naming a key id counts only for that key.
bool signs(const SignatureLine& line, const Ed25519PublicKey& key, const QString& keyId, QByteArrayView message);

// At most this many lines a signature file holds.
inline constexpr int kMaxSignatureLines = 2;

// At most this many bytes of a signature file are read.
inline constexpr qsizetype kMaxSignatureFileBytes = 4096;

} // namespace updater
