#include "tests/support/sandbox.h"
#include "tests/support/signing_key.h"
#include "updater/catalogue/server_defaults.h"
#include "updater/trust/sha256.h"
#include "updater/trust/verified_catalogue.h"
#include "updater/publisher/catalogue_publisher.h"

#include <QCryptographicHash>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <gtest/gtest.h>

namespace {

// A catalogue as publishers write them: comments, blank lines, LF and CR LF, keys in other cases,
// an old digest to be replaced.
const QByteArray kCatalogue = "; Katalog 1.5.1.7\r\n"
                              "[MAIN]\r\n"
                              "FILE1=zub_belegix.exe\r\n"
                              "FILE3=Kunden.dll\r\n"
                              "SERIAL=4\r\n"
                              "EXPIRES=2099-12-31\r\n"
                              "\r\n"
                              "[FILE1]\r\n"
                              "VERSION=1.5.1.7\r\n"
                              "sha256=0000\r\n"
                              "\r\n"
                              "[FILE3]\r\n"
                              "VERSION=1.0.0.2\r\n"
                              "PFAD=$WINSYS\r\n";

struct ToolRun
{
    int exitCode = -1;
    QString out;
    QString err;
};

ToolRun tool(const QStringList& args)
{
    QProcess process;
    process.start(QStringLiteral(ZUB_CATALOGUE_TOOL), args);
    process.waitForFinished(60000);
    return {process.exitCode(), QString::fromLocal8Bit(process.readAllStandardOutput()),
            QString::fromLocal8Bit(process.readAllStandardError())};
}

class CataloguePublisherTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Sandbox::write(release() + "zub_belegix.exe", "program 1.5.1.7");
        Sandbox::write(release() + "Kunden.dll", QByteArray(3 * 1024 * 1024 + 5, 'k'));
        Sandbox::write(catalogue(), kCatalogue);
    }

    QString release() const { return sandbox.root() + "/release/"; }
    QString catalogue() const { return sandbox.root() + "/zub_zev15.ini"; }
    QString keyFile() const { return sandbox.root() + "/publisher.pem"; }

    // The catalogue as the updater reads it with `keys` trusted.
    std::optional<updater::VerifiedCatalogue> asTheUpdaterReadsIt(const QString& keys) const
    {
        updater::CatalogueTrust trust;
        trust.keys = updater::parsePublicKeys(keys);
        trust.product = QString::fromUtf8(updater::defaults::kProduct);
        return updater::readVerifiedCatalogue(catalogue(), trust);
    }

    Sandbox sandbox;
};

TEST_F(CataloguePublisherTest, KeygenDigestSignVerifyRoundTripIsWhatTheUpdaterAccepts)
{
    const ToolRun keygen = tool({"keygen", keyFile()});
    ASSERT_EQ(keygen.exitCode, 0) << keygen.err.toStdString();
    const QString publicKey = keygen.out.trimmed();
    EXPECT_EQ(QByteArray::fromBase64(publicKey.toLatin1()).size(), 32);
    EXPECT_EQ(QFile::permissions(keyFile()),
              QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser);
    EXPECT_EQ(tool({"pubkey", keyFile()}).out.trimmed(), publicKey);

    const ToolRun digest = tool({"digest", catalogue(), release()});
    ASSERT_EQ(digest.exitCode, 0) << digest.err.toStdString();
    const QByteArray program = "program 1.5.1.7";
    const QByteArray expected =
        QByteArray(kCatalogue)
            .replace("sha256=0000", "sha256=" + updater::Sha256::of(program).toHex() + "\r\nSIZE=15")
            .replace("PFAD=$WINSYS\r\n",
                     "PFAD=$WINSYS\r\nSHA256=" +
                         updater::Sha256::of(QByteArray(3 * 1024 * 1024 + 5, 'k')).toHex() +
                         "\r\nSIZE=3145733\r\n");
    EXPECT_EQ(Sandbox::read(catalogue()), expected);

    const ToolRun sign = tool({"sign", catalogue(), keyFile()});
    ASSERT_EQ(sign.exitCode, 0) << sign.err.toStdString();
    // One line: the id of the signing key (the first 16 hexadecimal digits of its SHA-256), then
    // the signature.
    const QByteArray keyId =
        QCryptographicHash::hash(QByteArray::fromBase64(publicKey.toLatin1()), QCryptographicHash::Sha256)
            .toHex()
            .left(16);
    const QByteArray signatureFile = Sandbox::read(catalogue() + ".sig");
    EXPECT_TRUE(signatureFile.startsWith(keyId + ' ')) << signatureFile.toStdString();
    EXPECT_EQ(signatureFile.count('\n'), 1);
    const ToolRun verify = tool({"verify", catalogue(), publicKey});
    EXPECT_EQ(verify.exitCode, 0) << verify.err.toStdString();
    EXPECT_TRUE(verify.out.contains(QStringLiteral("gültig signiert, SERIAL=4"))) << verify.out.toStdString();
    // The product this build serves was filled in before signing, as the first line of [MAIN].
    EXPECT_TRUE(Sandbox::read(catalogue()).startsWith("; Katalog 1.5.1.7\r\n[MAIN]\r\nPRODUCT=" +
                                                      QByteArray(updater::defaults::kProduct) + "\r\nFILE1="))
        << Sandbox::read(catalogue()).toStdString();

    const auto read = asTheUpdaterReadsIt(publicKey);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->serial, 4u);
    EXPECT_EQ(read->catalogue.content().readString(u"FILE3", u"SIZE", QString()), QStringLiteral("3145733"));
}

// A release of more than 100 files: the tool fills in every one in a single write, says FORMAT=2
// where the list goes beyond FILE100 (before signing as well), and its own check reads them all, as
// the seats do. A FORMAT it cannot read is refused and changes nothing.
TEST_F(CataloguePublisherTest, ACatalogueBeyondFile100GetsFormat2AndIsReadWhole)
{
    const QString publicKey = publisher::generateKey(keyFile());
    QByteArray listed = "[MAIN]\r\nSERIAL=5\r\nEXPIRES=2099-12-31\r\n";
    QByteArray sections;
    for (int n = 1; n <= 150; ++n) {
        const QByteArray name = "f" + QByteArray::number(n) + ".dll";
        Sandbox::write(release() + QString::fromLatin1(name), "bytes of " + name);
        listed += "FILE" + QByteArray::number(n) + "=" + name + "\r\n";
        sections += "[FILE" + QByteArray::number(n) + "]\r\nVERSION=1.0\r\n";
    }
    Sandbox::write(catalogue(), listed + sections);
    const ToolRun digest = tool({"digest", catalogue(), release()});
    ASSERT_EQ(digest.exitCode, 0) << digest.err.toStdString();
    EXPECT_TRUE(digest.out.contains(u"SHA256 und SIZE eingetragen: f150.dll")) << digest.out.toStdString();
    EXPECT_TRUE(digest.out.contains(u"FORMAT=2 eingetragen")) << digest.out.toStdString();
    const QByteArray written = Sandbox::read(catalogue());
    EXPECT_TRUE(written.contains("[MAIN]\r\nSERIAL=5\r\nEXPIRES=2099-12-31\r\nFILE1=")) << "the lines stay as they were";
    EXPECT_EQ(written.count("FORMAT=2\r\n"), 1);
    EXPECT_EQ(written.count("SHA256="), 150);

    ASSERT_EQ(tool({"sign", catalogue(), keyFile()}).exitCode, 0);
    const ToolRun verify = tool({"verify", catalogue(), publicKey});
    EXPECT_EQ(verify.exitCode, 0) << verify.err.toStdString();
    EXPECT_TRUE(verify.out.contains(u", 150 Dateien.")) << verify.out.toStdString();
    EXPECT_FALSE(verify.out.contains(u"nicht gelesen")) << verify.out.toStdString();
    const auto read = asTheUpdaterReadsIt(publicKey);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->catalogue.entries().size(), 150u);

    // Signed without the digests: FORMAT=2 goes in first, and the signature covers it.
    Sandbox::write(catalogue(), listed + sections);
    const ToolRun sign = tool({"sign", catalogue(), keyFile()});
    ASSERT_EQ(sign.exitCode, 0) << sign.err.toStdString();
    EXPECT_TRUE(sign.out.contains(u"FORMAT=2 eingetragen")) << sign.out.toStdString();
    EXPECT_TRUE(tool({"verify", catalogue(), publicKey}).out.contains(u", 150 Dateien."));

    // Signed elsewhere without FORMAT: the check says what the seats would leave out.
    const testsupport::SigningKey elsewhere;
    const QByteArray byHand = "[MAIN]\r\nSERIAL=5\r\nEXPIRES=2099-12-31\r\nPRODUCT=" +
                              QByteArray(updater::defaults::kProduct) + "\r\nFILE1=a.dll\r\nFILE150=b.dll\r\n";
    Sandbox::write(catalogue(), byHand);
    Sandbox::write(catalogue() + ".sig", elsewhere.signatureFile(byHand));
    const ToolRun cut = tool({"verify", catalogue(), elsewhere.publicKeyBase64()});
    EXPECT_EQ(cut.exitCode, 0) << cut.err.toStdString();
    EXPECT_TRUE(cut.out.contains(u", 1 Datei.\nHinweis: FILE150 wird nicht gelesen (der Katalog gibt FORMAT=2 nicht an)."))
        << cut.out.toStdString();

    const QByteArray unknown = "[MAIN]\r\nFORMAT=3\r\nFILE1=f1.dll\r\n";
    Sandbox::write(catalogue(), unknown);
    const ToolRun refused = tool({"digest", catalogue(), release()});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_TRUE(refused.err.contains(u"gibt FORMAT=3 an")) << refused.err.toStdString();
    EXPECT_EQ(Sandbox::read(catalogue()), unknown);
}

TEST_F(CataloguePublisherTest, PatchesAreSignedWithTheCatalogueWhenAsked)
{
    const QString publicKey = publisher::generateKey(keyFile());
    const QString earlier = sandbox.root() + "/1.5.1.6/";
    Sandbox::write(earlier + "Kunden.dll", QByteArray(3 * 1024 * 1024 + 5, 'k').replace(1000, 3, "old"));
    Sandbox::write(earlier + "zub_zev15.ini", "[MAIN]\r\nFILE3=Kunden.dll\r\n[FILE3]\r\nVERSION=1.0.0.1\r\n");

    const ToolRun patches = tool({"patches", "--sign", keyFile(), catalogue(), release(), earlier});
    ASSERT_EQ(patches.exitCode, 0) << patches.err.toStdString();
    EXPECT_TRUE(patches.out.contains("Signatur geschrieben")) << patches.out.toStdString();

    const auto read = asTheUpdaterReadsIt(publicKey);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->catalogue.content().readString(u"FILE3", u"PATCH1_FROM", QString()), QStringLiteral("1.0.0.1"));
    EXPECT_EQ(read->catalogue.content().readString(u"FILE3", u"PATCH1_FILE", QString()), QStringLiteral("Kunden.dll.1.0.0.1.zst"));
    EXPECT_TRUE(QFile::exists(release() + "Kunden.dll.1.0.0.1.zst"));

    // Without the key file the tool says why and writes nothing: the catalogue stays as signed.
    const QByteArray signedCatalogue = Sandbox::read(catalogue());
    QFile::remove(release() + "Kunden.dll.1.0.0.1.zst");
    const ToolRun withoutKey = tool({"patches", "--sign", sandbox.root() + "/missing.pem", catalogue(), release(), earlier});
    EXPECT_EQ(withoutKey.exitCode, 1);
    EXPECT_TRUE(withoutKey.err.startsWith("Fehler: ")) << withoutKey.err.toStdString();
    EXPECT_EQ(Sandbox::read(catalogue()), signedCatalogue);
    EXPECT_FALSE(QFile::exists(release() + "Kunden.dll.1.0.0.1.zst"));
}

TEST_F(CataloguePublisherTest, SignatureOfTheOpensslCommandIsAcceptedToo)
{
    const QString publicKey = publisher::generateKey(keyFile());
    Sandbox::write(catalogue(), testsupport::releasable(kCatalogue)); // as the tool would sign it
    publisher::fillDigests(catalogue(), release());
    QProcess openssl;
    openssl.start(QStringLiteral(ZUB_OPENSSL_PROGRAM), {"pkeyutl", "-sign", "-rawin", "-inkey", keyFile(),
                                                        "-in", catalogue(), "-out", catalogue() + ".raw"});
    ASSERT_TRUE(openssl.waitForFinished(60000));
    ASSERT_EQ(openssl.exitCode(), 0) << openssl.readAllStandardError().toStdString();
    Sandbox::write(catalogue() + ".sig", Sandbox::read(catalogue() + ".raw").toBase64() + "\n");
    EXPECT_TRUE(asTheUpdaterReadsIt(publicKey));
}

TEST_F(CataloguePublisherTest, ClearErrorsAndNothingChanged)
{
    const QString publicKey = publisher::generateKey(keyFile());
    Sandbox::write(sandbox.root() + "/kein.pem",
                   "-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n");
    QFile::remove(release() + "Kunden.dll");

    struct Case
    {
        QStringList args;
        int exitCode;
        QString message;
    };
    const std::vector<Case> cases = {
        {{"digest", catalogue(), release()}, 1, "Kunden.dll fehlt oder kann nicht gelesen werden"},
        {{"digest", sandbox.root() + "/fehlt.ini", release()},
         1,
         "Der Updatekatalog " + sandbox.root() + "/fehlt.ini fehlt"},
        {{"digest", catalogue(), sandbox.root() + "/kein-ordner"}, 1, "kein-ordner fehlt"},
        {{"sign", catalogue(), sandbox.root() + "/kein.pem"}, 1, "keinen privaten Ed25519-Schlüssel"},
        {{"sign", catalogue(), sandbox.root() + "/fehlt.pem"}, 1, "fehlt.pem fehlt"},
        {{"keygen", keyFile()}, 1, "kann nicht angelegt werden"},
        {{"verify", catalogue(), "kein Schlüssel"}, 1, "PUBLIC_KEY"},
        {{"verify", catalogue(), publicKey}, 1, "zub_zev15.ini.sig fehlt"},
        {{"unbekannt"}, 2, "Aufruf:"},
    };
    const QByteArray keyBefore = Sandbox::read(keyFile());
    for (const Case& c : cases) {
        const ToolRun run = tool(c.args);
        EXPECT_EQ(run.exitCode, c.exitCode) << c.args.join(' ').toStdString();
        EXPECT_TRUE(run.err.contains(c.message)) << run.err.toStdString();
    }
    EXPECT_EQ(Sandbox::read(catalogue()), kCatalogue);
    EXPECT_EQ(Sandbox::read(keyFile()), keyBefore);
    EXPECT_FALSE(Sandbox::exists(catalogue() + ".sig"));

    // A catalogue changed after signing.
    const QByteArray plain = QByteArray(kCatalogue).replace("sha256=0000\r\n", "");
    Sandbox::write(catalogue(), plain);
    publisher::signCatalogue(catalogue(), keyFile());
    EXPECT_EQ(tool({"verify", catalogue(), publicKey}).exitCode, 0);
    Sandbox::write(catalogue(), plain + "\r\n");
    const ToolRun changed = tool({"verify", catalogue(), publicKey});
    EXPECT_EQ(changed.exitCode, 1);
    EXPECT_TRUE(changed.err.contains(QStringLiteral("nicht gültig signiert"))) << changed.err.toStdString();
}

} // namespace

#include "platform/ini_file.h"
#include "updater/catalogue/deliveries.h"

#include <QRandomGenerator>
#include "updater/publisher/release_patches.h"
#include "updater/transfer/zstd_decoding_sink.h"

namespace {

QByteArray releaseBytes(int version)
{
    QByteArray bytes(200 * 1024, Qt::Uninitialized);
    for (qsizetype i = 0; i < bytes.size(); ++i)
        bytes[i] = char((i * 7 + i / 999) % 253);
    for (int place = 0; place < 4 * version; ++place)
        bytes.replace(place * 4001 + 3, 6, QByteArray::number(version * 10000 + place).leftJustified(6, '-'));
    return bytes;
}

// What the updater makes of a patch or a compressed file: the bytes it decodes.
QByteArray decoded(const QByteArray& frame, const QByteArray& reference = {})
{
    updater::MemorySink out;
    updater::ZstdDecodingSink decoder(out, reference);
    decoder.begin(frame.size());
    for (qsizetype at = 0; at < frame.size(); at += 1000)
        decoder.write(frame.constData() + at, std::min<qsizetype>(1000, frame.size() - at));
    decoder.end();
    return out.data();
}

// An installation takes a signed catalogue only with a serial, an end and its product: the tool
// refuses to sign one that lacks the first two, and names the product where asked.
TEST_F(CataloguePublisherTest, SigningNeedsSerialAndExpiresAndFillsInTheProduct)
{
    publisher::generateKey(keyFile());
    for (const QByteArray& lacking : {QByteArray("SERIAL=4\r\n"), QByteArray("EXPIRES=2099-12-31\r\n")}) {
        const QByteArray written = QByteArray(kCatalogue).replace(lacking, "");
        Sandbox::write(catalogue(), written);
        const ToolRun sign = tool({"sign", catalogue(), keyFile()});
        EXPECT_EQ(sign.exitCode, 1);
        EXPECT_TRUE(sign.err.contains(QStringLiteral("kein %1").arg(QString::fromLatin1(lacking.left(lacking.indexOf('='))))))
            << sign.err.toStdString();
        EXPECT_EQ(Sandbox::read(catalogue()), written);
        EXPECT_FALSE(Sandbox::exists(catalogue() + ".sig"));
    }

    Sandbox::write(catalogue(), kCatalogue);
    publisher::fillDigests(catalogue(), release());
    const ToolRun sign = tool({"sign", "--product", "ZUB-BELEGIX-15-beta", catalogue(), keyFile()});
    ASSERT_EQ(sign.exitCode, 0) << sign.err.toStdString();
    EXPECT_TRUE(Sandbox::read(catalogue()).contains("[MAIN]\r\nPRODUCT=ZUB-BELEGIX-15-beta\r\n"));
    const ToolRun verify = tool({"verify", catalogue(), publisher::publicKeyOf(keyFile())});
    EXPECT_TRUE(verify.out.contains(QStringLiteral("PRODUCT=ZUB-BELEGIX-15-beta")))
        << verify.out.toStdString() << verify.err.toStdString();
    // This build's installations serve another product and refuse it.
    try {
        asTheUpdaterReadsIt(publisher::publicKeyOf(keyFile()));
        ADD_FAILURE() << "a catalogue of another channel was taken";
    } catch (const updater::CatalogueRefused& refused) {
        EXPECT_TRUE(refused.message().contains(QStringLiteral("ZUB-BELEGIX-15-beta"))) << refused.message().toStdString();
    }
}

} // namespace

TEST(ReleasePatchesTest, PatchesFromEachEarlierReleaseAndACompressedFileWithTheirKeys)
{
    Sandbox sandbox;
    const QString v1 = sandbox.root() + "/1.0/", v2 = sandbox.root() + "/2.0/", v3 = sandbox.root() + "/3.0/";
    QByteArray random(4096, Qt::Uninitialized);
    QRandomGenerator(7).fillRange(reinterpret_cast<quint32*>(random.data()), random.size() / 4);
    for (const auto& [folder, version] : {std::pair{v1, 1}, std::pair{v2, 2}, std::pair{v3, 3}}) {
        Sandbox::write(folder + "kunden.dll", releaseBytes(version));
        Sandbox::write(folder + "zub_zev15.ini", "[MAIN]\r\nFILE1=kunden.dll\r\n[FILE1]\r\nVERSION=" +
                                                     QByteArray::number(version) + ".0\r\n");
    }
    const QStringList written = publisher::makePatches(v3 + "zub_zev15.ini", v3, {v1, v2});
    EXPECT_EQ(written.size(), 3) << written.join(u'\n').toStdString();

    QByteArray bytes;
    const platform::IniSnapshot catalogue = *platform::IniSnapshot::readFile(v3 + "zub_zev15.ini", bytes);
    const updater::Deliveries ways = updater::readDeliveries(catalogue, QStringLiteral("FILE1"));
    ASSERT_EQ(ways.patches.size(), 2u);
    for (const updater::Patch& patch : ways.patches) {
        const QString earlier = patch.from == "1.0" ? v1 : v2;
        const QByteArray file = Sandbox::read(v3 + patch.file);
        EXPECT_EQ(patch.file, "kunden.dll." + patch.from + ".zst");
        EXPECT_EQ(quint64(file.size()), patch.size);
        EXPECT_EQ(updater::Sha256::of(file), patch.sha256);
        EXPECT_EQ(patch.fromSha256, updater::Sha256::of(Sandbox::read(earlier + "kunden.dll")));
        EXPECT_LE(file.size(), releaseBytes(3).size() / 2);
        EXPECT_EQ(decoded(file, Sandbox::read(earlier + "kunden.dll")), releaseBytes(3)) << patch.from.toStdString();
    }
    ASSERT_TRUE(ways.compressed);
    EXPECT_EQ(decoded(Sandbox::read(v3 + ways.compressed->file)), releaseBytes(3));
    EXPECT_EQ(catalogue.readString(u"FILE1", u"SIZE", {}), QString::number(releaseBytes(3).size()));

    // A second run replaces what the first wrote; a file that hardly compresses gets no .zst.
    Sandbox::write(v3 + "kunden.dll", random);
    publisher::makePatches(v3 + "zub_zev15.ini", v3, {});
    const platform::IniSnapshot again = *platform::IniSnapshot::readFile(v3 + "zub_zev15.ini", bytes);
    const updater::Deliveries none = updater::readDeliveries(again, QStringLiteral("FILE1"));
    EXPECT_TRUE(none.patches.empty());
    EXPECT_FALSE(none.compressed);
}

namespace {

// The publisher's trust commands: the files they write are what the seats read and take.
class TrustPublisherTest : public ::testing::Test
{
protected:
    QString key(int n) const { return sandbox.root() + QStringLiteral("/root%1.pem").arg(n); }
    QString trust(int version) const
    {
        return sandbox.root() + (version == 1 ? QStringLiteral("/zub_zev15.trust")
                                              : QStringLiteral("/zub_zev15.trust.%1").arg(version));
    }
    QString publicKey(int n)
    {
        if (!publicKeys.contains(n))
            publicKeys[n] = publisher::generateKey(key(n));
        return publicKeys[n];
    }
    updater::TrustFile read(int version) const
    {
        return updater::parseTrustFile(Sandbox::read(trust(version)), trust(version));
    }

    Sandbox sandbox;
    QMap<int, QString> publicKeys;
};

TEST_F(TrustPublisherTest, InitAndRotateWriteWhatTheSeatsTake)
{
    // Keys 1 to 3 are roots, 10 and 11 catalogue keys, 4 a root to come.
    const ToolRun init = tool({"trust-init", "--root", publicKey(1), publicKey(2), publicKey(3), "--catalogue",
                               publicKey(10), "--threshold", "2", "--expires", "2030-12-31", trust(1)});
    ASSERT_EQ(init.exitCode, 0) << init.err.toStdString();
    const updater::TrustFile first = read(1);
    EXPECT_EQ(first.version, 1u);
    EXPECT_EQ(first.threshold, 2);
    EXPECT_EQ(first.expires, QDate(2030, 12, 31));
    ASSERT_EQ(first.roots.size(), 3u);
    EXPECT_EQ(first.catalogueKeys.at(0).raw(), QByteArray::fromBase64(publicKey(10).toLatin1()));

    const QString retiredRoot = first.rootIds[2];
    const QString retiredCatalogue = first.catalogueIds[0];
    const ToolRun rotate =
        tool({"trust-rotate", trust(1), trust(2), "--sign", key(1), key(3), key(4), "--add-root", publicKey(4),
              "--remove-root", retiredRoot, "--add-catalogue", publicKey(11), "--remove-catalogue", retiredCatalogue,
              "--serial-floor", "0", "--expires", "2032-06-30"});
    ASSERT_EQ(rotate.exitCode, 0) << rotate.err.toStdString();
    const updater::TrustFile second = read(2);
    EXPECT_EQ(second.version, 2u);
    EXPECT_EQ(second.expires, QDate(2032, 6, 30));
    EXPECT_EQ(second.serialFloor, 0u);
    EXPECT_FALSE(second.rootIds.contains(retiredRoot));
    ASSERT_EQ(second.catalogueKeys.size(), 1u);
    EXPECT_EQ(second.catalogueKeys[0].raw(), QByteArray::fromBase64(publicKey(11).toLatin1()));
    EXPECT_TRUE(updater::rotationProblem(first, second, Sandbox::read(trust(2) + ".sig"), trust(2)).isEmpty());
    // SERIAL_FLOOR applies once: the next rotation does not carry it.
    const ToolRun again = tool({"trust-rotate", trust(2), trust(3), "--sign", key(1), key(2), key(4)});
    ASSERT_EQ(again.exitCode, 0) << again.err.toStdString();
    EXPECT_FALSE(read(3).serialFloor);
}

TEST_F(TrustPublisherTest, ARotationTheSeatsWouldRefuseIsNotWritten)
{
    ASSERT_EQ(tool({"trust-init", "--root", publicKey(1), publicKey(2), publicKey(3), "--catalogue", publicKey(10),
                    "--threshold", "2", "--expires", "2030-12-31", trust(1)})
                  .exitCode,
              0);
    const QString root1 = read(1).rootIds[0];
    const struct
    {
        const char* name;
        QStringList args;
        const char* expected;
    } cases[] = {
        {"one_signature", {"--sign", key(1)}, "1 der bisherigen"},
        {"same_key_twice", {"--sign", key(1), key(1)}, "1 der bisherigen"},
        {"new_root_only", {"--sign", key(4), "--add-root", publicKey(4)}, "0 der bisherigen"},
        {"threshold_above_the_roots", {"--sign", key(1), key(2), "--threshold", "4"}, "THRESHOLD"},
        {"unknown_id", {"--sign", key(1), key(2), "--remove-root", "0123456789abcdef"}, "0123456789abcdef"},
        {"no_catalogue_key_left", {"--sign", key(1), key(2), "--remove-catalogue", read(1).catalogueIds[0]},
         "CATALOGUE1"},
        // Root 1 removed: its signature counts for the old version only, so the new lacks one.
        {"removed_root_signs_for_the_new", {"--sign", key(1), key(2), "--remove-root", root1}, "ihrer eigenen"},
    };
    for (const auto& c : cases) {
        const ToolRun run = tool(QStringList{"trust-rotate", trust(1), trust(2)} + c.args);
        EXPECT_EQ(run.exitCode, 1) << c.name;
        EXPECT_TRUE(run.err.contains(QString::fromUtf8(c.expected))) << c.name << ": " << run.err.toStdString();
        EXPECT_FALSE(Sandbox::exists(trust(2))) << c.name;
        EXPECT_FALSE(Sandbox::exists(trust(2) + ".sig")) << c.name;
    }
    // Wrong use is told with the usage.
    EXPECT_EQ(tool({"trust-rotate", trust(1), trust(2)}).exitCode, 2);
    EXPECT_EQ(tool({"trust-init", "--root", publicKey(1), "--threshold", "1", trust(1)}).exitCode, 2);
}

} // namespace
