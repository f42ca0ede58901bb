#include "tests/updater/gui/form_environment.h"
#include "updater/gui/update_main.h"
#include "updater/catalogue/release_holds.h"
#include "updater/steps/installation_lock.h"

#include <QCoreApplication>
#include <QDir>
#include <QPlainTextEdit>
#include <QTableView>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// What the window does at its start before the list is shown: exclude a second copy, clean up.
class MainFormStartTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        sandbox.writeCatalogue("[MAIN]\r\nFILE1=zub_belegix.exe\r\n[FILE1]\r\nVERSION=1.5.1.7\r\n");
        sandbox.writeUpdaterCatalogue("[FILE1]\r\n");
        sandbox.writeSettings("[VERSION]\r\nzub_belegix.exe=1.5.1.6\r\n");
        Sandbox::write(app("zub_belegix.exe"), "program");
        for (const char* leftover : {".zub-download-00112233445566aa.part", "zub_belegix.exe.dat"})
            Sandbox::write(app(leftover), "left over");
    }

    QString app(const QString& name) const { return sandbox.updaterFolder() + name; }

    std::unique_ptr<TMainForm> open()
    {
        // Cleared on each opening, so a test that opens two windows counts just the boxes of the
        // latest one.
        messages->boxes.clear();
        auto form =
            std::make_unique<TMainForm>(testEnvironment(sandbox, messages, started, [] { return 42; }));
        form->show();
        QTest::qWait(0);
        QCoreApplication::processEvents();
        return form;
    }

    // The listing is sorted by name, so two results can be compared directly. Hidden files are
    // asked for because one leftover begins with a dot.
    QStringList files() const { return QDir(sandbox.updaterFolder()).entryList(QDir::Files | QDir::Hidden); }

    Sandbox sandbox;
    std::shared_ptr<ScriptedMessages> messages = std::make_shared<ScriptedMessages>();
    QStringList started;
};

TEST_F(MainFormStartTest, SecondCopyOnTheSameInstallationSaysSoAndEndsWithoutTouchingIt)
{
    const QByteArray settings = sandbox.settings();
    {
        // The lock is kept by this variable until the block ends, so the second window has to be
        // opened inside the block. Both holders live in the same process, and the lock must keep
        // them apart even so.
        const auto running = updater::lockInstallation(sandbox.updaterFolder());
        ASSERT_TRUE(running.held());
        // Taken after locking, so that whatever the lock itself puts into the folder is in both
        // lists.
        const QStringList before = files();
        const auto second = open();
        ASSERT_EQ(messages->boxes.size(), 1u);
        EXPECT_EQ(messages->boxes[0].kind, QStringLiteral("information"));
        // The box names the holder, here this process.
        EXPECT_EQ(messages->boxes[0].text, updater::alreadyRunningMessage(platform::LockHolder::thisProcess()));
        EXPECT_TRUE(messages->boxes[0].text.contains(QStringLiteral("läuft bereits ein Update")));
        EXPECT_TRUE(messages->boxes[0].text.contains(QStringLiteral("Prozess %1").arg(QCoreApplication::applicationPid())))
            << messages->boxes[0].text.toStdString();
        EXPECT_FALSE(second->isVisible());
        EXPECT_TRUE(started.isEmpty());
        EXPECT_EQ(sandbox.settings(), settings) << "the check wrote the proxy keys";
        EXPECT_EQ(files(), before) << "the other copy's files were touched";
    }

    // Once the first copy has ended, the next one starts, removes the leftovers and holds the lock.
    const auto next = open();
    EXPECT_TRUE(messages->boxes.empty());
    EXPECT_TRUE(next->isVisible());
    EXPECT_EQ(files(), (QStringList{"ZUB15.cfg", "zub_belegix.exe", "zub_zev15.ini", "zub_zev15.lock"}));
    // Trying to lock again reports busy as long as the window is open, which proves that the
    // window keeps the lock beyond its start.
    EXPECT_TRUE(updater::lockInstallation(sandbox.updaterFolder()).busy());
    next->close();
}

// The leftovers are cleared only after the filled list has been painted: the first picture waits
// for nothing that need not come before it.
TEST_F(MainFormStartTest, TheLeftoversGoOnlyOnceTheFilledListHasBeenPainted)
{
    // At the list's first paint with rows: how many, and whether a leftover was still there.
    struct FirstFilledPaint : QObject
    {
        QTableView* view = nullptr;
        QString leftover;
        int rows = -1;
        bool leftoverThere = false;
        bool eventFilter(QObject*, QEvent* event) override
        {
            if (event->type() == QEvent::Paint && rows < 0 && view->model()->rowCount() > 0) {
                rows = view->model()->rowCount();
                leftoverThere = QFile::exists(leftover);
            }
            return false;
        }
    } painted;
    messages->boxes.clear();
    TMainForm form(testEnvironment(sandbox, messages, started, [] { return 42; }));
    painted.view = form.findChild<QTableView*>(QStringLiteral("sg"));
    painted.leftover = app("zub_belegix.exe.dat");
    painted.view->viewport()->installEventFilter(&painted);

    form.show();
    QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(painted.leftover), 5000);
    EXPECT_TRUE(messages->boxes.empty());
    EXPECT_EQ(painted.rows, 1) << "the filled list was never painted";
    EXPECT_TRUE(painted.leftoverThere) << "the leftovers were cleared before the filled list was painted";
    form.close();
}

// A release taken back on this seat (zub_zev15.hold beside ZUB15.cfg) is listed unticked and the log
// says why; another file's update is ticked as always.
TEST_F(MainFormStartTest, AHeldReleaseIsListedUntickedAndTheLogSaysWhy)
{
    sandbox.writeCatalogue("[MAIN]\r\nFILE1=zub_belegix.exe\r\nFILE2=neu.dll\r\n[FILE1]\r\nVERSION=1.5.1.7\r\n"
                           "[FILE2]\r\nVERSION=1.0\r\n");
    updater::ReleaseHolds holds;
    // File name and version match what the catalogue offers, so the hold applies. neu.dll has none
    // and serves as the counterexample. The holds must be on disk before open().
    holds.add(QStringLiteral("zub_belegix.exe"), QStringLiteral("1.5.1.7"), QByteArray(32, '\x11'));
    holds.write(platform::fs::Folder::open(sandbox.updaterFolder()));

    const auto form = open();
    ASSERT_TRUE(messages->boxes.empty());
    auto* model = form->findChild<QTableView*>(QStringLiteral("sg"))->model();
    // Keyed by the name in column 1 with the tick from column 0, so the check does not depend on
    // the order of the rows.
    QMap<QString, int> states;
    for (int row = 0; row < model->rowCount(); ++row)
        states.insert(model->index(row, 1).data().toString(), model->index(row, 0).data(Qt::CheckStateRole).toInt());
    EXPECT_EQ(states, (QMap<QString, int>{{"neu.dll", Qt::Checked}, {"zub_belegix.exe", Qt::Unchecked}}));
    const QString log = form->findChild<QPlainTextEdit*>(QStringLiteral("Memo1"))->toPlainText();
    EXPECT_TRUE(log.contains(QStringLiteral("zub_belegix.exe in Version 1.5.1.7 wurde auf diesem Arbeitsplatz schon "
                                            "einmal zurückgenommen und ist deshalb nicht angekreuzt.")))
        << log.toStdString();
    EXPECT_FALSE(log.contains(QStringLiteral("neu.dll in Version"))) << log.toStdString();
    form->close();
}

} // namespace
