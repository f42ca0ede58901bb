#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <memory>

struct evp_pkey_st;

namespace testsupport {

// A fresh Ed25519 key pair made with libcrypto for one test: signs catalogues like a publisher.
class SigningKey
{
public:
    SigningKey(); // throws std::runtime_error when libcrypto fails

    QByteArray publicKey() const; // 32 raw bytes
    QString publicKeyBase64() const;
    QByteArray sign(QByteArrayView message) const; // 64 bytes
    // The content of a signature file for `message`: one line of Base64 text.
    QByteArray signatureFile(QByteArrayView message) const;
    // The key's id as the publisher's tool writes it (16 hexadecimal digits of the key's SHA-256),
    // computed here independently of the updater's code.
    QByteArray keyId() const;
    // One line "<key id> <Base64 signature>" for `message`, with its line end.
    QByteArray signedLine(QByteArrayView message) const;

private:
    std::shared_ptr<evp_pkey_st> m_key;
};

// What an installation asks of every signed catalogue besides its signature: `catalogue` with
// SERIAL=1, EXPIRES=2099-12-31 and PRODUCT=<the product of this build> added at the top of [MAIN]
// where it does not give them itself.
QByteArray releasable(const QByteArray& catalogue);

} // namespace testsupport
