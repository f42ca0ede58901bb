/*
 * Opens the main window with catalogue fetching switched on, once against a local nginx and once
 * against an address where the fetch has to fail. Each test writes the server address into
 * zub_zev15.conf before open(), since the window has already tried to fetch when open() returns.
 * The outcome is read from the recorded boxes, the window's visibility and whether zub_zev15.ini
 * arrived in the catalogue folder.
 */
#include "tests/support/nginx_server.h"
#include "tests/updater/gui/form_environment.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// The window as the menu starts it: it fetches the catalogue first and says why when it cannot.
class FetchCatalogueFormTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        QCoreApplication::setApplicationName(QStringLiteral("ZUB-Belegix Onlineupdate"));
        // The served catalogue offers a.dll as 2.0 against this 1.0, which gives the one visible
        // row the first test counts.
        sandbox.writeSettings("[VERSION]\r\na.dll=1.0\r\n");
    }

    std::unique_ptr<TMainForm> open()
    {
        MainFormEnvironment environment = testEnvironment(sandbox, messages, started, [] { return 42; });
        environment.fetchCatalogue = true;
        auto form = std::make_unique<TMainForm>(environment);
        form->show();
        // The wait and processEvents() let work queued by show() run, so callers see its result.
        QTest::qWait(0);
        QCoreApplication::processEvents();
        return form;
    }

    Sandbox sandbox;
    std::shared_ptr<ScriptedMessages> messages = std::make_shared<ScriptedMessages>();
    QStringList started;
};

TEST_F(FetchCatalogueFormTest, ANewUserGetsTheListFromTheServer)
{
    QTemporaryDir served;
    Sandbox::write(served.filePath("zub_zev15.ini"), "[MAIN]\r\nFILE1=a.dll\r\n[FILE1]\r\nVERSION=2.0\r\n");
    testsupport::NginxOptions options;
    options.root = served.path();
    testsupport::NginxServer server(options);
    Sandbox::write(sandbox.updaterFolder() + "zub_zev15.conf", "[SERVER]\r\nURL=" + server.baseUrl().toUtf8() + "\r\n");

    const auto form = open();
    EXPECT_TRUE(messages->boxes.empty());
    EXPECT_TRUE(form->isVisible());
    EXPECT_EQ(form->updateList().visibleRowCount(), 1);
    EXPECT_TRUE(Sandbox::exists(sandbox.catalogueFolder() + "zub_zev15.ini"));
}

TEST_F(FetchCatalogueFormTest, AFetchThatFailsIsSaidInsteadOfClosingSilently)
{
    // The test relies on nothing answering at port 9 of this machine, so no outside network is
    // needed.
    Sandbox::write(sandbox.updaterFolder() + "zub_zev15.conf", "[SERVER]\r\nURL=http://127.0.0.1:9/\r\n");

    const auto form = open();
    ASSERT_EQ(messages->boxes.size(), 1u);
    EXPECT_EQ(messages->boxes[0].kind, QStringLiteral("error"));
    EXPECT_TRUE(messages->boxes[0].text.startsWith(QStringLiteral("Die Updateliste kann nicht vom Server geholt werden")))
        << messages->boxes[0].text.toStdString();
    EXPECT_TRUE(messages->boxes[0].text.contains(QStringLiteral("127.0.0.1:9"))) << messages->boxes[0].text.toStdString();
    EXPECT_FALSE(form->isVisible());
    EXPECT_FALSE(Sandbox::exists(sandbox.catalogueFolder() + "zub_zev15.ini"));
}

} // namespace
