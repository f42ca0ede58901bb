#include "updater/transfer/fetch_queue.h"

#include "updater/transfer/cancel_token.h"

#include <QDir>
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <unistd.h>

using namespace updater;
using namespace std::chrono_literals;

namespace {

// The threads of this process as the system lists them.
int threadsNow()
{
    return int(QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size());
}

// What the jobs of a queue saw of the process while they ran.
struct Seen
{
    std::mutex mutex;
    std::set<pid_t> workers;  // the threads that ran a job
    std::vector<int> order;   // the jobs in the order they said they began
    int mostThreads = 0;      // of the process
    std::atomic<int> atOnce{0};
    std::atomic<int> mostAtOnce{0};

    void began(int job)
    {
        const int now = ++atOnce;
        for (int most = mostAtOnce.load(); now > most && !mostAtOnce.compare_exchange_weak(most, now);) {
        }
        const std::lock_guard lock(mutex);
        workers.insert(::gettid());
        order.push_back(job);
        mostThreads = std::max(mostThreads, threadsNow());
    }
    void ended() { --atOnce; }
};

} // namespace

// However many fetches a run starts, the pool makes no more threads than its size, runs no more at
// once, begins them in the order started, and the caller takes them in that order.
TEST(FetchQueueTest, APoolOfFixedSizeRunsEveryFetchInTheOrderStarted)
{
    struct Case
    {
        int workers;
        int fetches;
    };
    for (const Case c : {Case{1, 20}, Case{4, 3}, Case{4, 300}}) {
        SCOPED_TRACE(testing::Message() << c.workers << " workers, " << c.fetches << " fetches");
        const int before = threadsNow();
        Seen seen;
        std::vector<int> taken;
        {
            FetchQueue queue(nullptr, c.workers);
            int next = 0;
            while (int(taken.size()) < c.fetches) {
                // As the run does: a few more started than run at once, taken in their order.
                while (next < c.fetches && queue.size() < 2 * c.workers) {
                    const int job = next++;
                    queue.start(
                        [&seen, job](FetchReport& report, const CancelToken&) {
                            seen.began(job);
                            report.log(QString::number(job));
                            std::this_thread::sleep_for(100us);
                            seen.ended();
                        },
                        10);
                }
                if (queue.waitForFront(1s)) {
                    taken.push_back(queue.front().takeLines().value(0).toInt());
                    queue.take();
                }
            }
            EXPECT_LE(queue.workers(), std::min(c.workers, c.fetches));
        }
        std::vector<int> inOrder(size_t(c.fetches));
        for (int i = 0; i < c.fetches; ++i)
            inOrder[size_t(i)] = i;
        EXPECT_EQ(taken, inOrder);
        // Begun in the order started: when a job begins, every job before it was given to a worker,
        // and at most the other workers' jobs have yet to say so.
        ASSERT_EQ(int(seen.order.size()), c.fetches);
        for (int k = 0; k < c.fetches; ++k)
            EXPECT_LT(seen.order[size_t(k)], k + c.workers) << "at " << k;
        EXPECT_LE(int(seen.workers.size()), std::min(c.workers, c.fetches));
        EXPECT_LE(seen.mostAtOnce.load(), c.workers);
        EXPECT_LE(seen.mostThreads, before + std::min(c.workers, c.fetches));
        // The pool's threads end with the queue.
        EXPECT_EQ(threadsNow(), before);
    }
}

TEST(FetchQueueTest, WhatAFetchThrowsComesBackWhenItIsTaken)
{
    FetchQueue queue(nullptr, 2);
    queue.start([](FetchReport&, const CancelToken&) {}, -1);
    queue.start([](FetchReport&, const CancelToken&) { throw std::runtime_error("second"); }, -1);
    queue.start([](FetchReport& report, const CancelToken&) { report.log(QStringLiteral("third")); }, -1);
    queue.take();
    EXPECT_THROW(queue.take(), std::runtime_error);
    queue.take();
    EXPECT_TRUE(queue.empty());
}

// A queue that ends stops the fetches on their way and never begins the ones still waiting for a
// worker.
TEST(FetchQueueTest, AtItsEndFetchesOnTheirWayStopAndWaitingOnesNeverBegin)
{
    std::atomic<int> begun{0};
    std::atomic<int> stopped{0};
    {
        FetchQueue queue(nullptr, 2);
        for (int i = 0; i < 10; ++i) {
            queue.start(
                [&](FetchReport&, const CancelToken& stop) {
                    ++begun;
                    while (!stop.isCancelled())
                        std::this_thread::sleep_for(1ms);
                    ++stopped;
                },
                -1);
        }
        while (begun < 2)
            std::this_thread::sleep_for(1ms);
    }
    EXPECT_EQ(begun.load(), 2);
    EXPECT_EQ(stopped.load(), 2);
}

// A fetch that left the line no longer counts as on it, and its leaving wakes the caller's wait as
// an end would: the next fetch can go on the line while it still works.
TEST(FetchQueueTest, AFetchThatLeftTheLineMakesRoomWhileItStillWorks)
{
    std::atomic<bool> release{false};
    FetchQueue queue(nullptr, 4);
    queue.start(
        [](FetchReport&, const CancelToken& stop) {
            while (!stop.isCancelled())
                std::this_thread::sleep_for(1ms);
        },
        -1);
    queue.start(
        [&release](FetchReport& report, const CancelToken& stop) {
            report.leaveTheLine();
            while (!release && !stop.isCancelled())
                std::this_thread::sleep_for(1ms);
        },
        -1);
    EXPECT_EQ(queue.running(), 2);
    // The first never ends meanwhile: what wakes the wait is the second leaving the line.
    for (int i = 0; i < 2000 && queue.onTheLine() != 1; ++i)
        std::this_thread::sleep_for(1ms);
    EXPECT_EQ(queue.onTheLine(), 1);
    EXPECT_FALSE(queue.waitForFront(5s)); // returns at once: the leaving was news
    EXPECT_EQ(queue.running(), 2);
    release = true;
    queue.stopAll();
}
