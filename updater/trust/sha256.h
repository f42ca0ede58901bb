#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <memory>

struct evp_md_ctx_st;

namespace updater {

// SHA-256 of bytes that arrive piece by piece, computed by OpenSSL's libcrypto.
class Sha256
{
public:
    static constexpr qsizetype kDigestSize = 32;

    // Throws platform::Exception when libcrypto cannot provide the digest.
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void update(QByteArrayView bytes);
    // The digest of everything given so far (32 bytes); the object then starts over.
    QByteArray finish();

    static QByteArray of(QByteArrayView bytes);

private:
    void start();

    struct Free
    {
        void operator()(evp_md_ctx_st* context) const noexcept;
    };
    std::unique_ptr<evp_md_ctx_st, Free> m_context;
};

} // namespace updater
