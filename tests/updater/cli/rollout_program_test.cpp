#include "tests/support/nginx_server.h"
#include "tests/support/program_run.h"
#include "tests/support/sandbox.h"
#include "tests/updater/catalogue/test_machine_id.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <memory>

namespace {

constexpr char kUser[] = "zubupdate";
constexpr char kPassword[] = "rollout-test-secret";

using Outcome = testsupport::ProgramOutcome;

// On the test seat (its machine id file written by the test) a.dll 2.0 has place 94, b.dll 2.0
// place 44: with ROLLOUT_HOURS=100 a.dll's turn comes 94 hours after ROLLOUT_START. The start lies
// far ahead, so that the turn has not come while the test runs.
const QByteArray kStaged = "[MAIN]\r\nFILE1=a.dll\r\nFILE2=b.dll\r\nFILE3=neu.so\r\n"
                           "ROLLOUT_START=2099-01-01T00:00:00Z\r\nROLLOUT_HOURS=100\r\n"
                           "[FILE1]\r\nVERSION=2.0\r\n"
                           "[FILE2]\r\nVERSION=2.0\r\nROLLOUT_PERCENT=0\r\n";

// The program itself against nginx on 127.0.0.1, as an administrator or the timer starts it.
class RolloutProgramTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(testsupport::writeTestMachineId());
        QDir().mkpath(sandbox.updaterFolder());
        ASSERT_TRUE(QFile::copy(QStringLiteral(ZUB_TEST_PROGRAM), program()));
        QFile::setPermissions(program(), QFile::permissions(program()) | QFileDevice::ExeOwner);
        sandbox.writeSettings("[VERSION]\r\na.dll=1.0\r\nb.dll=1.0\r\n");
        Sandbox::write(app("a.dll"), "old a");
        Sandbox::write(app("b.dll"), "old b");
    }

    QString program() const { return sandbox.updaterFolder() + "zub_zev15"; }
    QString app(const QString& name) const { return sandbox.updaterFolder() + name; }

    // Local time one hour ahead of UTC all year, whatever the machine's zone.
    Outcome run(const QStringList& arguments) const
    {
        return testsupport::runProgram(program(), sandbox, arguments, {{"TZ", "CET-1"}});
    }

    void serveFiles()
    {
        testsupport::NginxOptions options;
        options.root = served.path();
        options.basicAuthUser = QString::fromUtf8(kUser);
        options.basicAuthPassword = QString::fromUtf8(kPassword);
        m_nginx = std::make_unique<testsupport::NginxServer>(options);
        Sandbox::write(app("zub_zev15.conf"), "[SERVER]\r\nURL=" + m_nginx->baseUrl().toUtf8() +
                                                  "\r\nHTTP_USER=" + kUser + "\r\nHTTP_PASS=" + kPassword + "\r\n");
        for (const char* name : {"a.dll", "b.dll", "neu.so"})
            Sandbox::write(served.filePath(name), QByteArray("new ") + name);
    }

    struct Report
    {
        int exitCode = -1;
        QString err;
        QJsonObject document;
        QMap<QString, QJsonObject> files;
    };
    Report report() const
    {
        const Outcome outcome = run({"--check", "--json"});
        Report r{outcome.exitCode, outcome.err, QJsonDocument::fromJson(outcome.out.toUtf8()).object(), {}};
        for (const QJsonValue& file : r.document.value("files").toArray())
            r.files.insert(file.toObject().value("name").toString(), file.toObject());
        return r;
    }

    Sandbox sandbox;
    QTemporaryDir served;
    std::unique_ptr<testsupport::NginxServer> m_nginx;
};

// --check names a file whose turn has not come with the date of its turn, and a halted one; only
// the urgent file counts as an update.
TEST_F(RolloutProgramTest, CheckNamesDeferredFilesAndCountsThemNot)
{
    sandbox.writeCatalogue(kStaged + "[FILE3]\r\nVERSION=1.0\r\nURGENT=1\r\n");
    const Report staged = report();
    ASSERT_EQ(staged.exitCode, 100) << staged.err.toStdString();
    EXPECT_EQ(staged.document.value("format").toInt(), 1);
    EXPECT_TRUE(staged.document.value("updatesAvailable").toBool());
    const QJsonObject a = staged.files["a.dll"], b = staged.files["b.dll"], neu = staged.files["neu.so"];
    EXPECT_TRUE(a.value("update").toBool()) << "newer all the same; the window ticks it";
    EXPECT_EQ(a.value("deferredUntil").toString(), "2099-01-04T22:00:00Z");
    EXPECT_FALSE(a.value("halted").toBool());
    EXPECT_FALSE(a.value("held").toBool());
    EXPECT_TRUE(b.value("deferredUntil").isNull());
    EXPECT_TRUE(b.value("halted").toBool());
    EXPECT_TRUE(neu.value("update").toBool());
    EXPECT_TRUE(neu.value("deferredUntil").isNull()) << "an urgent file skips the stages";
    EXPECT_FALSE(neu.value("halted").toBool());
    for (const char* key : {"name", "installed", "offered", "update", "held", "targetFolder"})
        EXPECT_TRUE(a.contains(key)) << key;

    const Outcome text = run({"--check"});
    EXPECT_EQ(text.exitCode, 100);
    EXPECT_TRUE(text.out.contains(u"a.dll   1.0  2.0  zurückgestellt bis 04.01.2099 23:00")) << text.out.toStdString();
    EXPECT_TRUE(text.out.contains(u"b.dll   1.0  2.0  zurückgestellt (Freigabe angehalten)")) << text.out.toStdString();

    // Only deferred files are newer: nothing to install now.
    sandbox.writeCatalogue(kStaged + "[FILE3]\r\nVERSION=1.0\r\n");
    const Report deferred = report();
    EXPECT_EQ(deferred.exitCode, 0) << deferred.err.toStdString();
    EXPECT_FALSE(deferred.document.value("updatesAvailable").toBool());
    EXPECT_FALSE(deferred.files["neu.so"].value("deferredUntil").isNull());

    // A start of the wrong form: the file has no stages, and the check says so.
    sandbox.writeCatalogue("[MAIN]\r\nFILE1=a.dll\r\n[FILE1]\r\nVERSION=2.0\r\nROLLOUT_START=morgen\r\n");
    const Report wrong = report();
    EXPECT_EQ(wrong.exitCode, 100);
    EXPECT_TRUE(wrong.files["a.dll"].value("deferredUntil").isNull());
    EXPECT_TRUE(wrong.err.contains(u"a.dll: der Wert ROLLOUT_START=morgen ist kein Zeitpunkt")) << wrong.err.toStdString();
}

// --install (and the timer) installs what is due and leaves what waits for its turn as it is.
TEST_F(RolloutProgramTest, InstallLeavesDeferredFilesForTheirTurn)
{
    serveFiles();
    sandbox.writeCatalogue(kStaged + "[FILE3]\r\nVERSION=1.0\r\nURGENT=1\r\n");
    const Outcome outcome = run({"--install"});
    ASSERT_EQ(outcome.exitCode, 0) << outcome.err.toStdString();
    EXPECT_TRUE(outcome.out.contains(u"Das Update wurde fehlerfrei verarbeitet.")) << outcome.out.toStdString();
    EXPECT_TRUE(outcome.err.contains(u"Zurückgestellt, bis dieser Arbeitsplatz an der Reihe ist: "
                                     u"a.dll 2.0 (ab 04.01.2099 23:00), b.dll 2.0 (Freigabe angehalten)"))
        << outcome.err.toStdString();
    EXPECT_EQ(Sandbox::read(app("neu.so")), "new neu.so");
    EXPECT_EQ(Sandbox::read(app("a.dll")), "old a");
    EXPECT_EQ(Sandbox::read(app("b.dll")), "old b");
    const QByteArray settings = sandbox.settings();
    EXPECT_TRUE(settings.contains("a.dll=1.0")) << settings.toStdString();
    EXPECT_TRUE(settings.contains("b.dll=1.0")) << settings.toStdString();
    EXPECT_TRUE(settings.contains("neu.so=1.0")) << settings.toStdString();
    const QByteArray log = Sandbox::read(sandbox.runLog());
    EXPECT_FALSE(log.contains("Starte Download : a.dll")) << log.toStdString();

    // Now only deferred files are newer: nothing to do, and that is no failure.
    const Outcome again = run({"--install"});
    EXPECT_EQ(again.exitCode, 0) << again.err.toStdString();
    EXPECT_TRUE(again.out.contains(u"Zurzeit kein Update verfügbar!")) << again.out.toStdString();
    EXPECT_TRUE(again.err.contains(u"Zurückgestellt")) << again.err.toStdString();
    EXPECT_EQ(Sandbox::read(app("a.dll")), "old a");
}

} // namespace
