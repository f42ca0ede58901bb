/*
 * Wraps each report in a closure holding copies of its arguments, so the caller's references may
 * end before the target sees them. post() queues the closure, and the target's event loop later
 * makes the same call on m_target.
 */
#include "updater/run/posting_run_view.h"

#include <QMetaObject>

namespace updater {

PostingRunView::PostingRunView(InstallationRunView& target) : m_target(target) {}

PostingRunView::~PostingRunView() = default;

void PostingRunView::post(std::function<void(InstallationRunView&)> call)
{
    // m_context as receiver selects the thread, and its destruction discards closures still
    // queued, which would otherwise use a dead `this`. The queued connection defers the call even
    // when made on the target's own thread.
    QMetaObject::invokeMethod(
        &m_context, [this, call = std::move(call)] { call(m_target); }, Qt::QueuedConnection);
}

void PostingRunView::appendLog(const QString& text)
{
    post([text](InstallationRunView& view) { view.appendLog(text); });
}

void PostingRunView::setOverallProgress(int position, int maximum)
{
    post([position, maximum](InstallationRunView& view) { view.setOverallProgress(position, maximum); });
}

void PostingRunView::transferBegin(qint64 expectedBytes)
{
    post([expectedBytes](InstallationRunView& view) { view.transferBegin(expectedBytes); });
}

void PostingRunView::transferWork(qint64 receivedBytes)
{
    post([receivedBytes](InstallationRunView& view) { view.transferWork(receivedBytes); });
}

void PostingRunView::fileBegin(const QString& name)
{
    post([name](InstallationRunView& view) { view.fileBegin(name); });
}

void PostingRunView::transferTally(const TransferTally& tally)
{
    post([tally](InstallationRunView& view) { view.transferTally(tally); });
}

void PostingRunView::retryWait(const QString& note)
{
    post([note](InstallationRunView& view) { view.retryWait(note); });
}

} // namespace updater
