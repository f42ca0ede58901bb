/*
 * Runs the update check on files in a sandbox and looks at what it accepts or refuses depending on
 * the configured public keys, the signatures, the serial and the expiry date. A test first writes
 * keys and catalogue copies, then starts the check through the fixture. Accepted runs are judged
 * by the result and the filled list, refused ones by the message and error code. The sandbox and
 * the list last for the whole test, so a second check meets what the first one left behind.
 */
#include "tests/support/sandbox.h"
#include "tests/support/signing_key.h"
#include "updater/trust/catalogue_signature.h"
#include "updater/run/update_check.h"
#include "updater/catalogue/update_list_model.h"

#include <QDir>
#include <gtest/gtest.h>

using testsupport::SigningKey;
using updater::UpdateCheckResult;

namespace {

// The first file states only a size and the second only a digest, so a test can tell that either
// is carried over without the other. The digest is 64 hex digits, which become 32 bytes in the
// list.
const QByteArray kListed = "[MAIN]\r\nFILE1=zub_belegix.exe\r\nFILE2=Kunden.dll\r\nSERIAL=12\r\n"
                           "[FILE1]\r\nVERSION=1.5.1.7\r\nSIZE=11\r\n"
                           "[FILE2]\r\nVERSION=1.0.0.2\r\nSHA256=" +
                           QByteArray(64, '0') + "\r\n";
// Its serial is one above that of kListed, so the serial in the result shows which copy it came
// from.
const QByteArray kTargets = "[MAIN]\r\nSERIAL=13\r\n[FILE1]\r\nPFAD=/opt/zub\r\n";

class SignedUpdateCheckTest : public ::testing::Test
{
protected:
    void SetUp() override { sandbox.writeSettings("[VERSION]\r\nzub_belegix.exe=1.5.1.6\r\n"); }

    // Takes one key or several separated by commas. A test that never calls this runs without
    // configured keys.
    void trustKeys(const QString& keys) const
    {
        Sandbox::write(sandbox.updaterFolder() + "zub_zev15.conf",
                       "[SERVER]\r\nPUBLIC_KEY=" + keys.toUtf8() + "\r\n");
    }
    // The signature must cover the bytes as written to disk, so both are taken from the text after
    // releasable() and not from the argument.
    void publishListed(const QByteArray& written, const SigningKey& key) const
    {
        const QByteArray catalogue = testsupport::releasable(written);
        sandbox.writeCatalogue(catalogue);
        Sandbox::write(sandbox.catalogueFolder() + "zub_zev15.ini.sig", key.signatureFile(catalogue));
    }
    void publishTargets(const QByteArray& written, const SigningKey& key) const
    {
        const QByteArray catalogue = testsupport::releasable(written);
        sandbox.writeUpdaterCatalogue(catalogue);
        Sandbox::write(sandbox.updaterFolder() + "zub_zev15.ini.sig", key.signatureFile(catalogue));
    }

    UpdateCheckResult check()
    {
        UpdateCheckResult result;
        updater::runUpdateCheck({sandbox.updaterFolder(), sandbox.localAppData()}, list, result);
        return result;
    }

    // The refusal's message; fails the test when the check passes.
    QString refusal()
    {
        try {
            // Only a CatalogueRefused counts as a refusal; another exception passes through and
            // fails the test by itself.
            check();
        } catch (const updater::CatalogueRefused& refused) {
            refusedCode = refused.code();
            return refused.message();
        }
        ADD_FAILURE() << "the check accepted the catalogue";
        return QString();
    }

    void expectNothingListedOrWritten(const QByteArray& settingsBefore) const
    {
        // A refused check leaves a single row without a name, not an empty list, so the row count
        // alone would not prove that nothing was listed.
        ASSERT_EQ(list.allRows().size(), 1u);
        EXPECT_TRUE(list.allRows()[0].name.isEmpty());
        EXPECT_EQ(sandbox.settings(), settingsBefore); // not even the proxy keys are written back
    }

    Sandbox sandbox;
    updater::UpdateListModel list;
    // Starts with a code that no test here expects, so a code that was never set cannot pass for a
    // refusal.
    platform::ErrorCode refusedCode = platform::ErrorCode::Internal; // of the last refusal
    SigningKey key;
    SigningKey otherKey;
};

TEST_F(SignedUpdateCheckTest, SignedCopiesAreListedWithTheirDigestsAndSerial)
{
    trustKeys(key.publicKeyBase64());
    publishListed(kListed, key);
    publishTargets(kTargets, key);
    const UpdateCheckResult result = check();
    ASSERT_TRUE(result.catalogueFound);
    EXPECT_TRUE(result.anyOffered);
    // 13 stands in the updater folder's copy and 12 in the listed one.
    EXPECT_EQ(result.catalogueSerial, 13u);
    ASSERT_EQ(list.allRows().size(), 2u);
    EXPECT_EQ(list.allRows()[0].name, QStringLiteral("zub_belegix.exe"));
    EXPECT_EQ(list.allRows()[0].expected.size, 11u);
    // A digest the catalogue does not state stays unset, so it can be told from one that is
    // present.
    EXPECT_FALSE(list.allRows()[0].expected.sha256);
    EXPECT_EQ(list.allRows()[1].expected.sha256, QByteArray(32, '\0'));
    EXPECT_TRUE(sandbox.settings().contains("PROXY_PORT=3128"));
}

TEST_F(SignedUpdateCheckTest, KeyRolloverAcceptsACatalogueSignedWithTheNewKey)
{
    // The signing key comes second in the list, so the check has to go past a key that does not
    // match.
    trustKeys(otherKey.publicKeyBase64() + "," + key.publicKeyBase64());
    publishListed(kListed, key);
    EXPECT_TRUE(check().catalogueFound);
    EXPECT_EQ(list.allRows().size(), 2u);
}

TEST_F(SignedUpdateCheckTest, UnsignedListedCopyIsRefusedBeforeAnythingIsListedOrWritten)
{
    trustKeys(key.publicKeyBase64());
    // Written directly instead of through publishListed(), so no signature file exists beside it.
    sandbox.writeCatalogue(kListed);
    publishTargets(kTargets, key);
    // Taken after the set-up has written its files, so a difference can only come from the check.
    const QByteArray before = sandbox.settings();
    const QString message = refusal();
    EXPECT_TRUE(message.startsWith(QStringLiteral("Der Updatekatalog ist nicht gültig signiert:")))
        << message.toStdString();
    EXPECT_TRUE(message.contains(QStringLiteral("zub_zev15.ini.sig fehlt"))) << message.toStdString();
    EXPECT_EQ(refusedCode, platform::ErrorCode::CatalogueSignature);
    expectNothingListedOrWritten(before);
}

TEST_F(SignedUpdateCheckTest, UpdaterFolderCopyMustBeSignedToo)
{
    trustKeys(key.publicKeyBase64());
    publishListed(kListed, key);
    // The listed copy is signed properly, so the refusal has to name the path of the updater
    // folder's copy.
    publishTargets(kTargets, otherKey);
    const QByteArray before = sandbox.settings();
    const QString message = refusal();
    EXPECT_TRUE(message.contains(QDir::toNativeSeparators(sandbox.updaterFolder() + "zub_zev15.ini")))
        << message.toStdString();
    expectNothingListedOrWritten(before);
}

TEST_F(SignedUpdateCheckTest, MissingUpdaterFolderCopyLeavesTheTargetsToTheDefault)
{
    trustKeys(key.publicKeyBase64());
    publishListed(kListed, key);
    // Without kTargets the serial is that of kListed, 12 instead of 13.
    EXPECT_EQ(check().catalogueSerial, 12u);
}

TEST_F(SignedUpdateCheckTest, RollbackBelowTheRecordedSerialIsRefused)
{
    trustKeys(key.publicKeyBase64());
    sandbox.writeSettings("[UPDATE]\r\nSERIAL=13\r\n");
    publishListed(kListed, key); // SERIAL=12
    const QByteArray before = sandbox.settings();
    EXPECT_TRUE(refusal().contains(QStringLiteral("SERIAL=12, zuletzt SERIAL=13")));
    EXPECT_EQ(refusedCode, platform::ErrorCode::CatalogueOlder);
    expectNothingListedOrWritten(before);
}

// A copy the check accepted raises the floor at once, before anything is installed and whatever
// ZUB15.cfg records: the publisher's older copy put back afterwards is refused.
TEST_F(SignedUpdateCheckTest, AnAcceptedCopyRaisesTheFloorAtOnceAndAnOlderOneIsRefusedAfterwards)
{
    trustKeys(key.publicKeyBase64());
    publishListed(kListed, key); // SERIAL=12
    EXPECT_EQ(check().catalogueSerial, 12u);
    EXPECT_EQ(Sandbox::read(sandbox.updaterFolder() + "zub_zev15.serial"), "12\n");
    // The settings hold no serial, so the refusal below rests on the floor in zub_zev15.serial
    // alone.
    EXPECT_FALSE(sandbox.settings().contains("SERIAL"));

    // replace() changes the array it is called on, hence the copy of kListed. The older text gets
    // a matching signature of its own, which leaves the serial, 11 against 12, as the reason for
    // the refusal.
    publishListed(QByteArray(kListed).replace("SERIAL=12", "SERIAL=11"), key);
    const QByteArray before = sandbox.settings();
    EXPECT_TRUE(refusal().contains(QStringLiteral("SERIAL=11, zuletzt SERIAL=12")));
    EXPECT_EQ(sandbox.settings(), before);
    // A refused copy does not lower the floor.
    EXPECT_EQ(Sandbox::read(sandbox.updaterFolder() + "zub_zev15.serial"), "12\n");
}

TEST_F(SignedUpdateCheckTest, ExpiredCatalogueIsRefused)
{
    trustKeys(key.publicKeyBase64());
    // The date goes in right after SERIAL and so lands in [MAIN]. It is signed along with the
    // rest, so the signature holds and the date alone decides.
    const QByteArray catalogue = QByteArray(kListed).replace("SERIAL=12", "SERIAL=12\r\nEXPIRES=2001-01-31");
    publishListed(catalogue, key);
    EXPECT_TRUE(refusal().contains(QStringLiteral("galt bis zum 31.01.2001")));
    EXPECT_EQ(refusedCode, platform::ErrorCode::CatalogueExpired);
}

TEST_F(SignedUpdateCheckTest, KeyTextThatIsNoKeyRefusesEveryCatalogue)
{
    // The catalogue is signed properly, yet the unreadable key text is not taken as having no
    // keys: the check refuses with CatalogueInvalid, not CatalogueSignature.
    trustKeys(QStringLiteral("kein-Schlüssel"));
    publishListed(kListed, key);
    EXPECT_TRUE(refusal().contains(QStringLiteral("PUBLIC_KEY")));
    EXPECT_EQ(refusedCode, platform::ErrorCode::CatalogueInvalid);
}

TEST_F(SignedUpdateCheckTest, WithoutKeysSignaturesAreNotLookedAt)
{
    sandbox.writeCatalogue(kListed);
    // Neither the broken signature nor the recorded serial 99 stops the check, as no keys are
    // configured. The result then reports serial 0 although the catalogue says 12, while sizes are
    // still read.
    Sandbox::write(sandbox.catalogueFolder() + "zub_zev15.ini.sig", "kaputt");
    sandbox.writeSettings("[UPDATE]\r\nSERIAL=99\r\n");
    const UpdateCheckResult result = check();
    EXPECT_TRUE(result.anyOffered);
    EXPECT_EQ(result.catalogueSerial, 0u);
    EXPECT_EQ(list.allRows().size(), 2u);
    EXPECT_EQ(list.allRows()[0].expected.size, 11u);
}

} // namespace
