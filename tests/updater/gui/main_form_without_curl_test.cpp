/*
 * Points the libcurl loader at a path that does not exist, then offers one newer version and
 * clicks the update button. The failed run is followed through its effects: one message box, the
 * start of the main program, the hidden window and the run log. The installed file and its
 * recorded version have to stay as they were.
 */
#include "tests/updater/gui/form_environment.h"
#include "updater/gui/update_main.h"
#include "updater/transfer/curl_library.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QTest>
#include <gtest/gtest.h>

// A program of its own: libcurl is loaded once per process, and this one never finds it.
namespace {

TEST(MainFormWithoutCurlTest, RunEndsWithAnErrorNamingLibcurlAndStartsTheMainProgram)
{
    updater::curl::setLibraryFiles({"/nonexistent/libcurl-missing.so.4"});
    Sandbox sandbox;
    sandbox.writeCatalogue("[MAIN]\r\nFILE1=zub_belegix.exe\r\n[FILE1]\r\nVERSION=1.5.1.7\r\n");
    sandbox.writeUpdaterCatalogue("[FILE1]\r\n");
    sandbox.writeSettings("[VERSION]\r\nzub_belegix.exe=1.5.1.6\r\n");
    Sandbox::write(sandbox.updaterFolder() + "zub_belegix.exe", "program 1.5.1.6");
    auto messages = std::make_shared<ScriptedMessages>();
    QStringList started;

    TMainForm form(testEnvironment(sandbox, messages, started, [] { return 42; }));
    form.show();
    // Events queued by show() have to run before the button's state is read.
    QTest::qWait(0);
    QCoreApplication::processEvents();
    auto* button = form.findChild<QAbstractButton*>(QStringLiteral("UpdateBtn"));
    ASSERT_TRUE(button->isEnabled());
    button->click();

    ASSERT_EQ(messages->boxes.size(), 1u);
    const QString text = messages->boxes[0].text;
    EXPECT_TRUE(text.startsWith(QStringLiteral("Das Update wurde nicht fehlerfrei verarbeitet!\r\n")));
    EXPECT_TRUE(
        text.contains(QStringLiteral("\r\n\r\nFehler:  Fehlernummer 1\r\nDie Bibliothek libcurl kann nicht "
                                     "geladen werden, ohne sie ist kein Download möglich")))
        << text.toStdString();
    EXPECT_EQ(started, QStringList{sandbox.updaterFolder() + "zub_belegix.exe@" + sandbox.updaterFolder()});
    EXPECT_FALSE(form.isVisible());
    EXPECT_EQ(Sandbox::read(sandbox.updaterFolder() + "zub_belegix.exe"), "program 1.5.1.6");
    EXPECT_TRUE(sandbox.settings().contains("zub_belegix.exe=1.5.1.6\r\n"));
    EXPECT_FALSE(sandbox.settings().contains("1.5.1.7"));
    EXPECT_TRUE(Sandbox::read(sandbox.runLog()).contains("Die Bibliothek libcurl kann nicht geladen werden"));
}

} // namespace
