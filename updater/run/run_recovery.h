#pragma once

#include "platform/exception.h"
#include "updater/steps/run_journal.h"

#include <QString>
#include <QStringList>
#include <functional>

// Taking runs back outside a run: what a killed program left unfinished, at every start, and a
// rollback by hand. Both work on the journals beside ZUB15.cfg (`appPath`): with the run's own file
// steps where the user may write there, else through the installer, which keeps its own journals
// (the rollback through the rollback program and its polkit action).
namespace updater {

// A restore that could not put every file back (the journal says restore-failed); the message names
// each file that still holds the update, and why.
class RestoreIncomplete : public platform::Exception
{
public:
    using platform::Exception::Exception;
};

// Whether the journals beside ZUB15.cfg in `appPath` are the installer's (the user may not write
// there).
bool journalsAreInstallers(const QString& appPath);

// Finishes what a killed run or restore left (run_journal.h: finishInterruptedRuns), before the
// program does anything else; a run that ended with its files in place goes on to the check after
// the update. Where the journals are the installer's and one is unfinished, the installer is
// started once: it finishes them at its start. Returns the German lines for the log; throws
// platform::Exception when a restore cannot be finished (its message names each file that still
// holds the update, and why). `finishedRollback`, where given, says whether a rollback by hand
// was among what it finished.
QStringList finishInterruptedRunsAt(const QString& updaterFolder, const QString& appPath,
                                    bool* finishedRollback = nullptr);

// Whether a journal beside ZUB15.cfg in `appPath` is not settled: a restore is pending, or a run
// was never confirmed. A journal that cannot be read counts as pending.
bool hasUnsettledRun(const QString& appPath);

// Takes back the last confirmed run (zub_zev15 --rollback), or finishes a rollback that was stopped
// half-way and takes back nothing more: each file that still holds the bytes the
// run installed gets its old bytes and version again, and its release is held; `minVersionOf` gives
// MIN_VERSION of the checked catalogue for a file. Throws platform::Exception with a German message
// when there is nothing to take back or a step fails. Returns the German lines for the log.
QStringList rollBackLastRun(const QString& updaterFolder, const QString& appPath,
                            const std::function<QString(const QString&)>& minVersionOf);

} // namespace updater
