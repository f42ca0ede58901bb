#include "tests/updater/run/run_support.h"
#include "updater/run/merged_run_view.h"
#include "updater/run/posting_run_view.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <gtest/gtest.h>
#include <thread>

using updater::MergedRunView;
using updater::PostingRunView;

namespace {

// Records every call in one list, to see order and merging.
class CallRecorder : public updater::InstallationRunView
{
public:
    void appendLog(const QString& text) override { calls << QStringLiteral("log ") + text; }
    void setOverallProgress(int position, int maximum) override
    {
        calls << QStringLiteral("overall %1/%2").arg(position).arg(maximum);
    }
    void transferBegin(qint64 expected) override { calls << QStringLiteral("begin %1").arg(expected); }
    void transferWork(qint64 received) override { calls << QStringLiteral("work %1").arg(received); }
    void fileBegin(const QString& name) override { calls << QStringLiteral("file ") + name; }

    QStringList calls;
};

void processEventsFor(int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

} // namespace

// A burst of reports reaches the window as one: the first at once, the rest when the frame is over,
// every log entry kept (as lines of one entry), the progress in its latest state, and a transfer's
// begin before its work. Of the files whose turn came within the frame only the latest is passed
// on, between the entries before it and those after it.
TEST(MergedRunViewTest, ReportsWithinAFrameArriveMerged)
{
    CallRecorder page;
    MergedRunView merged(page);
    merged.fileBegin(QStringLiteral("a.dll"));
    EXPECT_EQ(page.calls, QStringList{QStringLiteral("file a.dll")});
    merged.appendLog(QStringLiteral("Starte Download : a.dll"));
    merged.transferBegin(100);
    merged.transferWork(40);
    merged.transferWork(100);
    merged.setOverallProgress(1, 3);
    merged.fileBegin(QStringLiteral("b.dll"));
    merged.appendLog(QStringLiteral("Starte Download : b.dll"));
    merged.transferBegin(7); // b's transfer: a's count no longer matters
    merged.transferWork(7);
    merged.setOverallProgress(2, 3);
    merged.fileBegin(QStringLiteral("c.dll"));
    merged.appendLog(QStringLiteral("Starte Download : c.dll"));
    merged.transferBegin(9);
    EXPECT_EQ(page.calls.size(), 1); // held back until the frame is over, each file's turn too

    processEventsFor(3 * MergedRunView::kFrameMs);
    EXPECT_EQ(page.calls, (QStringList{QStringLiteral("file a.dll"),
                                       QStringLiteral("log Starte Download : a.dll\r\nStarte Download : b.dll"),
                                       QStringLiteral("file c.dll"), QStringLiteral("log Starte Download : c.dll"),
                                       QStringLiteral("overall 2/3"), QStringLiteral("begin 9")}));

    // At the end of a run, flush() passes on what is held back at once.
    merged.transferWork(1); // goes on at once: the last frame is over
    merged.setOverallProgress(3, 3);
    merged.flush();
    EXPECT_EQ(page.calls.mid(6), (QStringList{QStringLiteral("work 1"), QStringLiteral("overall 3/3")}));
    merged.flush();
    EXPECT_EQ(page.calls.size(), 8); // nothing twice
}

// Reports made on the run's thread reach the view on its own thread, all of them, in order.
TEST(PostingRunViewTest, ReportsFromAnotherThreadArriveInOrderOnTheViewsThread)
{
    struct ThreadCheckingView : CallRecorder
    {
        void appendLog(const QString& text) override
        {
            onOwnThread = onOwnThread && QThread::currentThread() == QCoreApplication::instance()->thread();
            CallRecorder::appendLog(text);
        }
        bool onOwnThread = true;
    } page;
    {
        PostingRunView posted(page);
        std::thread run([&posted] {
            posted.setOverallProgress(0, 2);
            for (int n = 1; n <= 2; ++n) {
                posted.appendLog(QStringLiteral("file %1").arg(n));
                posted.transferBegin(n * 10);
                posted.transferWork(n * 10);
                posted.setOverallProgress(n, 2);
            }
        });
        run.join();
        EXPECT_TRUE(page.calls.isEmpty()); // nothing is called on the run's thread
        QCoreApplication::processEvents();
    }
    EXPECT_TRUE(page.onOwnThread);
    EXPECT_EQ(page.calls, (QStringList{"overall 0/2", "log file 1", "begin 10", "work 10", "overall 1/2",
                                       "log file 2", "begin 20", "work 20", "overall 2/2"}));
}
