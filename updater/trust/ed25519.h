#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <memory>

struct evp_pkey_st;

namespace updater {

// An Ed25519 public key that checks signatures, through OpenSSL's libcrypto. Copies share the key.
class Ed25519PublicKey
{
public:
    static constexpr qsizetype kKeySize = 32;
    static constexpr qsizetype kSignatureSize = 64;

    // The key from its 32 raw bytes. Throws platform::Exception for another length or a key that
    // libcrypto refuses.
    explicit Ed25519PublicKey(QByteArrayView raw);

    // Whether `signature` is this key's signature over exactly `message`.
    bool verify(QByteArrayView message, QByteArrayView signature) const;

    QByteArray raw() const;
    // The key's id, as signature files name it: see ed25519KeyId.
    QString id() const;

private:
    std::shared_ptr<evp_pkey_st> m_key;
};

// A key's id: the first 16 hexadecimal digits (lower case) of the SHA-256 of its 32 raw bytes.
inline constexpr qsizetype kKeyIdLength = 16;
QString ed25519KeyId(QByteArrayView raw);

} // namespace updater
