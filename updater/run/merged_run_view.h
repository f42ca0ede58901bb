#pragma once

#include "updater/run/installation_run.h"

#include <QElapsedTimer>
#include <QStringList>
#include <QTimer>
#include <optional>

namespace updater {

// Passes what a run shows on to another view at most once per frame. A run of many small files
// reports several files' log lines and progress within a few milliseconds; drawing each report
// would cost more than the transfer. Reports that arrive within one frame are merged: the log
// entries are all kept and passed on as one entry of their lines, the progress values only in
// their latest state (a transfer's begin still comes before its work). The first report after a quiet frame goes on at
// once, later ones when the frame is over. Runs on the thread of its event loop.
class MergedRunView : public InstallationRunView
{
public:
    static constexpr int kFrameMs = 16;

    explicit MergedRunView(InstallationRunView& target);
    ~MergedRunView() override;

    void appendLog(const QString& text) override;
    void setOverallProgress(int position, int maximum) override;
    void transferBegin(qint64 expectedBytes) override;
    void transferWork(qint64 receivedBytes) override;
    void fileBegin(const QString& name) override;

    // Passes on everything still held back (at the end of a run, before its final box).
    void flush();

private:
    void changed();

    InstallationRunView& m_target;
    QTimer m_timer;
    QElapsedTimer m_sinceFlush;
    QStringList m_log;
    std::optional<std::pair<int, int>> m_overall;
    std::optional<qint64> m_begin;
    std::optional<qint64> m_work;
};

} // namespace updater
