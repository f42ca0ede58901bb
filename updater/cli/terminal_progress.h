#pragma once

#include "updater/run/installation_run.h"

#include <QElapsedTimer>
#include <QString>
#include <QStringList>
#include <cstdio>

namespace updater::cli {

// The progress of an unattended run on a terminal: one line per file on stderr, redrawn in place
// (name, a bar in the terminal's width, kB of kB, rate), ended when the next file begins or the
// run ends. Without a terminal it shows nothing: a service's journal gets the outcome only.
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

    // Ends the current line; called before the outcome is printed.
    void finish();

    // The log entries since the last file began: what the run said about the file it stopped at.
    const QStringList& logOfLastFile() const { return m_fileLog; }

    // The line for `name` with `received` of `expected` bytes at `bytesPerSecond`, at most
    // `columns` characters wide.
    static QString line(const QString& name, qint64 expected, qint64 received, double bytesPerSecond, int columns);

private:
    void draw(bool force);

    std::FILE* m_out;
    bool m_isTerminal;
    int m_columns;
    QString m_name;
    QStringList m_fileLog;
    qint64 m_expected = 0;
    qint64 m_received = 0;
    bool m_lineOpen = false;
    QElapsedTimer m_sinceBegin;
    QElapsedTimer m_sinceDraw;
};

// The width of the terminal at file descriptor `fd`, 0 when it is none.
int terminalColumns(int fd);

} // namespace updater::cli
