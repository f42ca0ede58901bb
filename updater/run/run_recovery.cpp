/*
 * Settles runs that were broken off and takes the last confirmed run back on request. Both jobs
 * first ask journalsAreInstallers(): without write access the installer does the work, otherwise
 * it is done here, on a folder opened for writing and a context built by contextAt(). Reports of
 * finished restores become log lines for the caller. A restore that stays incomplete ends in
 * RestoreIncomplete, whose message carries the lines instead.
 */
#include "updater/run/run_recovery.h"

#include "platform/exception.h"
#include "platform/path_walk.h"
#include "platform/write_access.h"
#include "updater/catalogue/file_names.h"
#include "updater/catalogue/updater_folders.h"
#include "updater/channel/installer_client.h"
#include "updater/steps/health_check.h"

#include <QFileInfo>
#include <algorithm>

namespace updater {

namespace {

// The context keeps the address of `folder`, so the folder must outlive it. Without `check`, or
// with a blank command, context.check stays unset.
RestoreContext contextAt(const platform::fs::Folder& folder, const QString& appPath,
                         const std::function<QString(const QString&)>& minVersionOf,
                         const HealthCheckSettings* check = nullptr, const QString& updaterFolder = {})
{
    RestoreContext context;
    if (check && !check->command.trimmed().isEmpty()) {
        // Settings and folder name are copied into the lambda because it runs after this function
        // has returned.
        context.check = [settings = *check, updaterFolder] {
            const HealthCheckResult result = runHealthCheck(settings, updaterFolder);
            return std::make_pair(result.passed, result.failure);
        };
    }
    context.settingsFolder = &folder;
    context.settingsFile = withTrailingSeparator(appPath) + QString::fromUtf16(names::kSettings);
    context.openFolder = [](const QString& path) { return platform::fs::openFolderForWriting(path); };
    context.minVersionOf = minVersionOf;
    return context;
}

// Whether finishInterruptedRuns would take the run back (without a check it would only confirm it).
bool unfinished(const RunJournal& journal, bool unconfirmedAreGood)
{
    // A restore under way counts in either case. A run that merely lacks its confirmation counts
    // only when a check is configured, that is when `unconfirmedAreGood` is false.
    return !journal.isSettled() && (journal.isRestoreUnderWay() || !unconfirmedAreGood);
}

} // namespace

bool journalsAreInstallers(const QString& appPath)
{
    return !platform::isWritableFolder(withTrailingSeparator(appPath));
}

QStringList finishInterruptedRunsAt(const QString& updaterFolder, const QString& appPath, bool* finishedRollback)
{
    if (finishedRollback)
        *finishedRollback = false;
    const QString folderPath = withTrailingSeparator(appPath);
    platform::fs::Folder folder;
    try {
        folder = platform::fs::Folder::open(folderPath);
    } catch (const std::exception&) {
        return {}; // no installation folder yet: no journal either
    }
    const HealthCheckSettings check = loadHealthCheckSettings(updaterFolder);
    // With no check command there is nothing left that could judge an unconfirmed run, so it is
    // taken as good.
    const bool unconfirmedAreGood = check.command.trimmed().isEmpty();
    QStringList lines;
    if (journalsAreInstallers(appPath)) {
        // Root's journals: only the installer finishes them, and it does so whenever it starts.
        const std::vector<RunJournal> journals = RunJournalStore(folder).load();
        const bool any = std::any_of(journals.begin(), journals.end(),
                                     [&](const RunJournal& journal) { return unfinished(journal, unconfirmedAreGood); });
        if (any) {
            // No call on `client` follows: constructing it starts the installer, and that start is
            // what settles the journals.
            InstallerClient client(loadInstallerLaunch(updaterFolder), updaterFolder);
            lines.append(QStringLiteral("Das Installationsprogramm hat ein unterbrochenes Update zu Ende gebracht."));
            if (finishedRollback) {
                *finishedRollback = std::any_of(journals.begin(), journals.end(), [](const RunJournal& journal) {
                    return journal.isRestoreUnderWay() && journal.restoreKind == RestoreKind::Rollback;
                });
            }
        }
        return lines;
    }
    // The first opening only served for reading journals; restoring writes, so the folder is
    // opened again for that. This stands outside the try, so a failure reaches the caller instead
    // of passing for a missing folder.
    folder = platform::fs::openFolderForWriting(folderPath);
    const RestoreContext context = contextAt(folder, appPath, {}, &check, withTrailingSeparator(updaterFolder));
    for (const RestoreReport& report : finishInterruptedRuns(context, unconfirmedAreGood)) {
        if (report.confirmed) {
            lines.append(QStringLiteral("Ein unterbrochenes Update (Lauf %1) wurde zu Ende gebracht und bestätigt.")
                             .arg(report.run));
            continue;
        }
        // The exception replaces the return value, so the lines gathered so far go into its
        // message. With a first report confirmed and a second incomplete, it holds the line of the
        // first, then the failure message and log lines of the second.
        if (!report.complete())
            throw RestoreIncomplete((lines + QStringList{report.failureMessage()} + report.logLines())
                                        .join(QStringLiteral("\r\n")));
        // Reached only by complete restores, so a rollback that failed again is not announced as
        // finished.
        if (finishedRollback && report.kind == RestoreKind::Rollback)
            *finishedRollback = true;
        lines.append(QStringLiteral("Ein unterbrochenes Update (Lauf %1) wurde zurückgenommen.").arg(report.run));
        lines += report.logLines();
    }
    return lines;
}

bool hasUnsettledRun(const QString& appPath)
{
    try {
        const platform::fs::Folder folder = platform::fs::Folder::open(withTrailingSeparator(appPath));
        const std::vector<RunJournal> journals = RunJournalStore(folder).load();
        // Stricter than unfinished(): a run waiting only for its confirmation counts here even
        // when no check is configured.
        return std::any_of(journals.begin(), journals.end(),
                           [](const RunJournal& journal) { return !journal.isSettled(); });
    } catch (const platform::Exception&) {
        // Opening or reading failed: a folder that exists may hide a pending journal and gives
        // true, while a missing one can hold none and gives false.
        return QFileInfo(withTrailingSeparator(appPath)).isDir();
    }
}

QStringList rollBackLastRun(const QString& updaterFolder, const QString& appPath,
                            const std::function<QString(const QString&)>& minVersionOf)
{
    if (journalsAreInstallers(appPath))
        return rollBackThroughInstaller(updaterFolder);
    const platform::fs::Folder folder = platform::fs::openFolderForWriting(withTrailingSeparator(appPath));
    // A rollback stopped half-way is the one asked for again: it is finished, and no further run
    // is taken back.
    for (RunJournal& begun : RunJournalStore(folder).load()) {
        // Restores of another kind are passed over here.
        if (begun.isRestoreUnderWay() && begun.restoreKind == RestoreKind::Rollback) {
            // Kind and reason come from the journal, so the resumed rollback keeps those it was
            // begun with. No check settings are passed, so no health check belongs to this
            // context.
            const RestoreReport report = restoreRun(begun, contextAt(folder, appPath, minVersionOf), begun.restoreKind,
                                                    begun.reason);
            QStringList lines = report.logLines();
            if (!report.complete())
                throw RestoreIncomplete((QStringList{report.failureMessage()} + lines).join(QStringLiteral("\r\n")));
            return lines;
        }
    }
    std::optional<RunJournal> journal = lastConfirmedRun(RunJournalStore(folder));
    if (!journal) {
        throw platform::Exception(
            QStringLiteral("Es gibt kein bestätigtes Update, das zurückgenommen werden könnte (das Onlineupdate "
                           "hält die letzten %1 fest).")
                .arg(RunJournalStore::kKeptJournals));
    }
    // The kind given here is the one the loop above looks for when a rollback has to be resumed.
    const RestoreReport report = restoreRun(*journal, contextAt(folder, appPath, minVersionOf),
                                            RestoreKind::Rollback, QStringLiteral("von Hand zurückgenommen"));
    QStringList lines = report.logLines();
    if (!report.complete())
        throw RestoreIncomplete((QStringList{report.failureMessage()} + lines).join(QStringLiteral("\r\n")));
    return lines;
}

} // namespace updater
