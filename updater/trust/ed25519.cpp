/*
 * Holds an Ed25519 public key as an OpenSSL handle, checks signatures with it and derives the
 * short id that signature files use. OpenSSL is reached through the table from crypto::library(),
 * so even building a key can throw when libcrypto cannot be loaded. The id is computed from the
 * raw bytes read back out of the handle.
 */
#include "updater/trust/ed25519.h"

#include "platform/exception.h"
#include "updater/trust/crypto_library.h"
#include "updater/trust/sha256.h"

#include <openssl/evp.h>

namespace updater {

namespace {
struct FreeContext
{
    void operator()(EVP_MD_CTX* context) const noexcept { crypto::library().md_ctx_free(context); }
};
} // namespace

Ed25519PublicKey::Ed25519PublicKey(QByteArrayView raw)
{
    if (raw.size() != kKeySize) {
        throw platform::Exception(
            QStringLiteral("Ein Ed25519-Schlüssel hat 32 Byte, nicht %1.").arg(raw.size()));
    }
    const crypto::Library& f = crypto::library();
    EVP_PKEY* key = f.pkey_new_raw_public_key(
        EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(raw.data()), size_t(raw.size()));
    if (!key)
        throw platform::Exception(QStringLiteral("Der Ed25519-Schlüssel wird nicht angenommen."));
    // The deleter is stored with the shared pointer, so the last copy of the key frees the handle
    // through libcrypto.
    m_key.reset(key, f.pkey_free);
}

bool Ed25519PublicKey::verify(QByteArrayView message, QByteArrayView signature) const
{
    if (signature.size() != kSignatureSize)
        return false;
    const crypto::Library& f = crypto::library();
    const std::unique_ptr<EVP_MD_CTX, FreeContext> context(f.md_ctx_new());
    // The digest type stays null because Ed25519 hashes internally and OpenSSL accepts no separate
    // digest for it. Only 1 means success; OpenSSL reports errors as 0 or negative values.
    if (!context || f.digest_verify_init(context.get(), nullptr, nullptr, nullptr, m_key.get()) != 1)
        return false;
    // Ed25519 signs the message itself, in one piece.
    return f.digest_verify(context.get(), reinterpret_cast<const unsigned char*>(signature.data()),
                            size_t(signature.size()), reinterpret_cast<const unsigned char*>(message.data()),
                            size_t(message.size())) == 1;
}

QByteArray Ed25519PublicKey::raw() const
{
    QByteArray bytes(kKeySize, Qt::Uninitialized);
    size_t length = size_t(bytes.size());
    if (crypto::library().pkey_get_raw_public_key(m_key.get(), reinterpret_cast<unsigned char*>(bytes.data()), &length) !=
        1)
        return {};
    // OpenSSL sets `length` to the number of bytes it wrote.
    bytes.resize(qsizetype(length));
    return bytes;
}

QString Ed25519PublicKey::id() const
{
    return ed25519KeyId(raw());
}

QString ed25519KeyId(QByteArrayView raw)
{
    return QString::fromLatin1(Sha256::of(raw).toHex().left(kKeyIdLength));
}

} // namespace updater
