#include "tests/updater/gui/form_environment.h"
#include "updater/gui/update_main.h"

#include <QCoreApplication>
#include <QPlainTextEdit>
#include <QTableView>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// A catalogue of 150 entries, with the [MAIN] line `format` before them.
QByteArray catalogueOf150(const QByteArray& format)
{
    QByteArray text = "[MAIN]\r\n" + format;
    QByteArray sections;
    for (int n = 1; n <= 150; ++n) {
        text += "FILE" + QByteArray::number(n) + "=f" + QByteArray::number(n) + ".dll\r\n";
        sections += "[FILE" + QByteArray::number(n) + "]\r\nVERSION=2.0\r\n";
    }
    return text + sections;
}

// The window lists what the catalogue's FORMAT reads and its log names the rest; a FORMAT it does
// not know is an error box, and nothing is listed.
TEST(CatalogueFormatForm, ListsWhatTheFormatReadsAndTheLogNamesTheRest)
{
    struct Case
    {
        const char* name;
        QByteArray format;
        int rows;
        const char* logged; // in the log, or empty: no note
        const char* error;  // the error box, or empty: none
    };
    const Case cases[] = {
        {"no FORMAT", "", 100, "FILE101 bis FILE150 werden nicht gelesen (der Katalog gibt FORMAT=2 nicht an)", ""},
        {"FORMAT=2", "FORMAT=2\r\n", 150, "", ""},
        {"FORMAT=3", "FORMAT=3\r\n", 0, "", "gibt FORMAT=3 an"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Sandbox sandbox;
        sandbox.writeCatalogue(catalogueOf150(c.format));
        sandbox.writeUpdaterCatalogue("");
        sandbox.writeSettings("[VERSION]\r\n");
        auto messages = std::make_shared<ScriptedMessages>();
        QStringList started;
        TMainForm form(testEnvironment(sandbox, messages, started, [] { return 42; }));
        form.show();
        QTest::qWait(0);
        QCoreApplication::processEvents();

        if (*c.error) {
            ASSERT_EQ(messages->boxes.size(), 1u);
            EXPECT_EQ(messages->boxes.front().kind, QStringLiteral("error"));
            EXPECT_TRUE(messages->boxes.front().text.contains(QString::fromUtf8(c.error)))
                << messages->boxes.front().text.toStdString();
        } else {
            EXPECT_TRUE(messages->boxes.empty());
        }
        auto* model = form.findChild<QTableView*>(QStringLiteral("sg"))->model();
        int listed = 0;
        for (int row = 0; row < model->rowCount(); ++row)
            listed += !model->index(row, 1).data().toString().isEmpty();
        EXPECT_EQ(listed, c.rows);
        const QString log = form.findChild<QPlainTextEdit*>(QStringLiteral("Memo1"))->toPlainText();
        if (*c.logged) {
            EXPECT_TRUE(log.contains(QString::fromUtf8(c.logged))) << log.toStdString();
        } else {
            EXPECT_FALSE(log.contains(u"nicht gelesen")) << log.toStdString();
        }
        form.close();
    }
}

} // namespace
