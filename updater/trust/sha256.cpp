/*
 * Hashes bytes piece by piece through the function table that crypto::library() hands out. The
 * constructor leaves the context ready for update(), and finish() makes it ready again, so one
 * object can hash several messages in turn. A call that reports failure ends in
 * digestUnavailable().
 */
#include "updater/trust/sha256.h"

#include "platform/exception.h"
#include "updater/trust/crypto_library.h"

#include <openssl/evp.h>

namespace updater {

namespace {
[[noreturn]] void digestUnavailable()
{
    throw platform::Exception(QStringLiteral("Die Prüfsumme SHA-256 kann nicht berechnet werden."));
}
} // namespace

void Sha256::Free::operator()(evp_md_ctx_st* context) const noexcept
{
    // A context exists only once the library was loaded.
    crypto::library().md_ctx_free(context);
}

Sha256::Sha256() : m_context(crypto::library().md_ctx_new())
{
    if (!m_context)
        digestUnavailable();
    start();
}

Sha256::~Sha256() = default;

void Sha256::start()
{
    const crypto::Library& f = crypto::library();
    if (f.digest_init_ex(m_context.get(), f.sha256(), nullptr) != 1)
        digestUnavailable();
}

void Sha256::update(QByteArrayView bytes)
{
    // An empty view skips the library call, so a null data pointer is not passed on.
    if (!bytes.isEmpty() && crypto::library().digest_update(m_context.get(), bytes.data(), size_t(bytes.size())) != 1)
        digestUnavailable();
}

QByteArray Sha256::finish()
{
    QByteArray digest(kDigestSize, Qt::Uninitialized);
    unsigned int length = 0;
    // The length is checked too: the buffer starts uninitialised, and a shorter digest would leave
    // stray bytes in it.
    if (crypto::library().digest_final_ex(m_context.get(), reinterpret_cast<unsigned char*>(digest.data()), &length) != 1 ||
        length != unsigned(kDigestSize))
        digestUnavailable();
    start();
    return digest;
}

QByteArray Sha256::of(QByteArrayView bytes)
{
    Sha256 sha;
    sha.update(bytes);
    return sha.finish();
}

} // namespace updater
