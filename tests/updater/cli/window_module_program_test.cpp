/*
 * Runs the real program as a child process from a sandbox folder and judges it from outside, by
 * its mapped files, its exit code and its error output. The fixture lays out the folder with the
 * program, settings and one old file, and each test then decides whether the window's module lies
 * beside the program and in what state. One test holds the command line runs in a stalled transfer
 * and looks at their mappings, another waits for the window's libraries to appear, and the last
 * spoils the module or its folder and expects a refusal. A single process object serves all runs
 * of a test, so each run has to end before the next one starts.
 */
#include "tests/support/fault_server.h"
#include "tests/support/notification_desktop.h"
#include "tests/support/program_run.h"
#include "tests/support/sandbox.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QThread>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <functional>
#include <memory>

// The program loads the GUI libraries only with its window, from the window's module: the command
// line, the update service and the seats' notices map none of them while they work. Run as root,
// the program opens no module that anybody but root could have put or changed.
namespace {

constexpr char kUser[] = "zubupdate";
constexpr char kPassword[] = "module-test-secret";
// Matched as parts of the lines in the process's map, so a library's version suffix after ".so"
// does not matter.
const QStringList kGuiLibraries = {"libQt6Widgets.so", "libQt6Gui.so", "libQt6Svg.so", ZUB_WINDOW_MODULE_NAME};

class WindowModuleProgramTest : public ::testing::Test
{
protected:
    // The program is copied rather than started where it was built, so that the folder beside it
    // holds just what a test puts there.
    void SetUp() override
    {
        QDir().mkpath(sandbox.updaterFolder());
        ASSERT_TRUE(QFile::copy(QStringLiteral(ZUB_TEST_PROGRAM), program()));
        ASSERT_EQ(::chmod(QFile::encodeName(program()).constData(), 0755), 0);
        sandbox.writeSettings("[VERSION]\r\na.dll=1.0\r\n");
        Sandbox::write(app("a.dll"), "old a");
    }
    void TearDown() override
    {
        // A failed ASSERT leaves a test early with its program still running; it is ended here,
        // before the sandbox it works in is destroyed.
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(10000);
        }
    }

    QString program() const { return sandbox.updaterFolder() + "zub_zev15"; }
    QString app(const QString& name) const { return sandbox.updaterFolder() + name; }
    QString module() const { return app(QStringLiteral(ZUB_WINDOW_MODULE_NAME)); }
    void bringModule() const
    {
        // QFile::copy does not overwrite, so a module left by an earlier case must be removed
        // before this is called.
        ASSERT_TRUE(QFile::copy(QStringLiteral(ZUB_TEST_WINDOW_MODULE), module()));
        // Sets a known starting mode, which only the owner may write; the cases that need a looser
        // one change it afterwards.
        ASSERT_EQ(::chmod(QFile::encodeName(module()).constData(), 0644), 0);
    }

    void serverSettings(const QString& url) const
    {
        Sandbox::write(app("zub_zev15.conf"), "[SERVER]\r\nURL=" + url.toUtf8() + "\r\nHTTP_USER=" + kUser +
                                                  "\r\nHTTP_PASS=" + kPassword + "\r\n");
    }

    // `changed` is handed to the sandbox's environment for this one run. An ASSERT that fails in
    // here ends only this helper, not the test that called it.
    void start(const QStringList& arguments, const QMap<QString, QString>& changed = {})
    {
        process.setProcessEnvironment(testsupport::programEnvironment(sandbox, changed));
        process.start(program(), arguments);
        ASSERT_TRUE(process.waitForStarted(10000));
    }

    // The files mapped into the running program, one a line of /proc/<pid>/maps.
    QString maps() const
    {
        // Gives an empty string when the file cannot be opened, for example once the process is
        // gone. A check that a library is absent therefore needs a second check that something was
        // read.
        QFile file(QStringLiteral("/proc/%1/maps").arg(process.processId()));
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

    // Waits up to 20 s for `ready`; false when the program ended or the time ran out first.
    bool waitFor(const std::function<bool()>& ready)
    {
        QElapsedTimer waited;
        waited.start();
        while (waited.elapsed() < 20000) {
            if (ready())
                return true;
            if (process.state() == QProcess::NotRunning)
                return false;
            QThread::msleep(20);
        }
        return false;
    }

    Sandbox sandbox;
    QProcess process;
};

TEST_F(WindowModuleProgramTest, TheCommandLineServiceAndNoticesMapNoGuiLibraryWhileTheyWork)
{
    // Even with the module beside the program: only the window opens it.
    bringModule();
    // The notices go on a session bus of their own.
    const testsupport::NotificationDesktop desktop;
    struct Case
    {
        const char* name;
        QStringList arguments;
        QMap<QString, QString> variables;
    };
    const Case cases[] = {
        {"the check with the catalogue's fetch", {"--fetch-catalogue", "--check"}, {}},
        {"the install", {"--install"}, {}},
        {"the update service's run", {"--fetch-catalogue", "--install"}, {}},
        {"the seats' notices",
         {"--fetch-catalogue", "--notify"},
         {{"DBUS_SESSION_BUS_ADDRESS", desktop.busAddress()}}},
    };
    for (const Case& c : cases) {
        // Every request is answered with a body that never ends: the program waits in its
        // transfer, with libcurl loaded, until the test ends it.
        testsupport::FaultReply stalled;
        // Six bytes of body stand against an announced length of 1 << 20, that is 1048576, so the
        // transfer stays incomplete.
        stalled.body = "[MAIN]";
        stalled.ending = testsupport::FaultReply::Ending::Stalled;
        stalled.announcedLength = 1 << 20;
        // A new server for each case, so that a request it has seen comes from this case's run and
        // not from the one before.
        testsupport::FaultServer server(stalled);
        serverSettings(server.baseUrl());
        // The settings have a.dll at 1.0 and this copy lists 2.0, which gives the install without
        // a fetch a file to ask the server for.
        sandbox.writeCatalogue("[MAIN]\r\nFILE1=a.dll\r\n[FILE1]\r\nVERSION=2.0\r\n");

        start(c.arguments, c.variables);
        const bool transferring = waitFor([&] { return !server.requests().isEmpty(); });
        ASSERT_TRUE(transferring) << c.name << ": " << process.readAllStandardError().toStdString();
        const QString mapped = maps();
        // Also guards the checks below: with an empty map they would all pass without having shown
        // anything.
        EXPECT_TRUE(mapped.contains(u"libcurl")) << c.name << ": the transfer runs without libcurl?";
        for (const QString& library : kGuiLibraries)
            EXPECT_FALSE(mapped.contains(library)) << c.name << " maps " << library.toStdString();
        // The stalled transfer would not end by itself, and QProcess cannot start the next case
        // while this one runs.
        process.kill();
        process.waitForFinished(10000);
    }
}

TEST_F(WindowModuleProgramTest, TheWindowComesFromTheModuleBesideTheProgram)
{
    bringModule();
    sandbox.writeCatalogue("[MAIN]\r\nFILE1=a.dll\r\n[FILE1]\r\nVERSION=2.0\r\n");
    start({}, {{"QT_QPA_PLATFORM", "offscreen"}});
    // The module is looked for by its full path in the sandbox, so a copy installed elsewhere does
    // not satisfy the wait.
    const bool shown = waitFor([&] {
        const QString mapped = maps();
        return mapped.contains(module()) && mapped.contains(u"libQt6Widgets.so");
    });
    EXPECT_TRUE(shown) << process.readAllStandardError().toStdString();
    EXPECT_EQ(process.state(), QProcess::Running) << "the window stays open";
}

TEST_F(WindowModuleProgramTest, WithoutAModuleToTrustTheWindowSaysSoAndOpensNothing)
{
    if (QFile::exists(QStringLiteral(ZUB_PRIVATE_LIBRARY_FOLDER "/" ZUB_WINDOW_MODULE_NAME)))
        GTEST_SKIP() << "a package's module is installed on this machine; the program would take it";
    const bool root = ::geteuid() == 0;
    struct Case
    {
        const char* name;
        // An ASSERT inside one of these functions leaves only that function; the case then goes on
        // to start the program.
        std::function<void()> arrange; // after the module was brought
        const char* cause;             // part of the message
        bool asRoot;                   // only root refuses it
    };
    // The native names for chmod and chown. The cases capture them by reference, so they have to
    // outlive the loop.
    const QByteArray moduleName = QFile::encodeName(module());
    const QByteArray folderName = QFile::encodeName(sandbox.updaterFolder());
    // The modes differ from the good state by one write bit: 0664 adds the group's to the module's
    // 0644, 0646 that of others, and 0757 that of others to the folder's 0755.
    const Case cases[] = {
        {"no module", [&] { QFile::remove(module()); }, "Modul " ZUB_WINDOW_MODULE_NAME " fehlt", false},
        {"a link to the module",
         [&] {
             ASSERT_TRUE(QFile::rename(module(), sandbox.root() + "/elsewhere.so"));
             ASSERT_TRUE(QFile::link(sandbox.root() + "/elsewhere.so", module()));
         },
         ZUB_WINDOW_MODULE_NAME, false},
        {"not a file",
         [&] {
             QFile::remove(module());
             ASSERT_TRUE(QDir().mkdir(module()));
         },
         "keine Datei", false},
        {"a module the group may write", [&] { ::chmod(moduleName.constData(), 0664); }, "nicht allein dem Administrator",
         true},
        {"a module others may write", [&] { ::chmod(moduleName.constData(), 0646); }, "nicht allein dem Administrator",
         true},
        {"a module of nobody's", [&] { ASSERT_EQ(::chown(moduleName.constData(), 65534, 65534), 0); },
         "nicht allein dem Administrator", true},
        {"a folder others may write", [&] { ::chmod(folderName.constData(), 0757); }, "", true},
    };
    for (const Case& c : cases) {
        if (c.asRoot && !root)
            continue;
        // Undoes the previous case, whatever it left: a folder in the module's place goes here, a
        // file or link with the next call, which removes a link but not its target, hence the
        // third removal.
        QDir(module()).removeRecursively();
        QFile::remove(module());
        QFile::remove(sandbox.root() + "/elsewhere.so");
        ::chmod(folderName.constData(), 0755);
        bringModule();
        c.arrange();

        start({}, {{"QT_QPA_PLATFORM", "offscreen"}});
        // An opened window would keep the program running, so reaching the time limit is the sign
        // that the module was accepted.
        ASSERT_TRUE(process.waitForFinished(20000)) << c.name << ": the window opened";
        const QString err = QString::fromUtf8(process.readAllStandardError());
        EXPECT_EQ(process.exitCode(), 1) << c.name << ": " << err.toStdString();
        EXPECT_TRUE(err.contains(u"Das Fenster des Onlineupdates kann nicht geöffnet werden")) << c.name << ": "
                                                                                              << err.toStdString();
        EXPECT_TRUE(err.contains(QString::fromUtf8(c.cause))) << c.name << ": " << err.toStdString();
    }
    ::chmod(folderName.constData(), 0755);
}

} // namespace
