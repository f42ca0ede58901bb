#pragma once

#include "updater/transfer/download_client.h"
#include "updater/transfer/worker_thread.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

namespace updater {

class CancelToken;
class DownloadSink;

// The shortest time between two progress reports that reach the caller.
inline constexpr std::chrono::milliseconds kProgressInterval{30};

// Passes a transfer's progress on to `target`, thinned out in time: onBegin at once, onWork at most
// every kProgressInterval, and finish() the exact final count unless it went on already. `deliver`
// makes each call (on the caller's thread, for example); without it the calls are made at once.
// Lives on the transfer's thread.
class ThrottledProgress
{
public:
    using Deliver = std::function<void(std::function<void()>)>;

    explicit ThrottledProgress(const ProgressHandlers& target, Deliver deliver = {});

    ProgressHandlers handlers(); // for the transfer
    void finish();               // after the transfer, also a failed one

private:
    using Clock = std::chrono::steady_clock;

    void begin(qint64 expected);
    void work(qint64 received);
    void post(qint64 received);

    ProgressHandlers m_target; // a copy: a caller's temporary handlers must not dangle
    Deliver m_deliver;
    bool m_begun = false;
    qint64 m_received = 0;
    qint64 m_reported = -1;
    Clock::time_point m_lastReport;
};

// Runs client.fetch(url, sink) on a worker thread while the calling thread waits in a local event
// loop, so the window keeps painting and answering. The handlers are called on the calling thread:
// onBegin once, onWork at most every kProgressInterval and once more at the end with the exact
// count. Returns when the transfer is complete; otherwise rethrows its exception on the calling
// thread (TransferCancelled after cancel was set). A handler must not throw; if one does, the
// transfer is stopped and its exception is rethrown here.
void runDownload(const DownloadClient& client, const QString& url, DownloadSink& sink,
                 const ProgressHandlers& handlers, const CancelToken* cancel = nullptr);

// Runs work on a worker thread while the calling thread waits in a local event loop, for file steps
// that may take long (flushing a large file to disk) and must not stall the window. Returns when the
// work is done; rethrows its exception on the calling thread.
void runOnWorker(const std::function<void()>& work);
// The same on `worker`.
void runOnWorker(WorkerThread& worker, const std::function<void()>& work);

} // namespace updater
