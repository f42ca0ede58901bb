/*
 * Wraps an OpenSSL Ed25519 public key: the constructor builds it from raw bytes or throws, verify
 * checks a signature with it, and raw gives the bytes back. After construction the key is only
 * read, and verify makes its own context on each call, so one object can check many messages.
 */
#include "updater/catalogue/ed25519.h"

#include "platform/exception.h"

#include <openssl/evp.h>

namespace updater {

namespace {
struct FreeContext
{
    void operator()(EVP_MD_CTX* context) const noexcept { EVP_MD_CTX_free(context); }
};
} // namespace

Ed25519PublicKey::Ed25519PublicKey(QByteArrayView raw)
{
    if (raw.size() != kKeySize) {
        throw platform::Exception(
            QStringLiteral("Ein Ed25519-Schlüssel hat 32 Byte, nicht %1.").arg(raw.size()));
    }
    EVP_PKEY* key = EVP_PKEY_new_raw_public_key(
        EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(raw.data()), size_t(raw.size()));
    if (!key)
        throw platform::Exception(QStringLiteral("Der Ed25519-Schlüssel wird nicht angenommen."));
    // The deleter is stored with the shared pointer, so copies of this object share one key and
    // the last of them frees it.
    m_key.reset(key, EVP_PKEY_free);
}

bool Ed25519PublicKey::verify(QByteArrayView message, QByteArrayView signature) const
{
    if (signature.size() != kSignatureSize)
        return false;
    const std::unique_ptr<EVP_MD_CTX, FreeContext> context(EVP_MD_CTX_new());
    // The digest argument must be null, since Ed25519 does its own hashing. A failed setup counts
    // as "not verified" and does not throw.
    if (!context || EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, m_key.get()) != 1)
        return false;
    // Ed25519 signs the message itself, in one piece.
    return EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(signature.data()),
                            size_t(signature.size()), reinterpret_cast<const unsigned char*>(message.data()),
                            size_t(message.size())) == 1;
}

QByteArray Ed25519PublicKey::raw() const
{
    QByteArray bytes(kKeySize, Qt::Uninitialized);
    // OpenSSL reads length as the buffer's capacity and writes back the number of bytes used.
    size_t length = size_t(bytes.size());
    if (EVP_PKEY_get_raw_public_key(m_key.get(), reinterpret_cast<unsigned char*>(bytes.data()), &length) !=
        1)
        return {};
    bytes.resize(qsizetype(length));
    return bytes;
}

} // namespace updater
