/*
 * Runs jobs on worker threads made on demand and hands their ends back in the order of their
 * start. start() keeps each fetch in m_fetches, which owns it, and queues a bare pointer in
 * m_waiting for work() to pick up. A worker sets the end under m_mutex and signals m_ended, which
 * waitForFront() and take() wait on. Progress goes through atomics in the report and log lines
 * through the report's own mutex, so a running job can be watched without the queue's lock.
 */
#include "updater/transfer/fetch_queue.h"

#include <algorithm>

namespace updater {

ProgressHandlers FetchReport::handlers()
{
    ProgressHandlers handlers;
    handlers.onBegin = [this](qint64 expected) {
        m_expected.store(expected, std::memory_order_release);
        m_received.store(0, std::memory_order_release);
        m_begins.fetch_add(1, std::memory_order_acq_rel);
    };
    handlers.onWork = [this](qint64 received) { m_received.store(received, std::memory_order_release); };
    return handlers;
}

void FetchReport::leaveTheLine()
{
    // The exchange lets only the first call through, so a fetch frees its place once. m_left locks
    // the queue's mutex, so the caller must not hold it.
    if (!m_offTheLine.exchange(true, std::memory_order_acq_rel) && m_left)
        m_left();
}

void FetchReport::log(const QString& text)
{
    const std::lock_guard lock(m_mutex);
    m_lines.append(text);
}

void FetchReport::waiting(const QString& note)
{
    const std::lock_guard lock(m_mutex);
    m_lines.append(note);
    m_freshWaits.append(note);
}

QStringList FetchReport::takeFreshWaits()
{
    const std::lock_guard lock(m_mutex);
    return std::exchange(m_freshWaits, {});
}

QStringList FetchReport::takeLines()
{
    const std::lock_guard lock(m_mutex);
    return std::exchange(m_lines, {});
}

FetchQueue::FetchQueue(const CancelToken* cancel, int workers)
    : m_cancel(cancel), m_mostWorkers(std::max(1, workers))
{}

FetchQueue::~FetchQueue()
{
    stopAll();
    {
        const std::lock_guard lock(m_mutex);
        // Workers return only when m_waiting is empty, so without this they would run the
        // remaining jobs before join() came back.
        m_waiting.clear(); // not begun: nothing of them to stop
        m_closing = true;
    }
    m_work.notify_all();
    for (std::thread& worker : m_workers)
        worker.join();
}

void FetchQueue::start(Job job, qint64 size)
{
    auto fetch = std::make_unique<Fetch>();
    fetch->stop = std::make_unique<CancelToken>(m_cancel);
    fetch->size = size;
    fetch->job = std::move(job);
    fetch->report->m_left = [this] {
        const std::lock_guard lock(m_mutex);
        ++m_ends; // room on the line, as an end makes
        m_ended.notify_all();
    };
    Fetch* started = fetch.get();
    bool needsWorker = false;
    {
        const std::lock_guard lock(m_mutex);
        // Idle workers may already be spoken for by waiting fetches: with 1 idle and 1 waiting a
        // new thread is due, with 2 idle and 1 waiting it is not.
        needsWorker = m_idle <= int(m_waiting.size()) && int(m_workers.size()) < m_mostWorkers;
    }
    if (needsWorker) {
        try {
            m_workers.emplace_back([this] { work(); });
        } catch (...) {
            if (m_workers.empty())
                throw; // no thread at all: nothing started
            // The workers there are take it in turn.
        }
    }
    // Stored only after the thread was made, so a throw above leaves no fetch that take() would
    // wait for without end.
    m_fetches.push_back(std::move(fetch));
    {
        const std::lock_guard lock(m_mutex);
        m_waiting.push_back(started);
    }
    m_work.notify_one();
}

void FetchQueue::work()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        ++m_idle;
        m_work.wait(lock, [this] { return m_closing || !m_waiting.empty(); });
        --m_idle;
        if (m_waiting.empty())
            return; // closing
        Fetch& fetch = *m_waiting.front();
        m_waiting.pop_front();
        Job job = std::move(fetch.job);
        // The job runs unlocked: others can work meanwhile, and its leaveTheLine() can lock this
        // mutex.
        lock.unlock();
        std::exception_ptr failure;
        try {
            job(*fetch.report, *fetch.stop);
        } catch (...) {
            failure = std::current_exception();
        }
        job = nullptr; // what it holds goes before its end is said
        lock.lock();
        // From here the queue's thread may take the fetch and let it go.
        fetch.failure = failure;
        fetch.ended = true;
        ++m_ends;
        m_ended.notify_all();
    }
}

int FetchQueue::ended() const
{
    const std::lock_guard lock(m_mutex);
    int count = 0;
    for (const auto& fetch : m_fetches)
        count += fetch->ended ? 1 : 0;
    return count;
}

int FetchQueue::onTheLine() const
{
    const std::lock_guard lock(m_mutex);
    int count = 0;
    for (const auto& fetch : m_fetches)
        count += fetch->ended || fetch->report->leftTheLine() ? 0 : 1;
    return count;
}

bool FetchQueue::waitForFront(std::chrono::milliseconds timeout)
{
    std::unique_lock lock(m_mutex);
    const Fetch& first = *m_fetches.front();
    // Comparing with m_endsSeen catches ends that came between two calls: 3 seen and 4 now returns
    // at once. The queue must not be empty.
    m_ended.wait_for(lock, timeout, [this, &first] { return first.ended || m_ends != m_endsSeen; });
    m_endsSeen = m_ends;
    return first.ended;
}

void FetchQueue::take()
{
    {
        std::unique_lock lock(m_mutex);
        const Fetch& first = *m_fetches.front();
        m_ended.wait(lock, [&first] { return first.ended; });
    }
    // Removed before the rethrow, so after a failed job the next take() goes on with the following
    // fetch.
    std::unique_ptr<Fetch> first = std::move(m_fetches.front());
    m_fetches.pop_front();
    if (first->failure)
        std::rethrow_exception(first->failure);
}

qint64 FetchQueue::bytesAhead() const
{
    qint64 bytes = 0;
    for (const auto& fetch : m_fetches)
        bytes += fetch->size >= 0 ? fetch->size : fetch->report->received();
    return bytes;
}

QStringList FetchQueue::takeFreshWaits()
{
    QStringList waits;
    for (const auto& fetch : m_fetches)
        waits += fetch->report->takeFreshWaits();
    return waits;
}

FetchQueue::Amounts FetchQueue::amounts() const
{
    Amounts amounts;
    for (const auto& fetch : m_fetches) {
        const qint64 received = fetch->report->received();
        amounts.received += received;
        // With size -1, nothing announced and 500 bytes received this adds 500, so expected never
        // falls below received.
        amounts.expected += std::max(fetch->size >= 0 ? fetch->size : fetch->report->expected(), received);
    }
    return amounts;
}

void FetchQueue::stopAll() noexcept
{
    // Waiting fetches stay queued and still run, with their token set; that is how they reach the
    // end take() waits for.
    for (const auto& fetch : m_fetches)
        fetch->stop->cancel();
}

} // namespace updater
