/*
 * Trust file texts are built from numbered test keys and parsed, and the tests check the values
 * read, the rotation from version 1 to a next version, the expiry notes and the catalogue
 * signatures that pass. The parser, rotation and expiry cases work on text in memory. The
 * TrustedCatalogue cases write real files into a sandbox, build a CatalogueTrust from them and
 * then read a signed catalogue under it. Refusals are recognised by pieces of their German
 * messages, so rewording a message can break a case here.
 */
#include "tests/support/sandbox.h"
#include "tests/support/signing_key.h"
#include "updater/catalogue/server_defaults.h"
#include "updater/trust/trust_file.h"
#include "updater/trust/verified_catalogue.h"

#include <QDir>
#include <gtest/gtest.h>

using testsupport::SigningKey;
using testsupport::catalogueKey;
using testsupport::firstTrust;
using testsupport::rootKey;
using testsupport::secondTrust;
using testsupport::TrustText;
using updater::CatalogueRefused;

namespace {

// EXPIRES lies far after the fixed `today` of the fixture and PRODUCT is the one the fixture
// expects, so the signature alone decides whether this catalogue passes. Tests sign exactly these
// bytes, and refusal() writes the same ones.
const QByteArray kCatalogue = "[MAIN]\r\nSERIAL=7\r\nEXPIRES=2099-12-31\r\nPRODUCT=" +
                              QByteArray(updater::defaults::kProduct) + "\r\n";

// Root keys 0..4 and catalogue keys 0..2, made once for all cases.

updater::TrustFile parsed(const TrustText& text)
{
    return updater::parseTrustFile(text.text(), QStringLiteral("zub_zev15.trust"));
}

TEST(TrustFile, ReadsItsValues)
{
    TrustText text = firstTrust();
    text.catalogueKeys = {&catalogueKey(0), &catalogueKey(1)};
    // A floor of 0 is a value of its own: it must come back as 0 and not as "no floor", which is
    // what the unchanged firstTrust() gives in the last check.
    text.serialFloor = 0;
    const updater::TrustFile trust = parsed(text);
    EXPECT_EQ(trust.version, 1u);
    EXPECT_EQ(trust.expires, QDate(2099, 12, 31));
    EXPECT_EQ(trust.threshold, 2);
    ASSERT_EQ(trust.roots.size(), 3u);
    // rootIds runs parallel to roots: index 1 in both belongs to the key of ROOT2, which is
    // rootKey(1).
    EXPECT_EQ(trust.rootIds[1].toLatin1(), rootKey(1).keyId());
    ASSERT_EQ(trust.catalogueKeys.size(), 2u);
    EXPECT_EQ(trust.catalogueKeys[1].raw(), catalogueKey(1).publicKey());
    EXPECT_EQ(trust.serialFloor, 0u);
    EXPECT_FALSE(parsed(firstTrust()).serialFloor);
}

TEST(TrustFile, ValuesNotOfTheirFormAreRefusedNamingThem)
{
    const QByteArray good = firstTrust().text();
    // The line break belongs to the pattern, so the replacement below swaps the whole ROOT1 line.
    const QByteArray rootLine = "ROOT1=" + rootKey(0).publicKey().toBase64() + "\r\n";
    // QByteArray::replace changes its object, so each case that replaces something works on its
    // own copy of `good` and spoils one thing only. A pattern that no longer occurs in `good`
    // would leave a valid text, and the case would then be reported as accepted. THRESHOLD=4 is
    // too high because firstTrust() has three roots.
    const struct
    {
        const char* name;
        QByteArray text;
        // The part of the message that points to the bad value: mostly the key's name, but for a
        // root listed twice the id of that root.
        QByteArray expected;
    } cases[] = {
        {"no_section", QByteArray(good).replace("[TRUST]", "[MAIN]"), "[TRUST]"},
        {"version_missing", QByteArray(good).replace("VERSION=1\r\n", ""), "VERSION"},
        {"version_zero", QByteArray(good).replace("VERSION=1", "VERSION=0"), "VERSION"},
        {"version_negative", QByteArray(good).replace("VERSION=1", "VERSION=-1"), "VERSION"},
        {"expires_no_date", QByteArray(good).replace("2099-12-31", "2099-13-01"), "EXPIRES"},
        {"threshold_zero", QByteArray(good).replace("THRESHOLD=2", "THRESHOLD=0"), "THRESHOLD"},
        {"threshold_above_the_roots", QByteArray(good).replace("THRESHOLD=2", "THRESHOLD=4"), "THRESHOLD"},
        {"root_no_key", QByteArray(good).replace(rootLine, "ROOT1=AAAA\r\n"), "ROOT1"},
        {"root_twice", QByteArray(good).replace("ROOT2=" + rootKey(1).publicKey().toBase64(),
                                                "ROOT2=" + rootKey(0).publicKey().toBase64()),
         rootKey(0).keyId()},
        {"no_catalogue_key",
         QByteArray(good).replace("CATALOGUE1=" + catalogueKey(0).publicKey().toBase64() + "\r\n", ""), "CATALOGUE1"},
        {"serial_floor_no_number", good + "SERIAL_FLOOR=viel\r\n", "SERIAL_FLOOR"},
    };
    for (const auto& c : cases) {
        try {
            updater::parseTrustFile(c.text, QStringLiteral("zub_zev15.trust"));
            // ADD_FAILURE records the failure and goes on, where FAIL would leave the test and
            // skip the remaining cases.
            ADD_FAILURE() << c.name << ": accepted";
        } catch (const CatalogueRefused& refused) {
            EXPECT_TRUE(refused.message().startsWith(QStringLiteral("Die Vertrauensdatei zub_zev15.trust ist ungültig")))
                << c.name << ": " << refused.message().toStdString();
            EXPECT_TRUE(refused.message().contains(QString::fromLatin1(c.expected)))
                << c.name << ": " << refused.message().toStdString();
        }
    }
}

// The rotation of version 1 to the text of `next`, signed as `signers` say.
QString rotation(const TrustText& next, const std::vector<const SigningKey*>& signers)
{
    // The signatures are made over the bytes of next.text(), the same text that is parsed here, so
    // a case fails only through its signers or its version.
    const updater::TrustFile parsedNext = parsed(next);
    return updater::rotationProblem(parsed(firstTrust()), parsedNext, testsupport::signedLines(next.text(), signers),
                                    QStringLiteral("zub_zev15.trust.2"));
}

// Signatures are counted twice, once against the roots of version 1 (keys 0, 1 and 2) and once
// against those of the next version, and both counts must reach 2. Signers 2, 1 and 3 pass: 2 and
// 1 are old roots, 1 and 3 are new ones. Signers 2 and 1 give two old but only one new, hence "1
// ihrer eigenen". The same key signing twice counts once.
TEST(TrustRotation, NeedsThresholdOfTheOldAndOfTheNewRoots)
{
    // Correctly signed by two kept roots but offered as zub_zev15.trust.2, so only the version
    // number can be the reason for the refusal.
    TrustText named2AsVersion3 = secondTrust();
    named2AsVersion3.version = 3;
    const struct
    {
        const char* name;
        TrustText next;
        std::vector<const SigningKey*> signers;
        const char* expected; // empty: taken
    } cases[] = {
        // Roots 0 and 1 are in both versions: two signatures are two of the old and two of the new.
        {"two_kept_roots", secondTrust(), {&rootKey(0), &rootKey(1)}, ""},
        {"old_and_new_roots_overlapping", secondTrust(), {&rootKey(2), &rootKey(1), &rootKey(3)}, ""},
        {"retiring_roots_only", secondTrust(), {&rootKey(2), &rootKey(1)}, "1 ihrer eigenen"},
        {"two_old_two_new", secondTrust(), {&rootKey(2), &rootKey(1), &rootKey(3), &rootKey(0)}, ""},
        {"one_old_signature", secondTrust(), {&rootKey(0)}, "1 der bisherigen"},
        {"same_key_twice", secondTrust(), {&rootKey(0), &rootKey(0)}, "1 der bisherigen"},
        {"retired_root_only", secondTrust(), {&rootKey(2)}, "1 der bisherigen"},
        {"new_roots_only", secondTrust(), {&rootKey(3), &rootKey(4)}, "0 der bisherigen"},
        {"catalogue_key_is_no_root", secondTrust(), {&catalogueKey(0), &catalogueKey(1)}, "0 der bisherigen"},
        {"version_3_in_the_file_of_2", named2AsVersion3, {&rootKey(0), &rootKey(1)}, "VERSION=3"},
        {"same_version", firstTrust(), {&rootKey(0), &rootKey(1)}, "VERSION=1"},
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
    const QByteArray next = secondTrust().text();
    const QByteArray lines = rootKey(0).signatureFile(next) + rootKey(1).signatureFile(next);
    EXPECT_TRUE(updater::rotationProblem(parsed(firstTrust()), parsed(secondTrust()), lines, QStringLiteral("t.2")).isEmpty());
    // A signature over other bytes counts for nothing.
    TrustText other = secondTrust();
    // Only the catalogue key differs from secondTrust(), so version and roots would still be
    // accepted. rotationProblem is given no separate text, so what the signatures are checked
    // against has to come with the parsed file.
    other.catalogueKeys = {&catalogueKey(2)};
    EXPECT_FALSE(updater::rotationProblem(parsed(firstTrust()), parsed(other), lines, QStringLiteral("t.2")).isEmpty());
}

TEST(TrustFileExpiry, WarnsFromThirtyDaysBefore)
{
    // Thirty days before 2030-12-31 is 2030-12-01, the first day with a note; 2030-11-30 is 31
    // days before and still silent.
    TrustText text = firstTrust();
    text.expires = "2030-12-31";
    const updater::TrustFile trust = parsed(text);
    EXPECT_TRUE(updater::trustExpiryNote(trust, QDate(2030, 11, 30)).isEmpty());
    EXPECT_TRUE(updater::trustExpiryNote(trust, QDate(2030, 12, 1)).contains(QStringLiteral("läuft am 31.12.2030 ab")));
    // The day of expiry itself still counts as valid: the note says "läuft" on 31 December and
    // "abgelaufen" from 1 January.
    EXPECT_TRUE(updater::trustExpiryNote(trust, QDate(2030, 12, 31)).contains(QStringLiteral("läuft")));
    EXPECT_TRUE(updater::trustExpiryNote(trust, QDate(2031, 1, 1)).contains(QStringLiteral("abgelaufen")));
}

// googletest makes a new fixture for each test, so files do not pass from one test to the next.
// Within one test they stay: a later call of trust() finds what earlier calls and the test itself
// have written.
class TrustedCatalogue : public ::testing::Test
{
protected:
    // The trust of an installation whose updater folder holds `trustFile` (none when null) and
    // whose zub_zev15.conf names `publicKey`.
    updater::CatalogueTrust trust(const QByteArray& trustFile, const SigningKey* publicKey) const
    {
        // Null writes nothing but also removes nothing, so a trust file from an earlier call in
        // the same test remains in force. The rotation test relies on this.
        if (!trustFile.isNull())
            Sandbox::write(sandbox.updaterFolder() + "zub_zev15.trust", trustFile);
        updater::CatalogueTrust trust;
        if (publicKey)
            trust.keys = updater::parsePublicKeys(publicKey->publicKeyBase64());
        trust.product = QString::fromUtf8(updater::defaults::kProduct);
        // A fixed day keeps the results independent of the clock. It lies before the 2099 dates
        // and after the 2026-01-31 used for the expired trust file.
        trust.today = QDate(2026, 6, 15);
        // The notes about PUBLIC_KEY and about expiry are there as soon as this call returns, so
        // the keys and the day must be set before it.
        updater::applyTrustFile(trust, sandbox.updaterFolder(), sandbox.catalogueFolder());
        return trust;
    }

    // Empty when the catalogue signed so passes, else the message of the refusal.
    QString refusal(const QByteArray& signature, const updater::CatalogueTrust& trust) const
    {
        // Each call overwrites the catalogue and its signature, so a test can try several
        // signatures in turn against the same trust.
        const QString path = sandbox.catalogueFolder() + "zub_zev15.ini";
        Sandbox::write(path, kCatalogue);
        Sandbox::write(path + ".sig", signature);
        try {
            // The catalogue read is dropped; what counts is whether the call throws. An exception
            // of another type is not caught here and fails the test.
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
    // PUBLIC_KEY names catalogue key 2, while the trust file lists only key 0. With two different
    // keys the signatures show which source is in force.
    const updater::CatalogueTrust both = trust(firstTrust().text(), &catalogueKey(2));
    // ASSERT ends the test here if the count is wrong, since notes[0] below needs an element.
    ASSERT_EQ(both.notes.size(), 1);
    EXPECT_TRUE(both.notes[0].contains(QStringLiteral("PUBLIC_KEY"))) << both.notes[0].toStdString();
    EXPECT_TRUE(refusal(catalogueKey(0).signedLine(kCatalogue), both).isEmpty());
    EXPECT_TRUE(refusal(catalogueKey(0).signatureFile(kCatalogue), both).isEmpty());
    // PUBLIC_KEY's key counts no more; its id names it.
    const QString refused = refusal(catalogueKey(2).signedLine(kCatalogue), both);
    EXPECT_TRUE(refused.contains(QString::fromLatin1(catalogueKey(2).keyId()))) << refused.toStdString();
}

TEST_F(TrustedCatalogue, WithoutATrustFilePublicKeyKeepsWorking)
{
    const updater::CatalogueTrust keyOnly = trust(QByteArray(), &catalogueKey(2));
    EXPECT_FALSE(keyOnly.trustFile);
    EXPECT_TRUE(keyOnly.notes.isEmpty());
    EXPECT_TRUE(refusal(catalogueKey(2).signatureFile(kCatalogue), keyOnly).isEmpty());
    // A trust file alone turns on the checks.
    const updater::CatalogueTrust fileOnly = trust(firstTrust().text(), nullptr);
    EXPECT_TRUE(fileOnly.checksSignatures());
    EXPECT_TRUE(fileOnly.notes.isEmpty());
}

TEST_F(TrustedCatalogue, AnInvalidOrUnreadableTrustFileIsAnErrorNotAFallBack)
{
    // The text has a version but no roots and no threshold. Key 2 is given as PUBLIC_KEY, so
    // falling back to it would return a trust instead of throwing.
    EXPECT_THROW(trust("[TRUST]\r\nVERSION=1\r\n", &catalogueKey(2)), CatalogueRefused);
    QDir().mkpath(sandbox.updaterFolder() + "zub_zev15.trust");
    EXPECT_THROW(trust(QByteArray(), &catalogueKey(2)), CatalogueRefused);
}

TEST_F(TrustedCatalogue, RotationsKeptInTheUserFolderCountAsFarAsTheyChain)
{
    const QByteArray next = secondTrust().text();
    // The rotation goes into the catalogue folder, while version 1 lies in the updater folder;
    // applyTrustFile is given both.
    Sandbox::write(sandbox.catalogueFolder() + "zub_zev15.trust.2", next);
    Sandbox::write(sandbox.catalogueFolder() + "zub_zev15.trust.2.sig", testsupport::signedLines(next, {&rootKey(0)}));
    // One root signature is not enough: version 1 still holds.
    EXPECT_EQ(trust(firstTrust().text(), nullptr).trustFile->version, 1u);
    Sandbox::write(sandbox.catalogueFolder() + "zub_zev15.trust.2.sig",
                   testsupport::signedLines(next, {&rootKey(0), &rootKey(1)}));
    // Null leaves the version 1 file written by the call above in place; the chain from 1 to 2
    // starts there.
    const updater::CatalogueTrust rotated = trust(QByteArray(), nullptr);
    EXPECT_EQ(rotated.trustFile->version, 2u);
    // The rotation also changes the catalogue key: key 1 now passes, and key 0, good under version
    // 1, is refused by its id.
    EXPECT_TRUE(refusal(catalogueKey(1).signedLine(kCatalogue), rotated).isEmpty());
    const QString retired = refusal(catalogueKey(0).signedLine(kCatalogue), rotated);
    EXPECT_TRUE(retired.contains(QString::fromLatin1(catalogueKey(0).keyId()))) << retired.toStdString();
}

TEST_F(TrustedCatalogue, ExpiredTrustFileStillVerifiesAndWarns)
{
    TrustText text = firstTrust();
    text.expires = "2026-01-31";
    // No PUBLIC_KEY is given, so the single note can only be the one about expiry.
    const updater::CatalogueTrust expired = trust(text.text(), nullptr);
    ASSERT_EQ(expired.notes.size(), 1);
    EXPECT_TRUE(expired.notes[0].contains(QStringLiteral("abgelaufen"))) << expired.notes[0].toStdString();
    EXPECT_TRUE(refusal(catalogueKey(0).signedLine(kCatalogue), expired).isEmpty());
}

} // namespace
