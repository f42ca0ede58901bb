#pragma once

#include "updater/run/installation_run.h"

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <vector>

namespace updater {

// One installation run as the log file keeps it.
struct RunLogRecord
{
    struct Entry
    {
        QDateTime time;
        QString text; // one entry of the progress page's log; lines separated by CR LF
    };
    QDateTime started;
    std::vector<Entry> entries;
    QDateTime ended;
    QString outcome; // the final message, or why there was none
};

// Where runs are logged beyond the window's life: zub_zev15/update.log in the user's state folder
// ($XDG_STATE_HOME, else ~/.local/state); empty when there is none.
QString defaultRunLogPath();

// Appends runs to a text file (UTF-8) of bounded size, one block per run: every line begins with
// date and time, continuation lines are indented, a blank line ends the block. When a block would
// take the file past `maxBytes`, the file first becomes "<path>.1" (replacing an older one) and a
// new file begins, so the log never holds more than twice `maxBytes`; a single block larger than
// `maxBytes` is cut short. Folder and file are made readable for their owner only.
class RunLogFile
{
public:
    static constexpr qint64 kDefaultMaxBytes = 512 * 1024;

    explicit RunLogFile(QString path, qint64 maxBytes = kDefaultMaxBytes);

    const QString& path() const { return m_path; }

    // Appends the record. Every occurrence of a non-empty text of `secrets` (the passwords) and the
    // user part of any URL become "***" first. Returns false when the file cannot be written; a run
    // does not depend on its log.
    bool append(const RunLogRecord& record, const QStringList& secrets) const;

    // The block that append() writes for `record`.
    static QByteArray format(const RunLogRecord& record, const QStringList& secrets);

private:
    QString m_path;
    qint64 m_maxBytes;
};

// Stands between an installation run and the window's progress page: passes everything on and
// records the log entries with their time, so that the run's log outlives the window.
class RunLogRecorder : public InstallationRunView
{
public:
    explicit RunLogRecorder(InstallationRunView& page);

    void appendLog(const QString& text) override;
    void setOverallProgress(int position, int maximum) override;
    void transferBegin(qint64 expectedBytes) override;
    void transferWork(qint64 receivedBytes) override;
    void fileBegin(const QString& name) override;
    void transferTally(const TransferTally& tally) override;
    void retryWait(const QString& note) override;

    // The record of the run, ended now with the outcome of `result`: its final message, or that the
    // window was closed during the run.
    RunLogRecord finish(const InstallationRunResult& result) const;

private:
    InstallationRunView& m_page;
    RunLogRecord m_record;
};

} // namespace updater
