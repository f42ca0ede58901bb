#pragma once

#include "updater/run/installation_run.h"

#include <QElapsedTimer>
#include <QString>
#include <QStringList>
#include <cstdio>
#include <deque>
#include <optional>
#include <utility>

namespace updater::cli {

// The progress of an unattended run on a terminal, on stderr, redrawn in place and cut to the
// terminal's width. Once the run reports its tally, one line for the whole run: the current file's
// name, a bar and the files done, in flight and waiting with the bytes of all files and their rate.
// A run that reports no tally gets one line per file as before (name, bar, kB of kB, rate), ended
// when the next file begins. A wait before a retry gets a line of its own, the progress below it.
// Without a terminal it shows nothing: a service's journal gets the outcome only.
class TerminalProgress : public InstallationRunView
{
public:
    // `out` is the terminal's stream; `columns` its width (0: the terminal's own, else 80).
    explicit TerminalProgress(std::FILE* out, bool isTerminal, int columns = 0);
    ~TerminalProgress() override;

    void appendLog(const QString& text) override;
    void setOverallProgress(int position, int maximum) override;
    void transferBegin(qint64 expectedBytes) override;
    void transferWork(qint64 receivedBytes) override;
    void fileBegin(const QString& name) override;
    void transferTally(const TransferTally& tally) override;
    void retryWait(const QString& note) override;

    // Ends the current line; called before the outcome is printed.
    void finish();

    // The log entries since the last file began: what the run said about the file it stopped at.
    const QStringList& logOfLastFile() const { return m_fileLog; }

    // The line for `name` with `received` of `expected` bytes at `bytesPerSecond`, at most
    // `columns` characters wide.
    static QString line(const QString& name, qint64 expected, qint64 received, double bytesPerSecond,
                        int columns);
    // The run's line: the current file `name` beside where `tally` stands, its bytes arriving at
    // `bytesPerSecond`, at most `columns` characters wide.
    static QString line(const QString& name, const TransferTally& tally, double bytesPerSecond, int columns);

private:
    void draw(bool force);
    void dropOldSamples();
    double tallyRate();

    std::FILE* m_out;
    bool m_isTerminal;
    int m_columns;
    QString m_name;
    QStringList m_fileLog;
    qint64 m_expected = 0;
    qint64 m_received = 0;
    bool m_lineOpen = false;
    bool m_changed = false; // since the line was last drawn
    std::optional<TransferTally> m_tally; // none until the run reports one
    // Bytes of all files over the last seconds, for a rate that falls while nothing arrives.
    std::deque<std::pair<qint64, qint64>> m_tallySamples; // (ms since the first tally, bytes)
    QElapsedTimer m_sinceTally;
    QElapsedTimer m_sinceBegin;
    QElapsedTimer m_sinceDraw;
};

// The width of the terminal at file descriptor `fd`, 0 when it is none.
int terminalColumns(int fd);

} // namespace updater::cli
