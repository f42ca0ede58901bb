/*
 * Drives the real window through whole update runs against local servers and checks what the user
 * sees, what lands on disk and what the run log keeps. The fixture lays out a sandbox installation
 * with two files on offer. A test then puts files or faults on a server, writes that server's
 * address into the configuration and only afterwards opens the window and presses the button, so
 * the settings are in place before the window is built. The message box hook copies the widgets'
 * contents into fixture members, which the tests compare once the click has returned. Two tests
 * close the window mid-run from a timer instead and expect no box.
 */
#include "tests/support/fault_server.h"
#include "tests/support/nginx_server.h"
#include "tests/support/proxy_server.h"
#include "tests/updater/gui/form_environment.h"
#include "updater/gui/update_main.h"

#include <QAbstractButton>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QRegularExpression>
#include <QStackedWidget>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

namespace {

// Shared by the written configuration and the test server, so a run can only authenticate if it
// passes this value on. The failure test also searches both the window's log and the run log for
// it and expects no trace.
constexpr char kPassword[] = "run-test-secret";

// Presses "Update starten" on a window opened on a sandbox installation and records what the
// progress page shows when the final box appears.
class MainFormRunTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        QDir().mkpath(served());
        sandbox.writeCatalogue("[MAIN]\r\nFILE1=zub_belegix.exe\r\nFILE2=zz_daten.bin\r\n"
                               "[FILE1]\r\nVERSION=1.5.1.7\r\n[FILE2]\r\nVERSION=2.0\r\n");
        sandbox.writeUpdaterCatalogue("[FILE1]\r\n[FILE2]\r\n");
        // Only zub_belegix.exe has a recorded version, and SetUp puts only that file on disk.
        // zz_daten.bin is therefore new to the installation, so one run covers both a replacement
        // and a first install.
        sandbox.writeSettings("[VERSION]\r\nzub_belegix.exe=1.5.1.6\r\n");
        Sandbox::write(app("zub_belegix.exe"), "program 1.5.1.6");
        // The widgets are read while the box is up, and the tests look at these copies later.
        // child() dereferences form, so form must be assigned before a box can appear. In a run
        // without a box the copies keep their initial values.
        messages->onBox = [this](const ScriptedMessages::Box&) {
            label = child<QLabel>("Label4")->text();
            fileBar = {child<QProgressBar>("PB2")->value(), child<QProgressBar>("PB2")->maximum()};
            overallBar = {child<QProgressBar>("ProgressBar1")->value(),
                          child<QProgressBar>("ProgressBar1")->maximum()};
            log = child<QPlainTextEdit>("Memo1")->toPlainText();
            page = child<QStackedWidget>("pc1")->currentWidget()->objectName();
        };
    }

    QString served() const { return sandbox.root() + QStringLiteral("/served/"); }
    QString app(const QString& name) const { return sandbox.updaterFolder() + name; }

    // Replaces the whole configuration file, so call it before openAndPress(). It writes only the
    // address and the account; tests that need MIRRORS or CA_FILE write the file themselves.
    void pointAt(const QString& url)
    {
        Sandbox::write(app("zub_zev15.conf"),
                       QStringLiteral("[SERVER]\nURL=%1\nHTTP_USER=zubupdate\nHTTP_PASS=%2\n")
                           .arg(url, QString::fromUtf8(kPassword))
                           .toUtf8());
    }

    // The tests check results straight after this returns, so the click has to last until the run
    // is over, with timers still firing meanwhile. A failed ASSERT leaves only this function, and
    // the calling test carries on.
    void openAndPress()
    {
        const MainFormEnvironment environment =
            testEnvironment(sandbox, messages, started, [] { return 42; });
        form = std::make_unique<TMainForm>(environment);
        form->show();
        // Lets the work queued by show() happen first; the button is expected to be enabled only
        // after that.
        QTest::qWait(0);
        QCoreApplication::processEvents();
        ASSERT_TRUE(form->isVisible());
        ASSERT_TRUE(child<QAbstractButton>("UpdateBtn")->isEnabled());
        child<QAbstractButton>("UpdateBtn")->click();
    }

    // Looks a widget up by object name and type. findChild gives null if either does not match,
    // and the callers dereference the result unchecked, so renaming a widget means changing the
    // names here too.
    template <typename T> T* child(const char* name) const
    {
        return form->findChild<T*>(QString::fromUtf8(name));
    }

    Sandbox sandbox;
    std::shared_ptr<ScriptedMessages> messages = std::make_shared<ScriptedMessages>();
    // The window's program start callback holds a reference to this list. It is declared before
    // form, so form is destroyed first and the reference stays valid for the window's whole life.
    QStringList started;
    std::unique_ptr<TMainForm> form;
    QString label, log, page;
    QPair<int, int> fileBar, overallBar;
};

// The server demands the same account that pointAt() writes. The caller owns it and must keep the
// pointer until the run has ended.
std::unique_ptr<testsupport::NginxServer> startServer(const QString& root)
{
    testsupport::NginxOptions options;
    options.root = root;
    options.basicAuthUser = QStringLiteral("zubupdate");
    options.basicAuthPassword = QString::fromUtf8(kPassword);
    return std::make_unique<testsupport::NginxServer>(options);
}

TEST_F(MainFormRunTest, SuccessfulRunShowsProgressReportsAndCloses)
{
    Sandbox::write(served() + "zub_belegix.exe", "program 1.5.1.7");
    Sandbox::write(served() + "zz_daten.bin", QByteArray(2500000, 'd'));
    const auto server = startServer(served());
    pointAt(server->baseUrl());
    openAndPress();

    ASSERT_EQ(messages->boxes.size(), 1u);
    EXPECT_EQ(messages->boxes[0].text, QStringLiteral("Das Update wurde fehlerfrei verarbeitet."));
    EXPECT_EQ(page, QStringLiteral("TabSheet2"));
    // The label counts in units of 1024 bytes and drops the fraction: 2500000 / 1024 = 2441.4,
    // shown as 2441. The file bar below works in plain bytes, the overall bar in finished files.
    EXPECT_EQ(label, QStringLiteral("aktuelle Datei : 2441 kB von 2441 kB empfangen"));
    EXPECT_EQ(fileBar, (QPair<int, int>(2500000, 2500000)));
    EXPECT_EQ(overallBar, (QPair<int, int>(2, 2)));
    EXPECT_EQ(log, QStringLiteral("Starte Download : zub_belegix.exe\nStarte Download : zz_daten.bin"));
    EXPECT_FALSE(form->isVisible());
    EXPECT_TRUE(started.isEmpty());
    EXPECT_EQ(Sandbox::read(app("zub_belegix.exe")), "program 1.5.1.7");
    // The replaced program stays beside the new one, under its name followed by the old version
    // and ".old".
    EXPECT_EQ(Sandbox::read(app("zub_belegix.exe1.5.1.6.old")), "program 1.5.1.6");
    EXPECT_TRUE(sandbox.settings().contains("zub_belegix.exe=1.5.1.7"));
    EXPECT_TRUE(sandbox.settings().contains("zz_daten.bin=2.0"));

    // The log outlives the window: every line of Memo1 and the outcome, each with date and time.
    const QString kept = QString::fromUtf8(Sandbox::read(sandbox.runLog()));
    const QString time = QStringLiteral("\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d ");
    // The anchors make the pattern cover the whole log, so an extra line between the expected ones
    // fails the test. arg() fills in the time pattern at each %1, and an empty line closes the
    // run.
    const QRegularExpression expected(
        QStringLiteral("^%1Update gestartet\n%1Starte Download : zub_belegix.exe\n"
                       "%1Starte Download : zz_daten.bin\n"
                       "%1Ergebnis: Das Update wurde fehlerfrei verarbeitet.\n\n$")
            .arg(time));
    EXPECT_TRUE(expected.match(kept).hasMatch()) << kept.toStdString();
}

TEST_F(MainFormRunTest, FailedRunExplainsItselfAndStartsTheMainProgram)
{
    Sandbox::write(served() + "zz_daten.bin", "data"); // zub_belegix.exe is missing: 404
    const auto server = startServer(served());
    pointAt(server->baseUrl());
    openAndPress();

    ASSERT_EQ(messages->boxes.size(), 1u);
    EXPECT_TRUE(messages->boxes[0].text.endsWith(QStringLiteral("\r\n\r\nFehler: Übertragungsfehler: 1")));
    EXPECT_TRUE(log.contains(QStringLiteral("Starte Download : zub_belegix.exe\nÜbertragungsfehler :\n")));
    EXPECT_FALSE(log.contains(QString::fromUtf8(kPassword)));
    EXPECT_EQ(overallBar, (QPair<int, int>(0, 2)));
    // Exactly one start is expected, recorded as file@folder: the old program, which the failed
    // run left in place.
    EXPECT_EQ(started, QStringList{app("zub_belegix.exe") + u'@' + sandbox.updaterFolder()});
    EXPECT_FALSE(form->isVisible());
    EXPECT_EQ(Sandbox::read(app("zub_belegix.exe")), "program 1.5.1.6");

    const QByteArray kept = Sandbox::read(sandbox.runLog());
    // The leading blank in these patterns is the one that ends a time stamp. The hint about URL
    // and password is matched without it.
    EXPECT_TRUE(kept.contains(" Starte Download : zub_belegix.exe\n")) << kept.toStdString();
    EXPECT_TRUE(kept.contains(" Übertragungsfehler :\n")) << kept.toStdString();
    EXPECT_TRUE(kept.contains("Überprüfen Sie die URL's und Benutzername/Passwort.\n"));
    EXPECT_TRUE(kept.contains(" Ergebnis: Das Update wurde nicht fehlerfrei verarbeitet!\n"));
    EXPECT_TRUE(kept.endsWith(" Fehler: Übertragungsfehler: 1\n\n"));
    EXPECT_FALSE(kept.contains(kPassword));
}

TEST_F(MainFormRunTest, ProxySettingsOfTheSettingsFileTakeTheRunThroughAnAuthenticatingProxy)
{
    Sandbox::write(served() + "zub_belegix.exe", "program 1.5.1.7");
    Sandbox::write(served() + "zz_daten.bin", "data");
    const auto server = startServer(served());
    pointAt(server->baseUrl());
    testsupport::ProxyServer proxy({QStringLiteral("proxynutzer"), QStringLiteral("proxy-secret")});
    // Replaces the settings from SetUp, so the installed version has to be repeated here for the
    // update to be offered as before.
    sandbox.writeSettings(
        QStringLiteral("[VERSION]\r\nzub_belegix.exe=1.5.1.6\r\n[UPDATE]\r\nPROXY_PORT=%1\r\n"
                       "PROXY_IP=127.0.0.1\r\nPROXY_USER=proxynutzer\r\nPROXY_PASS=proxy-secret\r\n")
            .arg(proxy.port())
            .toUtf8());
    openAndPress();

    ASSERT_EQ(messages->boxes.size(), 1u);
    EXPECT_EQ(messages->boxes[0].text, QStringLiteral("Das Update wurde fehlerfrei verarbeitet."));
    EXPECT_EQ(Sandbox::read(app("zub_belegix.exe")), "program 1.5.1.7");
    // The proxy, which lets nobody through without its account, carried both requests.
    const QString origin = QStringLiteral("127.0.0.1:%1").arg(server->port());
    // Both files travel at once, so either may reach the proxy first.
    QStringList carried = proxy.requests();
    carried.sort();
    EXPECT_EQ(carried, (QStringList{"GET http://" + origin + "/zub_belegix.exe HTTP/1.1",
                                    "GET http://" + origin + "/zz_daten.bin HTTP/1.1"}));
    const auto seen = server->accessLog(2);
    ASSERT_EQ(seen.size(), 2);
    for (const auto& entry : seen) {
        EXPECT_EQ(entry.remoteUser, QStringLiteral("zubupdate"));
        // nginx logs "-" for a header that was not sent, so any other value shows that the request
        // came through a proxy.
        EXPECT_NE(entry.via, QStringLiteral("-"));
    }
    EXPECT_FALSE(Sandbox::read(sandbox.runLog()).contains("proxy-secret"));
}

TEST_F(MainFormRunTest, ClosingDuringATransferStopsItCleanly)
{
    testsupport::FaultReply slow;
    slow.headers = {"Content-Length: 1000000"};
    slow.body = QByteArray(1000000, 's');
    // 1000 chunks with a 20 ms pause between them take about 20 seconds, which leaves the 10 ms
    // timer ample time to close the window mid-transfer.
    slow.chunkSize = 1000;
    slow.chunkPause = std::chrono::milliseconds(20);
    testsupport::FaultServer server(slow);
    pointAt(server.baseUrl());
    // Close once the transfer is under way, however long the window took to open.
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, [this, &closer] {
        // The timer already runs while the window is being built, when form may still be null. It
        // is stopped before close() so that a further tick cannot close the window again.
        if (form && form->findChild<QProgressBar*>(QStringLiteral("PB2"))->value() > 0) {
            closer.stop();
            form->close();
        }
    });
    closer.start(10);
    openAndPress();

    EXPECT_TRUE(messages->boxes.empty());
    EXPECT_TRUE(started.isEmpty());
    EXPECT_FALSE(form->isVisible());
    // Hidden is needed to see names that begin with a dot, such as partial downloads. The exact
    // list shows that none stayed behind here.
    const QStringList left = QDir(sandbox.updaterFolder()).entryList(QDir::Files | QDir::Hidden);
    EXPECT_EQ(left, (QStringList{"ZUB15.cfg", "zub_belegix.exe", "zub_zev15.conf", "zub_zev15.ini", "zub_zev15.lock"}));
    EXPECT_TRUE(
        Sandbox::read(sandbox.runLog())
            .endsWith(" Ergebnis: Abgebrochen: Das Fenster wurde während des Laufs geschlossen.\n\n"));
}

// Closed while both files are on the line together (HTTP/2, throttled): neither is installed or half
// there, and what arrived of each waits for the next run as an interrupted download does.
TEST_F(MainFormRunTest, ClosingWithFilesOnTheLineKeepsWhatArrivedAndInstallsNothing)
{
    Sandbox::write(served() + "zub_belegix.exe", QByteArray(3000000, 'p'));
    Sandbox::write(served() + "zz_daten.bin", QByteArray(3000000, 'd'));
    testsupport::NginxOptions options;
    options.root = served();
    options.tls = true;
    options.basicAuthUser = QStringLiteral("zubupdate");
    options.basicAuthPassword = QString::fromUtf8(kPassword);
    // nginx applies the limit to each response: 3000000 bytes at 300 * 1024 per second take almost
    // ten seconds. The timer closes the window once the file bar passes 300000, a tenth of one
    // file.
    options.serverDirectives = "limit_rate 300k;";
    testsupport::NginxServer server(options);
    // Written directly because the server speaks TLS with a test certificate, and the run needs
    // CA_FILE to accept it.
    Sandbox::write(app("zub_zev15.conf"),
                   QStringLiteral("[SERVER]\nURL=%1\nHTTP_USER=zubupdate\nHTTP_PASS=%2\nCA_FILE=%3\n")
                       .arg(server.baseUrl(), QString::fromUtf8(kPassword), server.caFile())
                       .toUtf8());
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, [this, &closer] {
        if (form && form->findChild<QProgressBar*>(QStringLiteral("PB2"))->value() > 300000) {
            closer.stop();
            form->close();
        }
    });
    closer.start(10);
    openAndPress();

    EXPECT_TRUE(messages->boxes.empty());
    EXPECT_FALSE(form->isVisible());
    EXPECT_EQ(Sandbox::read(app("zub_belegix.exe")), "program 1.5.1.6");
    EXPECT_FALSE(QFile::exists(app("zz_daten.bin")));
    EXPECT_TRUE(sandbox.settings().contains("zub_belegix.exe=1.5.1.6"));
    EXPECT_FALSE(sandbox.settings().contains("zz_daten.bin"));
    QStringList kept;
    // Sorts what is left into resume files, which are counted, and the installation's own files;
    // any other name fails the test.
    for (const QString& name : QDir(sandbox.updaterFolder()).entryList(QDir::Files | QDir::Hidden)) {
        if (name.startsWith(u".zub-resume-"))
            kept << name;
        else
            EXPECT_TRUE((QStringList{"ZUB15.cfg", "zub_belegix.exe", "zub_zev15.conf", "zub_zev15.ini",
                                     "zub_zev15.lock"})
                            .contains(name))
                << name.toStdString();
    }
    // Both were on the line: each left its bytes and their description.
    EXPECT_EQ(kept.size(), 4) << kept.join(u' ').toStdString();
    EXPECT_EQ(server.accessLog(2).size(), 2);
}

// The window's run takes every server setting the update check read: here a mirror stands in for a
// main server that refuses every file.
TEST_F(MainFormRunTest, TheWindowsRunUsesTheMirrorsOfTheServerSettings)
{
    Sandbox::write(served() + "zub_belegix.exe", "program 1.5.1.7");
    Sandbox::write(served() + "zz_daten.bin", "daten 2.0");
    const auto mirror = startServer(served());
    testsupport::FaultReply busy;
    busy.statusLine = "HTTP/1.1 503 Service Unavailable";
    // Zero seconds tells the client that it need not wait before asking again, so the refusals do
    // not slow the test down.
    busy.headers = {"Retry-After: 0"};
    testsupport::FaultServer main(busy);
    Sandbox::write(app("zub_zev15.conf"),
                   QStringLiteral("[SERVER]\nURL=%1\nMIRRORS=%2\nHTTP_USER=zubupdate\nHTTP_PASS=%3\n")
                       .arg(main.baseUrl(), mirror->baseUrl(), QString::fromUtf8(kPassword))
                       .toUtf8());
    openAndPress();

    ASSERT_EQ(messages->boxes.size(), 1u);
    EXPECT_EQ(messages->boxes[0].text, QStringLiteral("Das Update wurde fehlerfrei verarbeitet."));
    EXPECT_EQ(Sandbox::read(app("zub_belegix.exe")), "program 1.5.1.7");
    // Success alone would not show which server delivered, so the log must name the mirror as the
    // source.
    EXPECT_TRUE(log.contains(QStringLiteral("zub_belegix.exe kam von ") + mirror->baseUrl())) << log.toStdString();
}

} // namespace
