#pragma once

#include "platform/exception.h"
#include "updater/catalogue/ed25519.h"

#include <QByteArrayView>
#include <QString>
#include <vector>

// Signed catalogues: the file "<catalogue>.sig" beside a catalogue copy holds one line, the Base64
// text of the 64-byte Ed25519 signature over the catalogue file's exact bytes. While a copy is
// replaced (catalogue_pair.h) its signature file holds a second line, the signature of the copy it
// replaces, so that whichever catalogue the copy's name holds is signed: a file of at most two such
// lines counts when one of them signs the catalogue. The publisher's
// public keys come as Base64 texts of their 32 raw bytes, separated by commas, so that a publisher
// can roll its key over.
namespace updater {

// A catalogue copy or the trusted keys fail a check; the message is the German text for the user,
// the code which check it failed (signature, expiry, serial, product; else CatalogueInvalid).
class CatalogueRefused : public platform::Exception
{
public:
    explicit CatalogueRefused(QString message, platform::ErrorCode code = platform::ErrorCode::CatalogueInvalid)
        : platform::Exception(std::move(message), code)
    {}
};

inline constexpr char16_t kSignatureSuffix[] = u".sig";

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

// At most this many lines a signature file holds.
inline constexpr int kMaxSignatureLines = 2;

// At most this many bytes of a signature file are read.
inline constexpr qsizetype kMaxSignatureFileBytes = 4096;

} // namespace updater
