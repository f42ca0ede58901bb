/*
 * Runs the built program as a child process and checks what can be seen from outside: exit codes,
 * the notices on a private desktop, the status file and the installed files. A test first writes a
 * catalogue and, if it installs, starts a web server and writes the program's configuration. It
 * then starts the program either in the background, to answer its notice, or to its end. What one
 * run leaves in the sandbox (notice state, status file, journal) decides what the next run shows,
 * so the order of the runs within a test matters.
 */
#include "tests/support/immutable_file.h"
#include "tests/support/nginx_server.h"
#include "tests/support/notification_desktop.h"
#include "tests/support/program_run.h"
#include "tests/support/sandbox.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QThread>
#include <sys/stat.h>

#include <gtest/gtest.h>
#include <memory>

// zub_zev15 --notify as a seat's session runs it: the program itself against a real notification
// server (dunst) on a private session bus and a virtual display; and the status file that the update
// service leaves for it.
namespace {

// Both go into the web server's options and into the program's configuration, which must agree for
// a download to succeed.
constexpr char kUser[] = "zubupdate";
constexpr char kPassword[] = "notice-test-secret";

using Notice = testsupport::NotificationDesktop::Notice;

// GoogleTest builds a new object of this class for each test, so a test starts without notices,
// status or journal from another one.
class DesktopNoticesProgramTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The program under test has a name of its own; "zub_zev15" beside it, which a notice's action
        // starts as the window, is a stand-in that notes how it was started.
        ASSERT_TRUE(QFile::copy(QStringLiteral(ZUB_TEST_PROGRAM), program()));
        // Adds the owner's execute bit to whatever bits the copy has; without an execute bit the
        // process could not be started.
        QFile::setPermissions(program(), QFile::permissions(program()) | QFileDevice::ExeOwner);
        // The script writes its argument count and working folder, ended by a newline that tells a
        // waiting test that the line is complete.
        Sandbox::write(app("zub_zev15"), "#!/bin/sh\necho \"$# $PWD\" > '" + QFile::encodeName(startedFile()) + "'\n");
        QFile::setPermissions(app("zub_zev15"), QFile::permissions(app("zub_zev15")) | QFileDevice::ExeOwner);
        // Both files are recorded as 1.0, but only a.dll is put on disk; the tests that install
        // therefore raise a.dll alone.
        sandbox.writeSettings("[VERSION]\r\na.dll=1.0\r\nb.dll=1.0\r\n");
        Sandbox::write(app("a.dll"), "old a");
        QDir().mkpath(statusFolder());
        // Run by root, the check after an update runs as "nobody": it must reach its script.
        for (const QString& folder : {sandbox.root(), sandbox.updaterFolder()})
            ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0755), 0);
    }

    QString program() const { return sandbox.updaterFolder() + "zub_zev15-program"; }
    // The name is appended without a separator, so updaterFolder() has to end in a slash, whereas
    // root() gets one added.
    QString app(const QString& name) const { return sandbox.updaterFolder() + name; }
    QString startedFile() const { return sandbox.root() + "/window-started"; }
    QString statusFolder() const { return sandbox.root() + "/service-status"; }
    QString noticeState() const { return sandbox.root() + "/state/zub_zev15/notices.json"; }

    // Passed to each run: the bus address leads to the private desktop instead of the tester's own
    // session, and the folder is where --install leaves its status for --notify to find.
    QMap<QString, QString> variables() const
    {
        return {{"DBUS_SESSION_BUS_ADDRESS", desktop.busAddress()}, {"ZUB_FOLDER_SERVICE_STATUS", statusFolder()}};
    }

    // --notify started in the background; the test answers its notice.
    std::unique_ptr<QProcess> startNotify() const
    {
        // On the heap because a QProcess can be neither copied nor moved. Its destructor kills a
        // process that still runs, so the caller has to keep it until the exit code is read.
        auto process = std::make_unique<QProcess>();
        process->setProcessEnvironment(testsupport::programEnvironment(sandbox, variables()));
        process->start(program(), {"--notify"});
        EXPECT_TRUE(process->waitForStarted(10000));
        return process;
    }
    static int exitCodeOf(QProcess& process)
    {
        // EXPECT rather than ASSERT, since ASSERT can only be used in functions returning void.
        EXPECT_TRUE(process.waitForFinished(60000)) << "--notify did not end: " << process.readAllStandardError().toStdString();
        // After a crash exitCode() means nothing; -2 differs from the codes the tests expect (0,
        // 1, 2 and 100), so the comparison fails.
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -2;
    }
    testsupport::ProgramOutcome run(const QStringList& arguments) const
    {
        // Returns once the program has ended. It suits runs that do not wait for an answer; a
        // waiting --notify goes through startNotify(), because nobody could close its notice here.
        return testsupport::runProgram(program(), sandbox, arguments, variables());
    }

    // The catalogue offers a.dll and b.dll in these versions (installed: 1.0 each).
    void offer(const QByteArray& a, const QByteArray& b) const
    {
        // With 1.0 installed, offer("2.0", "1.0") makes a.dll alone newer, and offer("2.0", "1.1")
        // makes both newer.
        sandbox.writeCatalogue("[MAIN]\r\nFILE1=a.dll\r\nFILE2=b.dll\r\n[FILE1]\r\nVERSION=" + a +
                               "\r\n[FILE2]\r\nVERSION=" + b + "\r\n");
    }

    // The argument holds raw lines for the [INSTALL] section, each with its own line end; when
    // empty, the section is left out.
    void serve(const QByteArray& install = {})
    {
        testsupport::NginxOptions options;
        options.root = served.path();
        options.basicAuthUser = QString::fromUtf8(kUser);
        options.basicAuthPassword = QString::fromUtf8(kPassword);
        // The server has to exist before the configuration is written, because its address is
        // taken from it.
        m_nginx = std::make_unique<testsupport::NginxServer>(options);
        QByteArray conf = "[SERVER]\r\nURL=" + m_nginx->baseUrl().toUtf8() + "\r\nHTTP_USER=" + kUser +
                          "\r\nHTTP_PASS=" + kPassword + "\r\n";
        if (!install.isEmpty())
            conf += "[INSTALL]\r\n" + install;
        Sandbox::write(app("zub_zev15.conf"), conf);
    }

    static bool waitFor(const std::function<bool()>& condition)
    {
        // Gives up after 20 seconds. The condition is tested before the deadline in each round, so
        // one that came true during the last sleep still counts.
        const QDeadlineTimer deadline(20000);
        while (!condition()) {
            if (deadline.hasExpired())
                return false;
            QThread::msleep(20);
        }
        return true;
    }

    QJsonObject status() const
    {
        // Text that is no JSON object gives an empty object; its "outcome" then reads as an empty
        // string and the comparison in the test fails.
        return QJsonDocument::fromJson(Sandbox::read(statusFolder() + "/status.json")).object();
    }

    // Members are destroyed in reverse order: the web server goes before the folder it serves, and
    // the sandbox goes last.
    Sandbox sandbox;
    QTemporaryDir served;
    testsupport::NotificationDesktop desktop;
    std::unique_ptr<testsupport::NginxServer> m_nginx;
};

TEST_F(DesktopNoticesProgramTest, WaitingUpdatesGetOneNoticeThatANewOfferReplacesAndThatComesOnceADay)
{
    offer("2.0", "1.0");
    auto first = startNotify();
    ASSERT_TRUE(desktop.waitForDisplayed(1));
    // --notify waits for an answer while updates are on offer, so the notice must be closed before
    // the exit code is awaited.
    desktop.closeAll();
    EXPECT_EQ(exitCodeOf(*first), 100) << first->readAllStandardError().toStdString();
    std::vector<Notice> shown = desktop.history();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].urgency, "normal");
    EXPECT_EQ(shown[0].summary, QStringLiteral("ZUB-Belegix: 1 Update verfügbar"));
    EXPECT_TRUE(shown[0].body.startsWith(QStringLiteral("Neue Versionen: a.dll 2.0."))) << shown[0].body.toStdString();
    EXPECT_TRUE(shown[0].body.contains(QStringLiteral("„Jetzt aktualisieren“"))) << shown[0].body.toStdString();
    // Kept to show below that a later process reuses this number.
    const quint32 id = shown[0].id;

    // A new offer while its notice is on the screen: the notice is replaced, not a second one stacked.
    offer("2.0", "1.1");
    // Same day, but b.dll went from 1.0 to 1.1: a changed offer is announced again at once.
    auto second = startNotify();
    ASSERT_TRUE(desktop.waitForDisplayed(1));
    offer("2.1", "1.1");
    auto third = startNotify();
    // One notice is already displayed by the second run, so waiting for a count of one would
    // return before the third has done anything. The state file naming a.dll=2.1 shows that the
    // third run got that far.
    ASSERT_TRUE(waitFor([this] { return Sandbox::read(noticeState()).contains("a.dll=2.1"); }));
    EXPECT_EQ(desktop.displayed(), 1);
    // Closing the one notice has to end both processes, the one that was replaced and the one that
    // replaced it.
    desktop.closeAll();
    EXPECT_EQ(exitCodeOf(*second), 100);
    EXPECT_EQ(exitCodeOf(*third), 100);
    shown = desktop.history();
    ASSERT_EQ(shown.size(), 2u) << "the replaced notice is no notice of its own";
    // The first notice was closed long before, yet its number is used again: it is carried over
    // from process to process.
    EXPECT_EQ(shown[1].id, id);
    EXPECT_EQ(shown[1].summary, QStringLiteral("ZUB-Belegix: 2 Updates verfügbar"));
    EXPECT_TRUE(shown[1].body.startsWith(QStringLiteral("Neue Versionen: a.dll 2.1, b.dll 1.1.")))
        << shown[1].body.toStdString();

    // The same offer again the same day: no notice, and nothing to wait for.
    const testsupport::ProgramOutcome again = run({"--notify"});
    // Still 100 although nothing was shown: the code tells that updates wait, not that a notice
    // appeared.
    EXPECT_EQ(again.exitCode, 100) << again.err.toStdString();
    EXPECT_EQ(desktop.displayed(), 0);
    EXPECT_EQ(desktop.history().size(), 2u);

    // Nothing newer: no notice, exit code 0.
    offer("1.0", "1.0");
    const testsupport::ProgramOutcome nothing = run({"--notify"});
    EXPECT_EQ(nothing.exitCode, 0) << nothing.err.toStdString();
    EXPECT_EQ(desktop.displayed(), 0);
}

// A release whose stages have not reached this seat is named by no notice, as --install leaves it.
TEST_F(DesktopNoticesProgramTest, AReleaseNotYetAtThisSeatGetsNoNotice)
{
    // Written out because offer() has no place for ROLLOUT_PERCENT. At 0 percent a.dll 2.0 reaches
    // no seat, so of two newer versions the notice counts one, b.dll 1.1.
    sandbox.writeCatalogue("[MAIN]\r\nFILE1=a.dll\r\nFILE2=b.dll\r\n[FILE1]\r\nVERSION=2.0\r\nROLLOUT_PERCENT=0\r\n"
                           "[FILE2]\r\nVERSION=1.1\r\n");
    auto first = startNotify();
    ASSERT_TRUE(desktop.waitForDisplayed(1));
    desktop.closeAll();
    EXPECT_EQ(exitCodeOf(*first), 100) << first->readAllStandardError().toStdString();
    const std::vector<Notice> shown = desktop.history();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].summary, QStringLiteral("ZUB-Belegix: 1 Update verfügbar"));
    EXPECT_TRUE(shown[0].body.startsWith(QStringLiteral("Neue Versionen: b.dll 1.1."))) << shown[0].body.toStdString();

    // Only the halted release is newer: nothing to tell.
    sandbox.writeCatalogue("[MAIN]\r\nFILE1=a.dll\r\nFILE2=b.dll\r\n[FILE1]\r\nVERSION=2.0\r\nROLLOUT_PERCENT=0\r\n"
                           "[FILE2]\r\nVERSION=1.0\r\n");
    const testsupport::ProgramOutcome halted = run({"--notify"});
    // A release held back does not count as waiting either, hence 0 and not 100.
    EXPECT_EQ(halted.exitCode, 0) << halted.err.toStdString();
    EXPECT_EQ(desktop.displayed(), 0);
    EXPECT_EQ(desktop.history().size(), 1u);
}

TEST_F(DesktopNoticesProgramTest, TheNoticesActionStartsTheWindowWithoutOptions)
{
    offer("2.0", "1.0");
    auto notify = startNotify();
    ASSERT_TRUE(desktop.waitForDisplayed(1));
    // Must be absent beforehand, or the check after the action would prove nothing.
    EXPECT_FALSE(Sandbox::exists(startedFile()));
    // Choosing the action is also an answer, so it ends the waiting process just as closing the
    // notice does.
    desktop.invokeAction();
    EXPECT_EQ(exitCodeOf(*notify), 100) << notify->readAllStandardError().toStdString();
    // The window's start may still be under way when --notify has ended, and the shell creates the
    // file empty before echo fills it; the final newline marks it as complete.
    ASSERT_TRUE(waitFor([this] { return Sandbox::read(startedFile()).endsWith('\n'); }));
    // No arguments, in the updater folder.
    EXPECT_EQ(Sandbox::read(startedFile()).trimmed(), "0 " + QDir::cleanPath(sandbox.updaterFolder()).toUtf8());
}

TEST_F(DesktopNoticesProgramTest, AfterTheServiceInstalledTheSeatIsToldOnceWithTheVersions)
{
    serve();
    // Content different from the "old a" of SetUp, so reading the file afterwards proves that it
    // was replaced.
    Sandbox::write(served.filePath("a.dll"), "new a");
    offer("2.0", "1.0");
    // The service's run: root, --fetch-catalogue left out (the copy is there).
    const testsupport::ProgramOutcome install = run({"--install", "--status-file"});
    ASSERT_EQ(install.exitCode, 0) << install.err.toStdString();
    EXPECT_EQ(Sandbox::read(app("a.dll")), "new a");
    struct stat info{};
    ASSERT_EQ(::stat(QFile::encodeName(statusFolder() + "/status.json").constData(), &info), 0);
    // The service and the seat's session may be different users, so the file must be readable by
    // others. The mask drops the file type and keeps the permission and special bits.
    EXPECT_EQ(info.st_mode & 07777, 0644u);
    QJsonObject written = status();
    EXPECT_EQ(written.value("outcome").toString(), "installed");
    // Compared as a whole: b.dll, offered in its installed version, must not be listed.
    EXPECT_EQ(written.value("installed").toArray(),
              QJsonArray({QJsonObject{{"name", "a.dll"}, {"version", "2.0"}}}));
    EXPECT_TRUE(QDateTime::fromString(written.value("time").toString(), Qt::ISODate).isValid());

    // Nothing waits now: the notice of the background update alone, and no wait for an answer.
    const testsupport::ProgramOutcome told = run({"--notify"});
    EXPECT_EQ(told.exitCode, 0) << told.err.toStdString();
    // The run is already over here; the notice stays on the desktop without its sender until it is
    // closed.
    ASSERT_TRUE(desktop.waitForDisplayed(1));
    desktop.closeAll();
    std::vector<Notice> shown = desktop.history();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].summary, QStringLiteral("ZUB-Belegix wurde aktualisiert"));
    EXPECT_EQ(shown[0].body, QStringLiteral("Im Hintergrund installiert: a.dll 2.0."));

    // Once only.
    EXPECT_EQ(run({"--notify"}).exitCode, 0);
    EXPECT_EQ(desktop.displayed(), 0);
    EXPECT_EQ(desktop.history().size(), 1u);

    // The next run of the service finds nothing to do, and says so.
    ASSERT_EQ(run({"--install", "--status-file"}).exitCode, 0);
    // Read again, because this run has replaced the status of the one before.
    written = status();
    EXPECT_EQ(written.value("outcome").toString(), "nothing");
    EXPECT_TRUE(written.value("installed").toArray().isEmpty());
}

// The path of a failed check: the update is installed, the check script ends with 3, the old file
// comes back, and the next --notify reports it once.
TEST_F(DesktopNoticesProgramTest, ARunTakenBackAfterItsCheckGetsACriticalNoticeNamingTheFileAndTheLog)
{
    const QString check = sandbox.root() + "/pruefung/check.sh";
    // Without a #! line or an execute bit, since the configuration names /bin/sh to run it; being
    // readable is enough, provided that its folder can be entered.
    Sandbox::write(check, "echo 'Die Datenbank antwortet nicht'\nexit 3\n");
    ::chmod(QFile::encodeName(sandbox.root() + "/pruefung").constData(), 0755);
    ::chmod(QFile::encodeName(check).constData(), 0644);
    serve("HEALTH_CHECK=/bin/sh " + check.toUtf8() + "\r\n");
    Sandbox::write(served.filePath("a.dll"), "new a");
    offer("2.0", "1.0");
    const testsupport::ProgramOutcome install = run({"--install", "--status-file"});
    // 2 stands for an update that was taken back completely; a restore that fails gives 1, as a
    // later test shows.
    ASSERT_EQ(install.exitCode, 2) << install.err.toStdString();
    EXPECT_EQ(status().value("outcome").toString(), "restored");

    // The release is held now: nothing waits, the notice of the restore alone.
    const testsupport::ProgramOutcome told = run({"--notify"});
    // The catalogue still offers a.dll 2.0, which would give 100 if the release were not held.
    EXPECT_EQ(told.exitCode, 0) << told.err.toStdString();
    ASSERT_TRUE(desktop.waitForDisplayed(1)) << told.out.toStdString() << told.err.toStdString();
    desktop.closeAll();
    std::vector<Notice> shown = desktop.history();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].urgency, "critical");
    EXPECT_EQ(shown[0].summary, QStringLiteral("ZUB-Belegix: Update zurückgenommen"));
    EXPECT_TRUE(shown[0].body.startsWith(QStringLiteral("Das Update von a.dll wurde zurückgenommen."))) << shown[0].body.toStdString();
    EXPECT_TRUE(shown[0].body.contains(QStringLiteral("Die Prüfung nach dem Update ist fehlgeschlagen")))
        << shown[0].body.toStdString();
    EXPECT_TRUE(shown[0].body.endsWith(QStringLiteral("Näheres im Protokoll: ") + sandbox.runLog()))
        << shown[0].body.toStdString();

    EXPECT_EQ(run({"--notify"}).exitCode, 0);
    EXPECT_EQ(desktop.history().size(), 1u) << "told once";
}

// A reason in the journal (as journals of earlier versions could hold a window's text) reaches the
// desktop as text, never as markup: a service that reads bodies as markup gets every character of
// markup as its entity.
TEST_F(DesktopNoticesProgramTest, AReasonWithMarkupComesOutEscaped)
{
    // /bin/false fails without any output, so a restore is reached without a script of its own.
    serve("HEALTH_CHECK=/bin/false\r\n");
    Sandbox::write(served.filePath("a.dll"), "new a");
    offer("2.0", "1.0");
    ASSERT_EQ(run({"--install", "--status-file"}).exitCode, 2);
    const QString journal = app("zub_zev15.run1.journal");
    QJsonObject document = QJsonDocument::fromJson(Sandbox::read(journal)).object();
    // Proves that the journal was read and parsed; otherwise the reason would be inserted into an
    // empty object and the file overwritten with it.
    ASSERT_EQ(document.value("state").toString(), "restored");
    // Holds all five characters that need an entity: both angle brackets, the double quote, the
    // ampersand and the apostrophe.
    const QString markup = QStringLiteral("<a href=\"http://127.0.0.1:1/zub-login\">Bitte hier neu anmelden</a> & 'mehr'");
    document.insert("reason", markup);
    Sandbox::write(journal, QJsonDocument(document).toJson());

    ASSERT_EQ(run({"--notify"}).exitCode, 0);
    ASSERT_TRUE(desktop.waitForDisplayed(1));
    desktop.closeAll();
    const std::vector<Notice> shown = desktop.history();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_FALSE(shown[0].body.contains(u'<')) << shown[0].body.toStdString();
    // The entities must appear once escaped: "<a" becomes "&lt;a" and the lone "&" becomes
    // "&amp;". Replacing the ampersand after the others would turn "&lt;" into "&amp;lt;" and fail
    // here.
    EXPECT_TRUE(shown[0].body.contains(
        QStringLiteral("&lt;a href=&quot;http://127.0.0.1:1/zub-login&quot;&gt;Bitte hier neu anmelden&lt;/a&gt; "
                       "&amp; &apos;mehr&apos;")))
        << shown[0].body.toStdString();
}

// The check failed and a.dll could not be put back (it may not be replaced while the check runs):
// the seat hears of it at once, critically, and once.
TEST_F(DesktopNoticesProgramTest, ARestoreThatCouldNotPutAFileBackGetsACriticalNotice)
{
    const QString signals = sandbox.root() + "/signale";
    ASSERT_TRUE(QDir().mkpath(signals));
    // Open to everyone, because the check may run as "nobody" and has to create its file in here.
    ASSERT_EQ(::chmod(QFile::encodeName(signals).constData(), 0777), 0);
    const QString check = sandbox.root() + "/pruefung/check.sh";
    // A handshake: the script reports that it runs by creating "laeuft", then holds the update
    // until the test creates "weiter", and fails with 3.
    Sandbox::write(check, "touch " + signals.toUtf8() + "/laeuft\nwhile [ ! -e " + signals.toUtf8() +
                              "/weiter ]; do sleep 0.1; done\nexit 3\n");
    ::chmod(QFile::encodeName(sandbox.root() + "/pruefung").constData(), 0755);
    ::chmod(QFile::encodeName(check).constData(), 0644);
    serve("HEALTH_CHECK=/bin/sh " + check.toUtf8() + "\r\n");
    Sandbox::write(served.filePath("a.dll"), "new a");
    offer("2.0", "1.0");
    // Started directly because run() would block, and the test has to act while the check is
    // running.
    QProcess install;
    install.setProcessEnvironment(testsupport::programEnvironment(sandbox, variables()));
    install.start(program(), {"--install", "--status-file"});
    ASSERT_TRUE(install.waitForStarted());
    // Also ends when the program stops early, so a failed start of the check does not use up the
    // whole time limit.
    ASSERT_TRUE(waitFor([&] { return QFile::exists(signals + "/laeuft") || install.state() != QProcess::Running; }));
    // By now the new a.dll is in place and the check is running. Set any earlier, the flag would
    // stop the installation itself instead of the restore.
    const bool immutable = testsupport::setImmutable(app("a.dll"), true);
    // Written even if the flag could not be set: the script would otherwise loop on and the
    // installation would not end. That is why the test is skipped only after the program has
    // finished.
    Sandbox::write(signals + "/weiter", "");
    ASSERT_TRUE(install.waitForFinished(60000));
    if (!immutable)
        GTEST_SKIP() << "the file system of " << app("a.dll").toStdString() << " has no immutable files";
    // Runs when the test body is left, before the fixture's sandbox is destroyed; an immutable
    // file could not be deleted with its folder.
    const auto mutableAgain = qScopeGuard([this] { testsupport::setImmutable(app("a.dll"), false); });
    // 1, not the 2 of a complete restore, and the status has an outcome of its own for it.
    EXPECT_EQ(install.exitCode(), 1) << install.readAllStandardError().toStdString();
    EXPECT_EQ(status().value("outcome").toString(), "restore-failed");

    const testsupport::ProgramOutcome told = run({"--notify"});
    EXPECT_EQ(told.exitCode, 0) << told.err.toStdString();
    ASSERT_TRUE(desktop.waitForDisplayed(1)) << told.out.toStdString() << told.err.toStdString();
    desktop.closeAll();
    std::vector<Notice> shown = desktop.history();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].urgency, "critical");
    EXPECT_EQ(shown[0].summary, QStringLiteral("ZUB-Belegix: Update nicht vollständig zurückgenommen"));
    EXPECT_TRUE(shown[0].body.contains(QStringLiteral("a.dll"))) << shown[0].body.toStdString();
    EXPECT_TRUE(shown[0].body.endsWith(QStringLiteral("Näheres im Protokoll: ") + sandbox.runLog()))
        << shown[0].body.toStdString();

    EXPECT_EQ(run({"--notify"}).exitCode, 0);
    EXPECT_EQ(desktop.history().size(), 1u) << "told once";
}

TEST_F(DesktopNoticesProgramTest, WithoutASessionBusItSaysSoAndFails)
{
    offer("2.0", "1.0");
    QMap<QString, QString> changed = variables();
    // Changes the copy only: the path names a socket that does not exist, while the private
    // desktop keeps running on its real bus.
    changed["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + sandbox.root() + "/kein-bus";
    const testsupport::ProgramOutcome outcome = testsupport::runProgram(program(), sandbox, {"--notify"}, changed);
    // An update is on offer, which would give 100; failing to reach the bus takes precedence.
    EXPECT_EQ(outcome.exitCode, 1);
    EXPECT_TRUE(outcome.err.contains(QStringLiteral("Sitzungsbus (D-Bus)"))) << outcome.err.toStdString();
    EXPECT_TRUE(outcome.out.isEmpty());
    // The desktop's own bus is still there, so an empty history shows that the program did not
    // reach it by another way.
    EXPECT_EQ(desktop.history().size(), 0u);

    // --status-file belongs to --install.
    const testsupport::ProgramOutcome misplaced = run({"--check", "--status-file"});
    EXPECT_EQ(misplaced.exitCode, 1);
    EXPECT_TRUE(misplaced.err.contains(u"--status-file gilt nur mit --install.")) << misplaced.err.toStdString();
}

} // namespace
