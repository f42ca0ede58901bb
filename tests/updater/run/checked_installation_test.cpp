/*
 * Runs whole installations against a scratch sandbox folder and a local HTTP server, and checks
 * what happens when downloaded content, free space, target folder or catalogue signature do not
 * fit. A test writes the catalogue and offers files on the server, builds rows with their expected
 * digest and size, passes them to a run and then compares the result, the files on disk, the
 * recorded settings and the server's access log. An empty access log is the proof that a refusal
 * came before any download. The signed tests build on the same fixture and add a key, a signature
 * file beside the catalogue and a catalogue serial.
 */
#include "platform/ini_file.h"
#include "tests/support/fault_server.h"
#include "tests/support/nginx_server.h"
#include "tests/support/sandbox.h"
#include "tests/support/signing_key.h"
#include "tests/updater/run/run_support.h"
#include "updater/catalogue/expected_content.h"
#include "updater/run/installation_run.h"
#include "updater/trust/sha256.h"

#include <QDir>
#include <QProcess>
#include <gtest/gtest.h>
#include <unistd.h>

using testsupport::NginxServer;
using updater::InstallationRun;
using updater::InstallationRunResult;
using updater::UpdateRow;

namespace {

constexpr char kUser[] = "zubupdate";
constexpr char kPassword[] = "test-secret";

// Gives the digest as lower-case hex, since toHex writes a to f in lower case. The mismatch test
// upper-cases one of these on purpose, to show that the case of the catalogue text does not
// matter.
QString hexDigest(const QByteArray& content)
{
    return QString::fromLatin1(updater::Sha256::of(content).toHex());
}

// A ticked row whose catalogue entry gives the texts of SHA256 and SIZE (null: key missing).
UpdateRow checkedRow(int catalogueNumber, const QString& name, const QString& sha256, const QString& size)
{
    UpdateRow r = row(catalogueNumber, name, QStringLiteral("1.0"), QStringLiteral("1.1"));
    // isNull, not isEmpty, decides: a null QString becomes nullopt and stands for a missing key,
    // while an empty but non-null text would be passed on as a value that was given.
    r.expected = updater::expectedContentOf(name, sha256.isNull() ? std::nullopt : std::optional(sha256),
                                            size.isNull() ? std::nullopt : std::optional(size));
    return r;
}

class CheckedInstallationTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The folder has to exist before server() starts nginx on it and before offer() writes
        // into it.
        QDir().mkpath(serverFolder());
        sandbox.writeSettings("[VERSION]\r\n");
        sandbox.writeUpdaterCatalogue("");
    }

    // The trailing slash is needed because offer() appends the file name directly.
    QString serverFolder() const { return sandbox.root() + QStringLiteral("/server/"); }
    QString app(const QString& name) const { return sandbox.updaterFolder() + name; }
    void offer(const QString& name, const QByteArray& content) const
    {
        Sandbox::write(serverFolder() + name, content);
    }

    // Starts nginx at the first call and returns the same instance for the rest of the test, so
    // the access log covers all the runs of that test. Files offered after the start are served
    // too, since nginx reads them from the folder.
    NginxServer& server()
    {
        if (!m_server) {
            testsupport::NginxOptions options;
            options.root = serverFolder();
            options.basicAuthUser = QString::fromUtf8(kUser);
            options.basicAuthPassword = QString::fromUtf8(kPassword);
            m_server = std::make_unique<NginxServer>(options);
        }
        return *m_server;
    }

    // Settings for a run against nginx, or against `url` when one is given. In that case server()
    // is not evaluated and no nginx is started, which is what the tests with a FaultServer use.
    updater::InstallationRunSettings settings(const QString& url = QString())
    {
        updater::InstallationRunSettings s;
        s.updaterFolder = sandbox.updaterFolder();
        s.appPath = sandbox.updaterFolder();
        s.server.url = url.isEmpty() ? server().baseUrl() : url;
        s.server.user = QString::fromUtf8(kUser);
        s.server.password = QString::fromUtf8(kPassword);
        s.stallTimeoutSeconds = 30;
        return s;
    }

    // Each call makes a new run, but all calls in a test share `view`, so its log adds up over
    // them. The number in a row selects the [FILEn] section of the sandbox catalogue whose PFAD
    // gives the target folder.
    InstallationRunResult install(const std::vector<UpdateRow>& rows,
                                  const updater::InstallationRunSettings& s)
    {
        InstallationRun run(s, view);
        return run.run(rows);
    }

    QString recorded(const QString& section, const QString& key) const
    {
        return platform::IniFile(sandbox.updaterFolder() + "ZUB15.cfg").readString(section, key, "<none>");
    }

    // The files of the updater folder, hidden ones included.
    QStringList updaterFiles() const
    {
        return QDir(sandbox.updaterFolder()).entryList(QDir::Files | QDir::Hidden, QDir::Name);
    }

    Sandbox sandbox;
    RecordingView view;
    // Declared after `sandbox` and so destroyed before it: the server is gone before the object
    // that owns its document root.
    std::unique_ptr<NginxServer> m_server;
};

// One way in which c.dll fails its check. `name` also becomes the suffix of the test name, so it
// has to be unique and made of letters, digits and underscores. `expected` is a UTF-8 part of the
// error text, not the whole of it.
struct MismatchCase
{
    const char* name;
    QByteArray onServer;
    QString sha256; // null: not given
    QString size;   // null: not given
    const char* expected;
};

// GoogleTest prints a parameter through this operator; without it a failure would show the raw
// bytes of the struct.
std::ostream& operator<<(std::ostream& out, const MismatchCase& c)
{
    return out << c.name;
}

class ContentMismatchCases : public CheckedInstallationTest,
                             public ::testing::WithParamInterface<MismatchCase>
{
};

// Installs two good files and then a bad one, to show that a failed check neither undoes the
// earlier files nor touches the installed copy of the bad one. a.dll is checked by digest and
// size, b.dll by its size of 9 alone, and c.dll by the values of the case.
TEST_P(ContentMismatchCases, FileIsNotInstalledAndTheFilesBeforeItAre)
{
    const MismatchCase& c = GetParam();
    const QByteArray good = "good library";
    offer("a.dll", good);
    offer("b.dll", "size only");
    offer("c.dll", c.onServer);
    // An older c.dll is already in place, so the test can tell "left as it was" from "not
    // created".
    Sandbox::write(app("c.dll"), "installed c");

    const InstallationRunResult result = install(
        {checkedRow(1, "a.dll", hexDigest(good).toUpper(), QString::number(good.size())),
         checkedRow(2, "b.dll", QString(), QStringLiteral("9")), checkedRow(3, "c.dll", c.sha256, c.size)},
        settings());

    EXPECT_EQ(result.errorCount, 1);
    EXPECT_EQ(result.installedFiles, 2);
    EXPECT_TRUE(result.errorText.startsWith(QStringLiteral(" Fehlernummer 1\r\n")));
    EXPECT_TRUE(result.errorText.contains(QString::fromUtf8(c.expected))) << result.errorText.toStdString();
    EXPECT_TRUE(result.errorText.contains(QStringLiteral("c.dll"))) << result.errorText.toStdString();
    EXPECT_EQ(Sandbox::read(app("a.dll")), good);
    EXPECT_EQ(Sandbox::read(app("b.dll")), "size only");
    EXPECT_EQ(recorded("VERSION", "a.dll"), "1.1");
    EXPECT_EQ(recorded("VERSION", "b.dll"), "1.1");
    // Nothing of c.dll: no download copy, no backup, no temporary file, no version; the journal of
    // the two files installed.
    EXPECT_EQ(Sandbox::read(app("c.dll")), "installed c");
    EXPECT_EQ(recorded("VERSION", "c.dll"), "<none>");
    // Compares the complete sorted list, hidden files included, so that a leftover under an
    // unforeseen name fails the test as well.
    EXPECT_EQ(updaterFiles(),
              (QStringList{"ZUB15.cfg", "a.dll", "b.dll", "c.dll", "zub_zev15.ini", "zub_zev15.run1.journal"}));
}

// 14 bytes long, which is where the 14 in the expected messages below comes from. "Released bytes"
// and "changed bytes!" also have 14 bytes, so a size check alone would let them through.
const QByteArray kReleased = "released bytes";

// The digest cases keep the length at 14 so that the digest alone decides; the size cases serve
// 15, 10 and 0 bytes against 14, 14 and 1. In the two malformed cases the served bytes are the
// released ones, so the error can come only from the text in the entry.
INSTANTIATE_TEST_SUITE_P(
    Run, ContentMismatchCases,
    ::testing::Values(
        MismatchCase{"digest_differs", "changed bytes!", hexDigest(kReleased), QString(),
                     "Die Prüfsumme der Datei c.dll stimmt nicht"},
        MismatchCase{"digest_differs_with_the_right_size", "Released bytes", hexDigest(kReleased),
                     QString::number(kReleased.size()), "SHA256 ist"},
        MismatchCase{"longer_than_size", kReleased + "+", hexDigest(kReleased),
                     QString::number(kReleased.size()),
                     "ist länger als im Updatekatalog angegeben (SIZE=14)"},
        MismatchCase{"shorter_than_size", kReleased.left(10), QString(), QString::number(kReleased.size()),
                     "ist kürzer als im Updatekatalog angegeben: 10 Byte statt 14 Byte"},
        MismatchCase{"empty_body", QByteArray(), QString(), QStringLiteral("1"), "0 Byte statt 1 Byte"},
        MismatchCase{"malformed_digest", kReleased, QStringLiteral("123"), QString(), "SHA256=123"},
        MismatchCase{"malformed_size", kReleased, QString(), QStringLiteral("-14"), "SIZE=-14"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CheckedInstallationTest, MalformedDigestIsNotEvenFetched)
{
    offer("a.dll", "bytes");
    const InstallationRunResult result =
        install({checkedRow(1, "a.dll", QStringLiteral("xyz"), QString())}, settings());
    EXPECT_EQ(result.errorCount, 1);
    // The server is already running, because settings() started it to get its address. The empty
    // log therefore means that no request was made.
    EXPECT_TRUE(server().accessLog().isEmpty());
    EXPECT_TRUE(view.log.isEmpty());
}

TEST_F(CheckedInstallationTest, BodyLongerThanItsSizeStopsTheTransferEarly)
{
    // Without an announced length the server sends more than SIZE and then cuts the reply: only
    // a transfer that stops at the first byte too many ends with the size as its reason.
    testsupport::FaultReply reply;
    reply.body = QByteArray(2000, 'x');
    reply.ending = testsupport::FaultReply::Ending::ChunkedCut;
    testsupport::FaultServer faults(reply);
    const InstallationRunResult result =
        install({checkedRow(1, "a.dll", QString(), QStringLiteral("1000"))}, settings(faults.baseUrl()));
    EXPECT_TRUE(result.errorText.contains(QStringLiteral("a.dll ist länger als")))
        << result.errorText.toStdString();
    EXPECT_FALSE(Sandbox::exists(app("a.dll")));
}

// The reply announces 5000 bytes, sends 10 and then stalls. Ten bytes are neither more than 1000
// nor the 5000 named in the second message, so both texts can come only from the announced length:
// 5000 is too long for SIZE=1000 and too short for SIZE=900000. A run that waited for the body
// would hit the stall timeout instead.
TEST_F(CheckedInstallationTest, AnnouncedLengthOtherThanTheSizeFetchesNoBody)
{
    testsupport::FaultReply reply;
    reply.body = QByteArray(10, 'x');
    reply.announcedLength = 5000;
    reply.ending = testsupport::FaultReply::Ending::Stalled; // would wait for bytes that never come
    testsupport::FaultServer faults(reply);
    for (const auto& [size, message] :
         {std::pair{"1000", "ist länger als im Updatekatalog angegeben (SIZE=1000)"},
          std::pair{"900000", "5000 Byte statt 900000 Byte"}}) {
        const InstallationRunResult result = install(
            {checkedRow(1, "a.dll", QString(), QString::fromLatin1(size))}, settings(faults.baseUrl()));
        EXPECT_TRUE(result.errorText.contains(QString::fromUtf8(message))) << result.errorText.toStdString();
        EXPECT_FALSE(Sandbox::exists(app("a.dll")));
    }
}

// The need is 60 + 30 bytes of downloads plus 25 for the backup of the installed a.dll, 115 in
// all, and 10 more must stay free. With 124 bytes free the 115 alone would fit, but 125 are
// required, so the run is refused. The second run has exactly 125 and goes through, which pins the
// limit to the byte.
TEST_F(CheckedInstallationTest, TooLittleRoomEndsTheRunBeforeAnythingIsFetched)
{
    offer("a.dll", QByteArray(60, 'a'));
    offer("b.dll", QByteArray(30, 'b'));
    Sandbox::write(app("a.dll"), QByteArray(25, 'o')); // its backup may need a copy
    QStringList asked;
    updater::InstallationRunSettings s = settings();
    s.freeSpaceReserve.fixedBytes = 10; // what downloads leave free counts too
    s.freeSpace = [&](const QString& folder) -> std::optional<platform::FolderFileSystem> {
        asked << folder;
        // Both files lie in one folder and each answer carries the same file system number, 7, so
        // their needs are added up.
        return platform::FolderFileSystem{7, {124, 1000}};
    };
    const std::vector<UpdateRow> rows = {checkedRow(1, "a.dll", QString(), QStringLiteral("60")),
                                         checkedRow(2, "b.dll", QString(), QStringLiteral("30"))};

    const InstallationRunResult refused = install(rows, s);
    EXPECT_EQ(refused.errorCount, 1);
    EXPECT_TRUE(refused.errorText.contains(QStringLiteral("nicht genug Platz")))
        << refused.errorText.toStdString();
    EXPECT_TRUE(refused.errorText.contains(QStringLiteral("benötigt werden 115 Byte")))
        << refused.errorText.toStdString();
    EXPECT_TRUE(
        refused.errorText.contains(QStringLiteral("10 Byte müssen für System und Programme frei bleiben")));
    EXPECT_TRUE(refused.errorText.contains(QStringLiteral("frei sind 124 Byte")));
    EXPECT_EQ(asked.size(), 2);
    EXPECT_TRUE(server().accessLog().isEmpty());
    EXPECT_TRUE(view.log.isEmpty());
    EXPECT_EQ(Sandbox::read(app("a.dll")), QByteArray(25, 'o'));

    // Replaces the callback but keeps the reserve of 10, so the free space is the one thing that
    // differs from the refused run.
    s.freeSpace = [](const QString&) { return std::optional(platform::FolderFileSystem{7, {125, 1000}}); };
    const InstallationRunResult installed = install(rows, s);
    EXPECT_EQ(installed.errorCount, 0) << installed.errorText.toStdString();
    EXPECT_EQ(installed.installedFiles, 2);
}

// Two files of 60 bytes go to two file systems with 60 bytes free each. Added together they would
// need 120 and be refused, so success shows that each file system is counted by itself.
TEST_F(CheckedInstallationTest, RoomIsCountedPerFileSystem)
{
    const QString other = sandbox.root() + "/andere/";
    QDir().mkpath(other);
    sandbox.writeUpdaterCatalogue("[FILE2]\r\nPFAD=" + other.toUtf8() + "\r\n");
    offer("a.dll", QByteArray(60, 'a'));
    offer("b.dll", QByteArray(60, 'b'));
    updater::InstallationRunSettings s = settings();
    // 60 bytes free must be just enough for 60 bytes, so nothing may be held back here.
    s.freeSpaceReserve.fixedBytes = 0;
    s.freeSpace = [&](const QString& folder) {
        // The comparison relies on the run passing the folder exactly as PFAD gives it, closing
        // slash included. Otherwise both folders would count as file system 1 and the run would be
        // refused.
        return std::optional(platform::FolderFileSystem{folder == other ? 2u : 1u, {60, 1000}});
    };
    const InstallationRunResult result = install({checkedRow(1, "a.dll", QString(), QStringLiteral("60")),
                                                  checkedRow(2, "b.dll", QString(), QStringLiteral("60"))},
                                                 s);
    EXPECT_EQ(result.errorCount, 0) << result.errorText.toStdString();
    EXPECT_EQ(Sandbox::read(other + "b.dll"), QByteArray(60, 'b'));
}

// Leaves `freeSpace` unset, so the run asks the real file system. The second size is the largest
// 64-bit value: one more byte in a 64-bit sum would wrap it round to 0, so the check must not be
// misled by overflow. b.dll is not on the server, and the refusal has to name the missing space,
// not the missing file.
TEST_F(CheckedInstallationTest, RealFileSystemAnswersForTheRoomCheck)
{
    offer("a.dll", "fits");
    const InstallationRunResult fits =
        install({checkedRow(1, "a.dll", QString(), QStringLiteral("4"))}, settings());
    EXPECT_EQ(fits.errorCount, 0) << fits.errorText.toStdString();
    // No file system has room for 2^64 - 1 bytes.
    const InstallationRunResult huge =
        install({checkedRow(2, "b.dll", QString(), QStringLiteral("18446744073709551615"))}, settings());
    EXPECT_TRUE(huge.errorText.contains(QStringLiteral("nicht genug Platz"))) << huge.errorText.toStdString();
}

// A target folder on a read-only file system is named before anything is fetched; no rights would
// help there, so none are asked for.
TEST_F(CheckedInstallationTest, ATargetOnAReadOnlyFileSystemIsNamedBeforeAnyFetch)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "mounting a read-only file system needs root";
    const QString target = sandbox.root() + "/nur-lesen";
    QDir().mkpath(target);
    // execute returns a negative value when the program cannot be started, so a machine without
    // the mount command skips the test as well.
    if (QProcess::execute("mount", {"-t", "tmpfs", "-o", "ro,size=1m", "tmpfs", target}) != 0)
        GTEST_SKIP() << "this machine does not let the test mount a file system";
    sandbox.writeUpdaterCatalogue("[FILE1]\r\nPFAD=" + target.toUtf8() + "\r\n");
    offer("a.dll", "release");
    const InstallationRunResult result = install({checkedRow(1, "a.dll", QString(), QString())}, settings());
    // Unmounted before the results are looked at and before the sandbox goes away, as a folder
    // cannot be removed while something is mounted on it.
    QProcess::execute("umount", {target});
    EXPECT_EQ(result.errorCount, 1);
    EXPECT_TRUE(result.errorText.contains(QStringLiteral("schreibgeschützten Dateisystem")))
        << result.errorText.toStdString();
    EXPECT_TRUE(result.errorText.contains(target)) << result.errorText.toStdString();
    EXPECT_TRUE(server().accessLog().isEmpty());
}

class SignedRunTest : public CheckedInstallationTest
{
protected:
    // Signs and writes the same bytes, namely the result of releasable() and not `written` itself.
    // The signature file lies beside the catalogue under its name plus ".sig".
    void publishTargets(const QByteArray& written, const testsupport::SigningKey& signer) const
    {
        const QByteArray catalogue = testsupport::releasable(written);
        sandbox.writeUpdaterCatalogue(catalogue);
        Sandbox::write(app("zub_zev15.ini.sig"), signer.signatureFile(catalogue));
    }

    updater::InstallationRunSettings signedSettings()
    {
        updater::InstallationRunSettings s = settings();
        s.server.publicKeys = key.publicKeyBase64();
        // The serial handed to the run, apart from the SERIAL in the catalogue on disk. The tests
        // below set that one to 21 or 3 to see which of the two is recorded.
        s.catalogueSerial = 20;
        return s;
    }

    // A row as a signed catalogue lists it: with the digest and size of `content`.
    static UpdateRow signedRow(int number, const QString& name, const QByteArray& content)
    {
        return checkedRow(number, name, hexDigest(content), QString::number(content.size()));
    }

    testsupport::SigningKey key;
};

// The catalogue says 21 and the settings say 20; the higher one, 21, is recorded. The file lands
// in the folder named by PFAD in the signed copy on disk.
TEST_F(SignedRunTest, TargetsComeFromTheCheckedCopyAndTheSerialIsRecorded)
{
    const QString target = sandbox.root() + "/ziel";
    QDir().mkpath(target);
    publishTargets("[MAIN]\r\nSERIAL=21\r\n[FILE1]\r\nPFAD=" + target.toUtf8() + "\r\n", key);
    offer("a.dll", "signed release");
    const InstallationRunResult result = install({signedRow(1, "a.dll", "signed release")}, signedSettings());
    EXPECT_EQ(result.errorCount, 0) << result.errorText.toStdString();
    EXPECT_EQ(Sandbox::read(target + "/a.dll"), "signed release");
    EXPECT_EQ(recorded("UPDATE", "SERIAL"), "21");
}

// The catalogue's 3 is lower than the 20 of the settings, so 20 is recorded and the serial does
// not go back. fehlt.dll is not on the server, so the download fails, yet the serial is still
// written.
TEST_F(SignedRunTest, SerialIsRecordedAlsoWhenAFileFails)
{
    publishTargets("[MAIN]\r\nSERIAL=3\r\n", key);
    const InstallationRunResult result = install({signedRow(1, "fehlt.dll", "missing")}, signedSettings());
    EXPECT_EQ(result.errorCount, 1);
    EXPECT_EQ(recorded("UPDATE", "SERIAL"), "20");
}

TEST_F(SignedRunTest, CopyChangedAfterTheCheckEndsTheRunBeforeAnythingIsFetched)
{
    publishTargets("[FILE1]\r\nPFAD=/tmp\r\n", key);
    // Replaces the catalogue but leaves the signature file, which still belongs to the earlier
    // bytes and no longer matches.
    Sandbox::write(app("zub_zev15.ini"), "[FILE1]\r\nPFAD=/etc\r\n");
    offer("a.dll", "release");
    const InstallationRunResult result = install({signedRow(1, "a.dll", "release")}, signedSettings());
    EXPECT_EQ(result.errorCount, 1);
    EXPECT_TRUE(result.errorText.contains(QStringLiteral("nicht gültig signiert")))
        << result.errorText.toStdString();
    EXPECT_TRUE(server().accessLog().isEmpty());
    EXPECT_EQ(recorded("UPDATE", "SERIAL"), "<none>");
}

// Under a publisher's key only what can be checked is installed: an entry without both SHA256 and
// SIZE, or naming one of the installation's control files, ends the run before anything is fetched.
TEST_F(SignedRunTest, RowsThatCannotBeCheckedOrNameAControlFileAreRefusedBeforeAnyFetch)
{
    publishTargets("[MAIN]\r\nSERIAL=21\r\n", key);
    offer("a.dll", "release");
    // Both files are really on the server, and the entry for the catalogue carries the right
    // digest and size. A refusal can therefore come only from the rules on rows and names, not
    // from a failed download or check.
    offer("zub_zev15.ini", "[FILE1]\r\nPFAD=/etc\r\n");
    // Read back from disk, because publishTargets writes the result of releasable() and not the
    // literal text given to it.
    const QByteArray catalogueBefore = Sandbox::read(app("zub_zev15.ini"));
    // The first three rows lack both values, the size or the digest; one of the two is not enough.
    // The other three are complete but name a control file, in spellings with other upper and
    // lower case and once with a number after "trust".
    const struct
    {
        UpdateRow row;
        const char* message;
    } cases[] = {
        {checkedRow(1, "a.dll", QString(), QString()), "nicht SHA256 und SIZE"},
        {checkedRow(1, "a.dll", hexDigest("release"), QString()), "nicht SHA256 und SIZE"},
        {checkedRow(1, "a.dll", QString(), QStringLiteral("7")), "nicht SHA256 und SIZE"},
        {signedRow(1, "ZUB_ZEV15.INI", "[FILE1]\r\nPFAD=/etc\r\n"), "gehört zur Steuerung des Updates"},
        // A catalogue key must not reach the keys that decide which catalogue keys count.
        {signedRow(1, "zub_zev15.trust", "[FILE1]\r\n"), "gehört zur Steuerung des Updates"},
        {signedRow(1, "Zub_Zev15.Trust.7", "[FILE1]\r\n"), "gehört zur Steuerung des Updates"},
    };
    for (const auto& c : cases) {
        const InstallationRunResult result = install({c.row}, signedSettings());
        EXPECT_EQ(result.errorCount, 1);
        EXPECT_TRUE(result.errorText.contains(QString::fromUtf8(c.message)))
            << result.errorText.toStdString();
    }
    // Checked once after the loop: the log belongs to the one server of this test, so it covers
    // all the cases.
    EXPECT_TRUE(server().accessLog().isEmpty());
    EXPECT_EQ(Sandbox::read(app("zub_zev15.ini")), catalogueBefore);
    EXPECT_EQ(recorded("UPDATE", "SERIAL"), "<none>");
}

// The settings carry no public key. The row without SHA256 and SIZE, refused under a key, is
// installed here, and the serial 5 is not recorded although both the catalogue and the settings
// give it.
TEST_F(SignedRunTest, WithoutKeysNoSerialIsRecorded)
{
    sandbox.writeUpdaterCatalogue("[MAIN]\r\nSERIAL=5\r\n");
    offer("a.dll", "release");
    updater::InstallationRunSettings s = settings();
    s.catalogueSerial = 5;
    const InstallationRunResult result = install({checkedRow(1, "a.dll", QString(), QString())}, s);
    EXPECT_EQ(result.errorCount, 0) << result.errorText.toStdString();
    EXPECT_EQ(recorded("UPDATE", "SERIAL"), "<none>");
}

} // namespace
