/*
 * Runs downloads and plain jobs on a worker thread and checks what the calling thread sees of
 * them. The download cases set up a local server with one kind of reply, a client with shared
 * settings and a sink, then call runDownload, which returns or throws on the caller's side while
 * that thread's event loop goes on. Timers and handlers on the calling thread serve as witnesses.
 * The last cases use runOnWorker and WorkerThread without a network.
 */
#include "updater/transfer/threaded_download.h"

#include "updater/transfer/cancel_token.h"
#include "updater/transfer/download_sink.h"
#include "updater/transfer/transfer_error.h"

#include "tests/support/fault_server.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <gtest/gtest.h>

#include <stdexcept>

using namespace updater;
using namespace testsupport;
using namespace std::chrono_literals;

namespace {

TransferSettings quickSettings()
{
    TransferSettings settings;
    settings.user = QStringLiteral("zubupdate");
    settings.password = QStringLiteral("Test-Kennwort-7");
    settings.connectTimeoutSeconds = 5;
    // Far above the 10 s the cancel test accepts, so a quick end there cannot come from this
    // time-out.
    settings.stallTimeoutSeconds = 30;
    return settings;
}

} // namespace

TEST(ThreadedDownloadTest, ProgressReachesTheCallersThreadThinnedOutWithTheExactFinalCount)
{
    // 128 pieces over at least a quarter of a second: the worker sees many more steps than pass.
    const QByteArray body(256 * 1024, 'z');
    FaultServer server({.body = body, .chunkSize = 2048, .chunkPause = 2ms});
    const DownloadClient client(quickSettings());

    QList<qint64> begins;
    QList<qint64> works;
    bool allOnCallersThread = true;
    const auto check = [&] {
        allOnCallersThread &= QThread::currentThread() == QCoreApplication::instance()->thread();
    };
    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    // A QTimer fires only while its thread's event loop runs, and the test starts no loop itself,
    // so a tick shows that runDownload processes events while it waits.
    ticker.start(10);

    MemorySink sink;
    QElapsedTimer elapsed;
    elapsed.start();
    runDownload(client, server.baseUrl() + QStringLiteral("a.exe"), sink,
                {[&](qint64 n) { check(), begins.append(n); }, [&](qint64 n) { check(), works.append(n); }});
    const qint64 ms = elapsed.elapsed();

    EXPECT_TRUE(sink.data() == body);
    EXPECT_TRUE(allOnCallersThread);
    EXPECT_EQ(begins, QList<qint64>{body.size()});
    ASSERT_FALSE(works.isEmpty());
    EXPECT_EQ(works.last(), body.size());
    EXPECT_TRUE(std::is_sorted(works.begin(), works.end()));
    // The limit grows with the measured time, so a slow machine may see more reports; the extra 2
    // leaves room for one at the start and one at the end.
    EXPECT_LE(works.size(), ms / kProgressInterval.count() + 2) << "after " << ms << " ms";
    EXPECT_GT(ticks, 0) << "the caller's event loop must run during the transfer";
}

TEST(ThreadedDownloadTest, TransferErrorIsRethrownOnTheCallersThread)
{
    FaultServer server({.statusLine = "HTTP/1.1 404 Not Found"});
    MemorySink sink;
    try {
        runDownload(DownloadClient(quickSettings()), server.baseUrl() + QStringLiteral("fehlt.exe"), sink,
                    {});
        ADD_FAILURE() << "no error";
    } catch (const TransferCancelled&) {
        ADD_FAILURE() << "not a cancellation";
    } catch (const TransferError& error) {
        EXPECT_TRUE(error.message().startsWith(QLatin1String("HTTP/1.1 404 Not Found")))
            << error.message().toStdString();
    }
}

TEST(ThreadedDownloadTest, CancelStopsAStalledTransferAndRemovesTheTemporaryFile)
{
    FaultServer server({.body = QByteArray(5000, 'x'), .ending = FaultReply::Ending::Stalled});
    QTemporaryDir target;
    CancelToken cancel;
    QTimer::singleShot(300ms, [&] { cancel.cancel(); }); // runs in the local event loop

    QElapsedTimer elapsed;
    elapsed.start();
    {
        // The folder is checked while the sink still exists, so the removal has to come from the
        // failed transfer and not from the sink's destructor.
        FileSink sink(target.path());
        EXPECT_THROW(runDownload(DownloadClient(quickSettings()), server.baseUrl() + QStringLiteral("a.exe"),
                                 sink, {}, &cancel),
                     TransferCancelled);
        EXPECT_TRUE(QDir(target.path()).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot))
            << "the temporary file goes at once";
    }
    EXPECT_LT(elapsed.elapsed(), 10000) << "stopped long before the stall time-out";
}

TEST(ThreadedDownloadTest, ThrowingHandlerStopsTheTransferAndItsExceptionComesBack)
{
    FaultServer server({.body = QByteArray(64 * 1024, 'x'), .chunkSize = 1024, .chunkPause = 5ms});
    MemorySink sink;
    // The work handler throws at its first report. 64 pieces with 5 ms between them take about 320
    // ms, so the transfer is normally still going then.
    const ProgressHandlers handlers{{}, [](qint64) { throw std::runtime_error("Fenster weg"); }};
    EXPECT_THROW(runDownload(DownloadClient(quickSettings()), server.baseUrl() + QStringLiteral("a.exe"),
                             sink, handlers),
                 std::runtime_error);
    EXPECT_TRUE(sink.data().isEmpty());
}

TEST(ThreadedDownloadTest, WorkBesideTheWindowKeepsItsEventLoopRunningAndReportsFailure)
{
    const QThread* caller = QThread::currentThread();
    const QThread* ranOn = caller;
    int ticks = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
    timer.start(5ms);
    runOnWorker([&] {
        ranOn = QThread::currentThread();
        // Blocks the worker for 150 ms, time for about 30 ticks of 5 ms; asking for more than 3
        // leaves slack on a busy machine.
        QThread::msleep(150);
    });
    EXPECT_NE(ranOn, caller);
    EXPECT_GT(ticks, 3) << "the caller's event loop ran while the work went on";

    EXPECT_THROW(runOnWorker([] { throw std::runtime_error("Platte voll"); }), std::runtime_error);
}

// One thread does a run's jobs one after the other, in the order they were handed over.
TEST(WorkerThreadTest, RunsJobsInOrderOnOneThread)
{
    std::vector<int> order;
    std::vector<std::thread::id> threads;
    {
        WorkerThread worker;
        std::future<void> last;
        for (int n = 0; n < 20; ++n)
            last = worker.post([&, n] {
                order.push_back(n);
                threads.push_back(std::this_thread::get_id());
            });
        // Waiting for the last job covers the earlier ones because they run in order. The vectors
        // have no lock, so they are read only after the jobs are done.
        last.wait();
        runOnWorker(worker, [&] { threads.push_back(std::this_thread::get_id()); });
    }
    ASSERT_EQ(order.size(), 20u);
    for (int n = 0; n < 20; ++n)
        EXPECT_EQ(order[size_t(n)], n);
    for (const std::thread::id id : threads) {
        EXPECT_EQ(id, threads.front());
        EXPECT_NE(id, std::this_thread::get_id());
    }
}
