#include "platform/exception.h"
#include "updater/trust/crypto_library.h"
#include "updater/trust/ed25519.h"

#include <gtest/gtest.h>

// libcrypto is loaded when a signature is first checked. A machine without it gets an error that
// names the Debian package, not a program that cannot start.
TEST(CryptoLibraryTest, AMissingLibraryIsAnErrorNamingItsPackage)
{
    updater::crypto::setLibraryFiles({"libzub-no-such-crypto.so.0"});
    try {
        updater::Ed25519PublicKey key(QByteArray(updater::Ed25519PublicKey::kKeySize, '\1'));
        FAIL() << "a key was made without libcrypto";
    } catch (const platform::Exception& error) {
        EXPECT_TRUE(error.message().contains(QStringLiteral("libcrypto"))) << error.message().toStdString();
        EXPECT_TRUE(error.message().contains(QStringLiteral("libssl3"))) << error.message().toStdString();
    }
}
