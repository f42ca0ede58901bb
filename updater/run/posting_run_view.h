#pragma once

#include "updater/run/installation_run.h"

#include <QObject>
#include <functional>

namespace updater {

// Hands what a run shows from the thread the run works on to the thread that made this view, in
// the order the run reported it: the target view is only ever called on its own thread, from its
// event loop, and the run never waits for it. Reports still queued when the view goes are dropped.
class PostingRunView : public InstallationRunView
{
public:
    explicit PostingRunView(InstallationRunView& target); // on the target's thread
    ~PostingRunView() override;

    void appendLog(const QString& text) override;
    void setOverallProgress(int position, int maximum) override;
    void transferBegin(qint64 expectedBytes) override;
    void transferWork(qint64 receivedBytes) override;
    void fileBegin(const QString& name) override;
    void transferTally(const TransferTally& tally) override;
    void retryWait(const QString& note) override;

private:
    void post(std::function<void(InstallationRunView&)> call);

    InstallationRunView& m_target;
    QObject m_context; // lives on the target's thread
};

} // namespace updater
