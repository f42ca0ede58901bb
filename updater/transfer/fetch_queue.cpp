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

FetchQueue::FetchQueue(const CancelToken* cancel) : m_cancel(cancel) {}

FetchQueue::~FetchQueue()
{
    stopAll();
    for (const auto& fetch : m_fetches)
        fetch->thread.join();
}

void FetchQueue::start(Job job, qint64 size)
{
    auto fetch = std::make_unique<Fetch>();
    fetch->stop = std::make_unique<CancelToken>(m_cancel);
    fetch->size = size;
    Fetch& started = *fetch;
    m_fetches.push_back(std::move(fetch));
    try {
        started.thread = std::thread([this, &started, job = std::move(job)] {
            std::exception_ptr failure;
            try {
                job(*started.report, *started.stop);
            } catch (...) {
                failure = std::current_exception();
            }
            const std::lock_guard lock(m_mutex);
            started.failure = failure;
            started.ended = true;
            ++m_ends;
            m_ended.notify_all();
        });
    } catch (...) {
        m_fetches.pop_back(); // no thread: nothing started
        throw;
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

bool FetchQueue::waitForFront(std::chrono::milliseconds timeout)
{
    std::unique_lock lock(m_mutex);
    const Fetch& first = *m_fetches.front();
    m_ended.wait_for(lock, timeout, [this, &first] { return first.ended || m_ends != m_endsSeen; });
    m_endsSeen = m_ends;
    return first.ended;
}

void FetchQueue::take()
{
    std::unique_ptr<Fetch> first = std::move(m_fetches.front());
    m_fetches.pop_front();
    first->thread.join();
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
        amounts.expected += std::max(fetch->size >= 0 ? fetch->size : fetch->report->expected(), received);
    }
    return amounts;
}

void FetchQueue::stopAll() noexcept
{
    for (const auto& fetch : m_fetches)
        fetch->stop->cancel();
}

} // namespace updater
