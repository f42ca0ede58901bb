/*
 * Generates Ed25519 keys at run time and uses them to sign the catalogues and trust files of the
 * tests, so neither keys nor signatures repeat from one run to the next. Signing starts in sign(),
 * whose raw bytes the other methods turn into text lines with or without a key id. A TrustText
 * points to its keys instead of holding them, and its text is built anew at each call, so it must
 * be complete before it is signed. The same order holds for releasable(): it changes the bytes
 * that a signature covers.
 */
#include "tests/support/signing_key.h"

#include "platform/ini_file.h"
#include "updater/catalogue/server_defaults.h"

#include <QCryptographicHash>

#include <openssl/evp.h>

#include <stdexcept>

namespace testsupport {

SigningKey::SigningKey()
{
    EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
    if (!key)
        throw std::runtime_error("Ed25519 key generation failed");
    // The deleter has to be given here, because the header only declares the key's type. Copies of
    // a SigningKey share this one key, which is freed with the last of them.
    m_key.reset(key, EVP_PKEY_free);
}

QByteArray SigningKey::publicKey() const
{
    QByteArray raw(32, Qt::Uninitialized);
    size_t length = size_t(raw.size());
    if (EVP_PKEY_get_raw_public_key(m_key.get(), reinterpret_cast<unsigned char*>(raw.data()), &length) != 1)
        throw std::runtime_error("cannot read the public key");
    raw.resize(qsizetype(length));
    return raw;
}

QString SigningKey::publicKeyBase64() const
{
    return QString::fromLatin1(publicKey().toBase64());
}

QByteArray SigningKey::sign(QByteArrayView message) const
{
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    QByteArray signature(64, Qt::Uninitialized);
    size_t length = size_t(signature.size());
    // The digest argument stays null because Ed25519 does its own hashing, and the message must go
    // through the one-shot EVP_DigestSign. `length` goes in as the room available and comes back
    // as the bytes written.
    if (!context || EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, m_key.get()) != 1 ||
        EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(signature.data()), &length,
                       reinterpret_cast<const unsigned char*>(message.data()), size_t(message.size())) != 1)
        throw std::runtime_error("signing failed");
    signature.resize(qsizetype(length));
    return signature;
}

QByteArray SigningKey::signatureFile(QByteArrayView message) const
{
    return sign(message).toBase64() + "\n";
}

QByteArray SigningKey::keyId() const
{
    return QCryptographicHash::hash(publicKey(), QCryptographicHash::Sha256).toHex().left(16);
}

QByteArray SigningKey::signedLine(QByteArrayView message) const
{
    return keyId() + ' ' + sign(message).toBase64() + "\n";
}

QByteArray TrustText::text() const
{
    QByteArray text = "[TRUST]\r\nVERSION=" + QByteArray::number(version) + "\r\nEXPIRES=" + expires +
                      "\r\nTHRESHOLD=" + QByteArray::number(threshold) + "\r\n";
    for (std::size_t n = 0; n < roots.size(); ++n)
        text += "ROOT" + QByteArray::number(qsizetype(n + 1)) + "=" + roots[n]->publicKey().toBase64() + "\r\n";
    for (std::size_t n = 0; n < catalogueKeys.size(); ++n) {
        text += "CATALOGUE" + QByteArray::number(qsizetype(n + 1)) + "=" + catalogueKeys[n]->publicKey().toBase64() +
                "\r\n";
    }
    // Zero is a floor of its own and is written; a negative value leaves the line out.
    if (serialFloor >= 0)
        text += "SERIAL_FLOOR=" + QByteArray::number(serialFloor) + "\r\n";
    return text;
}

const SigningKey& rootKey(int n)
{
    // Static, so the addresses that a TrustText stores stay valid until the program ends.
    static const SigningKey keys[5];
    return keys[n];
}

const SigningKey& catalogueKey(int n)
{
    static const SigningKey keys[3];
    return keys[n];
}

TrustText firstTrust()
{
    TrustText text;
    text.roots = {&rootKey(0), &rootKey(1), &rootKey(2)};
    text.catalogueKeys = {&catalogueKey(0)};
    return text;
}

TrustText secondTrust()
{
    TrustText text = firstTrust();
    text.version = 2;
    text.roots = {&rootKey(0), &rootKey(1), &rootKey(3)};
    text.catalogueKeys = {&catalogueKey(1)};
    return text;
}

QByteArray signedLines(QByteArrayView message, const std::vector<const SigningKey*>& keys)
{
    QByteArray lines;
    for (const SigningKey* key : keys)
        lines += key->signedLine(message);
    return lines;
}

QByteArray releasable(const QByteArray& catalogue)
{
    const platform::IniSnapshot content(catalogue);
    QByteArray added;
    const std::pair<const char16_t*, QByteArray> keys[] = {
        {u"SERIAL", "SERIAL=1"},
        {u"EXPIRES", "EXPIRES=2099-12-31"},
        {u"PRODUCT", QByteArray("PRODUCT=") + updater::defaults::kProduct}};
    for (const auto& [key, line] : keys) {
        if (!content.valueExists(u"MAIN", key))
            added += line + "\r\n";
    }
    const qsizetype main = catalogue.indexOf("[MAIN]");
    if (main < 0)
        return "[MAIN]\r\n" + added + catalogue;
    const qsizetype lineEnd = catalogue.indexOf('\n', main);
    // The section line is the last one and has no line end, so one is added first; otherwise the
    // new keys would run into "[MAIN]".
    if (lineEnd < 0)
        return catalogue + "\r\n" + added;
    return catalogue.left(lineEnd + 1) + added + catalogue.mid(lineEnd + 1);
}

} // namespace testsupport
