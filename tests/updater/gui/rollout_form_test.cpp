#include "tests/updater/catalogue/test_machine_id.h"
#include "tests/updater/gui/form_environment.h"
#include "updater/gui/update_main.h"

#include <QCoreApplication>
#include <QPlainTextEdit>
#include <QTableView>
#include <QTest>
#include <QTimeZone>
#include <gtest/gtest.h>

namespace {

// A person in the window is not held back by the stages of a release: the file whose turn has not
// come on this seat is ticked as any other, and the log says when its turn would come. A release
// its publisher halted is listed unticked; a person may tick it.
TEST(RolloutForm, ListsAWaitingFileTickedAndAHaltedOneUntickedWithTheirTurnsInTheLog)
{
    ASSERT_TRUE(testsupport::writeTestMachineId());
    Sandbox sandbox;
    // On the test seat a.dll 2.0 has place 94: its turn comes 94 hours after the start.
    sandbox.writeCatalogue("[MAIN]\r\nFILE1=a.dll\r\nFILE2=b.dll\r\nFILE3=neu.so\r\n"
                           "ROLLOUT_START=2099-01-01T00:00:00Z\r\nROLLOUT_HOURS=100\r\n"
                           "[FILE1]\r\nVERSION=2.0\r\n[FILE2]\r\nVERSION=2.0\r\nROLLOUT_PERCENT=0\r\n"
                           "[FILE3]\r\nVERSION=1.0\r\nURGENT=1\r\nROLLOUT_HOURS=viele\r\n");
    sandbox.writeUpdaterCatalogue("[FILE1]\r\n");
    sandbox.writeSettings("[VERSION]\r\na.dll=1.0\r\nb.dll=1.0\r\n");
    auto messages = std::make_shared<ScriptedMessages>();
    QStringList started;
    TMainForm form(testEnvironment(sandbox, messages, started, [] { return 42; }));
    form.show();
    QTest::qWait(0);
    QCoreApplication::processEvents();
    ASSERT_TRUE(messages->boxes.empty());

    auto* model = form.findChild<QTableView*>(QStringLiteral("sg"))->model();
    QMap<QString, int> states;
    for (int row = 0; row < model->rowCount(); ++row)
        states.insert(model->index(row, 1).data().toString(), model->index(row, 0).data(Qt::CheckStateRole).toInt());
    EXPECT_EQ(states, (QMap<QString, int>{{"a.dll", Qt::Checked}, {"b.dll", Qt::Unchecked}, {"neu.so", Qt::Checked}}));

    const QString turn = QDateTime(QDate(2099, 1, 4), QTime(22, 0), QTimeZone::utc())
                             .toLocalTime()
                             .toString(QStringLiteral("dd.MM.yyyy HH:mm"));
    const QString log = form.findChild<QPlainTextEdit*>(QStringLiteral("Memo1"))->toPlainText();
    EXPECT_TRUE(log.contains(QStringLiteral("a.dll in Version 2.0 wird stufenweise verteilt; dieser Arbeitsplatz ist "
                                            "erst ab %1 an der Reihe.")
                                 .arg(turn)))
        << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("b.dll in Version 2.0: die Freigabe ist angehalten")))
        << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("neu.so: der Wert ROLLOUT_HOURS=viele ist keine Zahl ganzer Stunden von 0 "
                                            "bis 8760; die Datei wird ohne Stufen angeboten.")))
        << log.toStdString();
    EXPECT_FALSE(log.contains(QStringLiteral("neu.so in Version"))) << log.toStdString();
    form.close();
}

} // namespace
