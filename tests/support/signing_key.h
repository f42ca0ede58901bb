#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <memory>
#include <vector>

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

// The text of a trust file "zub_zev15.trust" naming these keys; `serialFloor` < 0: none.
struct TrustText
{
    int version = 1;
    QByteArray expires = "2099-12-31";
    int threshold = 2;
    std::vector<const SigningKey*> roots;
    std::vector<const SigningKey*> catalogueKeys;
    long long serialFloor = -1;

    QByteArray text() const;
};

// Root keys 0..4 and catalogue keys 0..2 for the tests of the trust file, made once a program.
const SigningKey& rootKey(int n);
const SigningKey& catalogueKey(int n);
// Version 1 of a trust file: roots 0, 1 and 2, threshold 2, catalogue key 0.
TrustText firstTrust();
// Version 2: root 2 retired for root 3, catalogue key 0 for 1.
TrustText secondTrust();

// The content of a signature file with one "<key id> <signature>" line for `message` by each key.
QByteArray signedLines(QByteArrayView message, const std::vector<const SigningKey*>& keys);

// What an installation asks of every signed catalogue besides its signature: `catalogue` with
// SERIAL=1, EXPIRES=2099-12-31 and PRODUCT=<the product of this build> added at the top of [MAIN]
// where it does not give them itself.
QByteArray releasable(const QByteArray& catalogue);

} // namespace testsupport
