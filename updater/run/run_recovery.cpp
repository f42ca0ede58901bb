/*
 * Brings unfinished runs to an end at program start and takes back the last confirmed run on
 * request. Both entry points first ask whether the user may write beside the settings file, and
 * from that choose between restoring here and leaving the work to the installer. Restores done
 * here get their paths and callbacks from contextAt(), and their reports become log lines. An
 * incomplete restore is thrown as an exception that carries these lines as its message.
 */
#include "updater/run/run_recovery.h"

#include "platform/exception.h"
#include "platform/path_walk.h"
#include "platform/write_access.h"
#include "updater/catalogue/file_names.h"
#include "updater/catalogue/updater_folders.h"
#include "updater/installer/installer_client.h"
#include "updater/run/health_check.h"

namespace updater {

namespace {

RestoreContext contextAt(const platform::fs::Folder& folder, const QString& appPath,
                         const std::function<QString(const QString&)>& minVersionOf)
{
    RestoreContext context;
    // Only the address is kept, so the folder must outlive the context and stay open during the
    // restore.
    context.settingsFolder = &folder;
    context.settingsFile = withTrailingSeparator(appPath) + QString::fromUtf16(names::kSettings);
    context.openFolder = [](const QString& path) { return platform::fs::openFolderForWriting(path); };
    context.minVersionOf = minVersionOf;
    return context;
}

// Whether finishInterruptedRuns would take the run back (without a check it would only confirm it).
bool unfinished(const RunJournal& journal, bool unconfirmedAreGood)
{
    return !journal.isSettled() && (journal.state == JournalState::Restoring || !unconfirmedAreGood);
}

} // namespace

bool journalsAreInstallers(const QString& appPath)
{
    return !platform::isWritableFolder(withTrailingSeparator(appPath));
}

QStringList finishInterruptedRunsAt(const QString& updaterFolder, const QString& appPath)
{
    const QString folderPath = withTrailingSeparator(appPath);
    platform::fs::Folder folder;
    try {
        folder = platform::fs::Folder::open(folderPath);
    } catch (const std::exception&) {
        return {}; // no installation folder yet: no journal either
    }
    // A command of nothing but white space counts as no check configured.
    const bool unconfirmedAreGood = loadHealthCheckSettings(updaterFolder).command.trimmed().isEmpty();
    QStringList lines;
    if (journalsAreInstallers(appPath)) {
        // Root's journals: only the installer finishes them, and it does so whenever it starts.
        const std::vector<RunJournal> journals = RunJournalStore(folder).load();
        const bool any = std::any_of(journals.begin(), journals.end(),
                                     [&](const RunJournal& journal) { return unfinished(journal, unconfirmedAreGood); });
        if (any) {
            // Creating the client is all that is needed: the installer finishes its journals as it
            // starts, and no request is sent to it from here.
            InstallerClient client(loadInstallerLaunch(updaterFolder), updaterFolder);
            lines.append(QStringLiteral("Das Installationsprogramm hat ein unterbrochenes Update zu Ende gebracht."));
        }
        return lines;
    }
    // The folder was first opened just to see whether it exists and to read journals; a restore
    // writes there, so it is opened again for writing.
    folder = platform::fs::openFolderForWriting(folderPath);
    // All the runs have been dealt with before the loop sees the first report, so the throw below
    // stops only the reporting. No minimum versions are supplied on this path.
    for (const RestoreReport& report : finishInterruptedRuns(contextAt(folder, appPath, {}), unconfirmedAreGood)) {
        lines.append(QStringLiteral("Ein unterbrochenes Update (Lauf %1) wurde zurückgenommen.").arg(report.run));
        lines += report.logLines();
        if (!report.complete())
            throw platform::Exception(lines.join(QStringLiteral("\r\n")));
    }
    return lines;
}

QStringList rollBackLastRun(const QString& updaterFolder, const QString& appPath,
                            const std::function<QString(const QString&)>& minVersionOf)
{
    // minVersionOf plays no part on this route; it is used only for a restore done in this
    // process.
    if (journalsAreInstallers(appPath))
        return rollBackThroughInstaller(updaterFolder);
    const platform::fs::Folder folder = platform::fs::openFolderForWriting(withTrailingSeparator(appPath));
    // Runs already taken back are passed over: with 6 and 7 confirmed and 8 restored, run 7 is
    // chosen.
    std::optional<RunJournal> journal = lastConfirmedRun(RunJournalStore(folder));
    if (!journal) {
        throw platform::Exception(
            QStringLiteral("Es gibt kein bestätigtes Update, das zurückgenommen werden könnte (das Onlineupdate "
                           "hält die letzten %1 fest).")
                .arg(RunJournalStore::kKeptJournals));
    }
    const RestoreReport report = restoreRun(*journal, contextAt(folder, appPath, minVersionOf),
                                            RestoreKind::Rollback, QStringLiteral("von Hand zurückgenommen"));
    QStringList lines = report.logLines();
    // The lines also name the files that were restored, so the message shows how far the rollback
    // got.
    if (!report.complete())
        throw platform::Exception(lines.join(QStringLiteral("\r\n")));
    return lines;
}

} // namespace updater
