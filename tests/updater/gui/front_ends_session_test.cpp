#include "tests/support/nginx_server.h"
#include "tests/updater/gui/form_environment.h"
#include "updater/cli/commands.h"
#include "updater/gui/update_main.h"

#include <QAbstractButton>
#include <QDir>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QTest>
#include <gtest/gtest.h>

#include <cstdio>

// The window and the command line run one and the same update session: each situation of the table
// goes once through the window (its button pressed where it is enabled) and once through
// "zub_zev15 --install" in a fresh sandbox; both must say the same outcome, leave the same bytes
// and versions, and log the run alike.
namespace {

struct Situation
{
    const char* name;
    QByteArray installed;      // ZUB15.cfg [VERSION] a.bin
    bool served;               // whether the server has a.bin
    int exitCode;              // of --install
    QString outcome;           // the window's box, and a line of the command line's output
    QByteArray bytesAfter;     // a.bin afterwards
    QByteArray recordedAfter;  // its version afterwards
    bool runLogged;            // whether a run was logged
};

const Situation kSituations[] = {
    {"installs", "1.0", true, 0, QStringLiteral("Das Update wurde fehlerfrei verarbeitet."), "bytes 2.0", "2.0", true},
    {"nothing_offered", "2.0", true, 0, QStringLiteral("Zurzeit kein Update verfügbar!"), "bytes 1.0", "2.0", false},
    {"file_missing", "1.0", false, 1, QStringLiteral("Das Update wurde nicht fehlerfrei verarbeitet!"), "bytes 1.0",
     "1.0", true},
};

void PrintTo(const Situation& situation, std::ostream* os)
{
    *os << situation.name;
}

class FrontEndsSessionTest : public ::testing::TestWithParam<Situation>
{
protected:
    // A sandbox installation offering a.bin 2.0, served by nginx where the situation says so.
    void prepare(Sandbox& sandbox, std::unique_ptr<testsupport::NginxServer>& server) const
    {
        const Situation& situation = GetParam();
        const QString served = sandbox.root() + QStringLiteral("/served/");
        QDir().mkpath(served);
        if (situation.served)
            Sandbox::write(served + "a.bin", "bytes 2.0");
        testsupport::NginxOptions options;
        options.root = served;
        server = std::make_unique<testsupport::NginxServer>(options);
        Sandbox::write(sandbox.updaterFolder() + "zub_zev15.conf",
                       QStringLiteral("[SERVER]\nURL=%1\n").arg(server->baseUrl()).toUtf8());
        sandbox.writeCatalogue("[MAIN]\r\nFILE1=a.bin\r\n[FILE1]\r\nVERSION=2.0\r\n");
        sandbox.writeUpdaterCatalogue("[FILE1]\r\n");
        sandbox.writeSettings("[VERSION]\r\na.bin=" + situation.installed + "\r\n");
        Sandbox::write(sandbox.updaterFolder() + "a.bin", "bytes 1.0");
    }

    static QString outcomeLine(const Sandbox& sandbox)
    {
        const QString log = QString::fromUtf8(Sandbox::read(sandbox.runLog()));
        const QRegularExpressionMatch match =
            QRegularExpression(QStringLiteral("Ergebnis: ([^\n]*)")).match(log);
        return match.hasMatch() ? match.captured(1) : QString();
    }

    void expectState(const Sandbox& sandbox, const char* frontEnd) const
    {
        const Situation& situation = GetParam();
        SCOPED_TRACE(frontEnd);
        EXPECT_EQ(Sandbox::read(sandbox.updaterFolder() + "a.bin"), situation.bytesAfter);
        EXPECT_TRUE(sandbox.settings().contains("a.bin=" + situation.recordedAfter)) << sandbox.settings().constData();
        EXPECT_EQ(Sandbox::exists(sandbox.runLog()), situation.runLogged);
    }
};

QByteArray readAll(std::FILE* file)
{
    std::rewind(file);
    QByteArray bytes;
    char buffer[4096];
    for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, file)) > 0;)
        bytes.append(buffer, qsizetype(got));
    return bytes;
}

TEST_P(FrontEndsSessionTest, TheWindowAndTheCommandLineEndAlike)
{
    const Situation& situation = GetParam();
    QString windowOutcome;
    QString windowLogged;
    {
        Sandbox sandbox;
        std::unique_ptr<testsupport::NginxServer> server;
        prepare(sandbox, server);
        auto messages = std::make_shared<ScriptedMessages>();
        QStringList started;
        TMainForm form(testEnvironment(sandbox, messages, started, [] { return 42; }));
        form.show();
        QTest::qWait(0);
        QCoreApplication::processEvents();
        if (auto* button = form.findChild<QAbstractButton*>(QStringLiteral("UpdateBtn"));
            form.isVisible() && button->isEnabled())
            button->click();
        ASSERT_FALSE(messages->boxes.empty());
        windowOutcome = messages->boxes.back().text;
        EXPECT_FALSE(form.isVisible());
        windowLogged = outcomeLine(sandbox);
        expectState(sandbox, "window");
    }
    Sandbox sandbox;
    std::unique_ptr<testsupport::NginxServer> server;
    prepare(sandbox, server);
    updater::cli::CommandEnvironment environment;
    environment.updaterFolder = sandbox.updaterFolder();
    environment.localAppData = sandbox.localAppData();
    environment.runLogFile = sandbox.runLog();
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    ASSERT_TRUE(out && err);
    environment.out = out;
    environment.err = err;
    const int code = updater::cli::runCommand(updater::cli::parseCommandLine({QStringLiteral("zub_zev15"), QStringLiteral("--install")}), environment);
    const QString said = QString::fromUtf8(readAll(out) + readAll(err));
    std::fclose(out);
    std::fclose(err);

    EXPECT_EQ(code, situation.exitCode);
    EXPECT_TRUE(windowOutcome.startsWith(situation.outcome)) << windowOutcome.toStdString();
    EXPECT_TRUE(said.contains(situation.outcome)) << said.toStdString();
    expectState(sandbox, "command line");
    // The run log is the session's: both front ends end it with the same outcome line.
    EXPECT_EQ(outcomeLine(sandbox), windowLogged);
}

INSTANTIATE_TEST_SUITE_P(Situations, FrontEndsSessionTest, ::testing::ValuesIn(kSituations),
                         [](const ::testing::TestParamInfo<Situation>& info) { return std::string(info.param.name); });

} // namespace
