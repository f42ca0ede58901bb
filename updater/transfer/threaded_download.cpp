#include "updater/transfer/threaded_download.h"

#include "updater/transfer/cancel_token.h"

#include <QEventLoop>
#include <exception>
#include <thread>

namespace updater {

ThrottledProgress::ThrottledProgress(const ProgressHandlers& target, Deliver deliver)
    : m_target(target), m_deliver(deliver ? std::move(deliver) : Deliver([](std::function<void()> call) { call(); }))
{}

ProgressHandlers ThrottledProgress::handlers()
{
    return {[this](qint64 expected) { begin(expected); }, [this](qint64 received) { work(received); }};
}

void ThrottledProgress::finish()
{
    if (m_begun && m_received != m_reported)
        post(m_received);
}

void ThrottledProgress::begin(qint64 expected)
{
    m_begun = true;
    m_received = 0;
    // No real count is -1, so an empty body still gets its final report: received 0, reported -1,
    // finish() posts 0.
    m_reported = -1;
    // The interval runs from here: a count that comes 10 ms after the start is only kept, one
    // after 30 ms is passed on.
    m_lastReport = Clock::now();
    if (m_target.onBegin)
        m_deliver([onBegin = m_target.onBegin, expected] { onBegin(expected); });
}

void ThrottledProgress::work(qint64 received)
{
    m_received = received;
    if (Clock::now() - m_lastReport >= kProgressInterval)
        post(received);
}

void ThrottledProgress::post(qint64 received)
{
    m_reported = received;
    m_lastReport = Clock::now();
    if (m_target.onWork)
        m_deliver([onWork = m_target.onWork, received] { onWork(received); });
}

void runDownload(const DownloadClient& client, const QString& url, DownloadSink& sink,
                 const ProgressHandlers& handlers, const CancelToken* cancel)
{
    WorkerThread workerThread;
    CancelToken stop(cancel); // also set by us when a handler fails or the event loop ends early
    QEventLoop loop;
    bool finished = false;
    std::exception_ptr handlerFailure;  // caller's thread only
    std::exception_ptr transferFailure; // written by the worker before it finishes

    // Runs a call on this thread; calls still queued when the loop object goes are dropped.
    auto deliver = [&loop, &handlerFailure, &stop](std::function<void()> call) {
        QMetaObject::invokeMethod(
            &loop,
            [&handlerFailure, &stop, call = std::move(call)] {
                if (handlerFailure)
                    return;
                try {
                    call();
                } catch (...) {
                    handlerFailure = std::current_exception();
                    stop.cancel();
                }
            },
            Qt::QueuedConnection);
    };

    ThrottledProgress forwarder(handlers, deliver);
    std::future<void> worker = workerThread.post([&] {
        try {
            client.fetch(url, sink, forwarder.handlers(), &stop);
        } catch (...) {
            transferFailure = std::current_exception();
        }
        // Queued ahead of the quit below, so the exact final count reaches the handler before the
        // loop ends.
        forwarder.finish();
        QMetaObject::invokeMethod(
            &loop,
            [&loop, &finished] {
                finished = true;
                loop.quit();
            },
            Qt::QueuedConnection);
    });

    loop.exec();
    if (!finished)
        stop.cancel(); // the loop was ended from outside (the application quits): stop the transfer
    worker.wait();

    // Comes first because stopping the transfer may also leave a cancellation in transferFailure,
    // which would hide the cause.
    if (handlerFailure)
        std::rethrow_exception(handlerFailure);
    if (transferFailure)
        std::rethrow_exception(transferFailure);
}

void runOnWorker(const std::function<void()>& work)
{
    WorkerThread worker;
    runOnWorker(worker, work);
}

void runOnWorker(WorkerThread& workerThread, const std::function<void()>& work)
{
    QEventLoop loop;
    std::exception_ptr failure;
    std::future<void> worker = workerThread.post([&] {
        try {
            work();
        } catch (...) {
            failure = std::current_exception();
        }
        // Queued rather than called: if work ends before loop.exec() starts, the event waits for
        // it, whereas a direct quit would be lost.
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    loop.exec();
    worker.wait();
    if (failure)
        std::rethrow_exception(failure);
}

} // namespace updater
