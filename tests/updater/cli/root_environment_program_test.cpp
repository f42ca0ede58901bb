#include "platform/child_process.h"
#include "platform/root_environment.h"
#include "tests/support/nginx_server.h"
#include "tests/support/program_run.h"
#include "tests/support/sandbox.h"
#include "tests/support/test_certificates.h"
#include "tests/updater/installer/root_installation.h"
#include "updater/channel/install_protocol.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <memory>
#include <vector>

// Root's programs (the window, the command line and the rollback program) started with a user's
// environment kept, as "sudo -E" or "su" without "-" leave it: every variable below leads a library
// to a copy of a probe library (root_environment_probe.cpp) that notes its loading. None of them may
// be loaded, and each run works as it does without the variables. The same window run as a user
// loads them: the probes are live and a user's environment counts for a user as before.
namespace {

namespace protocol = updater::protocol;
using Kind = protocol::Kind;

// A way in: the variables it sets (values relative to the case's own probe folder, "@" standing for
// it) and the files of the folder, each a copy of the probe or a text. `live`: the window run as a
// user loads a probe through it.
struct WayIn
{
    const char* name;
    std::vector<std::pair<const char*, const char*>> variables;
    std::vector<const char*> probes;                        // copies of the probe library
    std::vector<std::pair<const char*, const char*>> texts; // other files ("@" for the folder)
    bool live;
};

const char kProviderConfig[] = "openssl_conf = init\n[init]\nproviders = providers\n"
                               "[providers]\nprobe = probe\ndefault = default\n"
                               "[probe]\nmodule = %MODULE%\nactivate = 1\n[default]\nactivate = 1\n";

const std::vector<WayIn>& waysIn()
{
    static const std::vector<WayIn> ways = {
        {"OPENSSL_CONF",
         {{"OPENSSL_CONF", "@/openssl.cnf"}},
         {"probe.so"},
         {{"openssl.cnf", "@/probe.so"}},
         true},
        {"OPENSSL_MODULES",
         {{"OPENSSL_CONF", "@/openssl.cnf"}, {"OPENSSL_MODULES", "@"}},
         {"probe.so"},
         {{"openssl.cnf", "probe.so"}},
         true},
        {"QT_PLUGIN_PATH", {{"QT_PLUGIN_PATH", "@"}}, {"platforms/libqoffscreen.so"}, {}, true},
        // Qt's own folder comes first for the same key: the user asks for the probe's own key first.
        {"QT_QPA_PLATFORM_PLUGIN_PATH",
         {{"QT_QPA_PLATFORM_PLUGIN_PATH", "@"}, {"QT_QPA_PLATFORM", "zubprobe;offscreen"}},
         {"libzubprobe.so"},
         {},
         true},
        {"LD_LIBRARY_PATH",
         {{"LD_LIBRARY_PATH", "@"}},
         {ZUB_TEST_CURL_LIBRARY_FILE, ZUB_TEST_CRYPTO_LIBRARY_FILE},
         {},
         true},
        {"GCONV_PATH",
         {{"GCONV_PATH", "@"}, {"LC_ALL", "C.UTF-8"}},
         {"ZUBPROBE.so"},
         {{"gconv-modules",
           "module UTF-8// ZUBPROBE// ZUBPROBE 1\nmodule ZUBPROBE// UTF-8// ZUBPROBE 1\n"
           "module INTERNAL ZUBPROBE// ZUBPROBE 1\nmodule ZUBPROBE// INTERNAL ZUBPROBE 1\n"}},
         false},
    };
    return ways;
}

class RootEnvironmentProgramTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "the programs must run as root";
        QDir().mkpath(sandbox.updaterFolder());
        ASSERT_TRUE(QFile::copy(QStringLiteral(ZUB_TEST_PROGRAM), program()));
        ASSERT_EQ(::chmod(QFile::encodeName(program()).constData(), 0755), 0);
        // The window's module comes with the copy, as it lies beside the program in the build.
        const QString module = app(QStringLiteral(ZUB_TEST_WINDOW_MODULE_NAME));
        ASSERT_TRUE(QFile::copy(QStringLiteral(ZUB_TEST_WINDOW_MODULE), module));
        ASSERT_EQ(::chmod(QFile::encodeName(module).constData(), 0644), 0);
        // The user's window reaches the program and the probes, and the probes their marks.
        for (const QString& folder : {sandbox.root(), sandbox.updaterFolder()})
            ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0755), 0);
        ASSERT_EQ(::chmod(QFile::encodeName(probes.path()).constData(), 0755), 0);
        for (const WayIn& way : waysIn()) {
            const QString folder = probeFolder(way);
            for (const char* probe : way.probes) {
                const QString path = folder + u'/' + QString::fromLatin1(probe);
                QDir().mkpath(QFileInfo(path).absolutePath());
                ASSERT_TRUE(QFile::copy(QStringLiteral(ZUB_TEST_PROBE), path)) << path.toStdString();
                ::chmod(QFile::encodeName(QFileInfo(path).absolutePath()).constData(), 0777);
            }
            for (const auto& [name, text] : way.texts) {
                QByteArray content(text);
                if (QByteArray(name) == "openssl.cnf")
                    content = QByteArray(kProviderConfig).replace("%MODULE%", content);
                Sandbox::write(folder + u'/' + QString::fromLatin1(name),
                               content.replace("@", QFile::encodeName(folder)));
            }
        }
    }

    QString program() const { return sandbox.updaterFolder() + "zub_zev15"; }
    QString app(const QString& name) const { return sandbox.updaterFolder() + name; }
    QString probeFolder(const WayIn& way) const
    {
        return probes.path() + u'/' + QString::fromLatin1(way.name);
    }

    // The way's variables, with its folder for "@".
    QMap<QString, QString> variables(const WayIn& way) const
    {
        QMap<QString, QString> set;
        for (const auto& [name, value] : way.variables)
            set.insert(QString::fromLatin1(name), QString::fromLatin1(value).replace(u'@', probeFolder(way)));
        return set;
    }

    // The marks the probes of a way left (all ways: empty `way`).
    QStringList marks(const WayIn* way = nullptr) const
    {
        QStringList found;
        QDirIterator it(way ? probeFolder(*way) : probes.path(), {QStringLiteral("*.ran")}, QDir::Files,
                        QDirIterator::Subdirectories);
        while (it.hasNext())
            found.append(it.next());
        return found;
    }
    void clearMarks() const
    {
        for (const QString& mark : marks())
            QFile::remove(mark);
    }

    // The window, offscreen, with the way's variables; as "nobody" when `asUser`.
    std::unique_ptr<QProcess> startWindow(const WayIn& way, bool asUser) const
    {
        QMap<QString, QString> set = variables(way);
        if (!set.contains(QStringLiteral("QT_QPA_PLATFORM")))
            set.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        auto process = std::make_unique<QProcess>();
        process->setProcessEnvironment(testsupport::programEnvironment(sandbox, set));
        if (asUser)
            process->start(QStringLiteral(ZUB_TEST_SETPRIV),
                           {"--reuid=nobody", "--regid=nogroup", "--clear-groups", program()});
        else
            process->start(program(), QStringList());
        EXPECT_TRUE(process->waitForStarted(10000)) << way.name;
        return process;
    }

    // The environment a running process has, from /proc.
    static QList<QByteArray> runningEnvironment(qint64 pid)
    {
        QFile environ(QStringLiteral("/proc/%1/environ").arg(pid));
        if (!environ.open(QIODevice::ReadOnly))
            return {};
        QList<QByteArray> entries;
        for (const QByteArray& entry : environ.readAll().split('\0')) {
            if (entry.contains('='))
                entries.append(entry);
        }
        return entries;
    }

    static void end(QProcess& process)
    {
        process.kill();
        process.waitForFinished(10000);
    }

    // The server of a.dll 2.0, over https when `tls` (its certificate from the test's own CA).
    void serveNewA(bool tls, const QByteArray& moreSettings = {})
    {
        testsupport::NginxOptions options;
        options.root = served.path();
        options.tls = tls;
        m_nginx = std::make_unique<testsupport::NginxServer>(options);
        Sandbox::write(served.filePath("a.dll"), "new a");
        Sandbox::write(app("zub_zev15.conf"),
                       "[SERVER]\r\nURL=" + m_nginx->baseUrl().toUtf8() + "\r\n" + moreSettings);
        sandbox.writeCatalogue("[MAIN]\r\nFILE1=a.dll\r\n[FILE1]\r\nVERSION=2.0\r\n");
    }
    void installOldA() const
    {
        sandbox.writeSettings("[VERSION]\r\na.dll=1.0\r\n");
        Sandbox::write(app("a.dll"), "old a");
    }

    Sandbox sandbox;
    QTemporaryDir probes;
    QTemporaryDir served;
    std::unique_ptr<testsupport::NginxServer> m_nginx;
};

TEST_F(RootEnvironmentProgramTest, RootsInstallLoadsNothingTheCallersEnvironmentNames)
{
    serveNewA(false);
    for (const WayIn& way : waysIn()) {
        installOldA();
        const testsupport::ProgramOutcome outcome =
            testsupport::runProgram(program(), sandbox, {"--install"}, variables(way));
        EXPECT_EQ(outcome.exitCode, 0) << way.name << ": " << outcome.err.toStdString();
        EXPECT_TRUE(outcome.out.contains(u"Das Update wurde fehlerfrei verarbeitet.")) << way.name;
        EXPECT_EQ(Sandbox::read(app("a.dll")), "new a") << way.name;
        EXPECT_EQ(marks(), QStringList()) << way.name;
        clearMarks();
    }
}

// A certificate authority of the caller's makes root trust no server; root's own CA_FILE does.
TEST_F(RootEnvironmentProgramTest, RootsInstallTrustsNoCertificateAuthorityTheCallerNames)
{
    serveNewA(true);
    const QString ca = testsupport::TestCertificates::shared().caFile();
    QTemporaryDir hashed;
    ASSERT_TRUE(QFile::copy(ca, hashed.filePath("ca.pem")));
    QProcess rehash;
    rehash.start(QStringLiteral(ZUB_TEST_OPENSSL), {"rehash", hashed.path()});
    ASSERT_TRUE(rehash.waitForFinished(30000));
    ASSERT_EQ(rehash.exitCode(), 0) << rehash.readAllStandardError().toStdString();
    const std::pair<const char*, QString> callers[] = {
        {"SSL_CERT_FILE", ca}, {"SSL_CERT_DIR", hashed.path()}, {"CURL_CA_BUNDLE", ca}};
    for (const auto& [name, value] : callers) {
        installOldA();
        const testsupport::ProgramOutcome outcome =
            testsupport::runProgram(program(), sandbox, {"--install"}, {{QString::fromLatin1(name), value}});
        EXPECT_EQ(outcome.exitCode, 1) << name << ": " << outcome.out.toStdString();
        EXPECT_EQ(Sandbox::read(app("a.dll")), "old a") << name;
    }

    serveNewA(true, "CA_FILE=" + QFile::encodeName(ca) + "\r\n");
    installOldA();
    const testsupport::ProgramOutcome outcome = testsupport::runProgram(program(), sandbox, {"--install"});
    EXPECT_EQ(outcome.exitCode, 0) << outcome.err.toStdString();
    EXPECT_EQ(Sandbox::read(app("a.dll")), "new a");
}

TEST_F(RootEnvironmentProgramTest, RootsWindowLoadsNothingTheCallersEnvironmentNamesWhereAUsersDoes)
{
    // An update on offer: the window then loads libcurl, which reads OpenSSL's configuration.
    sandbox.writeSettings("[VERSION]\r\na.dll=1.0\r\n");
    sandbox.writeCatalogue("[MAIN]\r\nFILE1=a.dll\r\n[FILE1]\r\nVERSION=2.0\r\n");

    // The user's windows, all at once: each live way leads the window to its probe.
    std::vector<std::unique_ptr<QProcess>> windows;
    for (const WayIn& way : waysIn())
        windows.push_back(startWindow(way, true));
    const QDeadlineTimer deadline(30000);
    for (const WayIn& way : waysIn()) {
        if (!way.live)
            continue;
        while (marks(&way).isEmpty() && !deadline.hasExpired())
            QThread::msleep(20);
        EXPECT_FALSE(marks(&way).isEmpty()) << way.name << ": the user's window loaded no probe";
    }
    for (auto& window : windows)
        end(*window);
    clearMarks();

    // Root's windows, all at once, well past the time the user's took: still up, and no probe.
    windows.clear();
    for (const WayIn& way : waysIn())
        windows.push_back(startWindow(way, false));
    QThread::msleep(2500);
    for (std::size_t i = 0; i < windows.size(); ++i) {
        EXPECT_EQ(windows[i]->state(), QProcess::Running)
            << waysIn()[i].name << ": " << windows[i]->readAllStandardError().toStdString();
        // The window's environment is what the test gave it, less everything of the way but
        // QT_QPA_PLATFORM (a plugin's name) and LC_ALL, with root's PATH.
        QStringList names;
        for (const QByteArray& entry : runningEnvironment(windows[i]->processId())) {
            const QByteArray name = entry.left(entry.indexOf('='));
            if (!name.endsWith("SAN_OPTIONS"))
                names.append(QString::fromLatin1(name));
            if (name == "PATH") {
                EXPECT_EQ(entry, QByteArray("PATH=") + platform::kRootSearchPath) << waysIn()[i].name;
            }
        }
        names.sort();
        QStringList expected = {"HOME", "LANG", "PATH", "QT_QPA_PLATFORM", "XDG_DATA_HOME", "XDG_STATE_HOME"};
        if (variables(waysIn()[i]).contains(QStringLiteral("LC_ALL")))
            expected.insert(2, QStringLiteral("LC_ALL"));
        EXPECT_EQ(names.join(u' ').toStdString(), expected.join(u' ').toStdString()) << waysIn()[i].name;
        end(*windows[i]);
    }
    EXPECT_EQ(marks(), QStringList());
}

TEST_F(RootEnvironmentProgramTest, TheRollbackProgramLoadsNothingTheCallersEnvironmentNames)
{
    RootInstallation installation;
    RootInstallation::write(installation.updaterFolder() + "ZUB15.cfg", "[VERSION]\r\nKunden.dll=1.0\r\n");
    installation.writeCatalogue();
    for (const WayIn& way : waysIn()) {
        QStringList command = {QStringLiteral("/usr/bin/env"), QStringLiteral("-i")};
        for (const char* kept : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
            if (qEnvironmentVariableIsSet(kept))
                command.append(QString::fromLatin1(kept) + u'=' + qEnvironmentVariable(kept));
        }
        const QMap<QString, QString> set = variables(way);
        for (auto it = set.cbegin(); it != set.cend(); ++it)
            command.append(it.key() + u'=' + it.value());
        command << QStringLiteral(ZUB_TEST_ROLLBACK) << QStringLiteral("--folder")
                << installation.updaterFolder();
        platform::ChildProcess session = platform::ChildProcess::start(command);
        protocol::writeMessage(session.channel(),
                               protocol::encode(Kind::Hello, {QString::number(protocol::kVersion)}) +
                                   protocol::encode(Kind::Quit));
        const QList<protocol::Message> answers = answersUntilClosed(session.channel());
        ASSERT_FALSE(answers.isEmpty()) << way.name;
        EXPECT_EQ(answers.front().kind, Kind::Ok)
            << way.name << ": " << answers.front().fields.value(0).toStdString();
        EXPECT_EQ(session.wait(), 0) << way.name;
        EXPECT_EQ(marks(), QStringList()) << way.name;
        clearMarks();
    }
}

} // namespace
