/*
 * Checks which keys an installation accepts for its catalogue, from the text of a trust file up to
 * a signed catalogue on disk. The first tests parse trust files and compare two versions in
 * memory, where a new version needs enough signatures from both the old and the new roots. The
 * later ones write real files into a sandbox, build the trust from them and then read a catalogue
 * with it. Keys are shared by all cases, while the files belong to a single test and stay there
 * between its calls.
 */
#include "tests/support/sandbox.h"
#include "tests/support/signing_key.h"
#include "updater/catalogue/server_defaults.h"
#include "updater/catalogue/trust_file.h"
#include "updater/catalogue/verified_catalogue.h"

#include <QDir>
#include <gtest/gtest.h>

using testsupport::SigningKey;
using testsupport::TrustText;
using updater::CatalogueRefused;

namespace {

// Names a serial, a far expiry date and the product of this build, so that a refusal in the tests
// below comes from the signature and not from one of these values.
const QByteArray kCatalogue = "[MAIN]\r\nSERIAL=7\r\nEXPIRES=2099-12-31\r\nPRODUCT=" +
                              QByteArray(updater::defaults::kProduct) + "\r\n";

// Root keys 0..4 and catalogue keys 0..2, made once for all cases.
const SigningKey& root(int n)
{
    // These keys are separate from those of testsupport::rootKey(), so a trust text from
    // firstTrust() does not match signatures made here. Being static, they outlive each TrustText
    // that points to them.
    static const SigningKey keys[5];
    return keys[n];
}
const SigningKey& signer(int n)
{
    static const SigningKey keys[3];
    return keys[n];
}

TrustText version1()
{
    // Version 1, the expiry date in 2099, a threshold of 2 and no serial floor come from the
    // defaults of TrustText.
    TrustText text;
    text.roots = {&root(0), &root(1), &root(2)};
    text.catalogueKeys = {&signer(0)};
    return text;
}

// Version 2: root 2 retired for root 3, catalogue key 0 for 1.
TrustText version2()
{
    TrustText text = version1();
    text.version = 2;
    text.roots = {&root(0), &root(1), &root(3)};
    text.catalogueKeys = {&signer(1)};
    return text;
}

updater::TrustFile parsed(const TrustText& text)
{
    return updater::parseTrustFile(text.text(), QStringLiteral("zub_zev15.trust"));
}

TEST(TrustFile, ReadsItsValues)
{
    TrustText text = version1();
    text.catalogueKeys = {&signer(0), &signer(1)};
    // Zero tells a floor that is given from one that is missing: here the parsed value must be
    // present and 0, while the plain version 1 below must have none.
    text.serialFloor = 0;
    const updater::TrustFile trust = parsed(text);
    EXPECT_EQ(trust.version, 1u);
    EXPECT_EQ(trust.expires, QDate(2099, 12, 31));
    EXPECT_EQ(trust.threshold, 2);
    ASSERT_EQ(trust.roots.size(), 3u);
    // rootIds runs parallel to roots. The expected id is computed by the test's own keyId(), so
    // both sides must agree on how an id is formed.
    EXPECT_EQ(trust.rootIds[1].toLatin1(), root(1).keyId());
    ASSERT_EQ(trust.catalogueKeys.size(), 2u);
    EXPECT_EQ(trust.catalogueKeys[1].raw(), signer(1).publicKey());
    EXPECT_EQ(trust.serialFloor, 0u);
    EXPECT_FALSE(parsed(version1()).serialFloor);
}

TEST(TrustFile, ValuesNotOfTheirFormAreRefusedNamingThem)
{
    // Each case damages one value of a valid text. replace() works in place, so it is applied to a
    // copy. If its pattern is not found, the text stays valid, is accepted, and the case fails
    // instead of passing unnoticed.
    const QByteArray good = version1().text();
    const QByteArray rootLine = "ROOT1=" + root(0).publicKey().toBase64() + "\r\n";
    const struct
    {
        const char* name;
        QByteArray text;
        const char* expected;
    } cases[] = {
        {"no_section", QByteArray(good).replace("[TRUST]", "[MAIN]"), "[TRUST]"},
        {"version_missing", QByteArray(good).replace("VERSION=1\r\n", ""), "VERSION"},
        {"version_zero", QByteArray(good).replace("VERSION=1", "VERSION=0"), "VERSION"},
        {"version_negative", QByteArray(good).replace("VERSION=1", "VERSION=-1"), "VERSION"},
        {"expires_no_date", QByteArray(good).replace("2099-12-31", "2099-13-01"), "EXPIRES"},
        {"threshold_zero", QByteArray(good).replace("THRESHOLD=2", "THRESHOLD=0"), "THRESHOLD"},
        {"threshold_above_the_roots", QByteArray(good).replace("THRESHOLD=2", "THRESHOLD=4"), "THRESHOLD"},
        {"root_no_key", QByteArray(good).replace(rootLine, "ROOT1=AAAA\r\n"), "ROOT1"},
        {"root_twice", QByteArray(good).replace("ROOT2=" + root(1).publicKey().toBase64(),
                                                "ROOT2=" + root(0).publicKey().toBase64()),
         root(0).keyId().constData()},
        {"no_catalogue_key",
         QByteArray(good).replace("CATALOGUE1=" + signer(0).publicKey().toBase64() + "\r\n", ""), "CATALOGUE1"},
        {"serial_floor_no_number", good + "SERIAL_FLOOR=viel\r\n", "SERIAL_FLOOR"},
    };
    for (const auto& c : cases) {
        try {
            updater::parseTrustFile(c.text, QStringLiteral("zub_zev15.trust"));
            // Reached only when the text was accepted. The failure is recorded and the loop goes
            // on, so one run shows every case that fails.
            ADD_FAILURE() << c.name << ": accepted";
        } catch (const CatalogueRefused& refused) {
            EXPECT_TRUE(refused.message().startsWith(QStringLiteral("Die Vertrauensdatei zub_zev15.trust ist ungültig")))
                << c.name << ": " << refused.message().toStdString();
            EXPECT_TRUE(refused.message().contains(QString::fromUtf8(c.expected)))
                << c.name << ": " << refused.message().toStdString();
        }
    }
}

// The rotation of version 1 to the text of `next`, signed as `signers` say.
QString rotation(const TrustText& next, const std::vector<const SigningKey*>& signers)
{
    // The signatures are made over next.text(), and the check gets those bytes only through the
    // parsed file. The fixed name ending in ".2" says which version is expected, so a text with
    // another VERSION is refused even when well signed.
    const updater::TrustFile parsedNext = parsed(next);
    return updater::rotationProblem(parsed(version1()), parsedNext, testsupport::signedLines(next.text(), signers),
                                    QStringLiteral("zub_zev15.trust.2"));
}

TEST(TrustRotation, NeedsThresholdOfTheOldAndOfTheNewRoots)
{
    TrustText named2AsVersion3 = version2();
    named2AsVersion3.version = 3;
    // The old roots are 0, 1 and 2, the new ones 0, 1 and 3, and each side needs two. Signers 2
    // and 1 give two old but only one new, so the new side refuses; adding 3 makes it two and two.
    // A key that signs twice counts once, and root 4 belongs to neither version.
    const struct
    {
        const char* name;
        TrustText next;
        std::vector<const SigningKey*> signers;
        const char* expected; // empty: taken
    } cases[] = {
        // Roots 0 and 1 are in both versions: two signatures are two of the old and two of the new.
        {"two_kept_roots", version2(), {&root(0), &root(1)}, ""},
        {"old_and_new_roots_overlapping", version2(), {&root(2), &root(1), &root(3)}, ""},
        {"retiring_roots_only", version2(), {&root(2), &root(1)}, "1 ihrer eigenen"},
        {"two_old_two_new", version2(), {&root(2), &root(1), &root(3), &root(0)}, ""},
        {"one_old_signature", version2(), {&root(0)}, "1 der bisherigen"},
        {"same_key_twice", version2(), {&root(0), &root(0)}, "1 der bisherigen"},
        {"retired_root_only", version2(), {&root(2)}, "1 der bisherigen"},
        {"new_roots_only", version2(), {&root(3), &root(4)}, "0 der bisherigen"},
        {"catalogue_key_is_no_root", version2(), {&signer(0), &signer(1)}, "0 der bisherigen"},
        {"version_3_in_the_file_of_2", named2AsVersion3, {&root(0), &root(1)}, "VERSION=3"},
        {"same_version", version1(), {&root(0), &root(1)}, "VERSION=1"},
    };
    for (const auto& c : cases) {
        const QString problem = rotation(c.next, c.signers);
        if (QByteArray(c.expected).isEmpty()) {
            EXPECT_TRUE(problem.isEmpty()) << c.name << ": " << problem.toStdString();
        } else {
            EXPECT_TRUE(problem.contains(QString::fromUtf8(c.expected))) << c.name << ": " << problem.toStdString();
        }
    }
}

TEST(TrustRotation, SignatureLinesWithoutKeyIdCountForTheKeyThatMadeThem)
{
    const QByteArray next = version2().text();
    // These lines hold the bare signature, so nothing says which root made them; the check has to
    // find the matching key itself.
    const QByteArray lines = root(0).signatureFile(next) + root(1).signatureFile(next);
    EXPECT_TRUE(updater::rotationProblem(parsed(version1()), parsed(version2()), lines, QStringLiteral("t.2")).isEmpty());
    // A signature over other bytes counts for nothing.
    TrustText other = version2();
    // Only the catalogue key differs, but the signatures in `lines` cover the earlier text, so
    // neither counts and the rotation fails.
    other.catalogueKeys = {&signer(2)};
    EXPECT_FALSE(updater::rotationProblem(parsed(version1()), parsed(other), lines, QStringLiteral("t.2")).isEmpty());
}

TEST(TrustFileExpiry, WarnsFromThirtyDaysBefore)
{
    TrustText text = version1();
    text.expires = "2030-12-31";
    const updater::TrustFile trust = parsed(text);
    // Thirty days before 31 December is 1 December. On 30 November nothing is said yet, the last
    // day itself still counts as running, and the file is expired from 1 January.
    EXPECT_TRUE(updater::trustExpiryNote(trust, QDate(2030, 11, 30)).isEmpty());
    EXPECT_TRUE(updater::trustExpiryNote(trust, QDate(2030, 12, 1)).contains(QStringLiteral("läuft am 31.12.2030 ab")));
    EXPECT_TRUE(updater::trustExpiryNote(trust, QDate(2030, 12, 31)).contains(QStringLiteral("läuft")));
    EXPECT_TRUE(updater::trustExpiryNote(trust, QDate(2031, 1, 1)).contains(QStringLiteral("abgelaufen")));
}

// Each test gets a fixture object of its own and with it a new sandbox. Within one test the files
// remain, so a second call of trust() or refusal() finds what the first one wrote.
class TrustedCatalogue : public ::testing::Test
{
protected:
    // The trust of an installation whose updater folder holds `trustFile` (none when null) and
    // whose zub_zev15.conf names `publicKey`.
    updater::CatalogueTrust trust(const QByteArray& trustFile, const SigningKey* publicKey) const
    {
        // Null means "write nothing", not "remove": a trust file from an earlier call in the same
        // test stays in force. The rotation test relies on this.
        if (!trustFile.isNull())
            Sandbox::write(sandbox.updaterFolder() + "zub_zev15.trust", trustFile);
        updater::CatalogueTrust trust;
        // The keys of PUBLIC_KEY have to be in place before applyTrustFile(), which can then set
        // them aside for those of a trust file and add a note about it.
        if (publicKey)
            trust.keys = updater::parsePublicKeys(publicKey->publicKeyBase64());
        trust.product = QString::fromUtf8(updater::defaults::kProduct);
        // A fixed day keeps the expiry results independent of the clock: 2026-01-31 has passed,
        // 2099-12-31 has not.
        trust.today = QDate(2026, 6, 15);
        updater::applyTrustFile(trust, sandbox.updaterFolder(), sandbox.catalogueFolder());
        return trust;
    }

    // Empty when the catalogue signed so passes, else the message of the refusal.
    QString refusal(const QByteArray& signature, const updater::CatalogueTrust& trust) const
    {
        const QString path = sandbox.catalogueFolder() + "zub_zev15.ini";
        // Catalogue and signature are both written anew at each call, so one signature after
        // another can be tried against the same trust.
        Sandbox::write(path, kCatalogue);
        Sandbox::write(path + ".sig", signature);
        try {
            updater::readVerifiedCatalogue(path, trust);
            return {};
        } catch (const CatalogueRefused& refused) {
            return refused.message();
        }
    }

    Sandbox sandbox;
};

TEST_F(TrustedCatalogue, TheTrustFileWinsOverPublicKeyAndSaysSoOnce)
{
    // The trust file names signer 0 and the configuration names signer 2, so the signer that
    // passes shows which source was used.
    const updater::CatalogueTrust both = trust(version1().text(), &signer(2));
    ASSERT_EQ(both.notes.size(), 1);
    EXPECT_TRUE(both.notes[0].contains(QStringLiteral("PUBLIC_KEY"))) << both.notes[0].toStdString();
    EXPECT_TRUE(refusal(signer(0).signedLine(kCatalogue), both).isEmpty());
    EXPECT_TRUE(refusal(signer(0).signatureFile(kCatalogue), both).isEmpty());
    // PUBLIC_KEY's key counts no more; its id names it.
    const QString refused = refusal(signer(2).signedLine(kCatalogue), both);
    EXPECT_TRUE(refused.contains(QString::fromLatin1(signer(2).keyId()))) << refused.toStdString();
}

TEST_F(TrustedCatalogue, WithoutATrustFilePublicKeyKeepsWorking)
{
    // Must come before the call with a trust file, because that file would stay in the sandbox and
    // take the place of PUBLIC_KEY.
    const updater::CatalogueTrust keyOnly = trust(QByteArray(), &signer(2));
    EXPECT_FALSE(keyOnly.trustFile);
    EXPECT_TRUE(keyOnly.notes.isEmpty());
    EXPECT_TRUE(refusal(signer(2).signatureFile(kCatalogue), keyOnly).isEmpty());
    // A trust file alone turns on the checks.
    const updater::CatalogueTrust fileOnly = trust(version1().text(), nullptr);
    EXPECT_TRUE(fileOnly.checksSignatures());
    EXPECT_TRUE(fileOnly.notes.isEmpty());
}

TEST_F(TrustedCatalogue, AnInvalidOrUnreadableTrustFileIsAnErrorNotAFallBack)
{
    // The text has a version but no expiry date, threshold or keys. Although PUBLIC_KEY is usable,
    // the refusal must get through; falling back would let a damaged file bring back keys it had
    // replaced.
    EXPECT_THROW(trust("[TRUST]\r\nVERSION=1\r\n", &signer(2)), CatalogueRefused);
    QDir().mkpath(sandbox.updaterFolder() + "zub_zev15.trust");
    EXPECT_THROW(trust(QByteArray(), &signer(2)), CatalogueRefused);
}

TEST_F(TrustedCatalogue, RotationsKeptInTheUserFolderCountAsFarAsTheyChain)
{
    const QByteArray next = version2().text();
    Sandbox::write(sandbox.catalogueFolder() + "zub_zev15.trust.2", next);
    Sandbox::write(sandbox.catalogueFolder() + "zub_zev15.trust.2.sig", testsupport::signedLines(next, {&root(0)}));
    // One root signature is not enough: version 1 still holds.
    EXPECT_EQ(trust(version1().text(), nullptr).trustFile->version, 1u);
    // Replaces the signature file with one that reaches the threshold: roots 0 and 1 belong to
    // both versions, so two lines serve both sides.
    Sandbox::write(sandbox.catalogueFolder() + "zub_zev15.trust.2.sig",
                   testsupport::signedLines(next, {&root(0), &root(1)}));
    // Null leaves the version 1 file in the updater folder as the start of the chain; version 2 is
    // reached only through the rotation kept in the user folder.
    const updater::CatalogueTrust rotated = trust(QByteArray(), nullptr);
    EXPECT_EQ(rotated.trustFile->version, 2u);
    EXPECT_TRUE(refusal(signer(1).signedLine(kCatalogue), rotated).isEmpty());
    // The rotation does not add to the catalogue keys but replaces them: signer 0, valid under
    // version 1, is now refused by its id.
    const QString retired = refusal(signer(0).signedLine(kCatalogue), rotated);
    EXPECT_TRUE(retired.contains(QString::fromLatin1(signer(0).keyId()))) << retired.toStdString();
}

TEST_F(TrustedCatalogue, ExpiredTrustFileStillVerifiesAndWarns)
{
    TrustText text = version1();
    // Earlier than the fixed day in trust(), so the file counts as expired. That yields a single
    // note and no refusal, and its keys go on verifying the catalogue.
    text.expires = "2026-01-31";
    const updater::CatalogueTrust expired = trust(text.text(), nullptr);
    ASSERT_EQ(expired.notes.size(), 1);
    EXPECT_TRUE(expired.notes[0].contains(QStringLiteral("abgelaufen"))) << expired.notes[0].toStdString();
    EXPECT_TRUE(refusal(signer(0).signedLine(kCatalogue), expired).isEmpty());
}

} // namespace
