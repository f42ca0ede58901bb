#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

namespace updater {

// One thread that runs jobs one after the other, for as long as it lives: a run hands all its
// transfers and file steps to one such thread instead of starting a thread for each.
class WorkerThread
{
public:
    WorkerThread();
    ~WorkerThread(); // waits for the jobs handed over so far
    WorkerThread(const WorkerThread&) = delete;
    WorkerThread& operator=(const WorkerThread&) = delete;

    // Queues job; the future is ready when it has returned. A job must not throw.
    std::future<void> post(std::function<void()> job);

private:
    void loop();

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::packaged_task<void()>> m_jobs;
    bool m_stopping = false;
    std::thread m_thread;
};

} // namespace updater
