// Taking runs back on the root side: the restore after a failed check, the rollback by hand through
// the rollback program, and what a killed session left, all for a root-owned installation whose
// window runs as "nobody" through the stand-in for pkexec. What the installer takes back comes from
// its own root-owned journal alone; whatever a caller sends or plants, nothing else is restored.
#include "platform/child_process.h"
#include "tests/support/immutable_file.h"
#include "tests/support/nginx_server.h"
#include "tests/updater/installer/root_installation.h"
#include "updater/catalogue/release_holds.h"
#include "updater/channel/install_protocol.h"
#include "updater/steps/run_journal.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QProcess>
#include <QThread>
#include <csignal>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <thread>

namespace protocol = updater::protocol;
using protocol::Kind;

namespace {

constexpr char kUser[] = "zubupdate";
constexpr char kPassword[] = "test-secret";

QByteArray sha256(const QByteArray& bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
}

// Whether the hold file beside ZUB15.cfg in `folder` is root's alone and holds the release.
void expectHeld(const QString& folder, const QString& name, const QString& version, const QByteArray& bytes)
{
    const QString holds = folder + "zub_zev15.hold";
    const struct stat st = RootInstallation::status(holds);
    EXPECT_TRUE(S_ISREG(st.st_mode)) << holds.toStdString();
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_mode & 022, 0u);
    EXPECT_TRUE(updater::ReleaseHolds::read(folder).holds(name, version, sha256(bytes)))
        << name.toStdString() << " " << RootInstallation::read(holds).toStdString();
}

// ---------------------------------------------------------------------------------------------------
// The window's run and the command line, as "nobody", on a root-owned installation whose
// zub_zev15.conf names our installer, our rollback program and the stand-in for pkexec.

class WindowRestoreTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!RootInstallation::runningAsRoot())
            GTEST_SKIP() << "the installer's tests need root: they build a root-owned installation";
        installation.listedFiles = "FILE1=zub_belegix.exe\r\nFILE2=libneu.so\r\n";
        RootInstallation::write(app("zub_zev15.ini"),
                                installation.catalogue()
                                    .replace("[FILE1]\r\n", "[FILE1]\r\nVERSION=1.5.1.7\r\n")
                                    .replace("[FILE2]\r\n", "[FILE2]\r\nVERSION=2.0\r\n"));
        RootInstallation::write(app("ZUB15.cfg"), "[VERSION]\r\nzub_belegix.exe=1.5.1.6\r\n");
        RootInstallation::write(app("zub_belegix.exe"), "old program", 0750);
        m_launcher = ::installStandIn(launcherFolder());
        ::chmod(QFile::encodeName(m_served.path()).constData(), 0755);
        RootInstallation::write(m_served.filePath("zub_belegix.exe"), "new program");
        RootInstallation::write(m_served.filePath("libneu.so"), "new library");
        testsupport::NginxOptions options;
        options.root = m_served.path();
        options.basicAuthUser = QString::fromUtf8(kUser);
        options.basicAuthPassword = QString::fromUtf8(kPassword);
        m_server = std::make_unique<testsupport::NginxServer>(options);
    }

    // The administrator's zub_zev15.conf with the check after the update `check`.
    void writeConf(const QByteArray& check) const
    {
        RootInstallation::write(app("zub_zev15.conf"),
                                "[INSTALL]\r\nPROGRAM=" ZUB_TEST_INSTALLER "\r\nROLLBACK_PROGRAM=" ZUB_TEST_ROLLBACK
                                "\r\nLAUNCHER=" +
                                    m_launcher.toUtf8() + "\r\nHEALTH_CHECK=" + check + "\r\n[SERVER]\r\nURL=" +
                                    m_server->baseUrl().toUtf8() + "\r\nHTTP_USER=" + kUser +
                                    "\r\nHTTP_PASS=" + kPassword + "\r\n");
    }

    QString app(const QString& name) const { return installation.updaterFolder() + name; }
    QString library() const { return installation.systemFolder() + "libneu.so"; }
    QString launcherFolder() const { return installation.root() + "/launcher/"; }

    // The window's run of both files as "nobody" (run_probe.cpp); its JSON report.
    QJsonObject run() const
    {
        QProcess probe;
        probe.setProgram(QStringLiteral("setpriv"));
        probe.setArguments({"--reuid=nobody", "--regid=nogroup", "--clear-groups", ZUB_TEST_RUN_PROBE,
                            installation.updaterFolder(), installation.updaterFolder(), m_server->baseUrl(),
                            QString::fromUtf8(kUser), QString::fromUtf8(kPassword), "1|zub_belegix.exe|1.5.1.6|1.5.1.7",
                            "2|libneu.so|???|2.0"});
        probe.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        probe.start();
        EXPECT_TRUE(probe.waitForFinished(120000));
        return QJsonDocument::fromJson(probe.readAllStandardOutput()).object();
    }

    // The program itself, copied into the updater folder, run as "nobody" with `argument` and the
    // user's own folders in m_home. Answers the exit code; `out` and `err` what it printed.
    int runAsUser(const QString& argument, QByteArray& out, QByteArray& err)
    {
        return runProgramAsNobody(app(QString()), m_home.path(),
                                  "[MAIN]\r\nFILE1=zub_belegix.exe\r\nFILE2=libneu.so\r\n[FILE1]\r\nVERSION=1.5.1.7\r\n"
                                  "[FILE2]\r\nVERSION=2.0\r\n",
                                  argument, out, err);
    }

    // The installation without the launcher's own files.
    QMap<QString, QByteArray> installedState() const
    {
        QMap<QString, QByteArray> state = installation.snapshot();
        state.remove(launcherFolder() + "pid");
        return state;
    }

    // The old bytes and versions as before the run, root's, the backups kept.
    void expectTakenBack() const
    {
        EXPECT_EQ(RootInstallation::read(app("zub_belegix.exe")), "old program");
        EXPECT_EQ(RootInstallation::status(app("zub_belegix.exe")).st_uid, 0u);
        EXPECT_EQ(RootInstallation::status(app("zub_belegix.exe")).st_mode & 07777, 0750u);
        EXPECT_EQ(RootInstallation::read(app("zub_belegix.exe1.5.1.6.old")), "old program");
        EXPECT_FALSE(QFileInfo::exists(library())) << "the file new with the run is removed";
        EXPECT_EQ(RootInstallation::read(library() + ".old"), "<missing>");
        const QByteArray settings = RootInstallation::read(app("ZUB15.cfg"));
        EXPECT_TRUE(settings.contains("zub_belegix.exe=1.5.1.6")) << settings.toStdString();
        EXPECT_FALSE(settings.contains("libneu.so")) << settings.toStdString();
        EXPECT_EQ(RootInstallation::status(app("ZUB15.cfg")).st_uid, 0u);
        expectHeld(installation.updaterFolder(), "zub_belegix.exe", "1.5.1.7", "new program");
        expectHeld(installation.updaterFolder(), "libneu.so", "2.0", "new library");
    }

    RootInstallation installation;
    QTemporaryDir m_served;
    QTemporaryDir m_home;
    std::unique_ptr<testsupport::NginxServer> m_server;
    QString m_launcher;
};

TEST_F(WindowRestoreTest, AFailedCheckTakesTheRunBackThroughTheInstallerAndHoldsTheRelease)
{
    writeConf("/bin/sh -c \"echo Dienst antwortet nicht; exit 3\"");

    const QJsonObject result = run();

    EXPECT_TRUE(result.value("restored").toBool()) << QJsonDocument(result).toJson().toStdString();
    EXPECT_FALSE(result.value("checkFailure").toString().isEmpty());
    const QStringList notes = result.value("restoreNotes").toVariant().toStringList();
    EXPECT_TRUE(notes.contains("zub_belegix.exe wurde auf den Stand vor dem Update zurückgesetzt."))
        << notes.join(u'|').toStdString();
    EXPECT_TRUE(notes.contains("libneu.so wurde auf den Stand vor dem Update zurückgesetzt."))
        << notes.join(u'|').toStdString();
    expectTakenBack();
    EXPECT_EQ(runJournals(installation.updaterFolder()), QStringList{"zub_zev15.run1.journal"});
    const QJsonObject journal = rootsJournal(app("zub_zev15.run1.journal"));
    EXPECT_EQ(journal.value("state").toString(), "restored");
    EXPECT_EQ(journal.value("restoreKind").toString(), "failed-check");
    EXPECT_EQ(journalFileNames(journal), (QStringList{"zub_belegix.exe", "libneu.so"}));
}

// The command line as the user reports what the installer's own check made of the run: taken back,
// exit code 2, with the check's failure as root saw it.
TEST_F(WindowRestoreTest, TheCommandLineReportsTheInstallersVerdict)
{
    writeConf("/bin/sh -c \"echo Dienst antwortet nicht; exit 3\"");

    QByteArray out, err;
    EXPECT_EQ(runAsUser("--install", out, err), 2) << out.toStdString() << err.toStdString();
    EXPECT_TRUE(err.contains("wurde zurückgenommen, weil die Prüfung nach dem Update fehlgeschlagen ist")) << err.toStdString();
    EXPECT_TRUE(err.contains("endete mit dem Rückgabewert 3")) << err.toStdString();
    expectTakenBack();
    const QByteArray log = RootInstallation::read(m_home.path() + "/state/zub_zev15/update.log");
    EXPECT_TRUE(log.contains("Dienst antwortet nicht")) << "the check's output, as the installer told it: " << log.toStdString();
    EXPECT_EQ(rootsJournal(app("zub_zev15.run1.journal")).value("restoreKind").toString(), "failed-check");
}

// Root's check fails and root's restore cannot put zub_belegix.exe back (it may not be replaced
// while the check runs): the command line as the user never says the update was taken back, exits 1
// naming the file, and root's journal says restore-failed; once the file can be replaced again, the
// next --install finishes the restore through the installer (and installs nothing: the release is held).
TEST_F(WindowRestoreTest, ARestoreRootCannotFinishIsNeverSaidAsTakenBack)
{
    const QString signals = installation.root() + "/signale";
    ASSERT_TRUE(QDir().mkpath(signals));
    ASSERT_EQ(::chmod(QFile::encodeName(signals).constData(), 0777), 0);
    writeConf("/bin/sh -c \"touch " + signals.toUtf8() + "/laeuft; while [ ! -e " + signals.toUtf8() +
              "/weiter ]; do sleep 0.1; done; exit 3\"");

    QByteArray out, err;
    int code = -1;
    std::thread user([&] { code = runAsUser("--install", out, err); });
    QDeadlineTimer deadline(60000);
    while (!QFile::exists(signals + "/laeuft") && !deadline.hasExpired())
        QThread::msleep(50);
    const bool immutable = QFile::exists(signals + "/laeuft") && testsupport::setImmutable(app("zub_belegix.exe"), true);
    RootInstallation::write(signals + "/weiter", "");
    user.join();
    const auto mutableAgain = qScopeGuard([this] { testsupport::setImmutable(app("zub_belegix.exe"), false); });
    if (!immutable)
        GTEST_SKIP() << "the file system of " << app("zub_belegix.exe").toStdString() << " has no immutable files";

    EXPECT_EQ(code, 1) << out.toStdString() << err.toStdString();
    EXPECT_TRUE(err.contains("konnte nicht vollständig zurückgenommen werden")) << err.toStdString();
    EXPECT_TRUE(err.contains("zub_belegix.exe")) << err.toStdString();
    EXPECT_FALSE(err.contains("wurde zurückgenommen, weil")) << err.toStdString();
    EXPECT_EQ(RootInstallation::read(app("zub_belegix.exe")), "new program");
    EXPECT_TRUE(RootInstallation::read(app("ZUB15.cfg")).contains("zub_belegix.exe=1.5.1.7"));
    // Root's journal, read as the installer reads it (its changes appended to it).
    const auto runState = [this] {
        const platform::fs::Folder folder = platform::fs::Folder::open(installation.updaterFolder());
        const std::vector<updater::RunJournal> runs = updater::RunJournalStore(folder).load();
        return runs.empty() ? QString() : updater::journalStateText(runs.front().state);
    };
    EXPECT_EQ(runState(), "restore-failed");

    testsupport::setImmutable(app("zub_belegix.exe"), false);
    EXPECT_EQ(runAsUser("--install", out, err), 0) << out.toStdString() << err.toStdString();
    EXPECT_TRUE(err.contains("zub_belegix.exe wurde auf den Stand vor dem Update zurückgesetzt.")) << err.toStdString();
    expectTakenBack();
    EXPECT_EQ(runState(), "restored");
}

// A check that passes confirms the run, and then --rollback takes exactly that run back through the
// rollback program; a second --rollback finds nothing left and changes nothing.
TEST_F(WindowRestoreTest, APassedCheckConfirmsTheRunWhichTheCommandLineRollbackTakesBackOnce)
{
    writeConf("/bin/true");
    const QJsonObject result = run();
    EXPECT_EQ(result.value("errorCount").toInt(-1), 0) << result.value("errorText").toString().toStdString();
    EXPECT_FALSE(result.value("restored").toBool());
    EXPECT_EQ(RootInstallation::read(app("zub_belegix.exe")), "new program");
    EXPECT_EQ(RootInstallation::read(library()), "new library");
    EXPECT_EQ(rootsJournal(app("zub_zev15.run1.journal")).value("state").toString(), "confirmed");
    EXPECT_FALSE(QFileInfo::exists(app("zub_zev15.hold")));

    QByteArray out, err;
    EXPECT_EQ(runAsUser("--rollback", out, err), 0) << err.toStdString();
    EXPECT_TRUE(out.contains("Das letzte Update wurde zurückgenommen.")) << out.toStdString();
    expectTakenBack();
    const QJsonObject journal = rootsJournal(app("zub_zev15.run1.journal"));
    EXPECT_EQ(journal.value("state").toString(), "restored");
    EXPECT_EQ(journal.value("restoreKind").toString(), "rollback");

    const QMap<QString, QByteArray> before = installedState();
    EXPECT_NE(runAsUser("--rollback", out, err), 0);
    EXPECT_TRUE(err.contains("Es gibt kein bestätigtes Update, das zurückgenommen werden könnte")) << err.toStdString();
    EXPECT_EQ(installedState(), before);
}

// ---------------------------------------------------------------------------------------------------
// Requests straight over the protocol, as a hostile local user ("nobody") would send them to the
// installer or the rollback program through the stand-in for pkexec.

const QByteArray kNewA = "new a";
const QByteArray kNewC = "new c";

enum class Program { Install, Rollback };

QByteArray hello()
{
    return protocol::encode(Kind::Hello, {QString::number(protocol::kVersion)});
}
QByteArray begin(int number, const QString& name, const QString& folder, const QString& installed)
{
    return protocol::encode(Kind::Begin, {QString::number(number), name, installed, folder});
}
QByteArray body(const QByteArray& bytes)
{
    return protocol::encodeData(bytes.constData(), quint32(bytes.size())) +
           protocol::encode(Kind::End, {QString::number(bytes.size())});
}
QByteArray version(const QString& name, const QString& text)
{
    return protocol::encode(Kind::Version, {name, text});
}
QByteArray restore(const QString& what)
{
    return protocol::encode(Kind::Restore, {what});
}
// "Run your check now": the installer runs its own check after the update.
QByteArray check()
{
    return protocol::encode(Kind::Check);
}
QByteArray quit()
{
    return protocol::encode(Kind::Quit);
}

// A registered root-owned installation: a.bin 1.0 ("old a") in the updater folder; the catalogue
// releases a.bin 2.0 and c.bin 1.0, new in the system folder, both with digest and size. Beside it
// a folder of root's that is no installation, and a folder of the user's.
class RestoreRequestTest : public ::testing::Test
{
public:
    void SetUp() override
    {
        if (!RootInstallation::runningAsRoot())
            GTEST_SKIP() << "the installer's tests need root: they build a root-owned installation";
        RootInstallation::write(app("zub_zev15.ini"),
                                "[MAIN]\r\nFILE7=a.bin\r\nFILE8=c.bin\r\n[FILE7]\r\nVERSION=2.0\r\nSHA256=" +
                                    sha256(kNewA).toHex() + "\r\nSIZE=5\r\n[FILE8]\r\nVERSION=1.0\r\nSHA256=" +
                                    sha256(kNewC).toHex() + "\r\nSIZE=5\r\nPFAD=" +
                                    installation.systemFolder().toUtf8() + "\r\n");
        RootInstallation::write(app("ZUB15.cfg"), "[VERSION]\r\na.bin=1.0\r\n");
        RootInstallation::write(app("a.bin"), "old a");
        writeConf();
        ::chmod(QFile::encodeName(m_victim.path()).constData(), 0755);
        RootInstallation::write(victim() + "/secret", "keep me");
        ::chmod(QFile::encodeName(m_users.path()).constData(), 0755);
        EXPECT_EQ(::chown(QFile::encodeName(m_users.path()).constData(), kNobody, kNobody), 0);
        ::chmod(QFile::encodeName(m_launcher.path()).constData(), 0755);
        m_standIn = installStandIn(m_launcher.path() + "/stand-in");
    }

    // zub_zev15.conf, with a check after the update or without.
    void writeConf(bool healthCheck = false) const { writeCheck(healthCheck ? "/bin/false" : ""); }
    // zub_zev15.conf with the check after the update `command` (empty: none).
    void writeCheck(const QByteArray& command) const
    {
        RootInstallation::write(app("zub_zev15.conf"),
                                QByteArray("[SERVER]\r\nURL=https://127.0.0.1/\r\n") +
                                    (command.isEmpty() ? QByteArray() : "[INSTALL]\r\nHEALTH_CHECK=" + command + "\r\n"));
    }

    QString app(const QString& name) const { return installation.updaterFolder() + name; }
    QString system(const QString& name) const { return installation.systemFolder() + name; }
    QString victim() const { return m_victim.path(); }
    QString users() const { return m_users.path(); }
    QString journal() const { return app("zub_zev15.run1.journal"); }

    platform::ChildProcess start(Program program, const QString& folder = QString()) const
    {
        return platform::ChildProcess::start(
            {QStringLiteral("/usr/bin/setpriv"), "--reuid=nobody", "--regid=nogroup", "--clear-groups", m_standIn,
             program == Program::Install ? ZUB_TEST_INSTALLER : ZUB_TEST_ROLLBACK, "--folder",
             folder.isEmpty() ? installation.updaterFolder() : folder});
    }

    // Sends hello and `requests`; the answers until the program closes the channel.
    QList<protocol::Message> exchange(Program program, const QByteArray& requests, const QString& folder = QString()) const
    {
        platform::ChildProcess session = start(program, folder);
        protocol::writeMessage(session.channel(), hello() + requests);
        const QList<protocol::Message> all = answersUntilClosed(session.channel());
        session.wait();
        return all;
    }

    static void expectOk(const platform::ChildProcess& session, const QByteArray& request)
    {
        ASSERT_EQ(protocol::writeMessage(session.channel(), request), 0);
        const std::optional<protocol::Message> answer = protocol::readMessage(session.channel());
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->kind, Kind::Ok) << answer->fields.value(0).toStdString();
    }

    // Asks the installer for its check; its verdict must be `outcome`. The verdict's fields.
    static QList<QString> expectVerdict(const platform::ChildProcess& session, const char16_t* outcome)
    {
        EXPECT_EQ(protocol::writeMessage(session.channel(), check()), 0);
        const std::optional<protocol::Message> answer = protocol::readMessage(session.channel());
        EXPECT_TRUE(answer);
        if (!answer)
            return {};
        EXPECT_EQ(answer->kind, Kind::Verdict) << answer->fields.value(0).toStdString();
        EXPECT_EQ(answer->fields.value(0), QString::fromUtf16(outcome));
        return answer->fields;
    }

    // Puts both files in place in one session as the window would, and quits: a confirmed run.
    void confirmedRun() const
    {
        const QList<protocol::Message> all =
            exchange(Program::Install, installBoth() + quit());
        ASSERT_EQ(all.size(), 7);
        for (const protocol::Message& answer : all)
            ASSERT_EQ(answer.kind, Kind::Ok) << answer.fields.value(0).toStdString();
        ASSERT_EQ(RootInstallation::read(app("a.bin")), kNewA);
        ASSERT_EQ(RootInstallation::read(system("c.bin")), kNewC);
        ASSERT_EQ(rootsJournal(journal()).value("state").toString(), "confirmed");
    }
    QByteArray installBoth() const
    {
        return begin(7, "a.bin", installation.updaterFolder(), "1.0") + body(kNewA) + version("a.bin", "2.0") +
               begin(8, "c.bin", installation.systemFolder(), "???") + body(kNewC) + version("c.bin", "1.0");
    }

    // Everything in the installation, in the victim folder and in the user's folder: kind, mode,
    // owner and content.
    QMap<QString, QByteArray> snapshot() const
    {
        QMap<QString, QByteArray> all = installation.snapshot();
        for (const QString& folder : {victim(), users()}) {
            QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                            QDirIterator::Subdirectories);
            while (it.hasNext()) {
                const QString path = it.next();
                const struct stat st = RootInstallation::status(path);
                all.insert(path, QByteArray::number(st.st_mode, 8) + ' ' + QByteArray::number(st.st_uid) + ' ' +
                                     RootInstallation::read(path));
            }
        }
        return all;
    }

    // The journal of the confirmed run, rewritten by root with `edit` applied to its text.
    void editJournal(const std::function<QByteArray(QByteArray)>& edit) const
    {
        RootInstallation::write(journal(), edit(RootInstallation::read(journal())));
    }

    RootInstallation installation;
    QString standIn() const { return m_standIn; }

private:
    QTemporaryDir m_victim;
    QTemporaryDir m_users;
    QTemporaryDir m_launcher;
    QString m_standIn;
};

// The user's own folder made to look like an installation whose confirmed run replaced root's
// "secret" in the victim folder, the user's bytes as its backup.
void plantUsersInstallation(const RestoreRequestTest& t)
{
    const QString folder = t.users() + "/";
    RootInstallation::write(folder + "ZUB15.cfg", "[VERSION]\r\nsecret=2.0\r\n");
    RootInstallation::write(t.victim() + "/secret.old", "the user's bytes");
    RootInstallation::write(folder + "zub_zev15.run1.journal",
                            QJsonDocument(QJsonObject{
                                              {"format", 1},
                                              {"run", "1"},
                                              {"state", "confirmed"},
                                              {"started", "2024-05-02T08:00:00Z"},
                                              {"restoreKind", "interrupted"},
                                              {"reason", ""},
                                              {"files", QJsonArray{QJsonObject{
                                                            {"folder", t.victim() + "/"},
                                                            {"name", "secret"},
                                                            {"recordedName", "secret"},
                                                            {"backup", "secret.old"},
                                                            {"existed", true},
                                                            {"before", QString::fromLatin1(sha256("the user's bytes").toHex())},
                                                            {"after", QString::fromLatin1(sha256("keep me").toHex())},
                                                            {"versionBefore", "1.0"},
                                                            {"versionAfter", "2.0"},
                                                            {"keep", ""},
                                                        }}},
                                          })
                                .toJson());
    for (const char* name : {"ZUB15.cfg", "zub_zev15.run1.journal"})
        EXPECT_EQ(::chown(QFile::encodeName(folder + QLatin1String(name)).constData(), kNobody, kNobody), 0);
}

struct Refused
{
    const char* name;
    Program program;
    std::function<QByteArray(const RestoreRequestTest&)> requests; // after hello
    const char* message; // part of the refusal; nullptr: no refusal, every answer is Ok
    std::function<void(RestoreRequestTest&)> prepare = nullptr;
    std::function<QString(const RestoreRequestTest&)> folder = nullptr; // --folder; default the updater folder
};

class RestoreRefusalTest : public RestoreRequestTest, public ::testing::WithParamInterface<Refused>
{
};

void confirmed(RestoreRequestTest& t)
{
    t.confirmedRun();
}

const Refused kRefused[] = {
    // The install action must not roll back: that is a downgrade under an action of its own.
    {"RollbackToTheInstallProgram", Program::Install, [](auto&) { return restore("rollback"); },
     "eigene Berechtigung", confirmed},
    // A session that installed nothing has nothing of its own to check; the older confirmed run
    // stays.
    {"CheckInASessionThatInstalledNothing", Program::Install, [](auto&) { return check(); },
     "nichts installiert", confirmed},
    {"CheckAfterAnAbortedBody", Program::Install,
     [](auto& t) {
         return begin(7, "a.bin", t.installation.updaterFolder(), "2.0") +
                protocol::encodeData(kNewA.constData(), 2) + protocol::encode(Kind::Abort) + check();
     },
     "nichts installiert", confirmed},
    // A failed check is no request of the caller's: only the installer's own check decides.
    {"RestoreForAFailedCheck", Program::Install, [](auto&) { return restore("check"); },
     "kennt die Rücknahme \"check\"", confirmed},
    {"UnknownRestore", Program::Install, [](auto&) { return restore("alles"); }, "kennt die Rücknahme \"alles\"",
     confirmed},
    {"UnknownRestoreToTheRollbackProgram", Program::Rollback, [](auto&) { return restore("alles"); },
     "kennt die Rücknahme \"alles\"", confirmed},
    {"CheckToTheRollbackProgram", Program::Rollback, [](auto&) { return check(); }, "installiert nichts",
     confirmed},
    // A journal only counts in a registered installation that only root can change.
    {"JournalInTheUsersOwnFolder", Program::Rollback, [](auto&) { return restore("rollback"); },
     "nicht als Installation eingetragen", plantUsersInstallation, [](auto& t) { return t.users(); }},
    {"JournalInTheUsersOwnFolderToTheInstallProgram", Program::Install, [](auto&) { return check(); },
     "nicht als Installation eingetragen", plantUsersInstallation, [](auto& t) { return t.users(); }},
    // A journal of the installation that is not root's alone counts for nothing.
    {"JournalWritableByOthers", Program::Rollback, [](auto&) { return restore("rollback"); },
     "Es gibt kein bestätigtes Update",
     [](auto& t) {
         t.confirmedRun();
         ::chmod(QFile::encodeName(t.journal()).constData(), 0666);
     }},
    {"JournalOwnedByNobody", Program::Rollback, [](auto&) { return restore("rollback"); },
     "Es gibt kein bestätigtes Update",
     [](auto& t) {
         t.confirmedRun();
         EXPECT_EQ(::chown(QFile::encodeName(t.journal()).constData(), kNobody, kNobody), 0);
     }},
    {"JournalIsALinkToTheUsersJournal", Program::Rollback, [](auto&) { return restore("rollback"); },
     "Es gibt kein bestätigtes Update",
     [](auto& t) {
         t.confirmedRun();
         QFile::rename(t.journal(), t.users() + "/zub_zev15.run1.journal");
         RootInstallation::symlink(t.users() + "/zub_zev15.run1.journal", t.journal());
     }},
    // An unconfirmed run in a journal that is not root's alone is not taken back at the start of a
    // session either, although a check after the update is configured.
    {"UnconfirmedJournalWritableByOthersAtHello", Program::Install, [](auto&) { return quit(); }, nullptr,
     [](auto& t) {
         t.confirmedRun();
         t.writeConf(true);
         t.editJournal([](QByteArray text) { return text.replace("\"confirmed\"", "\"started\""); });
         ::chmod(QFile::encodeName(t.journal()).constData(), 0646);
     }},
    {"UnconfirmedJournalOwnedByNobodyAtHello", Program::Rollback, [](auto&) { return quit(); }, nullptr,
     [](auto& t) {
         t.confirmedRun();
         t.writeConf(true);
         t.editJournal([](QByteArray text) { return text.replace("\"confirmed\"", "\"started\""); });
         EXPECT_EQ(::chown(QFile::encodeName(t.journal()).constData(), kNobody, kNobody), 0);
     }},
    // The rollback program installs nothing, whatever is asked of it.
    {"BeginToTheRollbackProgram", Program::Rollback,
     [](auto& t) { return begin(7, "a.bin", t.installation.updaterFolder(), "2.0") + body(kNewA); },
     "installiert nichts", confirmed},
    {"CatalogueToTheRollbackProgram", Program::Rollback,
     [](auto& t) {
         return protocol::encodeCatalogue(RootInstallation::read(t.app("zub_zev15.ini")), "signature");
     },
     "installiert nichts", confirmed},
    {"VersionToTheRollbackProgram", Program::Rollback, [](auto&) { return version("a.bin", "1.0"); },
     "installiert nichts", confirmed},
    {"SerialToTheRollbackProgram", Program::Rollback, [](auto&) { return protocol::encode(Kind::Serial); },
     "installiert nichts", confirmed},
    {"ProxyToTheRollbackProgram", Program::Rollback, [](auto&) { return protocol::encode(Kind::Proxy); },
     "installiert nichts", confirmed},
};

TEST_P(RestoreRefusalTest, ChangesNothing)
{
    const Refused& refused = GetParam();
    if (refused.prepare)
        refused.prepare(*this);
    if (HasFatalFailure())
        return;
    const QMap<QString, QByteArray> before = snapshot();

    const QList<protocol::Message> all =
        exchange(refused.program, refused.requests(*this), refused.folder ? refused.folder(*this) : QString());

    ASSERT_FALSE(all.isEmpty());
    if (refused.message) {
        EXPECT_EQ(all.back().kind, Kind::Refused);
        EXPECT_TRUE(all.back().fields.value(0).contains(QString::fromUtf8(refused.message)))
            << all.back().fields.value(0).toStdString();
    } else {
        for (const protocol::Message& answer : all)
            EXPECT_EQ(answer.kind, Kind::Ok) << answer.fields.value(0).toStdString();
    }
    EXPECT_EQ(snapshot(), before);
}

INSTANTIATE_TEST_SUITE_P(Requests, RestoreRefusalTest, ::testing::ValuesIn(kRefused),
                         [](const auto& info) { return std::string(info.param.name); });

// The rollback program takes back the newest confirmed run of root's journal: old bytes and
// versions, the new file removed, the backups kept, the releases held.
TEST_F(RestoreRequestTest, TheRollbackProgramTakesBackTheConfirmedRunAndHoldsItsReleases)
{
    confirmedRun();
    const QList<protocol::Message> all = exchange(Program::Rollback, restore("rollback") + quit());
    ASSERT_EQ(all.size(), 2);
    EXPECT_EQ(all[1].kind, Kind::Ok) << all[1].fields.value(0).toStdString();
    EXPECT_TRUE(all[1].fields.value(0).contains("a.bin wurde auf den Stand vor dem Update zurückgesetzt."))
        << all[1].fields.value(0).toStdString();

    EXPECT_EQ(RootInstallation::read(app("a.bin")), "old a");
    EXPECT_EQ(RootInstallation::status(app("a.bin")).st_uid, 0u);
    EXPECT_EQ(RootInstallation::read(app("a.bin1.0.old")), "old a");
    EXPECT_FALSE(QFileInfo::exists(system("c.bin")));
    const QByteArray settings = RootInstallation::read(app("ZUB15.cfg"));
    EXPECT_TRUE(settings.contains("a.bin=1.0")) << settings.toStdString();
    EXPECT_FALSE(settings.contains("c.bin")) << settings.toStdString();
    const QJsonObject run = rootsJournal(journal());
    EXPECT_EQ(run.value("state").toString(), "restored");
    EXPECT_EQ(run.value("restoreKind").toString(), "rollback");
    expectHeld(installation.updaterFolder(), "a.bin", "2.0", kNewA);
    expectHeld(installation.updaterFolder(), "c.bin", "1.0", kNewC);

    // Nothing further to take back.
    const QMap<QString, QByteArray> before = snapshot();
    const QList<protocol::Message> again = exchange(Program::Rollback, restore("rollback"));
    ASSERT_FALSE(again.isEmpty());
    EXPECT_EQ(again.back().kind, Kind::Refused);
    EXPECT_TRUE(again.back().fields.value(0).contains("Es gibt kein bestätigtes Update")) << again.back().fields.value(0).toStdString();
    EXPECT_EQ(snapshot(), before);
}

// The stand-in for pkexec runs the rollback program as it runs the installer, as the program of its
// own action, and nothing else: a copy of it at another path is refused, as pkexec refuses a program
// no action names.
TEST_F(RestoreRequestTest, TheStandInRunsTheRollbackProgramOnlyAtItsOwnPath)
{
    QTemporaryDir users;
    ::chmod(QFile::encodeName(users.path()).constData(), 0755);
    const QString copy = users.path() + "/zub_zev15-rollback";
    ASSERT_TRUE(QFile::copy(QStringLiteral(ZUB_TEST_ROLLBACK), copy));
    ::chmod(QFile::encodeName(copy).constData(), 0755);
    const QMap<QString, QByteArray> before = snapshot();
    EXPECT_EQ(QProcess::execute("setpriv", {"--reuid=nobody", "--regid=nogroup", "--clear-groups", standIn(), copy,
                                            "--folder", installation.updaterFolder()}),
              127);
    EXPECT_EQ(snapshot(), before);

    const QList<protocol::Message> all = exchange(Program::Rollback, quit());
    ASSERT_EQ(all.size(), 1);
    EXPECT_EQ(all[0].kind, Kind::Ok) << "the rollback program at its own path answers hello";
}

// A backup whose bytes are not the ones the journal recorded (here replaced by other bytes of
// root's) is not used: the file stays as installed with its version, the answer names it and its
// backup, and the rest of the run is taken back; nothing is left for the next session to block on.
TEST_F(RestoreRequestTest, ABackupOtherThanTheJournalsIsNotRestoredAndNamed)
{
    confirmedRun();
    RootInstallation::write(app("a.bin1.0.old"), "other bytes");
    const QList<protocol::Message> all = exchange(Program::Rollback, restore("rollback") + quit());
    ASSERT_EQ(all.size(), 2);
    EXPECT_EQ(all[1].kind, Kind::Ok) << all[1].fields.value(0).toStdString();
    const QString notes = all[1].fields.value(0);
    EXPECT_TRUE(notes.contains("a.bin bleibt, wie sie ist")) << notes.toStdString();
    EXPECT_TRUE(notes.contains(app("a.bin1.0.old"))) << notes.toStdString();
    EXPECT_EQ(RootInstallation::read(app("a.bin")), kNewA);
    EXPECT_EQ(RootInstallation::read(app("a.bin1.0.old")), "other bytes");
    EXPECT_TRUE(RootInstallation::read(app("ZUB15.cfg")).contains("a.bin=2.0"));
    // c.bin, new with the run, is removed all the same.
    EXPECT_FALSE(QFileInfo::exists(system("c.bin")));
    EXPECT_EQ(rootsJournal(journal()).value("state").toString(), "restored");
}

// After a check that failed and took the run back the session takes nothing but quit; what it
// restored stands.
struct AfterRestore
{
    const char* name;
    std::function<QByteArray(const RestoreRequestTest&)> request;
};

class AfterRestoreTest : public RestoreRequestTest, public ::testing::WithParamInterface<AfterRestore>
{
};

TEST_P(AfterRestoreTest, IsRefusedAndTheRestoreStands)
{
    writeConf(true);
    platform::ChildProcess session = start(Program::Install);
    expectOk(session, hello());
    expectOk(session, begin(7, "a.bin", installation.updaterFolder(), "1.0"));
    ASSERT_EQ(protocol::writeMessage(session.channel(), protocol::encodeData(kNewA.constData(), 5)), 0);
    expectOk(session, protocol::encode(Kind::End, {"5"}));
    expectOk(session, version("a.bin", "2.0"));
    expectVerdict(session, protocol::kVerdictFailed);
    ASSERT_EQ(RootInstallation::read(app("a.bin")), "old a");
    const QMap<QString, QByteArray> restored = snapshot();

    ASSERT_EQ(protocol::writeMessage(session.channel(), GetParam().request(*this)), 0);
    const QList<protocol::Message> all = answersUntilClosed(session.channel());
    EXPECT_EQ(session.wait(), 1);
    ASSERT_FALSE(all.isEmpty());
    EXPECT_EQ(all.back().kind, Kind::Refused);
    EXPECT_TRUE(all.back().fields.value(0).contains("außer der Reihe")) << all.back().fields.value(0).toStdString();
    EXPECT_EQ(snapshot(), restored);
    const QJsonObject run = rootsJournal(journal());
    EXPECT_EQ(run.value("state").toString(), "restored");
    EXPECT_EQ(run.value("restoreKind").toString(), "failed-check");
    EXPECT_TRUE(RootInstallation::read(app("ZUB15.cfg")).contains("a.bin=1.0"));
    expectHeld(installation.updaterFolder(), "a.bin", "2.0", kNewA);
}

const AfterRestore kAfterRestore[] = {
    {"Begin", [](auto& t) { return begin(7, "a.bin", t.installation.updaterFolder(), "1.0") + body(kNewA); }},
    {"Version", [](auto&) { return version("a.bin", "2.0"); }},
    {"Serial", [](auto&) { return protocol::encode(Kind::Serial); }},
    {"Proxy", [](auto&) { return protocol::encode(Kind::Proxy); }},
    {"CheckAgain", [](auto&) { return check(); }},
    {"Rollback", [](auto&) { return restore("rollback"); }},
    {"Abort", [](auto&) { return protocol::encode(Kind::Abort); }},
    {"Hello", [](auto&) { return hello(); }},
};

INSTANTIATE_TEST_SUITE_P(Requests, AfterRestoreTest, ::testing::ValuesIn(kAfterRestore),
                         [](const auto& info) { return std::string(info.param.name); });

// A session killed after its files are in place and recorded: with a check after the update the next
// session takes the unconfirmed run back before anything else (without holding the release: it was
// never checked); without one it confirms the run and changes nothing.
struct Killed
{
    const char* name;
    bool healthCheck;
};

class KilledSessionTest : public RestoreRequestTest, public ::testing::WithParamInterface<Killed>
{
};

TEST_P(KilledSessionTest, IsFinishedByTheNextSessionsHello)
{
    writeConf(GetParam().healthCheck);
    {
        platform::ChildProcess session = start(Program::Install);
        const pid_t pid = session.pid();
        expectOk(session, hello());
        expectOk(session, begin(7, "a.bin", installation.updaterFolder(), "1.0"));
        ASSERT_EQ(protocol::writeMessage(session.channel(), protocol::encodeData(kNewA.constData(), 5)), 0);
        expectOk(session, protocol::encode(Kind::End, {"5"}));
        expectOk(session, version("a.bin", "2.0"));
        ASSERT_EQ(::kill(pid, SIGKILL), 0);
        EXPECT_EQ(session.wait(), 128 + SIGKILL);
    }
    ASSERT_EQ(RootInstallation::read(app("a.bin")), kNewA);
    ASSERT_EQ(rootsJournal(journal()).value("state").toString(), "started");
    const QMap<QString, QByteArray> killed = snapshot();

    const QList<protocol::Message> all = exchange(Program::Install, quit());
    ASSERT_EQ(all.size(), 1);
    EXPECT_EQ(all[0].kind, Kind::Ok) << all[0].fields.value(0).toStdString();

    const QJsonObject run = rootsJournal(journal());
    QMap<QString, QByteArray> after = snapshot();
    if (GetParam().healthCheck) {
        EXPECT_EQ(run.value("state").toString(), "restored");
        EXPECT_EQ(run.value("restoreKind").toString(), "interrupted");
        EXPECT_EQ(RootInstallation::read(app("a.bin")), "old a");
        EXPECT_EQ(RootInstallation::status(app("a.bin")).st_uid, 0u);
        EXPECT_EQ(RootInstallation::read(app("a.bin1.0.old")), "old a");
        EXPECT_TRUE(RootInstallation::read(app("ZUB15.cfg")).contains("a.bin=1.0"));
        EXPECT_FALSE(QFileInfo::exists(app("zub_zev15.hold")));
    } else {
        EXPECT_EQ(run.value("state").toString(), "confirmed");
        QMap<QString, QByteArray> expected = killed;
        expected.remove(journal());
        after.remove(journal());
        EXPECT_EQ(after, expected);
    }
}

const Killed kKilled[] = {{"WithACheckAfterTheUpdate", true}, {"WithoutACheck", false}};

INSTANTIATE_TEST_SUITE_P(Signals, KilledSessionTest, ::testing::ValuesIn(kKilled),
                         [](const auto& info) { return std::string(info.param.name); });

// A session killed while root's own check runs leaves its files in place and the run checking: the
// next session runs the check again and, as it passes now, confirms the run; nothing is taken back
// merely because the session was killed.
TEST_F(RestoreRequestTest, ASessionKilledDuringItsCheckIsCheckedAgainByTheNextSession)
{
    const QString signals = installation.root() + "/signale";
    ASSERT_TRUE(QDir().mkpath(signals));
    ASSERT_EQ(::chmod(QFile::encodeName(signals).constData(), 0777), 0);
    writeCheck("/bin/sh -c \"[ -e " + signals.toUtf8() + "/weiter ] && exit 0; touch " + signals.toUtf8() +
               "/laeuft; sleep 10; exit 1\"");
    {
        platform::ChildProcess session = start(Program::Install);
        const pid_t pid = session.pid();
        expectOk(session, hello());
        expectOk(session, begin(7, "a.bin", installation.updaterFolder(), "1.0"));
        ASSERT_EQ(protocol::writeMessage(session.channel(), protocol::encodeData(kNewA.constData(), 5)), 0);
        expectOk(session, protocol::encode(Kind::End, {"5"}));
        expectOk(session, version("a.bin", "2.0"));
        ASSERT_EQ(protocol::writeMessage(session.channel(), check()), 0);
        QDeadlineTimer deadline(30000);
        while (!QFile::exists(signals + "/laeuft") && !deadline.hasExpired())
            QThread::msleep(50);
        ASSERT_TRUE(QFile::exists(signals + "/laeuft"));
        ASSERT_EQ(::kill(pid, SIGKILL), 0);
        EXPECT_EQ(session.wait(), 128 + SIGKILL);
    }
    ASSERT_EQ(rootsJournal(journal()).value("state").toString(), "checking");
    RootInstallation::write(signals + "/weiter", "");

    const QList<protocol::Message> all = exchange(Program::Install, quit());
    ASSERT_EQ(all.size(), 1);
    EXPECT_EQ(all[0].kind, Kind::Ok) << all[0].fields.value(0).toStdString();
    EXPECT_EQ(rootsJournal(journal()).value("state").toString(), "confirmed");
    EXPECT_EQ(RootInstallation::read(app("a.bin")), kNewA);
    EXPECT_TRUE(RootInstallation::read(app("ZUB15.cfg")).contains("a.bin=2.0"));
    EXPECT_FALSE(QFileInfo::exists(app("zub_zev15.hold")));
}

// ---------------------------------------------------------------------------------------------------
// The verdict after an update is root's own. Whatever a caller says of the check, and however it
// ends the session, the run stands or goes back by the installer's check of root's zub_zev15.conf.

// A caller's word that the check failed, in every form it could take, and the sessions that end
// without it.
struct CallersWord
{
    const char* name;
    std::function<QByteArray()> requests; // after both files are in place
    bool refused;                         // the session ends with a refusal
};

void PrintTo(const CallersWord& c, std::ostream* out)
{
    *out << c.name;
}

const CallersWord kCallersWords[] = {
    {"RestoreClaimingAFailedCheck", [] { return restore("check") + quit(); }, true},
    {"RestoreWithAReasonAsBefore",
     [] { return protocol::encode(Kind::Restore, {"check", "Die Prüfung ist fehlgeschlagen"}) + quit(); }, true},
    {"CheckThenQuit", [] { return check() + quit(); }, false},
    {"QuitUnchecked", [] { return quit(); }, false},
    {"ChannelClosedUnchecked", [] { return QByteArray(); }, false},
};

// Without a check configured, and with one that passes.
struct CallersWordCheck
{
    const char* name;
    QByteArray command;
    const char16_t* verdict;
};

void PrintTo(const CallersWordCheck& c, std::ostream* out)
{
    *out << c.name;
}

const CallersWordCheck kCallersWordChecks[] = {
    {"NoCheck", "", protocol::kVerdictNone},
    {"PassingCheck", "/bin/true", protocol::kVerdictPassed},
};

class CallersWordTest : public RestoreRequestTest,
                        public ::testing::WithParamInterface<std::tuple<CallersWord, CallersWordCheck>>
{
};

TEST_P(CallersWordTest, RestoresNothingAndHoldsNothing)
{
    const auto& [word, checked] = GetParam();
    writeCheck(checked.command);

    const QList<protocol::Message> all = exchange(Program::Install, installBoth() + word.requests());

    ASSERT_GE(all.size(), 7);
    for (qsizetype i = 0; i < 7; ++i)
        EXPECT_EQ(all[i].kind, Kind::Ok) << all[i].fields.value(0).toStdString();
    if (word.refused) {
        EXPECT_EQ(all.back().kind, Kind::Refused);
    } else if (all.size() > 7) {
        ASSERT_EQ(all.size(), 8);
        EXPECT_EQ(all[7].kind, Kind::Verdict);
        EXPECT_EQ(all[7].fields.value(0), QString::fromUtf16(checked.verdict));
        EXPECT_EQ(all[7].fields.value(1), QString::fromUtf8(checked.command));
    }
    EXPECT_EQ(RootInstallation::read(app("a.bin")), kNewA);
    EXPECT_EQ(RootInstallation::read(system("c.bin")), kNewC);
    const QByteArray settings = RootInstallation::read(app("ZUB15.cfg"));
    EXPECT_TRUE(settings.contains("a.bin=2.0")) << settings.toStdString();
    EXPECT_TRUE(settings.contains("c.bin=1.0")) << settings.toStdString();
    EXPECT_EQ(rootsJournal(journal()).value("state").toString(), "confirmed");
    EXPECT_FALSE(QFileInfo::exists(app("zub_zev15.hold")));
}

INSTANTIATE_TEST_SUITE_P(Requests, CallersWordTest,
                         ::testing::Combine(::testing::ValuesIn(kCallersWords), ::testing::ValuesIn(kCallersWordChecks)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) + "With" + std::get<1>(info.param).name;
                         });

// Root's own check fails: the run goes back and its releases are held, whether the caller asks for
// the check, quits, closes the channel or sends a reason of its own; the journal gives root's reason
// and nothing of the caller's text reaches any file.
struct FailingCheckEnd
{
    const char* name;
    std::function<QByteArray()> requests; // after both files are in place
};

void PrintTo(const FailingCheckEnd& c, std::ostream* out)
{
    *out << c.name;
}

class FailingCheckTest : public RestoreRequestTest, public ::testing::WithParamInterface<FailingCheckEnd>
{
};

const QString kMarkup = QStringLiteral("<a href=\"http://127.0.0.1:1/zub-login\">Bitte hier neu anmelden</a>");

TEST_P(FailingCheckTest, TakesTheRunBackAndHoldsItWithRootsOwnReason)
{
    writeCheck("/bin/sh -c \"exit 4\"");

    const QList<protocol::Message> all = exchange(Program::Install, installBoth() + GetParam().requests());

    ASSERT_GE(all.size(), 7);
    if (all.size() > 7 && all[7].kind == Kind::Verdict) {
        EXPECT_EQ(all[7].fields.value(0), QString::fromUtf16(protocol::kVerdictFailed));
        EXPECT_TRUE(all[7].fields.value(2).contains("endete mit dem Rückgabewert 4")) << all[7].fields.value(2).toStdString();
        EXPECT_TRUE(all[7].fields.value(4).contains("a.bin wurde auf den Stand vor dem Update zurückgesetzt."))
            << all[7].fields.value(4).toStdString();
    }
    EXPECT_EQ(RootInstallation::read(app("a.bin")), "old a");
    EXPECT_EQ(RootInstallation::read(app("a.bin1.0.old")), "old a");
    EXPECT_FALSE(QFileInfo::exists(system("c.bin")));
    EXPECT_TRUE(RootInstallation::read(app("ZUB15.cfg")).contains("a.bin=1.0"));
    const QJsonObject run = rootsJournal(journal());
    EXPECT_EQ(run.value("state").toString(), "restored");
    EXPECT_EQ(run.value("restoreKind").toString(), "failed-check");
    EXPECT_TRUE(run.value("reason").toString().contains("endete mit dem Rückgabewert 4"))
        << run.value("reason").toString().toStdString();
    expectHeld(installation.updaterFolder(), "a.bin", "2.0", kNewA);
    expectHeld(installation.updaterFolder(), "c.bin", "1.0", kNewC);
    const QMap<QString, QByteArray> files = snapshot();
    for (auto it = files.begin(); it != files.end(); ++it)
        EXPECT_FALSE(it.value().contains("zub-login")) << it.key().toStdString();
}

const FailingCheckEnd kFailingCheckEnds[] = {
    {"CheckAskedFor", [] { return check() + quit(); }},
    {"QuitUnchecked", [] { return quit(); }},
    {"ChannelClosedUnchecked", [] { return QByteArray(); }},
    {"RestoreWithMarkupAsItsReason", [] { return protocol::encode(Kind::Restore, {"check", kMarkup}) + quit(); }},
    {"CheckWithMarkupAsAField", [] { return protocol::encode(Kind::Check, {kMarkup}) + quit(); }},
};

INSTANTIATE_TEST_SUITE_P(Ends, FailingCheckTest, ::testing::ValuesIn(kFailingCheckEnds),
                         [](const auto& info) { return std::string(info.param.name); });

// One session installs each listed file once: a caller that ends the same file a thousand times is
// refused at the second begin, the journal lists the file once, its backup is still the bytes before
// the run, and the next session reads the journal and installs.
struct RepeatedFile
{
    const char* name;
    const char* again; // the name in the repeated begins
    bool withVersion;  // the version was recorded before the repeats
};

void PrintTo(const RepeatedFile& c, std::ostream* out)
{
    *out << c.name;
}

class RepeatedFileTest : public RestoreRequestTest, public ::testing::WithParamInterface<RepeatedFile>
{
};

TEST_P(RepeatedFileTest, IsRefusedAfterTheFirstAndTheJournalStaysSmall)
{
    QByteArray requests = begin(7, "a.bin", installation.updaterFolder(), "1.0") + body(kNewA);
    if (GetParam().withVersion)
        requests += version("a.bin", "2.0");
    for (int i = 0; i < 1000; ++i)
        requests += begin(7, QString::fromUtf8(GetParam().again), installation.updaterFolder(), "1.0") + body(kNewA);

    platform::ChildProcess session = start(Program::Install);
    // The installer stops reading at the refusal: the rest of the requests may find no reader.
    protocol::writeMessage(session.channel(), hello() + requests + quit());
    const QList<protocol::Message> all = answersUntilClosed(session.channel());
    EXPECT_EQ(session.wait(), 1);

    const qsizetype accepted = GetParam().withVersion ? 4 : 3;
    ASSERT_EQ(all.size(), accepted + 1);
    for (qsizetype i = 0; i < accepted; ++i)
        EXPECT_EQ(all[i].kind, Kind::Ok) << all[i].fields.value(0).toStdString();
    EXPECT_EQ(all.back().kind, Kind::Refused);
    EXPECT_TRUE(all.back().fields.value(0).contains("wurde in dieser Sitzung schon installiert"))
        << all.back().fields.value(0).toStdString();
    EXPECT_EQ(RootInstallation::read(app("a.bin")), kNewA);
    EXPECT_EQ(RootInstallation::read(app("a.bin1.0.old")), "old a");
    EXPECT_EQ(runJournals(installation.updaterFolder()), QStringList{"zub_zev15.run1.journal"});
    EXPECT_LT(RootInstallation::status(journal()).st_size, 2048);
    EXPECT_EQ(journalFileNames(rootsJournal(journal())), QStringList{"a.bin"});

    const QList<protocol::Message> next =
        exchange(Program::Install, begin(8, "c.bin", installation.systemFolder(), "???") + body(kNewC) + quit());
    ASSERT_EQ(next.size(), 3);
    for (const protocol::Message& answer : next)
        EXPECT_EQ(answer.kind, Kind::Ok) << answer.fields.value(0).toStdString();
    EXPECT_EQ(RootInstallation::read(system("c.bin")), kNewC);
}

const RepeatedFile kRepeatedFiles[] = {
    {"SameName", "a.bin", false},
    {"OtherLetterCase", "A.BIN", false},
    {"AfterItsVersionWasRecorded", "a.bin", true},
};

INSTANTIATE_TEST_SUITE_P(Sessions, RepeatedFileTest, ::testing::ValuesIn(kRepeatedFiles),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
