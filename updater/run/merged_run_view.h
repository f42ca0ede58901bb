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
// their latest state (a transfer's begin still comes before its work). A file's turn is merged
// too: the target hears of the latest file only, after the log entries that came before it and
// before those that came after it, and a transfer held back from an earlier file is dropped with
// that file. The first report after a quiet frame goes on at once, later ones when the frame is
// over; so what the target does costs as much per frame, however many files a frame holds. Runs
// on the thread of its event loop.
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
    QStringList m_log;           // entries since the latest file's turn (or since the last flush)
    QStringList m_logBeforeFile; // entries before the latest file's turn
    std::optional<QString> m_file;
    std::optional<std::pair<int, int>> m_overall;
    std::optional<qint64> m_begin;
    std::optional<qint64> m_work;
};

} // namespace updater
