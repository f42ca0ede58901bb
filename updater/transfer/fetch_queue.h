#pragma once

#include "updater/transfer/cancel_token.h"
#include "updater/transfer/download_client.h"

#include <QString>
#include <QStringList>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace updater {

// What one fetch of a FetchQueue has to say: its log lines, kept until whoever shows the fetches
// one after the other in their order takes them, and its progress as it stands. Safe to use from
// any thread.
class FetchReport
{
public:
    void log(const QString& text);
    // A wait before a retry begins: a line of the log, and said at once (takeFreshWaits).
    void waiting(const QString& note);
    // For the transfers: onBegin starts the count anew (another way to the file), onWork moves it.
    ProgressHandlers handlers();

    QStringList takeLines();
    // The waits begun since the last call, for whoever says them at once (they stay lines, too).
    QStringList takeFreshWaits();
    // The fetch has what it needs of the line; what it does from here (flushing to the disk, say)
    // leaves the line to the next fetch.
    void leaveTheLine();
    bool leftTheLine() const noexcept { return m_offTheLine.load(std::memory_order_acquire); }
    int begins() const noexcept { return m_begins.load(std::memory_order_acquire); }
    qint64 expected() const noexcept { return m_expected.load(std::memory_order_acquire); }
    qint64 received() const noexcept { return m_received.load(std::memory_order_acquire); }

private:
    friend class FetchQueue;
    std::mutex m_mutex;
    QStringList m_lines;
    QStringList m_freshWaits;
    std::function<void()> m_left; // tells the queue
    std::atomic<bool> m_offTheLine{false};
    std::atomic<int> m_begins{0};
    std::atomic<qint64> m_expected{0};
    std::atomic<qint64> m_received{0};
};

// Fetches that run at the same time on a fixed pool of worker threads, and are taken in the order
// they were started: the first one is taken once it has ended, whatever the others do meanwhile. A
// fetch started while every worker is busy waits for the next free one, in the order started; the
// workers are made as the fetches need them, never more than the pool's size, and a run of
// thousands of files costs no more threads than one of as many files as the pool holds. Each fetch
// gets a stop token that follows the queue's cancel token, and stopAll() sets them all. Lives on one
// thread, the one that starts and takes the fetches.
class FetchQueue
{
public:
    using Job = std::function<void(FetchReport& report, const CancelToken& stop)>;

    // `workers`: the most fetches that run at once (at least one); beside the ones on the line, a
    // caller may give some to fetches that left it.
    FetchQueue(const CancelToken* cancel, int workers);
    ~FetchQueue(); // stops every fetch still running and waits for it; a fetch not begun never runs
    FetchQueue(const FetchQueue&) = delete;
    FetchQueue& operator=(const FetchQueue&) = delete;

    // Hands job to the pool; `size` is what it brings when known (else -1). Throws when no worker
    // can be made and none is there (nothing is started then).
    void start(Job job, qint64 size);

    bool empty() const noexcept { return m_fetches.empty(); }
    int size() const noexcept { return int(m_fetches.size()); }
    int ended() const; // fetches that have ended and wait to be taken
    int running() const { return size() - ended(); }
    // Fetches not ended that still use the line: begun or waiting for a worker, not yet left it.
    int onTheLine() const;
    int workers() const noexcept { return int(m_workers.size()); } // threads made so far
    // The first fetch's report.
    FetchReport& front() const { return *m_fetches.front()->report; }
    // Waits up to `timeout` for the first fetch to end, or for any other fetch to end or leave the
    // line since the last call (there may be room for another then); whether the first one has ended.
    bool waitForFront(std::chrono::milliseconds timeout);
    // Takes the first fetch, which has ended (waits for it otherwise); rethrows what its job threw.
    void take();
    // Bytes the fetches not yet taken bring: the known size, else what arrived so far.
    qint64 bytesAhead() const;
    // Of the fetches not yet taken: the bytes that arrived, and what they come to (the known size,
    // else the announced length, never less than what arrived).
    struct Amounts
    {
        qint64 received = 0;
        qint64 expected = 0;
    };
    Amounts amounts() const;
    // The waits begun since the last call in the fetches not yet taken, in their order.
    QStringList takeFreshWaits();
    // Every fetch not yet taken is told to stop; their ends are then awaited with take() or the
    // queue's end.
    void stopAll() noexcept;

private:
    struct Fetch
    {
        std::shared_ptr<FetchReport> report = std::make_shared<FetchReport>();
        std::unique_ptr<CancelToken> stop;
        qint64 size = -1;
        Job job; // until a worker takes it
        std::exception_ptr failure;
        bool ended = false; // under the queue's mutex
    };

    void work(); // a worker: runs the waiting fetches one after the other

    const CancelToken* m_cancel;
    const int m_mostWorkers;
    std::deque<std::unique_ptr<Fetch>> m_fetches; // in their order; touched by the queue's thread only
    std::vector<std::thread> m_workers;
    mutable std::mutex m_mutex;
    std::condition_variable m_ended;
    std::condition_variable m_work;
    std::deque<Fetch*> m_waiting; // started, not yet taken by a worker; under the mutex
    int m_idle = 0;               // workers waiting for a fetch, under the mutex
    bool m_closing = false;       // under the mutex
    long m_ends = 0;     // fetches ended so far, under the mutex
    long m_endsSeen = 0; // as the last wait saw them
};

} // namespace updater
