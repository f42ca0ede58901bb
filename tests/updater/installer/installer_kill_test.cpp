// The installer ended at any point of a file's exchange, by a signal or a limit its caller passed on,
// or left waiting by a window that went silent: no root-owned file stays behind that was not there
// before, and the installation holds either the old file or the whole new one with its backup.
#include "platform/child_process.h"
#include "tests/updater/installer/root_installation.h"
#include "updater/channel/install_protocol.h"
#include "updater/installer/install_session.h"

#include <QCryptographicHash>
#include <climits>
#include <chrono>
#include <csignal>
#include <cstring>
#include <gtest/gtest.h>
#include <poll.h>
#include <thread>
#include <vector>

namespace protocol = updater::protocol;
using protocol::Kind;

namespace {

// A body larger than a page and than the file-size limit the caller sets below.
QByteArray newBody()
{
    QByteArray bytes(64 * 1024 + 7, Qt::Uninitialized);
    for (qsizetype i = 0; i < bytes.size(); ++i)
        bytes[i] = char(i * 13 + i / 251);
    return bytes;
}
const QByteArray kNew = newBody();
const QByteArray kOld = "old a";

// The open files of process `pid` in `folder` that have no name: a body being received.
QList<struct stat> namelessFilesOf(pid_t pid, const QString& folder)
{
    QList<struct stat> files;
    const QString fds = QStringLiteral("/proc/%1/fd").arg(pid);
    for (const QString& fd : QDir(fds).entryList(QDir::Files | QDir::System | QDir::NoDotAndDotDot)) {
        const QByteArray entry = QFile::encodeName(fds + u'/' + fd);
        char target[PATH_MAX] = {};
        struct stat status
        {
        };
        if (::readlink(entry.constData(), target, sizeof target - 1) > 0 &&
            QFile::decodeName(target).startsWith(folder) && ::stat(entry.constData(), &status) == 0 &&
            S_ISREG(status.st_mode) && status.st_nlink == 0)
            files.append(status);
    }
    return files;
}

QByteArray begin(const QString& folder)
{
    return protocol::encode(Kind::Begin, {"7", "a.bin", "1.0", folder});
}
QByteArray data(const QByteArray& bytes)
{
    return protocol::encodeData(bytes.constData(), quint32(bytes.size()));
}

// A registered root-owned installation with a.bin 1.0 installed; its catalogue releases a.bin 2.0
// (kNew) with digest and size.
class InstallerKillTest : public ::testing::Test
{
public:
    void SetUp() override
    {
        if (!RootInstallation::runningAsRoot())
            GTEST_SKIP() << "the installer's tests need root: they build a root-owned installation";
        installation.listedFiles = "FILE7=a.bin\r\n";
        installation.writeCatalogue("[FILE7]\r\nVERSION=2.0\r\nSHA256=" +
                                    QCryptographicHash::hash(kNew, QCryptographicHash::Sha256).toHex() +
                                    "\r\nSIZE=" + QByteArray::number(kNew.size()) + "\r\n");
        RootInstallation::write(app("ZUB15.cfg"), "[VERSION]\r\na.bin=1.0\r\n");
        RootInstallation::write(app("a.bin"), kOld);
        ::chmod(QFile::encodeName(m_launcher.path()).constData(), 0755);
        m_standIn = installStandIn(m_launcher.path() + "/stand-in");
    }

    QString app(const QString& name) const { return installation.updaterFolder() + name; }

    // The installer as a hostile user starts it: "nobody" runs the stand-in for pkexec, with
    // `before` (a program that sets up the process state and runs the rest) in front.
    platform::ChildProcess start(const QStringList& before = {}) const
    {
        return platform::ChildProcess::start(before + QStringList{"/usr/bin/setpriv", "--reuid=nobody",
                                                                   "--regid=nogroup", "--clear-groups",
                                                                   m_standIn, ZUB_TEST_INSTALLER, "--folder",
                                                                   installation.updaterFolder()});
    }

    // Sends `request` and expects the installer to take it.
    static void expectOk(const platform::ChildProcess& installer, const QByteArray& request)
    {
        ASSERT_EQ(protocol::writeMessage(installer.channel(), request), 0);
        const std::optional<protocol::Message> answer = protocol::readMessage(installer.channel());
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->kind, Kind::Ok) << answer->fields.value(0).toStdString();
    }

    // The installation afterwards: the old a.bin, or the new one with the old as its backup and the
    // run journal that listed it before it was put in place, root's alone and in state `journal`
    // (and, with `recorded`, its version in ZUB15.cfg); nothing else changed.
    void expectOldOrWhole(const QMap<QString, QByteArray>& before, bool installed, bool recorded,
                          const QString& journal = QString()) const
    {
        QMap<QString, QByteArray> expected = before;
        QMap<QString, QByteArray> after = installation.snapshot();
        EXPECT_EQ(RootInstallation::read(app("a.bin")), installed ? kNew : kOld);
        if (installed) {
            EXPECT_EQ(RootInstallation::read(app("a.bin1.0.old")), kOld);
            EXPECT_EQ(runJournals(installation.updaterFolder()), QStringList{"zub_zev15.run1.journal"});
            const QJsonObject run = rootsJournal(app("zub_zev15.run1.journal"));
            EXPECT_EQ(run.value("state").toString(), journal);
            EXPECT_EQ(journalFileNames(run), QStringList{"a.bin"});
            for (const QString name : {"a.bin", "a.bin1.0.old", "zub_zev15.run1.journal"}) {
                expected.remove(app(name));
                after.remove(app(name));
            }
        }
        if (recorded) {
            EXPECT_TRUE(RootInstallation::read(app("ZUB15.cfg")).contains("a.bin=2.0"));
            expected.remove(app("ZUB15.cfg"));
            after.remove(app("ZUB15.cfg"));
        }
        EXPECT_EQ(after, expected);
    }

    RootInstallation installation;

private:
    QTemporaryDir m_launcher;
    QString m_standIn;
};

// How far the exchange of a file went when the signal came.
enum class Point { AfterHello, AfterBegin, MidBody, AfterEnd, AfterVersion };

struct Kill
{
    int signal;
    Point point;
};

class InstallerKillTableTest : public InstallerKillTest, public ::testing::WithParamInterface<Kill>
{
};

TEST_P(InstallerKillTableTest, LeavesNoFileBehindAndTheOldOrTheWholeNewFile)
{
    const Kill kill = GetParam();
    const QMap<QString, QByteArray> before = installation.snapshot();

    platform::ChildProcess installer = start();
    const pid_t pid = installer.pid();
    expectOk(installer, protocol::encode(Kind::Hello, {QString::number(protocol::kVersion)}));
    if (kill.point >= Point::AfterBegin)
        expectOk(installer, begin(installation.updaterFolder()));
    const QByteArray first = kNew.left(40000);
    if (kill.point == Point::MidBody) {
        ASSERT_EQ(protocol::writeMessage(installer.channel(), data(first)), 0);
        // Until the installer holds what was sent: in a file that has no name.
        bool received = false;
        for (int attempt = 0; attempt < 6000 && !received; ++attempt) {
            for (const struct stat& file : namelessFilesOf(pid, installation.root()))
                received = received || file.st_size == first.size();
            if (!received)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ASSERT_TRUE(received) << "the installer never held the body's first part in a nameless file";
    }
    if (kill.point >= Point::AfterEnd) {
        ASSERT_EQ(protocol::writeMessage(installer.channel(), data(kNew)), 0);
        expectOk(installer, protocol::encode(Kind::End, {QString::number(kNew.size())}));
    }
    if (kill.point >= Point::AfterVersion)
        expectOk(installer, protocol::encode(Kind::Version, {"a.bin", "2.0"}));

    ASSERT_EQ(::kill(pid, kill.signal), 0);
    if (kill.signal == SIGINT) {
        // A key on the caller's terminal does not reach it: it ends when the window goes.
        installer.closeChannel();
        EXPECT_LT(installer.wait(), 128);
    } else {
        EXPECT_EQ(installer.wait(), 128 + kill.signal);
    }
    // Without a check after the update, a session that the window ends counts its run as good; one
    // killed leaves it unconfirmed, for the next session to confirm.
    expectOldOrWhole(before, kill.point >= Point::AfterEnd, kill.point == Point::AfterVersion,
                     kill.signal == SIGINT ? "confirmed" : "started");
}

std::vector<Kill> allKills()
{
    std::vector<Kill> kills;
    for (const int signal : {SIGINT, SIGTERM, SIGKILL}) {
        for (const Point point :
             {Point::AfterHello, Point::AfterBegin, Point::MidBody, Point::AfterEnd, Point::AfterVersion})
            kills.push_back({signal, point});
    }
    return kills;
}

std::string nameOf(const ::testing::TestParamInfo<Kill>& info)
{
    static const char* const points[] = {"AfterHello", "AfterBegin", "MidBody", "AfterEnd", "AfterVersion"};
    return std::string(sigabbrev_np(info.param.signal)) + points[int(info.param.point)];
}

INSTANTIATE_TEST_SUITE_P(Signals, InstallerKillTableTest, ::testing::ValuesIn(allKills()), nameOf);

// A file-size limit the caller lowered (pkexec passes it on) does not end a body larger than it
// half-way: the installer raises it again, or, where it may not raise a hard limit, refuses the
// body with a message; either way it is not killed and leaves the old file or the whole new one.
struct FileSizeLimit
{
    const char* name;
    const char* prlimit;
    bool mustInstall; // a soft limit alone goes up to the hard one, which root may always do
};

class FileSizeLimitTest : public InstallerKillTest, public ::testing::WithParamInterface<FileSizeLimit>
{
};

TEST_P(FileSizeLimitTest, EndsNoBodyHalfWay)
{
    const QMap<QString, QByteArray> before = installation.snapshot();
    platform::ChildProcess installer = start({"/usr/bin/prlimit", GetParam().prlimit, "--"});
    expectOk(installer, protocol::encode(Kind::Hello, {QString::number(protocol::kVersion)}));
    expectOk(installer, begin(installation.updaterFolder()));
    ASSERT_EQ(protocol::writeMessage(installer.channel(), data(kNew) +
                                                            protocol::encode(Kind::End, {QString::number(kNew.size())}) +
                                                            protocol::encode(Kind::Quit)),
              0);
    const QList<protocol::Message> answers = answersUntilClosed(installer.channel());
    const int code = installer.wait();
    ASSERT_EQ(answers.size(), 1);
    const bool installed = answers[0].kind == Kind::Ok;
    if (GetParam().mustInstall || installed) {
        EXPECT_TRUE(installed) << answers[0].fields.value(0).toStdString();
        EXPECT_EQ(code, 0);
    } else {
        EXPECT_EQ(answers[0].kind, Kind::Refused);
        EXPECT_EQ(code, 1);
    }
    expectOldOrWhole(before, installed, false, "confirmed");
}

const FileSizeLimit kFileSizeLimits[] = {
    {"Soft", "--fsize=4096:", true},
    {"SoftAndHard", "--fsize=4096", false},
};

INSTANTIATE_TEST_SUITE_P(Callers, FileSizeLimitTest, ::testing::ValuesIn(kFileSizeLimits),
                         [](const auto& info) { return std::string(info.param.name); });

// A window that goes silent, before a message or half-way through one, ends the session: the
// installer refuses, drops the file begun and returns.
struct Silence
{
    const char* name;
    QByteArray (*requests)(const QString& folder); // sent after hello
};

class IdleInstallerTest : public InstallerKillTest, public ::testing::WithParamInterface<Silence>
{
};

TEST_P(IdleInstallerTest, EndsTheSessionAndDropsTheFileBegun)
{
    const QMap<QString, QByteArray> before = installation.snapshot();
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    ASSERT_EQ(protocol::writeMessage(pair[0], protocol::encode(Kind::Hello, {QString::number(protocol::kVersion)}) +
                                                  GetParam().requests(installation.updaterFolder())),
              0);
    installer::SessionPolicy policy;
    policy.registered = {QStringLiteral("/nonexistent"), TestRegistration::file(), {installation.updaterFolder()}};
    policy.idleTimeout = std::chrono::seconds(1);

    EXPECT_NE(installer::serve(pair[1], pair[1], installation.updaterFolder(), policy), 0);
    EXPECT_TRUE(namelessFilesOf(::getpid(), installation.root()).isEmpty());
    ::close(pair[1]);
    const QList<protocol::Message> answers = answersUntilClosed(pair[0]);
    ::close(pair[0]);
    ASSERT_FALSE(answers.isEmpty());
    EXPECT_EQ(answers.back().kind, Kind::Refused);
    EXPECT_TRUE(answers.back().fields.value(0).contains("zu lange")) << answers.back().fields.value(0).toStdString();
    expectOldOrWhole(before, false, false);
}

const Silence kSilences[] = {
    {"NoMessageAfterHello", [](const QString&) { return QByteArray(); }},
    {"NoMessageAfterABegunBody", [](const QString& folder) { return begin(folder) + data(kNew.left(1000)); }},
    {"AMessageCutOffHalfWay",
     [](const QString& folder) { return begin(folder) + data(kNew.left(1000)).left(500); }},
};

INSTANTIATE_TEST_SUITE_P(Windows, IdleInstallerTest, ::testing::ValuesIn(kSilences),
                         [](const auto& info) { return std::string(info.param.name); });


// However busy the window keeps it, a session ends at SESSION_SECONDS of the installation's
// zub_zev15.conf: the window gets a refusal saying so, a body under way is dropped, the run
// installed is settled as at any other end, and the next session gets the lock.
struct BusyWindow
{
    const char* name;
    QByteArray install;  // zub_zev15.conf [INSTALL] besides SESSION_SECONDS
    bool installsFirst;  // a.bin is installed before the window keeps the session busy
};

void PrintTo(const BusyWindow& window, std::ostream* out)
{
    *out << window.name;
}

class SessionLimitTest : public InstallerKillTest, public ::testing::WithParamInterface<BusyWindow>
{
};

TEST_P(SessionLimitTest, EndsAtTheLimitWithTheLockFree)
{
    const BusyWindow& window = GetParam();
    RootInstallation::write(app("zub_zev15.conf"), "[INSTALL]\r\nSESSION_SECONDS=3\r\n" + window.install);
    const QMap<QString, QByteArray> before = installation.snapshot();
    const auto started = std::chrono::steady_clock::now();
    platform::ChildProcess installer = start();
    expectOk(installer, protocol::encode(Kind::Hello, {QString::number(protocol::kVersion)}));
    expectOk(installer, begin(installation.updaterFolder()));
    if (window.installsFirst) {
        ASSERT_EQ(protocol::writeMessage(installer.channel(), data(kNew)), 0);
        expectOk(installer, protocol::encode(Kind::End, {QString::number(kNew.size())}));
    }
    // A message every 300 ms, each taken: the next version record, or the next bytes of the body.
    std::optional<protocol::Message> last;
    qsizetype sent = 0;
    while (!(last && last->kind != Kind::Ok) && std::chrono::steady_clock::now() - started < std::chrono::seconds(60)) {
        const QByteArray next = window.installsFirst ? protocol::encode(Kind::Version, {"a.bin", "2.0"})
                                                     : data(kNew.mid(sent++ * 100, 100));
        if (protocol::writeMessage(installer.channel(), next) != 0)
            break; // gone: its last answer is still to be read
        pollfd ready{installer.channel(), POLLIN, 0};
        if (::poll(&ready, 1, 300) > 0)
            last = protocol::readMessage(installer.channel(), std::chrono::seconds(10));
    }
    if (!last || last->kind == Kind::Ok) {
        const QList<protocol::Message> rest = answersUntilClosed(installer.channel());
        if (!rest.isEmpty())
            last = rest.back();
    }
    EXPECT_EQ(installer.wait(), 1);
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_TRUE(last);
    EXPECT_EQ(last->kind, Kind::Refused);
    EXPECT_TRUE(last->fields.value(0).contains("zu lange gedauert") &&
                last->fields.value(0).contains("3 Sekunden"))
        << last->fields.value(0).toStdString();
    EXPECT_GE(took, std::chrono::seconds(3));
    EXPECT_LT(took, std::chrono::seconds(30));
    expectOldOrWhole(before, window.installsFirst, window.installsFirst, "confirmed");

    // The lock went with the session: the next one is served.
    platform::ChildProcess next = start();
    expectOk(next, protocol::encode(Kind::Hello, {QString::number(protocol::kVersion)}));
    ASSERT_EQ(protocol::writeMessage(next.channel(), protocol::encode(Kind::Quit)), 0);
    EXPECT_TRUE(answersUntilClosed(next.channel()).isEmpty());
    EXPECT_EQ(next.wait(), 0);
}

const BusyWindow kBusyWindows[] = {
    {"BodyUnderWay", "", false},
    {"RunInstalled", "", true},
    {"RunInstalledWithRootsCheck", "HEALTH_CHECK=/bin/true\r\n", true},
};

INSTANTIATE_TEST_SUITE_P(Windows, SessionLimitTest, ::testing::ValuesIn(kBusyWindows),
                         [](const auto& info) { return std::string(info.param.name); });


// SESSION_SECONDS counts as root set it, within its bounds; a value out of them, no number, or a
// zub_zev15.conf that somebody besides root could have written leaves the built-in hour.
TEST_F(InstallerKillTest, SessionLimitIsRootsSettingWithinItsBounds)
{
    struct Setting
    {
        const char* conf; // nullptr: no zub_zev15.conf
        mode_t mode;
        int seconds;
    };
    const Setting settings[] = {
        {nullptr, 0644, 3600},
        {"[INSTALL]\r\n", 0644, 3600},
        {"[INSTALL]\r\nSESSION_SECONDS=3\r\n", 0644, 3},
        {"[INSTALL]\r\nSESSION_SECONDS=7200\r\n", 0644, 7200},
        {"[INSTALL]\r\nSESSION_SECONDS=1000000\r\n", 0644, 86400},
        {"[INSTALL]\r\nSESSION_SECONDS=0\r\n", 0644, 3600},
        {"[INSTALL]\r\nSESSION_SECONDS=-5\r\n", 0644, 3600},
        {"[INSTALL]\r\nSESSION_SECONDS=eine Stunde\r\n", 0644, 3600},
        {"[SERVER]\r\nSESSION_SECONDS=3\r\n", 0644, 3600},
        {"[INSTALL]\r\nSESSION_SECONDS=3\r\n", 0666, 3600},
    };
    installer::SessionPolicy policy;
    policy.registered = {QStringLiteral("/nonexistent"), TestRegistration::file(), {installation.updaterFolder()}};
    for (const Setting& setting : settings) {
        SCOPED_TRACE(setting.conf ? setting.conf : "no zub_zev15.conf");
        ::unlink(QFile::encodeName(app("zub_zev15.conf")).constData());
        if (setting.conf)
            RootInstallation::write(app("zub_zev15.conf"), setting.conf, setting.mode);
        const installer::InstallSession session(installation.updaterFolder(), policy);
        EXPECT_EQ(session.sessionLimit(), std::chrono::seconds(setting.seconds));
    }
}

} // namespace
