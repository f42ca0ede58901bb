/*
 * Runs the real updater program as a child process and judges it from outside, by exit code,
 * output, and the files it leaves. The fixture gives each test its own sandbox with a copy of the
 * program, recorded versions for two files, and on demand a local web server. A test writes the
 * settings and a catalogue, calls run(), and then reads the sandbox back. The exit codes checked
 * are 0 for done or nothing to do, 100 for updates found by --check, 75 for a lock held elsewhere
 * and 1 for errors.
 */
#include "tests/support/fault_server.h"
#include "tests/support/nginx_server.h"
#include "tests/support/program_run.h"
#include "tests/support/sandbox.h"
#include "tests/support/signing_key.h"
#include "tests/updater/run/lock_squatter.h"
#include "platform/instance_lock.h"
#include "updater/steps/installation_lock.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr char kUser[] = "zubupdate";
// The install test searches the run log for this text, so it must be a string that would not
// appear there for another reason.
constexpr char kPassword[] = "cli-test-secret";

using Outcome = testsupport::ProgramOutcome;

// The program itself, copied into a sandbox's updater folder (it finds its installation beside its
// own file) and started with nothing of a desktop: no display variable at all.
class CommandLineProgramTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        QDir().mkpath(sandbox.updaterFolder());
        ASSERT_TRUE(QFile::copy(QStringLiteral(ZUB_TEST_PROGRAM), program()));
        QFile::setPermissions(program(), QFile::permissions(program()) | QFileDevice::ExeOwner);
        sandbox.writeSettings("[VERSION]\r\na.dll=1.0\r\nb.dll=1.0\r\n");
    }

    QString program() const { return sandbox.updaterFolder() + "zub_zev15"; }
    QString app(const QString& name) const { return sandbox.updaterFolder() + name; }

    // `changed` sets further variables (or, empty, removes one) after the usual ones.
    Outcome run(const QStringList& arguments, const QMap<QString, QString>& changed = {}) const
    {
        return testsupport::runProgram(program(), sandbox, arguments, changed);
    }

    // Builds the whole settings file, not an addition to it. Leaving out the key makes the
    // installation an unsigned one, whose catalogue is read without a signature; giving one makes
    // a matching signature necessary.
    void serverSettings(const QString& url, const QString& publicKey = QString()) const
    {
        QByteArray conf = "[SERVER]\r\nURL=" + url.toUtf8() + "\r\nHTTP_USER=" + kUser + "\r\nHTTP_PASS=" + kPassword +
                          "\r\n";
        if (!publicKey.isEmpty())
            conf += "PUBLIC_KEY=" + publicKey.toUtf8() + "\r\n";
        Sandbox::write(app("zub_zev15.conf"), conf);
    }

    QString nginxUrl()
    {
        // The server starts at the first call and is kept for the rest of the test, so its access
        // log covers all runs of that test. Tests that never ask for the address start none.
        if (!m_nginx) {
            testsupport::NginxOptions options;
            options.root = served.path();
            options.basicAuthUser = QString::fromUtf8(kUser);
            options.basicAuthPassword = QString::fromUtf8(kPassword);
            m_nginx = std::make_unique<testsupport::NginxServer>(options);
        }
        return m_nginx->baseUrl();
    }
    void offer(const QString& name, const QByteArray& content) const
    {
        // The folder is the server's document root, so files may be offered before or after the
        // server starts, and a name never offered is answered with 404.
        Sandbox::write(served.filePath(name), content);
    }

    static QByteArray signedCatalogue(quint64 serial, const QDate& expires, const QByteArray& entries)
    {
        // The text returned carries no signature itself. Callers pass exactly these bytes to
        // signatureFile(), since signing the bare entries would not match what is written to disk.
        return testsupport::releasable("[MAIN]\r\nSERIAL=" + QByteArray::number(serial) + "\r\nEXPIRES=" +
                                       expires.toString(Qt::ISODate).toUtf8() + "\r\n" + entries);
    }

    Sandbox sandbox;
    QTemporaryDir served;
    testsupport::SigningKey key;
    // Declared after the served folder, so it is destroyed first and the server is gone before its
    // document root is removed.
    std::unique_ptr<testsupport::NginxServer> m_nginx;
};

// These keys belong directly under [MAIN], before any [FILEn] header. The closing line break
// matters because the next section or key is appended straight to it.
const QByteArray kTwoFiles = "FILE1=a.dll\r\nFILE2=b.dll\r\n";

TEST_F(CommandLineProgramTest, CheckSaysByItsExitCodeWhetherUpdatesAreThere)
{
    struct Case
    {
        const char* name;
        QByteArray catalogue;
        QByteArray signature; // empty: unsigned installation
        int exitCode;
        const char* out; // a line of the output, or empty
        const char* err; // part of the message, or empty
    };
    const QByteArray same = "[MAIN]\r\n" + kTwoFiles + "[FILE1]\r\nVERSION=1.0\r\n[FILE2]\r\nVERSION=1.0\r\n";
    const QByteArray newer = "[MAIN]\r\n" + kTwoFiles + "[FILE1]\r\nVERSION=2.0\r\n[FILE2]\r\nVERSION=1.0\r\n";
    // The length 15 is given because the text contains a zero byte: 6 characters for [MAIN], 3
    // control bytes and 6 for "binary". Without it the array would end after [MAIN]. The bad
    // signature comes from a temporary key that is valid in itself but is not the one in the
    // settings.
    const Case cases[] = {
        {"nothing newer", same, {}, 0, "Zurzeit kein Update verfügbar!", ""},
        {"newer", newer, {}, 100, "a.dll  1.0  2.0", ""},
        {"unreadable catalogue", QByteArray("[MAIN]\0\1\2binary", 15), {}, 1, "", "kann nicht gelesen werden"},
        {"bad signature", newer, testsupport::SigningKey().signatureFile(newer), 1, "",
         "Der Updatekatalog ist nicht gültig signiert"},
        {"good signature", testsupport::releasable(newer), key.signatureFile(testsupport::releasable(newer)), 100,
         "a.dll  1.0  2.0", ""},
    };
    for (const Case& c : cases) {
        sandbox.writeCatalogue(c.catalogue);
        // The signature and settings of the previous case are removed, so that a case without a
        // signature really runs as an unsigned installation.
        QFile::remove(sandbox.catalogueFolder() + "zub_zev15.ini.sig");
        QFile::remove(app("zub_zev15.conf"));
        if (!c.signature.isEmpty()) {
            Sandbox::write(sandbox.catalogueFolder() + "zub_zev15.ini.sig", c.signature);
            // No server is started for this address: --check on its own reads the local copy, and
            // the settings are written here only for the public key.
            serverSettings(QStringLiteral("http://127.0.0.1:9/"), key.publicKeyBase64());
        }
        const Outcome outcome = run({"--check"});
        EXPECT_EQ(outcome.exitCode, c.exitCode) << c.name << ": " << outcome.err.toStdString();
        // An empty expectation passes, because every string contains the empty one. That is how a
        // table row says it has nothing to check here.
        EXPECT_TRUE(outcome.out.contains(QString::fromUtf8(c.out))) << c.name << ": " << outcome.out.toStdString();
        EXPECT_TRUE(outcome.err.contains(QString::fromUtf8(c.err))) << c.name << ": " << outcome.err.toStdString();
        // On an error standard output stays empty, so a script reading it cannot take part of a
        // list for an answer.
        if (c.exitCode == 1) {
            EXPECT_TRUE(outcome.out.isEmpty()) << c.name;
        }
    }

    QFile::remove(sandbox.catalogueFolder() + "zub_zev15.ini");
    const Outcome missing = run({"--check"});
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_TRUE(missing.err.contains(u"--fetch-catalogue")) << missing.err.toStdString();

    // The message names the option without its dashes, and the exit code is 1 rather than one of
    // the two codes that answer the question.
    const Outcome unknown = run({"--frobnicate"});
    EXPECT_EQ(unknown.exitCode, 1);
    EXPECT_TRUE(unknown.err.contains(u"Unbekannte Option: frobnicate")) << unknown.err.toStdString();
}

// How far --check reads the list: without FORMAT to FILE100, naming the keys beyond it; with
// FORMAT=2 all of them; a FORMAT it does not know is refused and nothing listed.
TEST_F(CommandLineProgramTest, CheckReadsTheListAsFarAsTheFormatSaysAndNamesTheRest)
{
    struct Case
    {
        const char* name;
        QByteArray format;
        int exitCode;
        const char* out; // a line of the output, or empty
        const char* notOut;
        const char* err;
    };
    // 150 files sit on both sides of the limit: f100.dll is still listed, f101.dll is not, and the
    // exit code stays 100 because the part that was read does hold updates. For FORMAT=2 the
    // absent text is the warning itself, so the row proves that nothing was left out.
    const Case cases[] = {
        {"no FORMAT", "", 100, "f100.dll  ???  2.0", "f101.dll",
         "FILE101 bis FILE150 werden nicht gelesen (der Katalog gibt FORMAT=2 nicht an)"},
        {"FORMAT=2", "FORMAT=2\r\n", 100, "f150.dll  ???  2.0", "nicht gelesen", ""},
        {"FORMAT=3", "FORMAT=3\r\n", 1, "", "f1.dll", "gibt FORMAT=3 an"},
    };
    for (const Case& c : cases) {
        QByteArray catalogue = "[MAIN]\r\n" + c.format;
        // All FILEn keys are written before the first section. In a single loop FILE2 would land
        // inside [FILE1] and no longer belong to [MAIN].
        for (int n = 1; n <= 150; ++n)
            catalogue += "FILE" + QByteArray::number(n) + "=f" + QByteArray::number(n) + ".dll\r\n";
        for (int n = 1; n <= 150; ++n)
            catalogue += "[FILE" + QByteArray::number(n) + "]\r\nVERSION=2.0\r\n";
        sandbox.writeCatalogue(catalogue);
        const Outcome outcome = run({"--check", "--all"});
        EXPECT_EQ(outcome.exitCode, c.exitCode) << c.name << ": " << outcome.err.toStdString();
        EXPECT_TRUE(outcome.out.contains(QString::fromUtf8(c.out))) << c.name << ": " << outcome.out.toStdString();
        // Both streams are searched, since the list goes to standard output and the warning to
        // standard error.
        EXPECT_FALSE(outcome.out.contains(QString::fromUtf8(c.notOut)) || outcome.err.contains(QString::fromUtf8(c.notOut)))
            << c.name << ": " << outcome.out.toStdString() << outcome.err.toStdString();
        EXPECT_TRUE(outcome.err.contains(QString::fromUtf8(c.err))) << c.name << ": " << outcome.err.toStdString();
    }
}

TEST_F(CommandLineProgramTest, JsonNamesEveryFileWithItsVersionsAndFolderAndTheSignedCatalogue)
{
    const QDate expires = QDate::currentDate().addDays(30);
    const QByteArray catalogue = signedCatalogue(
        7, expires, kTwoFiles + "FILE3=neu.so\r\n[FILE1]\r\nVERSION=2.0\r\n[FILE2]\r\nVERSION=1.0\r\n[FILE3]\r\nVERSION=1.0\r\n");
    sandbox.writeCatalogue(catalogue);
    Sandbox::write(sandbox.catalogueFolder() + "zub_zev15.ini.sig", key.signatureFile(catalogue));
    serverSettings(QStringLiteral("http://127.0.0.1:9/"), key.publicKeyBase64());
    // A second catalogue, beside the program, supplies the target folder, while the one in the
    // catalogue folder supplies the versions. Only FILE3 has a PFAD; a.dll therefore falls back to
    // the updater folder. PFAD is written without a closing slash and reported with one.
    const QByteArray targets = testsupport::releasable("[MAIN]\r\n" + kTwoFiles + "FILE3=neu.so\r\n[FILE3]\r\nPFAD=" +
                                                       sandbox.root().toUtf8() + "/lib\r\n");
    sandbox.writeUpdaterCatalogue(targets);
    Sandbox::write(app("zub_zev15.ini.sig"), key.signatureFile(targets));

    const Outcome outcome = run({"--check", "--json"});
    ASSERT_EQ(outcome.exitCode, 100) << outcome.err.toStdString();
    QJsonParseError error{};
    // The whole of standard output is parsed as one document, so a stray message before or after
    // the JSON would fail the test.
    const QJsonObject document = QJsonDocument::fromJson(outcome.out.toUtf8(), &error).object();
    ASSERT_EQ(error.error, QJsonParseError::NoError) << outcome.out.toStdString();
    EXPECT_EQ(document.value("format").toInt(), 1);
    EXPECT_TRUE(document.value("updatesAvailable").toBool());
    const QJsonObject about = document.value("catalogue").toObject();
    EXPECT_TRUE(about.value("signed").toBool());
    // toInt() gives 0 for a string, so this also proves that the serial is written as a JSON
    // number.
    EXPECT_EQ(about.value("serial").toInt(), 7);
    EXPECT_EQ(about.value("expires").toString(), expires.toString(Qt::ISODate));
    EXPECT_EQ(about.value("file").toString(), sandbox.catalogueFolder() + "zub_zev15.ini");

    const QJsonArray files = document.value("files").toArray();
    ASSERT_EQ(files.size(), 3);
    const QJsonObject a = files[0].toObject(), b = files[1].toObject(), neu = files[2].toObject();
    EXPECT_EQ(a.value("name").toString(), "a.dll");
    EXPECT_EQ(a.value("installed").toString(), "1.0");
    EXPECT_EQ(a.value("offered").toString(), "2.0");
    EXPECT_TRUE(a.value("update").toBool());
    EXPECT_EQ(a.value("targetFolder").toString(), sandbox.updaterFolder());
    EXPECT_FALSE(b.value("update").toBool());
    // A missing key would be undefined, not null, and fail here: the key has to be present even
    // when there is no version.
    EXPECT_TRUE(neu.value("installed").isNull()); // no version recorded
    EXPECT_TRUE(neu.value("update").toBool());
    EXPECT_EQ(neu.value("targetFolder").toString(), sandbox.root() + "/lib/");
}

TEST_F(CommandLineProgramTest, InstallRunsTheWindowsRunUnattended)
{
    serverSettings(nginxUrl());
    Sandbox::write(app("a.dll"), "old a");
    Sandbox::write(app("a.dll.dat"), "left by a run that was killed");
    offer("a.dll", "new a");
    offer("neu.so", "new library");
    // One file of each kind: a.dll is newer, b.dll is unchanged and neu.so has no recorded
    // version. b.dll is not offered on the server, so a needless download of it would meet a 404
    // and spoil the run.
    sandbox.writeCatalogue("[MAIN]\r\nFILE1=a.dll\r\nFILE2=b.dll\r\nFILE3=neu.so\r\n[FILE1]\r\nVERSION=2.0\r\n"
                           "[FILE2]\r\nVERSION=1.0\r\n[FILE3]\r\nVERSION=1.0\r\n");

    const Outcome outcome = run({"--install"});
    ASSERT_EQ(outcome.exitCode, 0) << outcome.err.toStdString();
    EXPECT_TRUE(outcome.out.contains(u"Das Update wurde fehlerfrei verarbeitet.")) << outcome.out.toStdString();
    EXPECT_TRUE(outcome.err.isEmpty()) << "no terminal, no progress: " << outcome.err.toStdString();
    EXPECT_EQ(Sandbox::read(app("a.dll")), "new a");
    // The replaced file is kept under its name, the version it had and ".old", so a.dll at 1.0
    // becomes a.dll1.0.old.
    EXPECT_EQ(Sandbox::read(app("a.dll1.0.old")), "old a");
    EXPECT_EQ(Sandbox::read(app("neu.so")), "new library");
    EXPECT_FALSE(Sandbox::exists(app("a.dll.dat")));
    const QByteArray settings = sandbox.settings();
    EXPECT_TRUE(settings.contains("a.dll=2.0")) << settings.toStdString();
    EXPECT_TRUE(settings.contains("neu.so=1.0")) << settings.toStdString();
    EXPECT_TRUE(settings.contains("b.dll=1.0")) << settings.toStdString();
    const QByteArray log = Sandbox::read(sandbox.runLog());
    EXPECT_TRUE(log.contains("Starte Download : a.dll")) << log.toStdString();
    EXPECT_TRUE(log.contains("Das Update wurde fehlerfrei verarbeitet.")) << log.toStdString();
    EXPECT_FALSE(log.contains(kPassword));

    // A second time there is nothing to do.
    const Outcome again = run({"--install"});
    // The first run recorded 2.0 for a.dll and 1.0 for neu.so, which now equal the catalogue.
    // Nothing newer is a success for --install, not an error.
    EXPECT_EQ(again.exitCode, 0);
    EXPECT_TRUE(again.out.contains(u"Zurzeit kein Update verfügbar!")) << again.out.toStdString();
}

TEST_F(CommandLineProgramTest, AFileTheServerDoesNotHaveFailsTheInstallAndChangesNothingOfIt)
{
    serverSettings(nginxUrl());
    Sandbox::write(app("a.dll"), "old a");
    sandbox.writeCatalogue("[MAIN]\r\nFILE1=a.dll\r\n[FILE1]\r\nVERSION=2.0\r\n");

    const Outcome outcome = run({"--install"});
    EXPECT_EQ(outcome.exitCode, 1);
    EXPECT_TRUE(outcome.err.contains(u"Das Update wurde nicht fehlerfrei verarbeitet!")) << outcome.err.toStdString();
    // The file was never offered, so the server answers 404, and that status has to reach the
    // administrator's message.
    EXPECT_TRUE(outcome.err.contains(u"404")) << outcome.err.toStdString();
    EXPECT_FALSE(outcome.err.contains(u"ZUB-Belegix zu starten")) << "nothing is started from the command line";
    EXPECT_EQ(Sandbox::read(app("a.dll")), "old a");
    // The recorded version must stay at 1.0; if it moved to 2.0 without the file, the next run
    // would see nothing to do.
    EXPECT_TRUE(sandbox.settings().contains("a.dll=1.0")) << sandbox.settings().toStdString();
    // Beside the installation's files only the installation lock's file, which the run keeps.
    EXPECT_EQ(QDir(sandbox.updaterFolder()).entryList(QDir::Files | QDir::Hidden, QDir::Name),
              (QStringList{"ZUB15.cfg", "a.dll", "zub_zev15", "zub_zev15.conf", "zub_zev15.lock"}));
}

// The message names who holds the lock, so that an administrator sees which process to wait for.
TEST_F(CommandLineProgramTest, AnotherUpdateHoldingTheLockGivesExitCode75AndIsNamed)
{
    sandbox.writeCatalogue("[MAIN]\r\nFILE1=a.dll\r\n[FILE1]\r\nVERSION=2.0\r\n");
    // The test process itself takes the lock and keeps it as long as this variable lives, so it
    // has to stay in scope until the child has ended.
    const auto windowsLock = updater::lockInstallation(sandbox.updaterFolder());
    ASSERT_TRUE(windowsLock.held());
    const Outcome outcome = run({"--install"});
    EXPECT_EQ(outcome.exitCode, 75) << outcome.err.toStdString();
    const platform::LockHolder holder = platform::LockHolder::thisProcess();
    // Standard error must be this message and nothing else, with plain line feeds and one closing
    // line break. The check after it spells out the process, program and user again, so that a
    // holder missing from the message function would be noticed too.
    EXPECT_EQ(outcome.err, updater::alreadyRunningMessage(holder).replace("\r\n", "\n") + u'\n');
    EXPECT_TRUE(outcome.err.contains(QStringLiteral("Prozess %1 (Programm %2) des Benutzers %3")
                                         .arg(QString::number(::getpid()), holder.program, holder.user)))
        << outcome.err.toStdString();
}

// The attack the lock is made against: "nobody", who may change nothing in root's installation,
// holds every lock it can take there (flock on the updater folder, flock, fcntl and open-file-
// description locks on every file it can open). Root's unattended install runs all the same, before
// its lock file exists and after.
TEST_F(CommandLineProgramTest, ALockOfAUserWithoutWriteRightDoesNotStopRootsInstall)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "a root-owned installation and another user need root";
    // Mode 0755 lets the other user enter the folders and open files for reading, but change
    // nothing. With a closed folder the squatter could take no lock and the test would prove
    // nothing.
    for (const QString& folder : {sandbox.root(), sandbox.updaterFolder()})
        ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0755), 0);
    serverSettings(nginxUrl());
    Sandbox::write(app("a.dll"), "old a");
    sandbox.writeCatalogue("[MAIN]\r\nFILE1=a.dll\r\n[FILE1]\r\nVERSION=2.0\r\n");
    offer("a.dll", "new a");

    {
        const LockSquatter squatter(sandbox.updaterFolder());
        // These two lines make sure that the locks are really held; otherwise the install could
        // succeed merely because nothing stood in its way.
        EXPECT_TRUE(squatter.report().contains("flock exclusive .\n")) << squatter.report().toStdString();
        EXPECT_TRUE(squatter.report().contains("ofd read a.dll\n")) << squatter.report().toStdString();
        const Outcome outcome = run({"--install"});
        EXPECT_EQ(outcome.exitCode, 0) << outcome.err.toStdString();
        EXPECT_EQ(Sandbox::read(app("a.dll")), "new a");
    }

    sandbox.writeCatalogue("[MAIN]\r\nFILE1=a.dll\r\n[FILE1]\r\nVERSION=3.0\r\n");
    offer("a.dll", "newer a");
    // The first install has left its lock file behind, so this squatter starts with the file in
    // place. It must be unable to open it, and version 3.0 gives the second install real work.
    const LockSquatter squatter(sandbox.updaterFolder());
    EXPECT_FALSE(squatter.report().contains("opened the lock file")) << squatter.report().toStdString();
    const Outcome outcome = run({"--install"});
    EXPECT_EQ(outcome.exitCode, 0) << outcome.err.toStdString();
    EXPECT_EQ(Sandbox::read(app("a.dll")), "newer a");
    EXPECT_TRUE(sandbox.settings().contains("a.dll=3.0")) << sandbox.settings().toStdString();
}

TEST_F(CommandLineProgramTest, AFetchedCatalogueReplacesTheCopyOnlyWhenWholeAndVerified)
{
    const QDate later = QDate::currentDate().addDays(30);
    const QByteArray entries = "FILE1=a.dll\r\n[FILE1]\r\nVERSION=2.0\r\n";
    const QByteArray local = signedCatalogue(3, later, "FILE1=a.dll\r\n[FILE1]\r\nVERSION=1.0\r\n");
    serverSettings(nginxUrl(), key.publicKeyBase64());

    struct Case
    {
        const char* name;
        QByteArray catalogue;
        QByteArray signature;
        bool replaced;
    };
    const QByteArray fresh = signedCatalogue(5, later, entries);
    const QByteArray older = signedCatalogue(2, later, entries);
    const QByteArray expired = signedCatalogue(6, QDate::currentDate().addDays(-1), entries);
    // Each refused row fails for one reason. The tampered one has serial 5 but the signature of
    // another text, the older one is well signed but has serial 2 against the local 3, and the
    // expired one has serial 6 but ended yesterday. The accepted row stands last, because a run
    // also records the accepted serial in the state folder, which rewriting the local copy does
    // not reset.
    const Case cases[] = {
        {"tampered", fresh, key.signatureFile(older), false},
        {"older serial", older, key.signatureFile(older), false},
        {"expired", expired, key.signatureFile(expired), false},
        {"signed newer", fresh, key.signatureFile(fresh), true},
    };
    for (const Case& c : cases) {
        // The local catalogue and its signature are put back for each case, so both can be
        // compared with a known state afterwards.
        sandbox.writeCatalogue(local);
        Sandbox::write(sandbox.catalogueFolder() + "zub_zev15.ini.sig", key.signatureFile(local));
        offer("zub_zev15.ini", c.catalogue);
        offer("zub_zev15.ini.sig", c.signature);

        const Outcome outcome = run({"--fetch-catalogue", "--check"});
        const QByteArray copy = Sandbox::read(sandbox.catalogueFolder() + "zub_zev15.ini");
        if (c.replaced) {
            // The 100 comes from the new copy: it offers a.dll 2.0 over the recorded 1.0, while
            // the local one offered 1.0 and would have given 0.
            EXPECT_EQ(outcome.exitCode, 100) << c.name << ": " << outcome.err.toStdString();
            EXPECT_EQ(copy, c.catalogue) << c.name;
            EXPECT_EQ(Sandbox::read(sandbox.catalogueFolder() + "zub_zev15.ini.sig"), c.signature) << c.name;
        } else {
            // A failed fetch ends the run with 1 even though --check was asked for too and a
            // readable local copy is there.
            EXPECT_EQ(outcome.exitCode, 1) << c.name;
            EXPECT_TRUE(outcome.err.contains(u"bisherige Fassung bleibt")) << c.name << ": " << outcome.err.toStdString();
            EXPECT_EQ(copy, local) << c.name;
            EXPECT_EQ(Sandbox::read(sandbox.catalogueFolder() + "zub_zev15.ini.sig"), key.signatureFile(local))
                << c.name;
        }
    }
}

// The daily check of a monitoring system: the second fetch of an unchanged catalogue costs the
// server two 304s without a body and ends as the first did.
TEST_F(CommandLineProgramTest, ASecondFetchOfAnUnchangedCatalogueIsAnswered304AndEndsTheSame)
{
    const QByteArray catalogue =
        signedCatalogue(7, QDate::currentDate().addDays(30), "FILE1=a.dll\r\n[FILE1]\r\nVERSION=2.0\r\n");
    offer("zub_zev15.ini", catalogue);
    offer("zub_zev15.ini.sig", key.signatureFile(catalogue));
    serverSettings(nginxUrl(), key.publicKeyBase64());

    const Outcome first = run({"--fetch-catalogue", "--check"});
    EXPECT_EQ(first.exitCode, 100) << first.err.toStdString();
    const Outcome second = run({"--fetch-catalogue", "--check"});
    EXPECT_EQ(second.exitCode, first.exitCode) << second.err.toStdString();
    EXPECT_EQ(second.out, first.out);
    EXPECT_EQ(Sandbox::read(sandbox.catalogueFolder() + "zub_zev15.ini"), catalogue);
    EXPECT_EQ(Sandbox::read(sandbox.catalogueFolder() + "zub_zev15.ini.sig"), key.signatureFile(catalogue));
    // The serial of the accepted catalogue is kept apart from the catalogue itself, and the 304
    // answers of the second run leave it at 7.
    EXPECT_EQ(Sandbox::read(sandbox.root() + "/state/zub_zev15/zub_zev15.serial"), "7\n");

    const QList<testsupport::AccessLogEntry> log = m_nginx->accessLog(4);
    // An ASSERT, because the entries are read by index below. Each fetch makes two requests, for
    // the catalogue and its signature: entries 0 and 1 belong to the first run, 2 and 3 to the
    // second.
    ASSERT_EQ(log.size(), 4);
    for (int n : {0, 1})
        EXPECT_EQ(log[n].status, 200) << log[n].request.toStdString();
    for (int n : {2, 3}) {
        EXPECT_EQ(log[n].status, 304) << log[n].request.toStdString();
        EXPECT_EQ(log[n].bodyBytes, 0) << log[n].request.toStdString();
    }
}

TEST_F(CommandLineProgramTest, ACutOffCatalogueIsNotTaken)
{
    const QByteArray local = "[MAIN]\r\nFILE1=a.dll\r\n[FILE1]\r\nVERSION=1.0\r\n";
    const QByteArray whole = "[MAIN]\r\nFILE1=a.dll\r\n[FILE1]\r\nVERSION=2.0\r\n";
    for (const auto ending : {testsupport::FaultReply::Ending::Truncated, testsupport::FaultReply::Ending::CloseDelimited,
                              testsupport::FaultReply::Ending::ChunkedCut}) {
        testsupport::FaultReply reply;
        // Half of the 43 bytes is 21, which ends exactly after the line FILE1=a.dll. The cut text
        // thus looks like a small but complete catalogue, and its content alone does not show that
        // something is missing.
        reply.body = whole.left(whole.size() / 2);
        reply.ending = ending;
        // Only the truncated reply announces the full length. The other two give none: one ends by
        // closing the connection, the other breaks off within the chunked transfer.
        reply.announcedLength = ending == testsupport::FaultReply::Ending::Truncated ? whole.size() : -1;
        testsupport::FaultServer server(reply);
        serverSettings(server.baseUrl());
        sandbox.writeCatalogue(local);

        const Outcome outcome = run({"--fetch-catalogue", "--install"});
        EXPECT_EQ(outcome.exitCode, 1) << int(ending);
        // The local copy survives, and --install does not go on with it: the requests checked
        // below ask for the catalogue only. The server is new in each pass, so its count starts at
        // zero.
        EXPECT_EQ(Sandbox::read(sandbox.catalogueFolder() + "zub_zev15.ini"), local) << int(ending);
        // Tried again as a run tries a file, each time cut off; nothing else was asked for.
        EXPECT_EQ(server.requests().size(), 4) << int(ending);
        for (const QByteArray& request : server.requests())
            EXPECT_TRUE(request.startsWith("GET /zub_zev15.ini ")) << request.toStdString();
    }

    // A whole reply that is no catalogue (an error page with 200) is not taken either.
    testsupport::FaultServer page({"HTTP/1.1 200 OK", {"Content-Type: text/html"}, "<html>Wartung</html>"});
    // The local copy of the last pass is still in place and is what the final comparison expects.
    serverSettings(page.baseUrl());
    const Outcome outcome = run({"--fetch-catalogue", "--check"});
    EXPECT_EQ(outcome.exitCode, 1);
    EXPECT_TRUE(outcome.err.contains(u"[MAIN]")) << outcome.err.toStdString();
    EXPECT_EQ(Sandbox::read(sandbox.catalogueFolder() + "zub_zev15.ini"), local);
}

} // namespace

// Root started with a user's environment (su without "-", sudo -E): a folder the environment names
// counts only when root alone can change it and no link leads to it; otherwise the program says
// which variable it does not follow and writes nothing. Root's own folders, also ones still to be
// made, work as always.
TEST_F(CommandLineProgramTest, RunAsRootItFollowsNoFolderOfTheEnvironmentThatAUserCanChange)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "the program must run as root";
    serverSettings(nginxUrl());
    Sandbox::write(app("a.dll"), "old a");
    offer("a.dll", "new a");
    sandbox.writeCatalogue("[MAIN]\r\nFILE1=a.dll\r\n[FILE1]\r\nVERSION=2.0\r\n");

    // A user's home with a state folder, and a link of root's own to root's application data.
    QTemporaryDir user;
    const QString home = user.path();
    ASSERT_TRUE(QDir().mkpath(home + "/state"));
    for (const QString& folder : {home, home + "/state"}) {
        // The folders are given to another user, so their owner is what makes root refuse them;
        // mode 0755 lets no one else write.
        ASSERT_EQ(::chown(QFile::encodeName(folder).constData(), 65534, 65534), 0);
        ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0755), 0);
    }
    // Link and target both belong to root, so this case can only be refused because a link leads
    // to the folder.
    ASSERT_TRUE(QFile::link(sandbox.localAppData(), sandbox.root() + "/verweis"));

    struct Case
    {
        const char* variable;
        QString value;
    };
    // The folder for XDG_DATA_HOME does not exist yet; it lies below the user's home, so the user
    // could decide what appears there. One variable is changed per run, and the message must name
    // that variable and its value.
    const Case cases[] = {
        {"XDG_STATE_HOME", home + "/state"},
        {"HOME", home},
        {"ZUB_FOLDER_USER_STATE", home + "/state"},
        {"ZUB_FOLDER_EXECUTABLE", home},
        {"XDG_DATA_HOME", home + "/fehlt/noch"},
        {"ZUB_FOLDER_LOCAL_APPDATA", sandbox.root() + "/verweis"},
        {"ZUB_FOLDER_SERVICE_STATUS", home + "/state"},
    };
    for (const Case& c : cases) {
        const Outcome outcome = run({"--install"}, {{QString::fromLatin1(c.variable), c.value}});
        EXPECT_EQ(outcome.exitCode, 1) << c.variable;
        EXPECT_TRUE(outcome.err.startsWith(QStringLiteral("Die Umgebungsvariable %1 nennt den Ordner %2")
                                               .arg(QString::fromLatin1(c.variable), c.value)))
            << outcome.err.toStdString();
        EXPECT_TRUE(outcome.err.contains(u"als Administrator (root) richtet sich das Onlineupdate nicht nach ihr"))
            << outcome.err.toStdString();
        EXPECT_EQ(Sandbox::read(app("a.dll")), "old a") << c.variable;
        // Hidden entries are included, because a program following HOME would typically create a
        // folder whose name starts with a dot.
        EXPECT_EQ(QDir(home).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{"state"})
            << c.variable;
        EXPECT_TRUE(QDir(home + "/state").isEmpty()) << c.variable;
        EXPECT_FALSE(Sandbox::exists(sandbox.runLog())) << c.variable;
    }
    // --check is refused in the same way although it installs nothing.
    const Outcome check = run({"--check"}, {{"ZUB_FOLDER_USER_STATE", home + "/state"}});
    EXPECT_EQ(check.exitCode, 1);
    EXPECT_TRUE(check.err.contains(u"ZUB_FOLDER_USER_STATE")) << check.err.toStdString();

    // Root's own state folder that does not exist yet is made by root, and the run goes ahead.
    const QString state = sandbox.root() + "/neu/state";
    // This run comes last because it replaces a.dll, whose old content the refused runs are
    // checked against. Two levels of the folder are missing and have to be created.
    const Outcome outcome = run({"--install"}, {{"ZUB_FOLDER_USER_STATE", state}});
    ASSERT_EQ(outcome.exitCode, 0) << outcome.err.toStdString();
    EXPECT_EQ(Sandbox::read(app("a.dll")), "new a");
    EXPECT_TRUE(Sandbox::read(state + "/zub_zev15/update.log").contains("Starte Download : a.dll"));
    EXPECT_EQ(QFileInfo(state + "/zub_zev15").ownerId(), 0u);
}

namespace {

// With a trust file beside PUBLIC_KEY the trust file's catalogue key counts; --check says so once,
// and that the trust file runs out soon.
TEST_F(CommandLineProgramTest, CheckSaysOnceThatTheTrustFileWinsAndThatItExpires)
{
    const testsupport::SigningKey root1;
    const testsupport::SigningKey root2;
    const testsupport::SigningKey catalogueKey;
    testsupport::TrustText trust;
    // The trust text holds pointers to these keys, so they must outlive the call to text().
    trust.roots = {&root1, &root2};
    trust.catalogueKeys = {&catalogueKey};
    // Ten days ahead is still valid but near enough for the warning about the end date that is
    // expected below.
    trust.expires = QDate::currentDate().addDays(10).toString(Qt::ISODate).toLatin1();
    Sandbox::write(app("zub_zev15.trust"), trust.text());
    serverSettings(QStringLiteral("http://127.0.0.1:9/"), key.publicKeyBase64());
    const QByteArray newer = testsupport::releasable("[MAIN]\r\n" + kTwoFiles +
                                                     "[FILE1]\r\nVERSION=2.0\r\n[FILE2]\r\nVERSION=1.0\r\n");
    sandbox.writeCatalogue(newer);
    // Signed with the trust file's key and not the one under PUBLIC_KEY, so an exit code of 100
    // can only come from the trust file being followed.
    Sandbox::write(sandbox.catalogueFolder() + "zub_zev15.ini.sig", catalogueKey.signedLine(newer));

    const Outcome outcome = run({"--check"});
    EXPECT_EQ(outcome.exitCode, 100) << outcome.err.toStdString();
    EXPECT_EQ(outcome.err.count(QStringLiteral("PUBLIC_KEY")), 1) << outcome.err.toStdString();
    EXPECT_TRUE(outcome.err.contains(QStringLiteral("läuft am"))) << outcome.err.toStdString();

    // PUBLIC_KEY's key no longer signs for this seat.
    Sandbox::write(sandbox.catalogueFolder() + "zub_zev15.ini.sig", key.signedLine(newer));
    const Outcome refused = run({"--check"});
    EXPECT_EQ(refused.exitCode, 1);
    // The refusal names the id of the key that signed, which shows the administrator whose
    // signature was not accepted.
    EXPECT_TRUE(refused.err.contains(QString::fromLatin1(key.keyId()))) << refused.err.toStdString();
}

} // namespace
