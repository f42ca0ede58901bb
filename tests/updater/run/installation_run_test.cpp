#include "platform/free_space.h"
#include "platform/ini_file.h"
#include "tests/support/fault_server.h"
#include "tests/support/http2_fault_server.h"
#include "tests/support/nginx_server.h"
#include "tests/support/sandbox.h"
#include "tests/updater/run/run_support.h"
#include "updater/catalogue/expected_content.h"
#include "updater/run/installation_run.h"
#include "updater/run/kept_download.h"
#include "updater/run/leftovers.h"
#include "updater/run/update_check.h"
#include "updater/steps/run_journal.h"

#include <QCryptographicHash>

#include <QDir>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QThread>
#include <atomic>
#include <cstring>
#include <mutex>
#include <fcntl.h>
#include <map>
#include <gtest/gtest.h>
#include <set>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

using testsupport::NginxServer;
using updater::InstallationRun;
using updater::InstallationRunResult;
using updater::UpdateRow;

namespace {

// The nginx server is started with this account and install() hands the same one to the run, so
// the access log can show that the run really logged in. A distinct password also lets a test
// search the error text for it.
constexpr char kUser[] = "zubupdate";
constexpr char kPassword[] = "test-secret";

// What writes may still fill on the file system of folder.
qint64 freeBytesIn(const QString& folder)
{
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const qint64 available = platform::fileSystemRoomOf(fd).available;
    ::close(fd);
    return available;
}

// Each test gets a fresh fixture, but several install() calls within one test share it: the view's
// log grows from run to run, and files and versions left by one run are the starting point of the
// next.
class InstallationRunTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        QDir().mkpath(serverFolder());
        sandbox.writeSettings("[VERSION]\r\n");
    }

    QString serverFolder() const { return sandbox.root() + QStringLiteral("/server/"); }
    // The name is appended directly, which works because the updater folder's path ends with a
    // slash. The same holds for serverFolder() in offer().
    QString app(const QString& name) const { return sandbox.updaterFolder() + name; }
    void offer(const QString& name, const QByteArray& content) const
    {
        Sandbox::write(serverFolder() + name, content);
    }

    // Starts nginx on the first call and returns that same server afterwards, whatever tls says
    // then. A test that wants TLS must therefore call server(true) before install(), whose own
    // call asks for a plain one.
    NginxServer& server(bool tls = false)
    {
        if (!m_server) {
            testsupport::NginxOptions options;
            options.root = serverFolder();
            options.tls = tls;
            options.basicAuthUser = QString::fromUtf8(kUser);
            options.basicAuthPassword = QString::fromUtf8(kPassword);
            m_server = std::make_unique<NginxServer>(options);
        }
        return *m_server;
    }

    // One run with fresh settings, reporting to the fixture's view. An empty url means the nginx
    // server, which is started here if need be; with a url given nginx is not started, so a fault
    // server or a replaced fetch stands alone.
    InstallationRunResult install(const std::vector<UpdateRow>& rows, const QString& url = QString())
    {
        updater::InstallationRunSettings settings;
        settings.updaterFolder = sandbox.updaterFolder();
        settings.appPath = sandbox.updaterFolder();
        settings.server.url = url.isEmpty() ? server().baseUrl() : url;
        settings.server.user = QString::fromUtf8(kUser);
        settings.server.password = QString::fromUtf8(kPassword);
        // Comes after the URL line on purpose: server() may have just created m_server there.
        // Without a server there is no CA file to pass on.
        if (m_server)
            settings.server.caFile = m_server->caFile();
        // Short, so that a transfer that stalls fails within seconds and does not hold up the
        // tests.
        settings.stallTimeoutSeconds = 2;
        // Called last, so that a test can override each value set above, including the timeout.
        if (adjustSettings)
            adjustSettings(settings);
        InstallationRun run(settings, view);
        return run.run(rows);
    }

    // `count` files installed at 1.0 ("installed <name>"), offered at 2.0 ("new <name>"), all in the
    // updater folder.
    std::vector<UpdateRow> manyFiles(int count)
    {
        // An empty catalogue names no PFAD for these rows, and a row without one is installed into
        // the updater folder.
        sandbox.writeUpdaterCatalogue("");
        QByteArray settings = "[VERSION]\r\n";
        std::vector<UpdateRow> rows;
        for (int n = 1; n <= count; ++n) {
            // The number is padded to three digits, so n = 7 gives "teil007.bin" and the order of
            // names is the order of rows.
            const QString name = QStringLiteral("teil%1.bin").arg(n, 3, 10, QLatin1Char('0'));
            settings += name.toUtf8() + "=1.0\r\n";
            Sandbox::write(app(name), "installed " + name.toUtf8());
            offer(name, "new " + name.toUtf8());
            rows.push_back(row(n, name, "1.0", "2.0"));
        }
        // Replaces the settings from SetUp. Each file is recorded at 1.0 before the run, so a test
        // can tell a file that was left alone ("1.0") from one that was installed ("2.0").
        sandbox.writeSettings(settings);
        return rows;
    }

    QString recorded(const QString& name) const
    {
        return platform::IniFile(sandbox.updaterFolder() + "ZUB15.cfg")
            .readString(u"VERSION", name, "<none>");
    }

    Sandbox sandbox;
    RecordingView view;
    // Empty unless a test sets it. It stays set for later install() calls of the same test, and
    // what it captures by reference must still exist when they are made.
    std::function<void(updater::InstallationRunSettings&)> adjustSettings;
    // Null until server() is first called. Being declared after the sandbox it is destroyed before
    // it, so the server is gone before the folder it serves.
    std::unique_ptr<NginxServer> m_server;
};

TEST_F(InstallationRunTest, InstallsFilesKeepsBackupsAndRecordsVersions)
{
    sandbox.writeUpdaterCatalogue("[FILE1]\r\n[FILE2]\r\n[FILE3]\r\n[FILE4]\r\n");
    Sandbox::write(app("zub_belegix.exe"), "old program");
    ::chmod(QFile::encodeName(app("zub_belegix.exe")).constData(), 0750);
    // The backup of another version. Its name differs from the one this run makes, so it must
    // survive.
    Sandbox::write(app("zub_belegix.exe1.5.1.5.old"), "older backup");
    Sandbox::write(app("zub_belegix.exe.dat"), "left over from an earlier run");
    Sandbox::write(app("Kunden.dll"), "unknown version");
    Sandbox::write(app("Kunden.dll.old"), "earlier backup");
    Sandbox::write(app("changelog_belegix.html"), "old log");
    offer("zub_belegix.exe", "new program");
    offer("Kunden.dll", "new dll");
    offer("neu.txt", QByteArray(5000, 'n'));
    offer("changelog_belegix.html", "new log");

    const InstallationRunResult result =
        install({row(1, "zub_belegix.exe", "1.5.1.6", "1.5.1.7"), row(2, "Kunden.dll", "???", "1.0.0.2"),
                 row(3, "neu.txt", "???", "2.0"), row(4, "changelog_belegix.html", "1.0", "1.1")});
    EXPECT_EQ(result.errorCount, 0) << result.errorText.toStdString();
    EXPECT_EQ(InstallationRun::finalMessage(result),
              QStringLiteral("Das Update wurde fehlerfrei verarbeitet."));

    EXPECT_EQ(Sandbox::read(app("zub_belegix.exe")), "new program");
    EXPECT_EQ(Sandbox::read(app("zub_belegix.exe1.5.1.6.old")), "old program");
    EXPECT_EQ(Sandbox::read(app("zub_belegix.exe1.5.1.5.old")), "older backup");
    EXPECT_FALSE(Sandbox::exists(app("zub_belegix.exe.dat")));
    // The backup is the old program, set to 0750 above, so equal permissions mean that the new
    // file took over those of the file it replaced.
    EXPECT_EQ(QFile::permissions(app("zub_belegix.exe")),
              QFile::permissions(app("zub_belegix.exe1.5.1.6.old")));
    EXPECT_EQ(Sandbox::read(app("Kunden.dll")), "new dll");
    EXPECT_EQ(Sandbox::read(app("Kunden.dll.old")), "unknown version");
    EXPECT_EQ(Sandbox::read(app("neu.txt")).size(), 5000);
    EXPECT_FALSE(Sandbox::exists(app("neu.txt.old")));
    EXPECT_EQ(Sandbox::read(app("changelog_belegix.html")), "new log");
    // The change log did exist before the run, so an empty list means that its backup was left
    // out, not that there was nothing to back up.
    EXPECT_EQ(QDir(sandbox.updaterFolder()).entryList({"changelog*.old"}, QDir::Files), QStringList());

    EXPECT_EQ(recorded("zub_belegix.exe"), "1.5.1.7");
    EXPECT_EQ(recorded("Kunden.dll"), "1.0.0.2");
    EXPECT_EQ(recorded("neu.txt"), "2.0");
    EXPECT_EQ(recorded("changelog_belegix.html"), "1.1");

    EXPECT_EQ(view.log,
              (QStringList{"Starte Download : zub_belegix.exe", "Starte Download : Kunden.dll",
                           "Starte Download : neu.txt", "Starte Download : changelog_belegix.html"}));
    // The pair is files done and files in total: the bar is set to 0 of 4 before the first file
    // and ends at 4 of 4.
    EXPECT_EQ(view.overall.front(), (QPair<int, int>(0, 4)));
    EXPECT_EQ(view.overall.back(), (QPair<int, int>(4, 4)));
    EXPECT_EQ(view.begins.size(), 4);
    EXPECT_EQ(view.lastWork, 7); // "new log"

    // The server saw the account with every request.
    for (const auto& entry : server().accessLog())
        EXPECT_EQ(entry.remoteUser, QString::fromUtf8(kUser));
}

TEST_F(InstallationRunTest, SkipsRowsThatAreNotTickedOrAlreadyInstalled)
{
    sandbox.writeUpdaterCatalogue("");
    const QByteArray settingsBefore = sandbox.settings();
    // The first row is newer on the server but not ticked; the second is ticked but offers the
    // version already installed. Either reason is enough to leave a row out.
    const InstallationRunResult result =
        install({row(1, "a.dll", "1.0", "1.1", false), row(2, "b.dll", "1.1", "1.1")});
    EXPECT_EQ(result.errorCount, 0);
    EXPECT_EQ(result.installedFiles, 0);
    // The server is running, since install() started it for its URL, so an empty log shows that
    // the run sent no request.
    EXPECT_TRUE(server().accessLog().isEmpty());
    EXPECT_EQ(sandbox.settings(), settingsBefore);
    EXPECT_TRUE(view.log.isEmpty());
}

TEST_F(InstallationRunTest, TransferErrorOnTheThirdOfFiveStopsTheRun)
{
    sandbox.writeUpdaterCatalogue("");
    for (const char* name : {"f1.dll", "f2.dll", "f4.dll", "f5.dll"})
        offer(QString::fromUtf8(name), "new");
    for (const char* name : {"f1.dll", "f2.dll", "f3.dll", "f4.dll", "f5.dll"})
        Sandbox::write(app(QString::fromUtf8(name)), "installed");

    std::vector<UpdateRow> rows;
    for (int n = 1; n <= 5; ++n)
        rows.push_back(row(n, QStringLiteral("f%1.dll").arg(n), "1.0", "1.1"));
    const InstallationRunResult result = install(rows);

    EXPECT_EQ(result.errorCount, 1);
    EXPECT_EQ(result.errorText, QStringLiteral("Übertragungsfehler: 1"));
    EXPECT_EQ(result.code, platform::ErrorCode::HttpStatus);
    EXPECT_EQ(InstallationRun::finalMessage(result),
              QStringLiteral(
                  "Das Update wurde nicht fehlerfrei verarbeitet!\r\nEs wird nun versucht, ZUB-Belegix zu "
                  "starten.\r\nSollte ZUB-Belegix wider Erwarten nicht starten,\r\nso wenden Sie sich bitte "
                  "an den Support!\r\n\r\nFehler: Übertragungsfehler: 1"));
    EXPECT_EQ(Sandbox::read(app("f1.dll")), "new");
    EXPECT_EQ(Sandbox::read(app("f2.dll")), "new");
    EXPECT_EQ(recorded("f2.dll"), "1.1");
    for (const char* name : {"f3.dll", "f4.dll", "f5.dll"}) {
        EXPECT_EQ(Sandbox::read(app(QString::fromUtf8(name))), "installed") << name;
        EXPECT_EQ(recorded(QString::fromUtf8(name)), "<none>") << name;
    }
    EXPECT_EQ(QDir(sandbox.updaterFolder()).entryList({"f3*"}, QDir::Files | QDir::Hidden),
              QStringList{"f3.dll"});
    ASSERT_EQ(view.log.size(), 4);
    EXPECT_EQ(view.log[2], QStringLiteral("Starte Download : f3.dll"));
    EXPECT_TRUE(view.log[3].startsWith(QStringLiteral("Übertragungsfehler :\r\n")));
    EXPECT_TRUE(view.log[3].contains(QStringLiteral("404")));
    EXPECT_TRUE(
        view.log[3].endsWith(QStringLiteral("\r\n\r\nÜberprüfen Sie die URL's und Benutzername/Passwort.")));
    EXPECT_FALSE(view.log[3].contains(QString::fromUtf8(kPassword)));
    EXPECT_EQ(view.overall.back(), (QPair<int, int>(2, 5)));
}

// A row's number, not its place in the list, chooses the catalogue section. The third row has
// number 5, so c.dll goes to the PFAD of [FILE5].
TEST_F(InstallationRunTest, TargetFoldersFollowTheRowsOwnCatalogueEntry)
{
    const QString system = sandbox.root() + "/system";
    const QString windows = sandbox.root() + "/windows";
    const QString plain = sandbox.root() + "/plain";
    QDir().mkpath(system);
    QDir().mkpath(windows);
    QDir().mkpath(plain);
    qputenv("ZUB_FOLDER_SYSTEM", system.toUtf8());
    qputenv("ZUB_FOLDER_WINDOWS", windows.toUtf8());
    // Gaps in the catalogue and a sorted list: row order and entry numbers differ.
    sandbox.writeUpdaterCatalogue(QStringLiteral("[FILE9]\r\nPFAD=$winsys\r\n[FILE2]\r\nPFAD=$WINSYS\\\r\n"
                                                 "[FILE5]\r\nPFAD=%1\r\n[FILE7]\r\n")
                                      .arg(plain)
                                      .toUtf8());
    // Each file's content is its own name, so a mix-up of files shows as well as a wrong folder.
    for (const char* name : {"a.dll", "b.dll", "c.dll", "d.dll"})
        offer(QString::fromUtf8(name), name);

    const InstallationRunResult result = install({row(9, "a.dll", "???", "1"), row(2, "b.dll", "???", "1"),
                                                  row(5, "c.dll", "???", "1"), row(7, "d.dll", "???", "1")});
    // The variables belong to the whole process. They are removed before the ASSERT below, which
    // would leave the test early on a failure and pass them on to later tests.
    qunsetenv("ZUB_FOLDER_SYSTEM");
    qunsetenv("ZUB_FOLDER_WINDOWS");
    ASSERT_EQ(result.errorCount, 0) << result.errorText.toStdString();
    EXPECT_EQ(Sandbox::read(system + "/a.dll"), "a.dll");
    EXPECT_EQ(Sandbox::read(windows + "/b.dll"), "b.dll");
    EXPECT_EQ(Sandbox::read(plain + "/c.dll"), "c.dll");
    EXPECT_EQ(Sandbox::read(app("d.dll")), "d.dll"); // no PFAD: the updater folder
}

TEST_F(InstallationRunTest, RelativePfadLiesBelowTheUpdaterFolderNotTheWorkingFolder)
{
    // Both candidate folders exist. With only one of them, a path resolved against the working
    // folder would fail for a missing folder; this way it would put a.dll visibly into the wrong
    // place.
    QDir().mkpath(app("plugins"));
    QDir().mkpath(sandbox.root() + "/plugins");
    sandbox.writeUpdaterCatalogue("[FILE1]\r\nPFAD=plugins\r\n");
    offer("a.dll", "new");
    const QString workingFolder = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(sandbox.root()));
    const InstallationRunResult result = install({row(1, "a.dll", "???", "1")});
    // The working folder is set back before the ASSERT, which returns on failure and would
    // otherwise leave later tests in the sandbox's folder.
    QDir::setCurrent(workingFolder);
    ASSERT_EQ(result.errorCount, 0) << result.errorText.toStdString();
    EXPECT_EQ(Sandbox::read(app("plugins/a.dll")), "new");
    EXPECT_FALSE(Sandbox::exists(sandbox.root() + "/plugins/a.dll"));
}

TEST_F(InstallationRunTest, RefusesWhatWouldLeaveTheTargetFolderAndNamesTheCause)
{
    struct Case
    {
        std::vector<UpdateRow> rows;
        QString catalogue;
        QString messagePart;
    };
    // The first three rows have a bad file name. In the fourth the name is fine, but the installed
    // version "1.0/../../x" would become part of the backup's name and lead out of the folder. The
    // others have an unusable target or catalogue.
    const Case cases[] = {
        {{row(1, "../evil.dll", "???", "1")}, "", "kein einfacher Dateiname"},
        {{row(1, "sub/evil.dll", "???", "1")}, "", "kein einfacher Dateiname"},
        {{row(1, "..", "???", "1")}, "", "kein einfacher Dateiname"},
        {{row(1, "a.dll", "1.0/../../x", "1.1")}, "", "kann nicht Teil eines Dateinamens sein"},
        {{row(1, "a.dll", "???", "1")}, "[FILE1]\r\nPFAD=\r\n", "kein Zielordner"},
        {{row(1, "a.dll", "???", "1")}, "[FILE1]\r\nPFAD=" + sandbox.root() + "/fehlt\r\n", "fehlt"},
        // a catalogue copy that is no text does not silently mean the updater folder
        {{row(1, "a.dll", "???", "1")},
         QStringLiteral("[FILE1]\r\nPFAD=/elsewhere\r\n") + QChar(u'\0'),
         "zub_zev15.ini kann nicht gelesen werden: Sie enthält keinen Text"},
    };
    for (const Case& c : cases) {
        sandbox.writeUpdaterCatalogue(c.catalogue.toUtf8());
        const InstallationRunResult result = install(c.rows);
        EXPECT_EQ(result.errorCount, 1);
        // A refusal is reported as an error number with its cause, while a failed transfer reads
        // "Übertragungsfehler: 1". The leading space belongs to the text, hence the two spaces
        // after "Fehler:" in the final message below.
        EXPECT_TRUE(result.errorText.startsWith(QStringLiteral(" Fehlernummer 1\r\n")))
            << result.errorText.toStdString();
        EXPECT_TRUE(result.errorText.contains(c.messagePart)) << result.errorText.toStdString();
        EXPECT_TRUE(InstallationRun::finalMessage(result).contains(
            QStringLiteral("\r\n\r\nFehler:  Fehlernummer 1\r\n")));
    }
    // Checked once after the loop and so for each case: the names and folders were refused before
    // anything was requested.
    EXPECT_TRUE(server().accessLog().isEmpty());
}

TEST_F(InstallationRunTest, TruncatedBodyIsATransferErrorAndChangesNothing)
{
    sandbox.writeUpdaterCatalogue("");
    Sandbox::write(app("a.dll"), "installed");
    Sandbox::write(app("a.dll.dat"), "earlier download");
    // The reply announces 1000 bytes and ends after 400, so the missing 600 can be noticed from
    // the length alone, without a size in the catalogue.
    testsupport::FaultReply reply;
    reply.headers = {"Content-Length: 1000"};
    reply.body = QByteArray(400, 'x');
    reply.ending = testsupport::FaultReply::Ending::Truncated;
    testsupport::FaultServer faults(reply);

    const InstallationRunResult result = install({row(1, "a.dll", "1.0", "1.1")}, faults.baseUrl());
    EXPECT_EQ(result.errorText, QStringLiteral("Übertragungsfehler: 1"));
    EXPECT_EQ(Sandbox::read(app("a.dll")), "installed");
    // An older ".dat" keeps its content, so the broken download was not written over it. After a
    // successful run such a file is gone, as the first test shows.
    EXPECT_EQ(Sandbox::read(app("a.dll.dat")), "earlier download");
    // The four are a.dll, a.dll.dat, the settings and the catalogue copy. Hidden files count too,
    // so a forgotten temporary file would make it five.
    EXPECT_EQ(QDir(sandbox.updaterFolder()).entryList(QDir::Files | QDir::Hidden).size(),
              4); // +cfg, catalogue
    EXPECT_EQ(recorded("a.dll"), "<none>");
}

// A body that ends only with the connection may be cut off: it is installed only when the
// catalogue's SIZE says it is whole.
TEST_F(InstallationRunTest, CloseDelimitedBodyIsInstalledOnlyWhenItsSizeIsKnown)
{
    sandbox.writeUpdaterCatalogue("");
    testsupport::FaultReply reply;
    reply.body = "complete without length";
    reply.ending = testsupport::FaultReply::Ending::CloseDelimited;
    testsupport::FaultServer faults(reply);

    // The reply has no length and the row no size, so 23 bytes followed by a closed connection
    // could just as well be the start of a longer file.
    InstallationRunResult result = install({row(1, "a.dll", "???", "1.1")}, faults.baseUrl());
    EXPECT_EQ(result.errorText, QStringLiteral("Übertragungsfehler: 1"));
    EXPECT_FALSE(QFileInfo::exists(app("a.dll")));
    EXPECT_EQ(recorded("a.dll"), "<none>");

    updater::UpdateRow sized = row(1, "a.dll", "???", "1.1");
    // No digest, only the size: the 23 bytes of the body. Server and reply are the same as before,
    // so this size alone makes the difference.
    sized.expected = updater::expectedContentOf("a.dll", std::nullopt, QString::number(reply.body.size()));
    result = install({sized}, faults.baseUrl());
    EXPECT_EQ(result.errorCount, 0) << result.errorText.toStdString();
    EXPECT_EQ(Sandbox::read(app("a.dll")), "complete without length");
    EXPECT_EQ(recorded("a.dll"), "1.1");
}

// ZUB15.cfg is written relative to its folder like every other file of a run: a link planted in its
// place is an error naming it, and the file it leads to stays as it was.
TEST_F(InstallationRunTest, ALinkPlantedAtTheSettingsFileIsNotWrittenThrough)
{
    sandbox.writeUpdaterCatalogue("");
    offer("a.dll", "new");
    const QString elsewhere = sandbox.root() + "/passwd-copy";
    Sandbox::write(elsewhere, "root:x:0:0:root:/root:/bin/bash\n");
    const QString settings = sandbox.updaterFolder() + "ZUB15.cfg";
    // SetUp has written a real settings file. It has to go first, because a link is not created
    // over an existing file.
    QFile::remove(settings);
    ASSERT_TRUE(QFile::link(elsewhere, settings));

    const InstallationRunResult result = install({row(1, "a.dll", "???", "1.1")});
    EXPECT_EQ(result.errorCount, 1);
    EXPECT_TRUE(result.errorText.contains(QStringLiteral("symbolischer Verweis"))) << result.errorText.toStdString();
    EXPECT_TRUE(result.errorText.contains(settings)) << result.errorText.toStdString();
    EXPECT_EQ(Sandbox::read(elsewhere), "root:x:0:0:root:/root:/bin/bash\n");
    // The link itself is still there: the run neither wrote through it nor replaced it with a file
    // of its own.
    EXPECT_TRUE(QFileInfo(settings).isSymLink());
}

TEST_F(InstallationRunTest, RefusedVersionRecordIsAnErrorAfterTheFileIsInPlace)
{
    sandbox.writeUpdaterCatalogue("");
    offer("a.dll", "new");
    // A settings file without any write permission counts as read-only, also for an administrator.
    ::chmod(QFile::encodeName(sandbox.updaterFolder() + "ZUB15.cfg").constData(), 0444);
    const InstallationRunResult result = install({row(1, "a.dll", "???", "1.1")});
    EXPECT_EQ(result.errorCount, 1);
    EXPECT_TRUE(result.errorText.endsWith(QStringLiteral("ZUB15.cfg kann nicht geschrieben werden")))
        << result.errorText.toStdString();
    // The version is recorded after the file is in place. When the record fails, the new file
    // stays but no version claims it, and the run reports the error.
    EXPECT_EQ(Sandbox::read(app("a.dll")), "new");
    EXPECT_EQ(recorded("a.dll"), "<none>");
}

TEST_F(InstallationRunTest, FailedBackupOrReplaceKeepsTheInstalledFileAndRecordsNothing)
{
    sandbox.writeUpdaterCatalogue("");
    struct Case
    {
        const char* what;
        UpdateRow row;
        QString blocked;   // a folder with a file in it
        QString installed; // a file, or empty when the blocked folder is the installed "file"
    };
    // In the first two cases the backup cannot be made, in the last two the target itself cannot
    // be replaced. Each case has its own file name, so what one leaves in the folder does not
    // affect the next.
    const Case cases[] = {
        {"a folder at the backup name", row(1, "a.dll", "1.0", "1.1"), app("a.dll1.0.old"), app("a.dll")},
        {"a folder at the backup name of an unknown version", row(1, "b.dll", "???", "1.1"), app("b.dll.old"),
         app("b.dll")},
        {"a target that is a folder", row(1, "c.dll", "1.0", "1.1"), app("c.dll"), QString()},
        {"a change-log target that is a folder", row(1, "CHANGELOG_BELEGIX.HTML", "1.0", "1.1"),
         app("CHANGELOG_BELEGIX.HTML"), QString()},
    };
    for (const Case& c : cases) {
        offer(c.row.name, "new");
        // The file inside keeps the folder from being empty, so it cannot simply be replaced by a
        // rename or removed, and its content later shows that nobody cleared it away.
        Sandbox::write(c.blocked + "/inside.txt", "kept");
        if (!c.installed.isEmpty())
            Sandbox::write(c.installed, "installed");

        const InstallationRunResult result = install({c.row});
        EXPECT_EQ(result.errorCount, 1) << c.what;
        EXPECT_TRUE(result.errorText.startsWith(QStringLiteral(" Fehlernummer 1\r\n"))) << c.what;
        EXPECT_EQ(result.installedFiles, 0) << c.what;
        if (!c.installed.isEmpty()) {
            EXPECT_EQ(Sandbox::read(c.installed), "installed") << c.what;
        }
        EXPECT_EQ(Sandbox::read(c.blocked + "/inside.txt"), "kept") << c.what;
        EXPECT_EQ(recorded(c.row.name), "<none>") << c.what;
    }
}

TEST_F(InstallationRunTest, HttpsWithTheServersCaInstalls)
{
    sandbox.writeUpdaterCatalogue("");
    offer("a.dll", "over tls");
    // Must come before install(), which would otherwise start the server without TLS. As the
    // server exists then, install() also passes its CA file to the run.
    server(/*tls=*/true);
    const InstallationRunResult result = install({row(1, "a.dll", "???", "1.1")});
    EXPECT_EQ(result.errorCount, 0) << result.errorText.toStdString();
    EXPECT_EQ(Sandbox::read(app("a.dll")), "over tls");
}

} // namespace

// Replies that are no whole file, or that would go on for ever, end the run with an error before
// anything of the installation changes, and leave no temporary file behind.
TEST_F(InstallationRunTest, ReplyThatIsNoWholeFileOrNeverEndsChangesNothing)
{
    using Ending = testsupport::FaultReply::Ending;
    const QByteArray body(64 * 1024, 'n');
    const struct
    {
        const char* what;
        testsupport::FaultReply reply;
        QString errorText; // the error text begins with it
        QString cause;     // in the log or the error text
    } cases[] = {
        {"partial",
         {.statusLine = "HTTP/1.1 206 Partial Content",
          .headers = {"Content-Range: bytes 0-99/102400"},
          .body = body.left(100)},
         QStringLiteral("Übertragungsfehler: 1"),
         QStringLiteral("nur einen Teil der Datei")},
        {"no content",
         {.statusLine = "HTTP/1.1 204 No Content"},
         QStringLiteral("Übertragungsfehler: 1"),
         QStringLiteral("keine Datei")},
        {"gzip",
         {.headers = {"Content-Encoding: gzip"}, .body = body},
         QStringLiteral("Übertragungsfehler: 1"),
         QStringLiteral("Content-Encoding: gzip")},
        {"trickle",
         {.body = body, .chunkSize = 1, .chunkPause = std::chrono::milliseconds(50)},
         QStringLiteral("Übertragungsfehler: 1"),
         QStringLiteral("weniger als 1000 Bytes pro Sekunde")},
        {"endless",
         {.body = body, .ending = Ending::Endless},
         QStringLiteral(" Fehlernummer 1\r\n"),
         QStringLiteral("Der Download wurde abgebrochen")},
    };
    sandbox.writeUpdaterCatalogue("");
    sandbox.writeSettings("[VERSION]\r\na.dll=1.0\r\n");
    Sandbox::write(app("a.dll"), "installed");
    const QStringList before = QDir(sandbox.updaterFolder()).entryList(QDir::Files | QDir::Hidden);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::FaultServer faults(c.reply);
        view.log.clear();
        const bool endless = c.reply.ending == Ending::Endless;
        adjustSettings = [this, endless](updater::InstallationRunSettings& settings) {
            settings.stallTimeoutSeconds = 1;
            settings.lowSpeedBytesPerSecond = 1000;
            // Room for some MiB more on this disk, so that an endless reply stops soon; enough that
            // tests writing beside this one do not take it before the run ends. The other replies
            // keep the usual reserve: they end on their own, and builds or tests beside this one
            // may write to the disk meanwhile.
            if (endless)
                settings.freeSpaceReserve.fixedBytes = freeBytesIn(sandbox.updaterFolder()) - (256 << 20);
        };
        const InstallationRunResult result = install({row(1, "a.dll", "1.0", "1.1")}, faults.baseUrl());
        EXPECT_TRUE(result.errorText.startsWith(c.errorText)) << result.errorText.toStdString();
        EXPECT_TRUE((view.log.join(u'\n') + result.errorText).contains(c.cause))
            << view.log.join(u'\n').toStdString() << result.errorText.toStdString();
        // Each wait before a retry was said when it began, as well as in the log.
        for (const QString& entry : view.log) {
            if (entry.contains(u"neuer Versuch")) {
                EXPECT_TRUE(view.waits.contains(entry)) << entry.toStdString();
            }
        }
        view.waits.clear();
        EXPECT_EQ(Sandbox::read(app("a.dll")), "installed");
        EXPECT_EQ(QDir(sandbox.updaterFolder()).entryList(QDir::Files | QDir::Hidden), before);
        EXPECT_EQ(recorded("a.dll"), "1.0");
    }
}

// Many files: one connection for the whole run, files put in place in groups beside the transfers,
// and still every file installed with its backup and version, the overall bar counting up to all.
// How far a catalogue's list goes, from the check to the files installed: with FORMAT=2 all of
// 5,000 entries, over HTTP/2; without it the first 100, and the check names the keys it did not
// read, so that nothing is cut off without a word.
TEST_F(InstallationRunTest, TheCheckListsAndTheRunInstallsEveryEntryTheCatalogueFormatReads)
{
    struct Case
    {
        const char* what;
        QByteArray format; // the [MAIN] line, or empty
        int entries;
        int installed;
        const char* note; // in the check's notes, or empty: none
    };
    const Case cases[] = {
        {"no FORMAT", "", 150, 100, "FILE101 bis FILE150 werden nicht gelesen (der Katalog gibt FORMAT=2 nicht an)"},
        {"FORMAT=2", "FORMAT=2\r\n", 5000, 5000, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        m_server.reset();
        view = RecordingView();
        QByteArray catalogue = "[MAIN]\r\n" + c.format;
        QByteArray sections;
        for (int n = 1; n <= c.entries; ++n) {
            const QByteArray name = "teil" + QByteArray::number(n).rightJustified(4, '0') + ".bin";
            offer(QString::fromLatin1(name), "neu " + name);
            catalogue += "FILE" + QByteArray::number(n) + "=" + name + "\r\n";
            sections += "[FILE" + QByteArray::number(n) + "]\r\nVERSION=2.0\r\n";
        }
        catalogue += sections;
        sandbox.writeCatalogue(catalogue);
        sandbox.writeUpdaterCatalogue(catalogue);

        updater::UpdateListModel list;
        updater::UpdateCheckResult check;
        updater::runUpdateCheck({sandbox.updaterFolder(), sandbox.localAppData()}, list, check);
        ASSERT_TRUE(check.catalogueFound);
        EXPECT_EQ(int(list.allRows().size()), c.installed);
        EXPECT_EQ(check.notes.filter(QStringLiteral("nicht gelesen")),
                  *c.note ? QStringList{QStringLiteral("Hinweis: %1.").arg(QString::fromUtf8(c.note))} : QStringList());

        server(true); // HTTP/2
        const InstallationRunResult result = install(list.allRows());
        ASSERT_EQ(result.errorCount, 0) << result.errorText.toStdString();
        EXPECT_EQ(result.installedFiles, c.installed);
        EXPECT_EQ(InstallationRun::finalMessage(result), QStringLiteral("Das Update wurde fehlerfrei verarbeitet."));
        const platform::IniSnapshot settings(sandbox.settings());
        int installed = 0;
        for (int n = 1; n <= c.entries; ++n) {
            const QString name = QStringLiteral("teil%1.bin").arg(n, 4, 10, QLatin1Char('0'));
            const bool done = Sandbox::read(app(name)) == "neu " + name.toUtf8() &&
                              settings.readString(u"VERSION", name, QString()) == u"2.0";
            installed += done;
            if (n > c.installed) {
                EXPECT_FALSE(Sandbox::exists(app(name))) << name.toStdString();
            }
        }
        EXPECT_EQ(installed, c.installed);
        const auto served = server().accessLog(c.installed);
        ASSERT_EQ(served.size(), c.installed);
        EXPECT_TRUE(served.back().request.endsWith(u"HTTP/2.0")) << served.back().request.toStdString();
    }
}

// Many files on the line at once: over HTTP/2 all on one connection, over HTTP/1.1 on at most
// MAX_CONNECTIONS; every file installed, backed up and recorded, the bar counting up to all.
TEST_F(InstallationRunTest, ManyFilesTravelTogetherAndAreAllInstalled)
{
    struct Case
    {
        const char* what;
        bool tls; // the test's nginx offers HTTP/2 with TLS
        int maxConnections;
        int connections; // at most, in the server's log
        const char* protocol;
    };
    const Case cases[] = {
        {"HTTP/2", true, 4, 1, "HTTP/2.0"},
        {"HTTP/1.1", false, 2, 2, "HTTP/1.1"},
    };
    constexpr int kFiles = 3 * InstallationRun::kGroupFiles + 5;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        m_server.reset();
        view = RecordingView();
        const std::vector<UpdateRow> rows = manyFiles(kFiles);
        server(c.tls);
        adjustSettings = [&c](updater::InstallationRunSettings& settings) {
            settings.server.maxConnections = c.maxConnections;
        };
        const InstallationRunResult result = install(rows);
        ASSERT_EQ(result.errorCount, 0) << result.errorText.toStdString();
        EXPECT_EQ(result.installedFiles, kFiles);

        for (const UpdateRow& r : rows) {
            EXPECT_EQ(Sandbox::read(app(r.name)), "new " + r.name.toUtf8()) << r.name.toStdString();
            EXPECT_EQ(Sandbox::read(app(r.name + "1.0.old")), "installed " + r.name.toUtf8());
            EXPECT_EQ(recorded(r.name), "2.0");
        }
        EXPECT_EQ(QDir(sandbox.updaterFolder()).entryList({".*", "*.dat"}, QDir::Files | QDir::Hidden),
                  QStringList());
        // The bar counts up, to all files; each file's transfer is shown in list order.
        for (qsizetype i = 1; i < view.overall.size(); ++i)
            EXPECT_LT(view.overall[i - 1].first, view.overall[i].first);
        EXPECT_EQ(view.overall.back(), (QPair<int, int>(kFiles, kFiles)));
        EXPECT_EQ(view.begins.size(), kFiles);
        QStringList started;
        for (const QString& entry : view.log) {
            if (entry.startsWith(u"Starte Download : "))
                started << entry.mid(18);
        }
        QStringList names;
        for (const UpdateRow& r : rows)
            names << r.name;
        EXPECT_EQ(started, names);
        // The run as a whole: at the end every file done and every byte received.
        ASSERT_FALSE(view.tallies.isEmpty());
        const updater::TransferTally last = view.tallies.back();
        qint64 bytes = 0;
        for (const UpdateRow& r : rows)
            bytes += ("new " + r.name.toUtf8()).size();
        EXPECT_EQ(last.filesDone, kFiles);
        EXPECT_EQ(last.filesInFlight + last.filesWaiting, 0);
        EXPECT_EQ(last.bytesReceived, bytes);
        EXPECT_EQ(last.bytesExpected, bytes);
        for (const updater::TransferTally& tally : view.tallies)
            EXPECT_EQ(tally.filesDone + tally.filesInFlight + tally.filesWaiting, kFiles);

        const auto requests = server(c.tls).accessLog(kFiles);
        ASSERT_EQ(requests.size(), kFiles);
        std::set<qint64> connections;
        for (const auto& request : requests) {
            connections.insert(request.connection);
            EXPECT_TRUE(request.request.endsWith(QString::fromUtf8(c.protocol))) << request.request.toStdString();
        }
        EXPECT_LE(int(connections.size()), c.connections);
    }
}

// Several files on the line at once, one of them in trouble: the files before it are installed and
// recorded whatever happens to it; what happens to it and to the files after it is as a run file
// by file would have it.
TEST_F(InstallationRunTest, AFileInTroubleAmongFilesOnTheLine)
{
    constexpr int kFiles = 8;
    constexpr int kTrouble = 3; // the fourth file
    struct Case
    {
        const char* what;
        bool installsAll;
        int requestsOfTrouble; // requests the fault server saw for it
        const char* logged;
    };
    const Case cases[] = {
        {"a permanent failure", false, 1, "404"},
        {"dropped mid-body, resumed", true, 2, ""},
        {"digest mismatch", false, 1, "stimmt nicht"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        view = RecordingView();
        std::vector<UpdateRow> rows = manyFiles(kFiles);
        const QString trouble = rows[kTrouble].name;
        // Long enough to be cut mid-body.
        const QByteArray troubleBytes = QByteArray(200 * 1024, 'x') + trouble.toUtf8();
        offer(trouble, troubleBytes);
        if (QStringView(u"digest mismatch") == QString::fromUtf8(c.what)) {
            rows[kTrouble].expected = updater::expectedContentOf(
                trouble, QString::fromLatin1(QCryptographicHash::hash("other", QCryptographicHash::Sha256).toHex()),
                QString::number(troubleBytes.size()));
        }
        testsupport::RangeFile cut{troubleBytes, "\"v1\"", {}, 64 * 1024};
        testsupport::FaultServer faults;
        std::atomic<int> troubleRequests{0};
        faults.setResponder([&](const QByteArray& head, int) {
            const QByteArray path = head.split(' ').value(1).mid(1);
            if (path != trouble.toUtf8())
                return testsupport::FaultReply{.body = Sandbox::read(serverFolder() + QString::fromUtf8(path))};
            const int n = troubleRequests++;
            if (QStringView(u"a permanent failure") == QString::fromUtf8(c.what))
                return testsupport::FaultReply{.statusLine = "HTTP/1.1 404 Not Found"};
            if (QStringView(u"dropped mid-body, resumed") == QString::fromUtf8(c.what)) {
                testsupport::RangeFile range = cut;
                range.cutAfter = n == 0 ? 64 * 1024 : -1;
                return range.replyTo(head);
            }
            return testsupport::FaultReply{.body = troubleBytes};
        });
        adjustSettings = [](updater::InstallationRunSettings& settings) {
            settings.retries.waits = {std::chrono::milliseconds(1)};
        };
        const InstallationRunResult result = install(rows, faults.baseUrl());
        EXPECT_EQ(result.errorCount, c.installsAll ? 0 : 1) << result.errorText.toStdString();
        EXPECT_EQ(result.installedFiles, c.installsAll ? kFiles : kTrouble);
        for (int i = 0; i < kFiles; ++i) {
            const UpdateRow& r = rows[size_t(i)];
            const bool installed = c.installsAll || i < kTrouble;
            const QByteArray offered = i == kTrouble ? troubleBytes : "new " + r.name.toUtf8();
            EXPECT_EQ(Sandbox::read(app(r.name)), installed ? offered : "installed " + r.name.toUtf8())
                << r.name.toStdString();
            EXPECT_EQ(recorded(r.name), installed ? "2.0" : "1.0") << r.name.toStdString();
        }
        EXPECT_EQ(troubleRequests.load(), c.requestsOfTrouble);
        EXPECT_TRUE((view.log.join(u'\n') + result.errorText).contains(QString::fromUtf8(c.logged)))
            << view.log.join(u'\n').toStdString();
        // No download is left under a name of its own, only a body kept for the next run.
        for (const QString& left : QDir(sandbox.updaterFolder()).entryList({".*", "*.dat"}, QDir::Files | QDir::Hidden))
            EXPECT_TRUE(left.endsWith(u".part") || left.endsWith(u".ini")) << left.toStdString();
        for (const QString& left : QDir(sandbox.updaterFolder()).entryList({"*.part", "*.ini"}, QDir::Files | QDir::Hidden))
            QFile::remove(app(left));
    }
}

// A file of a group that cannot be put in place ends the run: the files before it are installed and
// recorded, those after it stay as they are, and nothing of their downloads is left behind.
TEST_F(InstallationRunTest, AFileThatCannotBePutInPlaceEndsTheRunAfterTheFilesBeforeIt)
{
    constexpr int kFiles = 2 * InstallationRun::kGroupFiles;
    // Lies inside the first group, so there are files before and after it in the same group. It
    // counts from 1, hence the index kFailing - 1: with groups of 8 it would be file 4, files 1 to
    // 3 would be installed and 4 to 16 stay old.
    constexpr int kFailing = InstallationRun::kGroupFiles / 2;
    const std::vector<UpdateRow> rows = manyFiles(kFiles);
    // A folder at the backup name of that version: never replaced, so the file cannot be put in place.
    Sandbox::write(app(rows[kFailing - 1].name + "1.0.old") + "/inside.txt", "another build");

    const InstallationRunResult result = install(rows);
    EXPECT_EQ(result.errorCount, 1);
    EXPECT_TRUE(result.errorText.startsWith(" Fehlernummer 1\r\n")) << result.errorText.toStdString();
    EXPECT_TRUE(result.errorText.contains(rows[kFailing - 1].name + "1.0.old")) << result.errorText.toStdString();
    EXPECT_EQ(result.installedFiles, kFailing - 1);
    for (int n = 1; n <= kFiles; ++n) {
        const QString& name = rows[size_t(n - 1)].name;
        const bool installed = n < kFailing;
        EXPECT_EQ(Sandbox::read(app(name)), (installed ? "new " : "installed ") + name.toUtf8())
            << name.toStdString();
        EXPECT_EQ(recorded(name), installed ? "2.0" : "1.0") << name.toStdString();
        // The files after the failing one may have been fetched already, since a group is
        // downloaded before it is put in place; those downloads must be gone.
        if (n > kFailing) {
            EXPECT_FALSE(Sandbox::exists(app(name + ".dat"))) << name.toStdString();
        }
    }
    EXPECT_EQ(QDir(sandbox.updaterFolder()).entryList({".*"}, QDir::Files | QDir::Hidden), QStringList());
    // The bar stops at the files really in place, although more than these had been transferred.
    EXPECT_EQ(view.overall.back(), (QPair<int, int>(kFailing - 1, kFiles)));
}

// A long list costs no more threads than a short one: the files go through a pool twice as wide as
// MAX_PARALLEL_DOWNLOADS (the files on the line, and those that left it for the disk), no more than
// MAX_PARALLEL_DOWNLOADS are on the line at once, every file is installed and shown in list order,
// and ZUB15.cfg is replaced once per group, never written in place.
TEST_F(InstallationRunTest, ALongListTravelsThroughAFixedPoolAndIsRecordedOncePerGroup)
{
    constexpr int kParallel = 4;
    constexpr int kFiles = 300;
    const std::vector<UpdateRow> rows = manyFiles(kFiles);
    const auto threadsNow = [] {
        return int(QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size());
    };
    std::mutex mutex;
    std::set<pid_t> fetchThreads;
    int mostThreads = 0;
    int onTheLine = 0;
    int mostOnTheLine = 0;
    adjustSettings = [&](updater::InstallationRunSettings& settings) {
        settings.server.maxParallelDownloads = kParallel;
        settings.fetch = [&](const QString& url, updater::DownloadSink& sink, const updater::ProgressHandlers& progress,
                             const updater::CancelToken*) {
            {
                const std::lock_guard lock(mutex);
                fetchThreads.insert(::gettid());
                mostThreads = std::max(mostThreads, threadsNow());
                mostOnTheLine = std::max(mostOnTheLine, ++onTheLine);
            }
            const QByteArray body = "new " + url.section(u'/', -1).toUtf8();
            progress.onBegin(body.size());
            sink.begin(body.size());
            sink.write(body.constData(), body.size());
            progress.onWork(body.size());
            QThread::usleep(200); // long enough for the next files to want the line
            const std::lock_guard lock(mutex);
            --onTheLine;
        };
    };
    // Each replacement of ZUB15.cfg is a rename onto it; a write in place would be a change of it.
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    const auto closeWatch = qScopeGuard([watch] { ::close(watch); });
    ASSERT_GE(::inotify_add_watch(watch, QFile::encodeName(sandbox.updaterFolder()).constData(), IN_MOVED_TO | IN_MODIFY),
              0);
    const int threadsBefore = threadsNow();

    const InstallationRunResult result = install(rows, QStringLiteral("http://127.0.0.1:9/"));
    ASSERT_EQ(result.errorCount, 0) << result.errorText.toStdString();
    EXPECT_EQ(result.installedFiles, kFiles);

    int replacements = 0;
    int writesInPlace = 0;
    alignas(inotify_event) char buffer[64 * 1024];
    for (ssize_t got; (got = ::read(watch, buffer, sizeof buffer)) > 0;) {
        for (ssize_t at = 0; at < got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            if (event->len > 0 && std::strcmp(event->name, "ZUB15.cfg") == 0)
                ++((event->mask & IN_MOVED_TO) ? replacements : writesInPlace);
            ASSERT_FALSE(event->mask & IN_Q_OVERFLOW);
            at += ssize_t(sizeof(inotify_event) + event->len);
        }
    }

    EXPECT_LE(int(fetchThreads.size()), 2 * kParallel);
    EXPECT_LE(mostOnTheLine, kParallel);
    EXPECT_GT(mostOnTheLine, 1) << "the files travel together";
    // Beside the pool: the run's thread, the group thread and the digests' thread.
    EXPECT_LE(mostThreads, threadsBefore + 2 * kParallel + 3);
    QStringList started;
    for (const QString& entry : view.log) {
        if (entry.startsWith(u"Starte Download : "))
            started << entry.mid(18);
    }
    QStringList names;
    for (const UpdateRow& r : rows) {
        names << r.name;
        EXPECT_EQ(Sandbox::read(app(r.name)), "new " + r.name.toUtf8()) << r.name.toStdString();
        EXPECT_EQ(Sandbox::read(app(r.name + "1.0.old")), "installed " + r.name.toUtf8());
        EXPECT_EQ(recorded(r.name), "2.0");
    }
    EXPECT_EQ(started, names);
    for (qsizetype i = 1; i < view.overall.size(); ++i)
        EXPECT_LT(view.overall[i - 1].first, view.overall[i].first);
    // The bar moves once per group: each group is one replacement of ZUB15.cfg.
    const int groups = int(view.overall.size()) - 1;
    EXPECT_EQ(replacements, groups);
    EXPECT_LT(groups, kFiles / 2);
    EXPECT_EQ(writesInPlace, 0);
}

// On a slow line a file does not wait for the next one's transfer: it is put in place and recorded
// while the next file still streams in.
TEST_F(InstallationRunTest, OnASlowLineAFileIsInPlaceWhileTheNextOneStillComes)
{
    const std::vector<UpdateRow> rows = manyFiles(2);
    bool firstInPlaceDuringSecond = false;
    adjustSettings = [&](updater::InstallationRunSettings& settings) {
        // Takes the place of the real download and so has to make the same calls itself: announce
        // the length to progress and sink, write the body and report the bytes received.
        settings.fetch = [&](const QString& url, updater::DownloadSink& sink,
                             const updater::ProgressHandlers& progress, const updater::CancelToken*) {
            const QString name = url.section(u'/', -1);
            const QByteArray body = "new " + name.toUtf8();
            progress.onBegin(body.size());
            sink.begin(body.size());
            // Only the second file is held back. The first is delivered at once and is then
            // waiting to be put in place.
            if (name == rows[1].name) {
                // Half of the body, then a pause longer than a group waits.
                sink.write(body.constData(), 2);
                progress.onWork(2);
                QThread::msleep(2 * InstallationRun::kGroupWait.count());
                // Reports the same two bytes again: a progress call after the group's waiting time
                // has passed, with nothing new received.
                progress.onWork(2);
                QDeadlineTimer deadline(5000);
                // This fetch does not return while it waits, so the first file can only get its
                // version and content without the second transfer ending. The wait gives up after
                // five seconds, so a failure shows as a false flag and not as a hanging test.
                while (!deadline.hasExpired() && !firstInPlaceDuringSecond) {
                    firstInPlaceDuringSecond = recorded(rows[0].name) == "2.0" &&
                                               Sandbox::read(app(rows[0].name)) == "new " + rows[0].name.toUtf8();
                    QThread::msleep(5);
                }
                sink.write(body.constData() + 2, body.size() - 2);
            } else {
                sink.write(body.constData(), body.size());
            }
            progress.onWork(body.size());
        };
    };
    // No server is needed, as the replaced fetch uses only the last part of the URL. Giving one
    // keeps install() from starting nginx.
    const InstallationRunResult result = install(rows, QStringLiteral("http://127.0.0.1:9/"));
    EXPECT_EQ(result.errorCount, 0) << result.errorText.toStdString();
    EXPECT_TRUE(firstInPlaceDuringSecond);
    EXPECT_EQ(recorded(rows[1].name), "2.0");
}

// A run whose window is closed in the middle of a body keeps what arrived beside the target; the
// next run asks only for the rest and installs the file whole, checked against its digest.
TEST_F(InstallationRunTest, AWindowClosedMidBodyLeavesTheRestForTheNextRun)
{
    sandbox.writeUpdaterCatalogue("");
    Sandbox::write(app("a.dll"), "installed");
    QByteArray content(256 * 1024, Qt::Uninitialized);
    for (qsizetype i = 0; i < content.size(); ++i)
        content[i] = char(i * 31 % 251);
    testsupport::FaultServer faults;
    faults.setResponder([&](const QByteArray& head, int index) {
        testsupport::FaultReply reply = testsupport::RangeFile{content, "\"r1\""}.replyTo(head);
        if (index == 0) { // the first body comes slowly, so that the window is closed during it
            reply.chunkSize = 16 * 1024;
            reply.chunkPause = std::chrono::milliseconds(30);
        }
        return reply;
    });
    UpdateRow file = row(1, "a.dll", "1.0", "2.0");
    file.expected = updater::expectedContentOf(
        "a.dll", QString::fromLatin1(QCryptographicHash::hash(content, QCryptographicHash::Sha256).toHex()),
        QString::number(content.size()));

    updater::InstallationRunSettings settings;
    settings.updaterFolder = sandbox.updaterFolder();
    settings.appPath = sandbox.updaterFolder();
    settings.server.url = faults.baseUrl();
    // Closes the window once a third of the body is there.
    class ClosingView : public RecordingView
    {
    public:
        void transferWork(qint64 received) override
        {
            RecordingView::transferWork(received);
            if (received > 80 * 1024 && run)
                run->requestCancel();
        }
        InstallationRun* run = nullptr;
    } closing;
    {
        InstallationRun first(settings, closing);
        closing.run = &first;
        const InstallationRunResult result = first.run({file});
        EXPECT_TRUE(result.cancelled);
        EXPECT_EQ(result.code, platform::ErrorCode::Cancelled);
    }
    EXPECT_EQ(Sandbox::read(app("a.dll")), "installed");
    const QStringList kept = QDir(sandbox.updaterFolder()).entryList({".zub-resume-*"}, QDir::Files | QDir::Hidden);
    ASSERT_EQ(kept.size(), 2) << kept.join(u' ').toStdString();
    for (const QString& name : kept)
        EXPECT_EQ(QFile::permissions(app(name)) & (QFileDevice::ReadGroup | QFileDevice::ReadOther), 0) << "owner only";

    // The start-up clean-up keeps it while the entry is the same, and removes it once it is not.
    EXPECT_TRUE(updater::removeLeftovers(sandbox.updaterFolder(), sandbox.updaterFolder(), {file}).isEmpty());
    UpdateRow newer = file;
    newer.offered = "2.1";
    {
        // (on a copy of the folder's state: the test goes on with the kept download)
        const QString part = app(kept.filter(".part").first());
        const QByteArray partBytes = Sandbox::read(part);
        const QByteArray infoBytes = Sandbox::read(app(kept.filter(".ini").first()));
        const QStringList removed = updater::removeLeftovers(sandbox.updaterFolder(), sandbox.updaterFolder(), {newer});
        EXPECT_EQ(removed.size(), 2) << removed.join(u' ').toStdString();
        Sandbox::write(part, partBytes);
        Sandbox::write(app(kept.filter(".ini").first()), infoBytes);
        ::chmod(QFile::encodeName(part).constData(), 0600);
    }

    RecordingView again;
    InstallationRun second(settings, again);
    const InstallationRunResult result = second.run({file});
    EXPECT_EQ(result.errorCount, 0) << result.errorText.toStdString();
    EXPECT_EQ(Sandbox::read(app("a.dll")), content);
    const QList<QByteArray> requests = faults.requests();
    ASSERT_EQ(requests.size(), 2);
    const QByteArray range = testsupport::headerValue(requests[1], "Range");
    EXPECT_TRUE(range.startsWith("bytes=") && range != "bytes=0-") << range.toStdString();
    EXPECT_EQ(testsupport::headerValue(requests[1], "If-Range"), "\"r1\"");
    EXPECT_TRUE(QDir(sandbox.updaterFolder()).entryList({".zub-resume-*"}, QDir::Files | QDir::Hidden).isEmpty());
}

// A kept download whose ".part" is a second name of another file (planted, or left by a copy
// tool) is not continued: the rest of the body would be appended to that other file. The run
// fetches the whole file and the other file stays as it was.
TEST_F(InstallationRunTest, AKeptPartThatIsASecondNameOfAnotherFileIsNotContinued)
{
    const QByteArray content(64 * 1024, 'n');
    testsupport::FaultServer faults;
    faults.setResponder(
        [&](const QByteArray& head, int) { return testsupport::RangeFile{content, "\"r1\""}.replyTo(head); });
    UpdateRow file = row(1, "a.dll", "1.0", "2.0");
    const QByteArray digest = QCryptographicHash::hash(content, QCryptographicHash::Sha256).toHex();
    file.expected = updater::expectedContentOf("a.dll", QString::fromLatin1(digest), QString::number(content.size()));

    const QByteArray other(1000, 'n');
    Sandbox::write(app("andere.dat"), other);
    const QString part = app(updater::KeptDownload::partName("a.dll"));
    ASSERT_EQ(::link(QFile::encodeName(app("andere.dat")).constData(), QFile::encodeName(part).constData()), 0);
    Sandbox::write(app(updater::KeptDownload::infoName("a.dll")),
                   "[RESUME]\r\nNAME=a.dll\r\nVERSION=2.0\r\nSHA256=" + digest + "\r\nURL=" +
                       faults.baseUrl().toUtf8() + "\r\nVALIDATOR=" + QByteArray("\"r1\"").toHex() +
                       "\r\nTOTAL=" + QByteArray::number(content.size()) + "\r\nKEPT=1000\r\n");

    const InstallationRunResult result = install({file}, faults.baseUrl());
    EXPECT_EQ(result.errorCount, 0) << result.errorText.toStdString();
    EXPECT_EQ(Sandbox::read(app("a.dll")), content);
    EXPECT_EQ(Sandbox::read(app("andere.dat")), other) << "the other file was written through its second name";
    ASSERT_EQ(faults.requests().size(), 1);
    EXPECT_TRUE(testsupport::headerValue(faults.requests()[0], "Range").isEmpty());
}

// A kept download whose description is damaged (by hand, a disk, a crash of another tool) is not
// the server's fault: the run says in its log what was wrong with it, drops it and fetches the
// whole file, which it installs.
TEST_F(InstallationRunTest, ADamagedKeptDownloadIsDroppedAndTheFileStartsOver)
{
    QByteArray content(64 * 1024, Qt::Uninitialized);
    for (qsizetype i = 0; i < content.size(); ++i)
        content[i] = char(i * 13 % 251);
    const QByteArray digest = QCryptographicHash::hash(content, QCryptographicHash::Sha256).toHex();
    const QByteArray size = QByteArray::number(content.size());
    struct Case
    {
        const char* name;
        QByteArray values;  // the description's lines after NAME, VERSION, SHA256 and URL
        bool whole;         // values are the whole description
        bool checked;       // the catalogue gives SHA256 and SIZE
        const char* says;   // in the run's log
        int requests;
    };
    const QByteArray validator = QByteArray("\"r1\"").toHex();
    const Case cases[] = {
        {"garbage", "\x01{\"kept\": [tr\xff\xfe\r\n=\r\n[", true, true, "(NAME)", 1},
        {"KEPT beyond the .part", "VALIDATOR=" + validator + "\r\nTOTAL=" + size + "\r\nKEPT=5000\r\n", false, true,
         "hält 1000 Bytes, die Beschreibung nennt KEPT=5000", 1},
        {"KEPT no number", "VALIDATOR=" + validator + "\r\nTOTAL=" + size + "\r\nKEPT=tausend\r\n", false, true,
         "TOTAL oder KEPT ist keine Zahl", 1},
        {"a validator with a line break",
         "VALIDATOR=" + QByteArray("\"r1\"\r\nX-Mehr: 1").toHex() + "\r\nTOTAL=" + size + "\r\nKEPT=1000\r\n",
         false, true, "VALIDATOR enthält Steuerzeichen", 1},
        {"TOTAL other than the catalogue's SIZE",
         "VALIDATOR=" + validator + "\r\nTOTAL=" + QByteArray::number(content.size() + 7) + "\r\nKEPT=1000\r\n",
         false, true, "der Updatekatalog 65536 (SIZE)", 1},
        {"TOTAL other than the server's, no SIZE to tell",
         "VALIDATOR=" + validator + "\r\nTOTAL=" + QByteArray::number(content.size() + 7) + "\r\nKEPT=1000\r\n",
         false, false, "a6.dll: Die aufbewahrten 1000 Bytes eines früheren Laufs passen nicht", 2},
    };
    int number = 0;
    for (const Case& c : cases) {
        ++number;
        const QString name = QStringLiteral("a%1.dll").arg(number);
        testsupport::FaultServer faults;
        faults.setResponder(
            [&](const QByteArray& head, int) { return testsupport::RangeFile{content, "\"r1\""}.replyTo(head); });
        UpdateRow file = row(number, name, "1.0", "2.0");
        if (c.checked)
            file.expected = updater::expectedContentOf(name, QString::fromLatin1(digest), QString::number(content.size()));
        const QString part = app(updater::KeptDownload::partName(name));
        Sandbox::write(part, content.left(1000));
        ::chmod(QFile::encodeName(part).constData(), 0600);
        const QString info = app(updater::KeptDownload::infoName(name));
        Sandbox::write(info, c.whole ? c.values : "[RESUME]\r\nNAME=" + name.toUtf8() + "\r\nVERSION=2.0\r\nSHA256=" +
                                 (c.checked ? digest : QByteArray()) + "\r\nURL=" + faults.baseUrl().toUtf8() +
                                 "\r\n" + c.values);
        ::chmod(QFile::encodeName(info).constData(), 0600);

        view = RecordingView();
        const InstallationRunResult result = install({file}, faults.baseUrl());
        EXPECT_EQ(result.errorCount, 0) << c.name << ": " << result.errorText.toStdString();
        EXPECT_EQ(Sandbox::read(app(name)), content) << c.name;
        const QString log = view.log.join(u'\n');
        EXPECT_TRUE(log.contains(QString::fromUtf8(c.says))) << c.name << ": " << log.toStdString();
        if (c.requests == 1) {
            EXPECT_TRUE(log.contains(name + QStringLiteral(": Die Beschreibung des Downloads, den ein früherer Lauf aufbewahrt hat")))
                << c.name << ": " << log.toStdString();
        }
        EXPECT_FALSE(log.contains(u"Benutzername/Passwort")) << c.name << ": " << log.toStdString();
        const QList<QByteArray> requests = faults.requests();
        ASSERT_EQ(requests.size(), c.requests) << c.name;
        EXPECT_TRUE(testsupport::headerValue(requests.last(), "Range").isEmpty()) << c.name << ": the whole file";
        EXPECT_FALSE(QFileInfo::exists(part)) << c.name;
        EXPECT_FALSE(QFileInfo::exists(info)) << c.name;
    }
}

// A kept download whose bytes were changed on the disk after the run that kept them (same length,
// so its description still fits): the rest that the server sends continues them, and the digest over
// the whole file, the kept bytes read from the disk included, refuses it. The installed copy and its
// version stay; nothing is kept for another try, and the next run fetches the whole file.
TEST_F(InstallationRunTest, AKeptPartChangedOnTheDiskIsRefusedByTheDigestAfterTheRest)
{
    QByteArray content(64 * 1024, Qt::Uninitialized);
    for (qsizetype i = 0; i < content.size(); ++i)
        content[i] = char(i * 7 % 251);
    testsupport::FaultServer faults;
    faults.setResponder(
        [&](const QByteArray& head, int) { return testsupport::RangeFile{content, "\"r1\""}.replyTo(head); });
    sandbox.writeUpdaterCatalogue("");
    sandbox.writeSettings("[VERSION]\r\na.dll=1.0\r\n");
    Sandbox::write(app("a.dll"), "installed");
    UpdateRow file = row(1, "a.dll", "1.0", "2.0");
    const QByteArray digest = QCryptographicHash::hash(content, QCryptographicHash::Sha256).toHex();
    file.expected = updater::expectedContentOf("a.dll", QString::fromLatin1(digest), QString::number(content.size()));

    QByteArray changed = content.left(20000);
    changed[12345] = char(changed[12345] ^ 0x20);
    const QString part = app(updater::KeptDownload::partName("a.dll"));
    const QString info = app(updater::KeptDownload::infoName("a.dll"));
    Sandbox::write(part, changed);
    Sandbox::write(info, "[RESUME]\r\nNAME=a.dll\r\nVERSION=2.0\r\nSHA256=" + digest + "\r\nURL=" +
                             faults.baseUrl().toUtf8() + "\r\nVALIDATOR=" + QByteArray("\"r1\"").toHex() +
                             "\r\nTOTAL=" + QByteArray::number(content.size()) + "\r\nKEPT=20000\r\n");
    ::chmod(QFile::encodeName(part).constData(), 0600);
    ::chmod(QFile::encodeName(info).constData(), 0600);

    const InstallationRunResult refused = install({file}, faults.baseUrl());
    EXPECT_EQ(refused.errorCount, 1);
    EXPECT_EQ(refused.code, platform::ErrorCode::Content);
    EXPECT_TRUE(refused.errorText.contains(QStringLiteral("Die Prüfsumme der Datei a.dll stimmt nicht")))
        << refused.errorText.toStdString();
    EXPECT_EQ(Sandbox::read(app("a.dll")), "installed");
    EXPECT_EQ(recorded("a.dll"), "1.0");
    ASSERT_EQ(faults.requests().size(), 1);
    EXPECT_EQ(testsupport::headerValue(faults.requests()[0], "Range"), "bytes=20000-") << "the rest only";
    EXPECT_TRUE(QDir(sandbox.updaterFolder()).entryList({".zub-resume-*"}, QDir::Files | QDir::Hidden).isEmpty());

    view = RecordingView();
    const InstallationRunResult again = install({file}, faults.baseUrl());
    EXPECT_EQ(again.errorCount, 0) << again.errorText.toStdString();
    EXPECT_EQ(Sandbox::read(app("a.dll")), content);
    ASSERT_EQ(faults.requests().size(), 2);
    EXPECT_TRUE(testsupport::headerValue(faults.requests()[1], "Range").isEmpty()) << "the whole file";
}

// Where the catalogue gives no SHA256, the journal still names the digest of the bytes put in
// place (a later start decides by it whether a target holds the run's file): taken as the file
// arrived, for a file of several MiB, whose digest is taken beside the transfer, and for one that
// went on from a download kept by an earlier run, its kept bytes included.
TEST_F(InstallationRunTest, TheJournalNamesTheDigestOfWhatArrivedWhereTheCatalogueGivesNone)
{
    const qsizetype size = 6 * 1024 * 1024 + 11;
    QByteArray content(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        content[i] = char((i * 29 + i / 65521) % 251);
    const QByteArray other = content.mid(3) + "xyz";
    testsupport::FaultServer faults;
    faults.setResponder([&](const QByteArray& head, int) {
        const bool isOther = head.contains("GET /b.dll ");
        return testsupport::RangeFile{isOther ? other : content, isOther ? "\"b1\"" : "\"a1\""}.replyTo(head);
    });
    sandbox.writeUpdaterCatalogue("");
    sandbox.writeSettings("[VERSION]\r\na.dll=1.0\r\nb.dll=1.0\r\n");
    Sandbox::write(app("a.dll"), "installed a");
    Sandbox::write(app("b.dll"), "installed b");
    const qsizetype kept = 3 * 1024 * 1024 + 5;
    const QString part = app(updater::KeptDownload::partName("b.dll"));
    const QString info = app(updater::KeptDownload::infoName("b.dll"));
    Sandbox::write(part, other.left(kept));
    Sandbox::write(info, "[RESUME]\r\nNAME=b.dll\r\nVERSION=2.0\r\nSHA256=\r\nURL=" + faults.baseUrl().toUtf8() +
                             "\r\nVALIDATOR=" + QByteArray("\"b1\"").toHex() + "\r\nTOTAL=" +
                             QByteArray::number(other.size()) + "\r\nKEPT=" + QByteArray::number(kept) + "\r\n");
    ::chmod(QFile::encodeName(part).constData(), 0600);
    ::chmod(QFile::encodeName(info).constData(), 0600);

    const InstallationRunResult result = install({row(1, "a.dll", "1.0", "2.0"), row(2, "b.dll", "1.0", "2.0")},
                                                 faults.baseUrl());
    ASSERT_EQ(result.errorCount, 0) << result.errorText.toStdString();
    EXPECT_EQ(Sandbox::read(app("a.dll")), content);
    EXPECT_EQ(Sandbox::read(app("b.dll")), other);
    bool resumed = false;
    for (const QByteArray& request : faults.requests())
        resumed = resumed || testsupport::headerValue(request, "Range") == "bytes=" + QByteArray::number(kept) + "-";
    EXPECT_TRUE(resumed) << "b.dll went on from its kept bytes";

    const platform::fs::Folder folder = platform::fs::Folder::open(sandbox.updaterFolder());
    const std::vector<updater::RunJournal> journals = updater::RunJournalStore(folder).load();
    ASSERT_FALSE(journals.empty());
    std::map<QString, QByteArray> after;
    for (const updater::JournalFile& journaled : journals.front().files)
        after[journaled.name] = journaled.after.toHex();
    EXPECT_EQ(after["a.dll"], QCryptographicHash::hash(content, QCryptographicHash::Sha256).toHex());
    EXPECT_EQ(after["b.dll"], QCryptographicHash::hash(other, QCryptographicHash::Sha256).toHex());
}

// A server that misbehaves on its HTTP/2 line once during a run of many files: a stream it resets,
// a connection that falls silent and stays open, a GOAWAY. The run goes on and installs every file,
// soon, and the log does not send the user to check the address and the password.
TEST_F(InstallationRunTest, ManyFilesGetThroughAResetStreamASilentConnectionAndAGoaway)
{
    using testsupport::Http2Misbehaviour;
    using Fault = Http2Misbehaviour::Fault;
    struct Case
    {
        const char* what;
        Http2Misbehaviour misbehaviour;
        const char* note; // the wait before the retry, in the log; empty: none needed
        int stallSeconds = 2;      // STALL_SECONDS
        int lowSpeedSeconds = 60;  // a transfer's own low-speed limit
    };
    const Case cases[] = {
        {"reset INTERNAL_ERROR", {Fault::ResetStream, 50, Http2Misbehaviour::ResetCode::InternalError},
         "Der Server brach die Übertragung ab, neuer Versuch in"},
        {"reset CANCEL", {Fault::ResetStream, 50, Http2Misbehaviour::ResetCode::Cancel},
         "Der Server brach die Übertragung ab, neuer Versuch in"},
        // Only the line's watch over its connections ends the silence: the transfers' own limit
        // would take a minute.
        {"silent after 10", {Fault::GoSilent, 10}, "Verbindung unterbrochen, neuer Versuch in"},
        // The transfers' own limit comes first: their retries do not go back to the dead connection.
        {"silent after 10, low-speed limit first", {Fault::GoSilent, 10}, "neuer Versuch in", 30, 2},
        {"GOAWAY after 50", {Fault::GoAway, 50}, ""},
    };
    constexpr int kFiles = 100;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        view = RecordingView();
        const std::vector<UpdateRow> rows = manyFiles(kFiles);
        testsupport::Http2FaultServer h2(serverFolder(), c.misbehaviour);
        adjustSettings = [&h2, &c](updater::InstallationRunSettings& settings) {
            settings.server.caFile = h2.caFile();
            settings.server.stallSeconds = c.stallSeconds;
            settings.stallTimeoutSeconds = c.lowSpeedSeconds;
            settings.retries.waits = {std::chrono::milliseconds(200), std::chrono::milliseconds(400)};
        };
        QElapsedTimer took;
        took.start();
        const InstallationRunResult result = install(rows, h2.baseUrl());
        EXPECT_LT(took.elapsed(), 30'000);
        ASSERT_EQ(result.errorCount, 0) << result.errorText.toStdString();
        EXPECT_EQ(result.installedFiles, kFiles);
        for (const UpdateRow& r : rows) {
            EXPECT_EQ(Sandbox::read(app(r.name)), "new " + r.name.toUtf8()) << r.name.toStdString();
            EXPECT_EQ(recorded(r.name), "2.0") << r.name.toStdString();
        }
        const QString log = view.log.join(u'\n');
        EXPECT_FALSE(log.contains(u"Benutzername/Passwort")) << log.toStdString();
        if (*c.note) {
            EXPECT_TRUE(log.contains(QString::fromUtf8(c.note))) << log.toStdString();
        }
        // The server did misbehave, and the files it failed went on over a new connection.
        if (c.misbehaviour.fault == Fault::GoSilent) {
            EXPECT_TRUE(h2.silentConnectionClosed()) << "the line gave the silent connection up";
        }
        if (c.misbehaviour.fault == Fault::ResetStream) {
            EXPECT_EQ(h2.requests(), kFiles + 1) << "the reset file was asked for again";
        } else {
            EXPECT_GE(h2.connections(), 2);
        }
    }
}

// A server that resets the stream of every request: the run gives up after its retries and says
// what happened, without sending the user to check the address and the password.
TEST_F(InstallationRunTest, StreamsResetAgainAndAgainEndTheRunWithoutBlamingTheAccount)
{
    const std::vector<UpdateRow> rows = manyFiles(2); // more than one: the run goes over HTTP/2
    testsupport::Http2FaultServer h2(serverFolder(), {testsupport::Http2Misbehaviour::Fault::ResetStream, 1,
                                                      testsupport::Http2Misbehaviour::ResetCode::InternalError, 1000});
    adjustSettings = [&h2](updater::InstallationRunSettings& settings) {
        settings.server.caFile = h2.caFile();
        settings.retries.waits = {std::chrono::milliseconds(50)};
    };
    const InstallationRunResult result = install(rows, h2.baseUrl());
    EXPECT_EQ(result.errorText, QStringLiteral("Übertragungsfehler: 1"));
    EXPECT_EQ(result.installedFiles, 0);
    const QString log = view.log.join(u'\n');
    EXPECT_TRUE(log.contains(u"Der Server brach die Übertragung der Datei ab")) << log.toStdString();
    EXPECT_TRUE(log.contains(u"Nach 4 Versuchen aufgegeben.")) << log.toStdString();
    EXPECT_FALSE(log.contains(u"Benutzername/Passwort")) << log.toStdString();
    for (const UpdateRow& r : rows)
        EXPECT_EQ(Sandbox::read(app(r.name)), "installed " + r.name.toUtf8());
}
