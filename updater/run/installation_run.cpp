#include "updater/run/installation_run.h"

#include "platform/file_system.h"
#include "platform/ini_file.h"
#include "platform/path_case.h"
#include "platform/path_walk.h"
#include "platform/write_access.h"
#include "updater/catalogue/file_names.h"
#include "updater/trust/serial_floor.h"
#include "updater/catalogue/updater_folders.h"
#include "updater/trust/verified_catalogue.h"
#include "updater/channel/install_protocol.h"
#include "updater/channel/installer_client.h"
#include "updater/channel/registered_installations.h"
#include "updater/run/file_delivery.h"
#include "updater/steps/file_operations.h"
#include "updater/run/kept_download.h"
#include "updater/run/posting_run_view.h"
#include "updater/run/run_plan.h"
#include "updater/transfer/body_digest.h"
#include "updater/transfer/cancel_token.h"
#include "updater/transfer/download_client.h"
#include "updater/transfer/download_sink.h"
#include "updater/transfer/fetch_queue.h"
#include "updater/transfer/threaded_download.h"
#include "updater/transfer/transfer_error.h"

#include <QDir>
#include <QFileInfo>
#include <QScopeGuard>
#include <QSet>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <set>

namespace updater {

namespace {

constexpr char16_t kCrLf[] = u"\r\n";

// The log's entry of a failed transfer; the advice to check the address and the account only where
// they may be wrong, not for a line that dropped or fell silent or a stream the server reset.
QString transferErrorLogEntry(const TransferFailed& failure)
{
    const QString lineBreak = QString::fromUtf16(kCrLf);
    QString entry = QStringLiteral("Übertragungsfehler :") + lineBreak + failure.message;
    if (failure.mayBeTheSettings)
        entry += lineBreak + lineBreak + QStringLiteral("Überprüfen Sie die URL's und ") +
                 QStringLiteral("Benutzername/Passwort.");
    return entry;
}

// The names a row's file steps use in its target folder.
struct FileNames
{
    QString target;
    files::Backup backup;
    QString downloaded;
    bool installed = false; // the target is there
};

// The planned names as they lie on disk: the installed file, its backup and a download left over,
// whatever the letter case of their names (backup and download follow the installed file's
// spelling); names that cannot be told apart are an error.
FileNames resolveNames(const PlannedFile& file, const files::FolderNames& names)
{
    const qsizetype planned = file.row->name.size();
    FileNames result;
    result.target = names.resolve(file.row->name);
    result.backup = file.backup;
    if (result.backup.kind != files::Backup::Kind::None)
        result.backup.name = names.resolve(result.target + file.backup.name.mid(planned));
    result.downloaded = names.resolve(result.target + file.downloadName.mid(planned));
    result.installed = names.contains(result.target);
    return result;
}

// The run has ended with an error that is counted already.
struct RunEnded
{
};

void addError(InstallationRunResult& result, const QString& message, platform::ErrorCode code)
{
    if (result.errorCount == 0)
        result.code = code;
    ++result.errorCount;
    result.errorText += QStringLiteral(" Fehlernummer ") + QString::number(result.errorCount) +
                        QString::fromUtf16(kCrLf) + message;
}

void addError(InstallationRunResult& result, const std::exception& error)
{
    addError(result, platform::messageOf(error), platform::errorCodeOf(error));
}

} // namespace

// A download that waits, complete and checked, in its temporary file beside its target.
struct InstallationRun::PendingFile
{
    const PlannedFile* file;
    QString folder; // the planned target folder
    std::unique_ptr<FileSink> sink;
    // The SHA-256 of the installed file (nullopt: there is none), for the journal: taken on a thread
    // of its own while the next files arrive; and that of the download, taken as it arrived.
    struct Digests
    {
        QString name; // the installed file's name on disk when the download began
        std::optional<QByteArray> before;
        QByteArray after;
        std::exception_ptr error;
    };
    std::shared_ptr<Digests> digests;
    // Waits for the digests; so does its end, for the job reads the installed file.
    struct Awaited
    {
        std::future<void> done;
        Awaited(std::future<void> taken) : done(std::move(taken)) {}
        Awaited(Awaited&&) = default;
        Awaited& operator=(Awaited&& other) noexcept
        {
            wait();
            done = std::move(other.done);
            return *this;
        }
        ~Awaited() { wait(); }
        void wait() noexcept
        {
            if (done.valid())
                done.wait();
        }
    };
    Awaited digestsTaken;
    size_t runIndex = 0; // its place among the run's files, for its state before it is listed
};

// The target folders of the run: each opened once for the whole run (as root only a folder that
// root alone can change, reached without a link: path_walk.h), every later step working relative to
// that handle, and each listed once, the listing then following the names the run's own steps make.
// A folder where a group went otherwise than planned (a failure, a backup moved aside) is listed
// again when next needed. Used by the files' threads and the group thread alike.
class InstallationRun::TargetFolders
{
public:
    std::shared_ptr<const platform::fs::Folder> open(const QString& path)
    {
        const std::lock_guard lock(m_mutex);
        return openLocked(path);
    }

    // The planned names as they lie on disk now.
    FileNames resolve(const PlannedFile& file)
    {
        const std::lock_guard lock(m_mutex);
        Target& target = m_targets[file.folder];
        if (!target.names)
            target.names.emplace(*openLocked(file.folder));
        return resolveNames(file, *target.names);
    }

    // Names a step made in the folder.
    void made(const QString& path, const QString& name)
    {
        const std::lock_guard lock(m_mutex);
        const auto found = m_targets.find(path);
        if (found != m_targets.end() && found->second.names)
            found->second.names->add(name);
    }

    void relist(const QString& path)
    {
        const std::lock_guard lock(m_mutex);
        const auto found = m_targets.find(path);
        if (found != m_targets.end())
            found->second.names.reset();
    }

private:
    struct Target
    {
        std::shared_ptr<const platform::fs::Folder> folder;
        std::optional<files::FolderNames> names;
    };

    std::shared_ptr<const platform::fs::Folder> openLocked(const QString& path)
    {
        Target& target = m_targets[path];
        if (!target.folder)
            target.folder = std::make_shared<const platform::fs::Folder>(platform::fs::openFolderForWriting(path));
        return target.folder;
    }

    std::mutex m_mutex;
    std::map<QString, Target> m_targets;
};

class InstallationRun::Client
{
public:
    // A run of one file has nothing to share the line with: it goes over HTTP/1.1.
    Client(const InstallationRunSettings& settings, int files)
        : client(transferSettingsOf(settings, files))
    {}
    DownloadClient client;

private:
    static TransferSettings transferSettingsOf(const InstallationRunSettings& settings, int files)
    {
        TransferSettings transfer = transferSettingsFor(settings.server, settings.proxy);
        transfer.stallTimeoutSeconds = settings.stallTimeoutSeconds;
        transfer.lowSpeedBytesPerSecond = settings.lowSpeedBytesPerSecond;
        transfer.multiplex = files > 1 && settings.server.maxParallelDownloads > 1;
        return transfer;
    }
};

InstallationRun::InstallationRun(InstallationRunSettings settings, InstallationRunView& view)
    : m_settings(std::move(settings)), m_view(view), m_cancel(std::make_unique<CancelToken>()),
      m_targets(std::make_unique<TargetFolders>()), m_journal(std::make_unique<Journal>())
{
    m_settings.updaterFolder = withTrailingSeparator(m_settings.updaterFolder);
}

InstallationRun::~InstallationRun() = default;

void InstallationRun::requestCancel()
{
    m_cancel->cancel();
}

InstallationRunResult InstallationRun::run(const std::vector<UpdateRow>& rows)
{
    // The whole run works on one thread of its own, transfers and file steps alike; the calling
    // thread only shows what it reports and stays free to answer.
    m_worker = std::make_unique<WorkerThread>();
    PostingRunView posted(m_view);
    m_out = &posted;
    const auto restore = qScopeGuard([this] { m_out = &m_view; });
    InstallationRunResult result;
    runOnWorker(*m_worker, [&] { result = runRows(rows); });
    return result;
}

InstallationRunResult InstallationRun::runRows(const std::vector<UpdateRow>& rows)
{
    InstallationRunResult result;
    const int filesToInstall = int(std::count_if(rows.begin(), rows.end(), isRowToInstall));
    m_filesToInstall = filesToInstall;
    m_result = &result;
    m_out->setOverallProgress(0, filesToInstall);
    if (filesToInstall > 0) {
        m_groupThread = std::make_unique<WorkerThread>();
        m_digestThread = std::make_unique<WorkerThread>();
    }
    if (filesToInstall > 0 && !m_settings.fetch) {
        // Loads libcurl: a machine without it gets an error of the run, not a crash.
        try {
            m_client = std::make_unique<Client>(m_settings, filesToInstall);
        } catch (const std::exception& error) {
            return failure(platform::messageOf(error), platform::errorCodeOf(error));
        }
    }

    const auto countError = [&result](const std::exception& error) {
        addError(result, error);
    };
    try {
        // Plan: every row to install, worked out and checked once; nothing is fetched or changed
        // before the plan passes.
        m_plan = RunPlan(rows);
        checkNames(rows);
        if (filesToInstall > 0)
            prepare();
        if (needsInstaller()) {
            startInstaller();
            m_plan.routeThroughInstaller();
        }
    } catch (const InstallationBusy& busy) {
        // Nothing was fetched or changed: another update runs, as a second window would be told.
        result.busy = true;
        countError(busy);
        return result;
    } catch (const std::exception& error) {
        countError(error);
        return result;
    }

    // Fetch and put in place, in list order: several files on the line at once, each put in place
    // as its turn comes. The files downloaded before an error, a cancel or the end are put in place
    // first, as a run file by file would have done; an error there is the run's error, since it
    // came first.
    fetchAndPutInPlace(rows, result);
    finishGroups();
    // Record: the versions went with their groups; the serial of the checked catalogues last.
    if (filesToInstall > 0)
        recordCatalogueSerial(result);
    // Check and confirm, or take back: also a run that replaced files whose record then failed.
    if (result.installedFiles > 0 || m_journal->replaced)
        concludeRun(result);
    return result;
}

// The journal lists the group's files before the first of them is replaced; the first group begins
// the journal. Returns the place of the group's first file in the journal. Runs on the group thread.
size_t InstallationRun::journalGroup(const std::vector<JournalFile>& files, const std::vector<size_t>& runIndexes) const
{
    beginJournal();
    Journal& keeper = *m_journal;
    const size_t first = keeper.keeper->journal().files.size();
    // Its folder is flushed with the group's, once, unless it is none of theirs.
    for (size_t i = 0; i < files.size(); ++i)
        keeper.keeper->change(StateChange::listing(files[i], runIndexes[i]), RunJournalKeeper::Sync::Later,
                              platform::fs::FolderFlush::ByCaller);
    keeper.keeper->sync();
    const QString settingsFolder = QDir::cleanPath(m_settings.appPath);
    if (std::none_of(files.begin(), files.end(),
                     [&](const JournalFile& file) { return QDir::cleanPath(file.folder) == settingsFolder; }))
        keeper.folder.flush();
    return first;
}

// After the files are in place and recorded: the check after the update decides whether the run
// stands. Without a check the run is confirmed at once. Through the installer the check is the
// installer's own, which it runs as root's zub_zev15.conf says and whose verdict it tells.
void InstallationRun::concludeRun(InstallationRunResult& result)
{
    try {
        if (m_installer) {
            if (m_installedNames.isEmpty())
                return;
            const InstallerVerdict verdict = m_installer->checkRun();
            if (verdict.outcome == InstallerVerdict::Outcome::NoCheck)
                return;
            reportCheck(verdict.command, verdict.outcome == InstallerVerdict::Outcome::Passed, verdict.failure,
                        verdict.output, result);
            if (verdict.outcome == InstallerVerdict::Outcome::Passed)
                return;
            reportRestore(m_installedNames.join(QStringLiteral(", ")), verdict.restoreNotes, result);
            if (verdict.outcome == InstallerVerdict::Outcome::RestoreFailed) {
                // Root's restore could not put every file back: never said as taken back.
                result.restored = false;
                result.restoreFailed = true;
                result.restoreFailure = verdict.restoreNotes.join(QStringLiteral("\r\n"));
            }
            return;
        }
        if (!m_journal->replaced)
            return;
        HealthCheckSettings check;
        try {
            check = m_settings.healthCheck ? *m_settings.healthCheck
                                           : loadHealthCheckSettings(m_settings.updaterFolder);
        } catch (const std::exception& error) {
            // An unreadable zub_zev15.conf stopped the run long before; here it only means no check.
            m_out->appendLog(platform::messageOf(error));
        }
        RunJournalKeeper& journal = *m_journal->keeper;
        // A file in place whose record failed is recorded from its bytes before anything counts.
        recordWhatTheBytesHold(journal, restoreContext());
        // Without a check the run is confirmed at once, in one write.
        if (!check.command.trimmed().isEmpty()) {
            journal.change(StateChange::ofRun(JournalState::InPlace), RunJournalKeeper::Sync::Later);
            journal.change(StateChange::ofRun(JournalState::Checking));
            const HealthCheckResult checked = runHealthCheck(check, m_settings.updaterFolder);
            reportCheck(check.command, checked.passed, checked.failure, checked.output, result);
            if (!checked.passed) {
                // Taken back only once the bytes are: a restore that fails or cannot put every file
                // back is never said as done.
                result.restored = false;
                const RestoreReport report =
                    restoreRun(journal, restoreContext(), RestoreKind::FailedCheck, checked.failure);
                reportRestore(journal.journal().fileNames(), report.logLines(), result);
                if (report.complete()) {
                    result.restored = true;
                } else {
                    result.restoreFailed = true;
                    result.restoreFailure = report.failureMessage();
                }
                return;
            }
        }
        journal.change(StateChange::ofRun(JournalState::Confirmed));
    } catch (const std::exception& error) {
        // After an error of the run this one follows from it (the same disk): the log has it, and
        // the journal left as it is is finished at the next start.
        if (result.errorCount == 0)
            addError(result, error);
        else
            m_out->appendLog(platform::messageOf(error));
    }
}

// What a check after the update said, for the log and the result.
void InstallationRun::reportCheck(const QString& command, bool passed, const QString& failure, const QString& output,
                                  InstallationRunResult& result) const
{
    m_out->appendLog(QStringLiteral("Prüfung nach dem Update: ") + command);
    if (!output.trimmed().isEmpty())
        m_out->appendLog(output.trimmed().replace(u'\n', QStringLiteral("\r\n")));
    if (passed) {
        m_out->appendLog(QStringLiteral("Die Prüfung nach dem Update ist bestanden."));
        return;
    }
    m_out->appendLog(QStringLiteral("Die Prüfung nach dem Update ist fehlgeschlagen: ") + failure);
    result.restored = true;
    result.checkFailure = failure;
}

// What the restore after a failed check did, for the log and the result.
void InstallationRun::reportRestore(const QString& files, const QStringList& notes, InstallationRunResult& result) const
{
    result.restoredFiles = files;
    result.restoreNotes = notes;
    for (const QString& note : notes)
        m_out->appendLog(note);
}

// How the run's own journal is taken back: target folders as the run opens them, MIN_VERSION from
// the catalogue the run's rows came from.
RestoreContext InstallationRun::restoreContext() const
{
    RestoreContext context;
    context.settingsFolder = &m_journal->folder;
    context.settingsFile = m_settings.appPath + QString::fromUtf16(names::kSettings);
    context.openFolder = [](const QString& path) { return platform::fs::openFolderForWriting(path); };
    context.minVersionOf = [this](const QString& name) {
        for (const PlannedFile& file : m_plan.files()) {
            if (platform::sameNameIgnoringCase(file.row->name, name))
                return file.row->expected.minVersion;
        }
        return QString();
    };
    return context;
}

void InstallationRun::countInstalled(InstallationRunResult& result, int files)
{
    if (files == 0)
        return;
    result.installedFiles += files;
    m_out->setOverallProgress(result.installedFiles, m_filesToInstall);
}

// Whether a download of the row's file is among the waiting ones: the same name, whatever its
// letter case, in the same folder.
bool InstallationRun::waitsBeside(const UpdateRow& row, const QString& folder) const
{
    return std::any_of(m_pending.begin(), m_pending.end(), [&](const PendingFile& pending) {
        return pending.folder == folder &&
               platform::sameNameIgnoringCase(pending.file->row->name, row.name);
    });
}

// Hands the waiting downloads to the group thread, unless it is busy with a group (then they go
// with the next one) or a group has failed. Unless evenSmall, a group waits for kGroupFiles files,
// kGroupBytes bytes or kGroupWait.
void InstallationRun::startGroup(bool evenSmall)
{
    if (m_groupDone.valid() || m_pending.empty() || m_groupFailed)
        return;
    if (!evenSmall && int(m_pending.size()) < kGroupFiles && m_pendingBytes < kGroupBytes &&
        std::chrono::steady_clock::now() - m_pendingSince < kGroupWait)
        return;
    m_pendingBytes = 0;
    auto group = std::make_shared<std::vector<PendingFile>>(std::move(m_pending));
    m_pending.clear();
    m_groupOutcome = std::make_shared<GroupOutcome>();
    m_groupDone = m_groupThread->post([this, group, outcome = m_groupOutcome] {
        outcome->installed = putInPlace(*group, outcome->failure, outcome->notes);
        group->clear(); // the downloads not put in place are removed
    });
}

// Takes in what the group thread did with the last group, once it is done (at once with wait).
void InstallationRun::collectGroup(bool wait)
{
    if (!m_groupDone.valid())
        return;
    if (!wait && m_groupDone.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
        return;
    m_groupDone.get();
    const std::shared_ptr<GroupOutcome> outcome = std::move(m_groupOutcome);
    for (const QString& note : outcome->notes)
        m_out->appendLog(note);
    // The files before a failing one are installed and recorded all the same.
    countInstalled(*m_result, outcome->installed);
    if (outcome->failure) {
        m_groupFailed = true;
        m_pending.clear();
        m_pendingBytes = 0;
        try {
            std::rethrow_exception(outcome->failure);
        } catch (const std::exception& error) {
            addError(*m_result, error);
        }
    }
}

// Puts every waiting download in place; false when a group failed (its error is counted).
bool InstallationRun::finishGroups()
{
    if (!m_groupThread)
        return true;
    collectGroup(true);
    startGroup(true);
    collectGroup(true);
    if (m_groupFailed)
        m_pending.clear(); // downloads that came after the failure are removed
    return !m_groupFailed;
}

// Puts a group of downloads in place; returns how many are installed and recorded. When a step
// fails, the files before it are still put in place and recorded, the ones from it on are dropped,
// and `failure` holds the error; an error of a later step concerns earlier files and takes
// precedence, as it would have come first in a run file by file. Runs on the group thread and
// touches nothing of the run but its settings.
int InstallationRun::putInPlace(std::vector<PendingFile>& group, std::exception_ptr& failure,
                                QStringList& notes) const
{
    namespace fs = platform::fs;
    // The run's one listing of each folder serves every group: the names of one file are changed by
    // no other file of the group (see checkRows and waitsBeside), and what the group makes is added.

    struct Step
    {
        const PendingFile* file;
        QString downloaded;
        QString target;
        files::Replacement replacement;
        bool installed; // the target was there
    };
    std::vector<Step> steps;
    std::vector<JournalFile> journaled;
    std::vector<size_t> runIndexes; // of the journaled files
    const auto flushFolders = [](const std::vector<Step>& done, size_t count) {
        std::set<QString> paths;
        for (size_t i = 0; i < count; ++i) {
            const fs::Folder& folder = done[i].file->sink->folder();
            if (paths.insert(done[i].file->folder).second)
                folder.flush();
        }
    };

    // The downloads go to the disk together: with the write-back of each begun first, flushing
    // them one after the other costs one commit of the file system's journal, not one per file.
    // The first that cannot be flushed fails where its ".dat" copy would have been made.
    size_t flushed = 0;
    std::exception_ptr flushFailure;
    // The installed files' digests, which the journal below needs, are taken meanwhile.
    for (PendingFile& file : group)
        file.digestsTaken.wait();
    for (PendingFile& file : group)
        file.sink->startWriteBack();
    for (; flushed < group.size(); ++flushed) {
        try {
            group[flushed].sink->flush();
        } catch (...) {
            flushFailure = std::current_exception();
            break;
        }
    }

    // Each download becomes its ".dat" copy, and the installed copy its backup.
    for (size_t index = 0; index < group.size(); ++index) {
        PendingFile& file = group[index];
        try {
            const fs::Folder& folder = file.sink->folder();
            const FileNames row = m_targets->resolve(*file.file);
            const UpdateRow& entry = *file.file->row;
            JournalFile journal{file.folder, row.target, entry.name, row.backup.name, false, {}, {},
                                entry.installed, entry.offered, {}, FileState::InGroup, {}};
            PendingFile::Digests& digests = *file.digests;
            if (digests.error)
                std::rethrow_exception(digests.error);
            if (digests.name != row.target) // spelt otherwise on disk by now: taken again
                digests.before = digestOfFile(folder, row.target);
            if (digests.before) {
                journal.existed = true;
                journal.before = *digests.before;
            }
            // Taken as it came in, and checked against the catalogue's digest where there is one.
            journal.after = digests.after;
            if (index == flushed)
                std::rethrow_exception(flushFailure);
            file.sink->commitAs(row.downloaded, fs::FolderFlush::ByCaller);
            const qsizetype notesBefore = notes.size();
            steps.push_back({&file, row.downloaded, row.target,
                             files::keepInstalledCopy(folder, row.downloaded, row.target, row.backup,
                                                      fs::FolderFlush::ByCaller, &notes),
                             row.installed});
            if (notes.size() != notesBefore)
                m_targets->relist(file.folder); // a backup was moved aside
            else if (steps.back().installed && steps.back().replacement == files::Replacement::Needed &&
                     row.backup.kind != files::Backup::Kind::None)
                m_targets->made(file.folder, row.backup.name);
            journaled.push_back(std::move(journal));
            runIndexes.push_back(file.runIndex);
        } catch (...) {
            failure = std::current_exception();
            break;
        }
    }
    // No target is replaced before its backup is on the disk.
    size_t replaced = 0;
    size_t firstListed = 0;
    bool listed = false;
    try {
        // Nor before the journal lists it: its new content goes to the disk with the folders.
        if (!steps.empty()) {
            firstListed = journalGroup(journaled, runIndexes);
            listed = true;
        }
        flushFolders(steps, steps.size());
        for (const Step& step : steps) {
            if (step.replacement == files::Replacement::Needed) {
                m_journal->replaced = true; // from here the run may have changed the installation
                files::replaceInstalled(step.file->sink->folder(), step.downloaded, step.target,
                                        fs::FolderFlush::ByCaller);
                if (!step.installed)
                    m_targets->made(step.file->folder, step.target);
            }
            ++replaced;
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // Where a step failed, the names may lie otherwise than the listing says.
    if (failure) {
        for (const PendingFile& file : group)
            m_targets->relist(file.folder);
    }
    // No version is recorded before its file is on the disk.
    int installed = 0;
    try {
        flushFolders(steps, replaced);
        if (replaced > 0) {
            QList<std::pair<QString, QString>> versions;
            for (size_t i = 0; i < replaced; ++i)
                versions.append({steps[i].file->file->row->name, steps[i].file->file->row->offered});
            platform::IniFile settings =
                settingsFileAt(m_settings.appPath + QString::fromUtf16(names::kSettings));
            recordInstalledVersions(settings, versions);
            installed = int(replaced);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // The files' states follow: on the disk with the next group's listing or the run's end.
    try {
        for (size_t i = 0; listed && i < steps.size(); ++i) {
            m_journal->keeper->change(
                StateChange::ofFile(firstListed + i, int(i) < installed ? FileState::InPlace : FileState::Failed),
                RunJournalKeeper::Sync::Later);
        }
    } catch (...) {
        if (!failure)
            failure = std::current_exception();
    }
    return installed; // the downloads not put in place are removed with the group
}

// The names the plan writes: bare file names, no control file, and no ".dat" or backup name that is
// itself a file the list offers or ZUB15.cfg records (names match without regard to letter case,
// as target files do).
void InstallationRun::checkNames(const std::vector<UpdateRow>& rows) const
{
    // By platform::nameCaseKey, as target files match: one look-up per name, however long the list.
    QSet<QString> taken;
    for (const QString& name :
         settingsFileAt(m_settings.appPath + QString::fromUtf16(names::kSettings)).readSection(u"VERSION"))
        taken.insert(platform::nameCaseKey(name));
    for (const UpdateRow& row : rows)
        taken.insert(platform::nameCaseKey(row.name));
    for (const PlannedFile& file : m_plan.files()) {
        const UpdateRow& row = *file.row;
        files::checkBareFileName(row.name);
        files::checkNotControlFile(row.name);
        QStringList written = {file.downloadName};
        if (file.backup.kind != files::Backup::Kind::None) {
            if (row.installed != QString::fromUtf16(kNoInstalledVersion))
                files::checkVersionForBackupName(row.installed);
            written.append(file.backup.name);
        }
        for (const QString& name : written) {
            if (taken.contains(platform::nameCaseKey(name))) {
                throw platform::Exception(
                    QStringLiteral("Die Datei %1 kann nicht installiert werden: ihr Download oder ihre "
                                   "Sicherungskopie hieße %2, und diese Datei wird selbst im Updatekatalog "
                                   "angeboten oder in ZUB15.cfg geführt.")
                        .arg(row.name, name));
            }
        }
    }
}

// The rest of the plan: what the catalogue's trust asks of every file, each file's target folder
// (from the updater folder's catalogue copy, read once; with publisher keys the copy checked
// here), and the checks of the folders.
void InstallationRun::prepare()
{
    const platform::IniFile settings =
        settingsFileAt(m_settings.appPath + QString::fromUtf16(names::kSettings));
    const CatalogueTrust trust =
        loadCatalogueTrust(m_settings.server, settings, m_settings.updaterFolder, m_settings.userFolder);
    m_signed = trust.checksSignatures();
    if (trust.checksSignatures()) {
        // Under a publisher's key only what can be checked is installed.
        for (const PlannedFile& file : m_plan.files()) {
            if (!(file.row->expected.sha256 && file.row->expected.size)) {
                throw platform::Exception(
                    QStringLiteral(
                        "Der signierte Updatekatalog gibt für die Datei %1 nicht SHA256 und SIZE an; "
                        "installiert wird nur, was sich prüfen lässt.")
                        .arg(file.row->name));
            }
        }
        // A copy from before a rotation of the trust file names nothing: the listed copy, checked under
        // the new keys, names the folders (and the installer checks them against it again).
        bool retired = false;
        const auto targets =
            readKeptCatalogue(m_settings.updaterFolder + QString::fromUtf16(names::kCatalogue), trust, &retired);
        m_checkedTargets = targets    ? targets->catalogue
                           : retired ? CatalogueModel(platform::IniSnapshot(m_settings.listedCatalogue))
                                     : CatalogueModel();
        m_serial = std::max(m_settings.catalogueSerial, targets ? targets->serial.value_or(0) : 0);
        raiseSerialFloorWherePossible(m_settings.updaterFolder, m_serial);
        m_plan.placeIn(&*m_checkedTargets, nullptr, m_settings.updaterFolder);
    } else {
        // A missing copy means the updater folder for every file; one that cannot be read is the
        // error of each file when its turn comes.
        try {
            QByteArray bytes;
            const QString path = m_settings.updaterFolder + QString::fromUtf16(names::kCatalogue);
            const CatalogueModel targets(
                platform::IniSnapshot::readFile(path, bytes).value_or(platform::IniSnapshot()), path);
            m_plan.placeIn(&targets, nullptr, m_settings.updaterFolder);
        } catch (const std::exception&) {
            m_plan.placeIn(nullptr, std::current_exception(), m_settings.updaterFolder);
        }
    }
    checkWritableFileSystems();
    checkRoomFor();
}

// A target on a read-only file system cannot be written by anyone: said before anything is fetched,
// instead of asking for administrator rights that would not help.
void InstallationRun::checkWritableFileSystems() const
{
    std::set<QString> checked; // each folder once
    for (const PlannedFile& file : m_plan.files()) {
        if (!file.problem && checked.insert(file.folder).second && QFileInfo(file.folder).isDir() &&
            platform::isOnReadOnlyFileSystem(file.folder)) {
            throw platform::Exception(
                QStringLiteral(
                    "Der Zielordner %1 der Datei %2 liegt auf einem schreibgeschützten Dateisystem. Dort "
                    "kann niemand Dateien ersetzen, auch nicht mit Administratorrechten; bitte binden Sie "
                    "das Dateisystem beschreibbar ein.")
                    .arg(QDir::toNativeSeparators(file.folder), file.row->name));
        }
    }
}

// Room on each target file system for the new files of known size, and for copies of the
// installed ones where a backup cannot be a link.
void InstallationRun::checkRoomFor() const
{
    std::vector<RoomNeed> needs;
    for (const PlannedFile& file : m_plan.files()) {
        if (file.problem || !file.row->expected.size)
            continue;
        quint64 bytes = *file.row->expected.size;
        const QFileInfo installed(file.folder + file.row->name);
        if (installed.isFile() && file.backup.kind != files::Backup::Kind::None)
            bytes += quint64(installed.size());
        needs.push_back({file.folder, bytes});
    }
    if (needs.empty())
        return;
    checkRoom(needs, m_settings.freeSpace ? m_settings.freeSpace : FreeSpaceQuery(&platform::fileSystemOf),
              m_settings.freeSpaceReserve);
}

void InstallationRun::recordCatalogueSerial(InstallationRunResult& result)
{
    if (!m_checkedTargets || m_serial == 0)
        return;
    try {
        // A ZUB15.cfg that only the installer may write gets the serial of the installer's own
        // catalogue copy, which is the one checked here.
        if (m_installer && isInstallationSettings()) {
            m_installer->recordCatalogueSerial();
            return;
        }
        platform::IniFile settings =
            settingsFileAt(m_settings.appPath + QString::fromUtf16(names::kSettings));
        recordSerial(settings, m_serial);
    } catch (const std::exception& error) {
        if (result.errorCount == 0)
            result = failure(platform::messageOf(error), platform::errorCodeOf(error));
    }
}

// A file started on the line, until its turn to be put in place comes.
struct InstallationRun::StartedFile
{
    const PlannedFile* file;
    size_t runIndex = 0;
    std::unique_ptr<PendingFile> downloaded; // the download, once it arrived (the run's own file steps)
    bool announced = false;                  // the view was told that its turn has come
    int begins = 0;                          // transfers whose begin the view was told
    qint64 received = -1;                    // the count the view has
};

// The turns of the files handed to the installer: the file of `index` waits until every file
// before it was handed over; a file that fails passes on no turn, and the files after it are stopped.
struct InstallationRun::InstallerTurns
{
    std::mutex mutex;
    std::condition_variable changed;
    size_t turn = 0;

    void waitFor(size_t index, const CancelToken& stop)
    {
        std::unique_lock lock(mutex);
        while (turn != index) {
            if (stop.isCancelled())
                throw TransferCancelled(QStringLiteral("Die Übertragung wurde abgebrochen."));
            changed.wait_for(lock, std::chrono::milliseconds(50));
        }
    }
    void pass()
    {
        const std::lock_guard lock(mutex);
        ++turn;
        changed.notify_all();
    }
};

// A file for the installer, fetched ahead into the user's own folder while the files before it are
// handed over, so that the files of a run through the installer travel together as well. Only a
// file the installer checks itself (SHA256 and SIZE), of a few MiB at most; none: it streams to
// the installer when its turn comes, as a large file does. A room or disk problem of the user's
// folder is no error of the file: it streams then.
std::unique_ptr<FileSink> InstallationRun::fetchAheadForInstaller(const PlannedFile& file,
                                                                  const DeliveryContext& context) const
{
    const UpdateRow& row = *file.row;
    if (m_settings.userFolder.isEmpty() || !row.expected.sha256 || !row.expected.size ||
        *row.expected.size > quint64(kMostFetchedAhead))
        return nullptr;
    std::unique_ptr<FileSink> sink;
    try {
        sink = std::make_unique<FileSink>(platform::fs::openFolderForWriting(m_settings.userFolder),
                                          m_settings.freeSpaceReserve);
        deliverFile(row, *sink, file.folder, context);
        sink->end();
    } catch (const TransferCancelled&) {
        throw;
    } catch (const TransferFailed&) {
        throw;
    } catch (const std::exception& error) {
        context.log(QStringLiteral("%1 wird dem Installationsprogramm direkt übergeben: %2")
                        .arg(row.name, platform::messageOf(error)));
        return nullptr;
    }
    return sink;
}

// How many files go on the line at once: as many as the line carries well (HTTP/2:
// MAX_PARALLEL_DOWNLOADS, HTTP/1.1: MAX_CONNECTIONS). Through the installer too: the files are
// fetched ahead and handed over one after the other.
int InstallationRun::filesAtOnce() const
{
    const int most = std::max(1, m_settings.server.maxParallelDownloads);
    return m_client ? m_client->client.fetchesAtOnce(most, m_settings.server.url) : most;
}

// The states of the run's files before their group lists them live in the journal's keeper, begun
// here; nothing is written before the first group. Where the folder of ZUB15.cfg cannot be opened
// now, the first group says so.
void InstallationRun::changeUnlisted(size_t index, FileState state)
{
    // Only when the keeper was begun on this thread: the group thread never makes it then.
    if (m_unlistedKept)
        m_journal->keeper->change(StateChange::ofUnlisted(index, state));
}

void InstallationRun::beginJournal() const
{
    Journal& keeper = *m_journal;
    if (keeper.keeper)
        return;
    if (!keeper.folder.isOpen())
        keeper.folder = platform::fs::openFolderForWriting(m_settings.appPath);
    const RunJournalStore store(keeper.folder);
    keeper.keeper.emplace(RunJournalKeeper::begin(store, store.next()));
}

void InstallationRun::fetchAndPutInPlace(const std::vector<UpdateRow>& rows, InstallationRunResult& result)
{
    if (!m_installer) {
        try {
            beginJournal();
            m_unlistedKept = true;
        } catch (const std::exception&) {
        }
    }
    std::vector<const PlannedFile*> files;
    qint64 bytesNotStarted = 0;
    for (const UpdateRow& row : rows) {
        if (!isRowToInstall(row))
            continue;
        files.push_back(&m_plan.of(row));
        bytesNotStarted += row.expected.size ? qint64(*row.expected.size) : 0;
    }
    // However long the list: as many workers as files go on the line at once, and as many again for
    // the files that left it and go to the disk meanwhile.
    FetchQueue queue(m_cancel.get(),
                     std::min(int(files.size()), 2 * std::max(1, m_settings.server.maxParallelDownloads)));
    std::deque<std::shared_ptr<StartedFile>> started; // beside the queue's fetches, in their order
    size_t next = 0;                                   // the next file to start
    int taken = 0;
    qint64 bytesTaken = 0;
    auto lastTally = std::chrono::steady_clock::now() - kProgressInterval;
    // Through the installer each file is handed over in list order, the one before it first.
    const auto turns = std::make_shared<InstallerTurns>();

    const auto tellTally = [&](bool now) {
        const auto time = std::chrono::steady_clock::now();
        if (!now && time - lastTally < kProgressInterval)
            return;
        lastTally = time;
        const FetchQueue::Amounts ahead = queue.amounts();
        const int ended = queue.ended();
        TransferTally tally;
        tally.filesDone = taken + ended;
        tally.filesInFlight = queue.size() - ended;
        tally.filesWaiting = int(files.size() - next);
        tally.bytesReceived = bytesTaken + ahead.received;
        tally.bytesExpected = bytesTaken + ahead.expected + bytesNotStarted;
        m_out->transferTally(tally);
    };
    // The first file's turn has come: the view hears of it as if it were the only one on the line.
    const auto showFirst = [&] {
        StartedFile& first = *started.front();
        const UpdateRow& row = *first.file->row;
        if (!first.announced) {
            m_out->fileBegin(row.name);
            m_out->appendLog(QStringLiteral("Starte Download : ") + row.name);
            first.announced = true;
        }
        FetchReport& report = queue.front();
        for (const QString& line : report.takeLines())
            m_out->appendLog(line);
        const int begins = report.begins();
        if (begins != first.begins) {
            first.begins = begins;
            first.received = -1;
            m_out->transferBegin(std::max<qint64>(report.expected(), 0));
        }
        const qint64 received = report.received();
        if (begins > 0 && received != first.received) {
            first.received = received;
            m_out->transferWork(received);
        }
    };
    const auto start = [&](const PlannedFile& file) {
        auto slot = std::make_shared<StartedFile>(StartedFile{&file, next, nullptr});
        changeUnlisted(next, FileState::OnTheLine);
        const qint64 size = file.row->expected.size ? qint64(*file.row->expected.size) : -1;
        if (m_installer) {
            const size_t index = next;
            queue.start([this, &file, turns, index](FetchReport& report, const CancelToken& stop) {
                const DeliveryContext context = deliveryContext(report, stop);
                const std::unique_ptr<FileSink> fetched = fetchAheadForInstaller(file, context);
                turns->waitFor(index, stop);
                installThroughInstaller(file, context, fetched.get());
                turns->pass();
            }, size);
        } else {
            queue.start([this, &file, slot](FetchReport& report, const CancelToken& stop) {
                slot->downloaded = fetchFile(file, deliveryContext(report, stop), report);
            }, size);
        }
        started.push_back(std::move(slot));
        bytesNotStarted -= std::max<qint64>(size, 0);
        ++next;
    };
    // Starts files in list order while the line has room for them. A file whose entry or folder is
    // in error stops the starting: its error is the run's when its turn comes, after every file
    // before it. A file listed twice in one folder waits until its namesake is in place.
    const auto fill = [&] {
        while (next < files.size()) {
            const PlannedFile& file = *files[next];
            const UpdateRow& row = *file.row;
            if (!row.expected.problem.isEmpty() || file.problem) {
                if (!queue.empty())
                    return;
                ++next;
                // A SHA256 or SIZE value of the wrong form: the file cannot be checked, so it is not
                // fetched.
                if (!row.expected.problem.isEmpty())
                    throw platform::Exception(row.expected.problem);
                file.targetFolder(); // throws the planned problem
            }
            if (queue.onTheLine() >= filesAtOnce() || queue.size() >= kMostWaitingFiles)
                return;
            if (!queue.empty() && m_pendingBytes + queue.bytesAhead() >= kMostBytesAhead)
                return;
            if (!m_installer) {
                const bool namesakeOnTheLine = std::any_of(started.begin(), started.end(), [&](const auto& other) {
                    return other->file->folder == file.folder &&
                           platform::sameNameIgnoringCase(other->file->row->name, row.name);
                });
                if (namesakeOnTheLine)
                    return;
                if (waitsBeside(row, file.folder)) {
                    if (!queue.empty())
                        return;
                    if (!finishGroups())
                        throw RunEnded();
                }
            }
            start(file);
        }
    };

    const auto countError = [&result](const std::exception& error) {
        addError(result, error);
    };
    try {
        for (;;) {
            if (m_cancel->isCancelled()) {
                result.cancelled = true;
                result.code = platform::ErrorCode::Cancelled;
                break;
            }
            fill();
            if (queue.empty())
                break;
            // A wait before a retry is said at once, of any file on the line; its log line comes with
            // the file's turn.
            for (const QString& note : queue.takeFreshWaits())
                m_out->retryWait(note);
            showFirst();
            if (!queue.waitForFront(kProgressInterval)) {
                // While the first file is on its way, the files before it are put in place.
                collectGroup(false);
                startGroup();
                if (m_groupFailed)
                    break;
                tellTally(false);
                continue;
            }
            showFirst();
            const std::shared_ptr<StartedFile> first = std::move(started.front());
            started.pop_front();
            bytesTaken += queue.front().received();
            ++taken;
            queue.take();
            if (m_installer) {
                m_installedNames.append(first->file->row->name);
                countInstalled(result, 1);
            } else {
                // Downloads wait for a busy group thread once there are many, and then go in place
                // together while the next files arrive.
                if (int(m_pending.size()) >= kMostPendingFiles) {
                    collectGroup(true);
                    startGroup(true);
                    if (m_groupFailed)
                        break;
                }
                if (m_pending.empty())
                    m_pendingSince = std::chrono::steady_clock::now();
                m_pendingBytes += first->downloaded->sink->size();
                first->downloaded->runIndex = first->runIndex;
                changeUnlisted(first->runIndex, FileState::Arrived);
                m_pending.push_back(std::move(*first->downloaded));
            }
            collectGroup(false);
            startGroup();
            if (m_groupFailed)
                break;
            tellTally(false);
        }
    } catch (const TransferCancelled&) {
        result.cancelled = true;
        result.code = platform::ErrorCode::Cancelled;
    } catch (const RunEnded&) {
    } catch (const TransferFailed& failure) {
        if (finishGroups()) {
            m_out->appendLog(transferErrorLogEntry(failure));
            if (result.errorCount == 0)
                result.code = failure.code;
            ++result.errorCount;
            result.errorText = QStringLiteral("Übertragungsfehler: ") + QString::number(result.errorCount);
        }
    } catch (const std::exception& error) {
        if (finishGroups())
            countError(error);
    }
    // The files after the one the run ended at are stopped; what arrived of them is kept as an
    // interrupted download is.
    queue.stopAll();
    tellTally(true);
}

// What a file's fetch needs of the run; its log, waits and progress go to its own report.
DeliveryContext InstallationRun::deliveryContext(FetchReport& report, const CancelToken& stop) const
{
    DeliveryContext context;
    context.baseUrls = m_settings.server.baseUrls();
    context.reserve = m_settings.freeSpaceReserve;
    context.userFolder = m_settings.userFolder;
    context.retries = m_settings.retries;
    context.retries.lowSpeedBytesPerSecond = m_settings.lowSpeedBytesPerSecond; // the transfers' own limit
    context.cancel = &stop;
    if (m_settings.fetch) {
        context.fetch = [this](const QString& url, DownloadSink& sink, const ProgressHandlers& handlers,
                               const CancelToken* cancel, const RangeRequest*, ReplyFacts*) {
            m_settings.fetch(url, sink, handlers, cancel);
        };
    } else {
        context.fetch = [this](const QString& url, DownloadSink& sink, const ProgressHandlers& handlers,
                               const CancelToken* cancel, const RangeRequest* range, ReplyFacts* facts) {
            m_client->client.fetch(url, sink, handlers, cancel, range, facts);
        };
    }
    context.log = [&report](const QString& line) { report.log(line); };
    context.waiting = [&report](const QString& note) { report.waiting(note); };
    context.progress = report.handlers();
    return context;
}

// Downloads the file into a temporary file in its target folder, where it waits to be put in
// place with its group. The names of the target, its backup and its ".dat" copy are resolved when
// the group is put in place, so that an earlier file of the group is already there. Runs on the
// file's own thread.
std::unique_ptr<InstallationRun::PendingFile> InstallationRun::fetchFile(const PlannedFile& file,
                                                                         const DeliveryContext& context,
                                                                         FetchReport& report)
{
    const QString& folderPath = file.folder;
    // Opened once for the run; the file's sink keeps a handle of its own on it.
    const std::shared_ptr<const platform::fs::Folder> target = m_targets->open(folderPath);
    platform::fs::Folder folder = target->duplicate();
    // Names that cannot be told apart stop the row before anything is fetched.
    const QString installedName = m_targets->resolve(file).target;
    // A download that an earlier run left unfinished goes on where it stopped.
    const UpdateRow& row = *file.row;
    ResumePoint resume;
    std::unique_ptr<FileSink> sink;
    QString keptRefused;
    const std::optional<KeptDownload> kept = takeKeptDownload(folder, row, &keptRefused);
    if (!keptRefused.isEmpty())
        context.log(keptRefused);
    if (kept) {
        try {
            sink = std::make_unique<FileSink>(target->duplicate(), m_settings.freeSpaceReserve,
                                              KeptDownload::partName(row.name));
            resume = kept->point;
        } catch (const std::exception&) {
            folder.removeQuietly(KeptDownload::partName(row.name));
        }
    }
    if (!sink)
        sink = std::make_unique<FileSink>(std::move(folder), m_settings.freeSpaceReserve);
    QByteArray arrived;
    try {
        arrived = deliverFile(row, *sink, folderPath, context, &resume, resume.kept > 0 ? sink.get() : nullptr);
    } catch (...) {
        // What arrived of a body that broke off waits for the next run, beside its target.
        if (resume.kept > 0) {
            KeptDownload::of(row, resume).keep(*sink, sink->folder());
        }
        throw;
    }
    // The body is here: the next file may go on the line while this one goes to the disk.
    report.leaveTheLine();
    // Usually said already on the line's thread, where the client learnt that the body was complete.
    sink->end();
    // To the disk here, beside the transfers of the files after it: flushes made at once on the
    // workers share the file system's commits, and the group that puts the file in place finds it
    // flushed. One that fails is this file's error when its turn comes (the download is gone).
    sink->flush();
    // The installed file's digest for the journal, while the next files arrive; the download's was
    // taken as it arrived.
    auto digests = std::make_shared<PendingFile::Digests>();
    digests->name = installedName;
    digests->after = std::move(arrived);
    std::future<void> taken = m_digestThread->post([digests, target] {
        try {
            digests->before = digestOfFile(*target, digests->name);
        } catch (...) {
            digests->error = std::current_exception();
        }
    });
    return std::make_unique<PendingFile>(
        PendingFile{&file, folderPath, std::move(sink), std::move(digests), std::move(taken)});
}

// Route: through the installer when the run would write where the user may not (a target folder,
// or ZUB15.cfg beside the updater); then every file of the run goes that way, so that one
// authentication covers the run.
bool InstallationRun::needsInstaller() const
{
    if (m_settings.installer.program.isEmpty() || m_plan.isEmpty())
        return false;
    std::set<QString> checked; // each folder once
    for (const PlannedFile& file : m_plan.files()) {
        // A folder that does not exist is the file's own error, which no rights would cure.
        if (!file.problem && checked.insert(file.folder).second && QFileInfo(file.folder).isDir() &&
            !platform::isWritableFolder(file.folder))
            return true;
    }
    // ZUB15.cfg beside the updater belongs to the installation; one in the user's own folder is the
    // user's.
    return isInstallationSettings() &&
           !platform::isWritableFile(m_settings.appPath + QString::fromUtf16(names::kSettings));
}

bool InstallationRun::isInstallationSettings() const
{
    return QDir::cleanPath(m_settings.appPath) == QDir::cleanPath(m_settings.updaterFolder);
}

void InstallationRun::startInstaller()
{
    // The installer serves registered installations only; the window says where to register one.
    const RegisteredInstallations registered = loadRegisteredInstallations();
    if (registered.match(m_settings.updaterFolder).isEmpty())
        throw platform::Exception(notRegisteredMessage(m_settings.updaterFolder, registered.file));
    m_installer = std::make_unique<InstallerClient>(m_settings.installer, m_settings.updaterFolder);
    if (!m_signed)
        return;
    // Root goes by its own trust file: the rotations this user took since are handed over first,
    // and root checks each one itself.
    for (const KeptRotation& rotation :
         rotationsBeyondUpdaterFolder(m_settings.updaterFolder, m_settings.userFolder, updater::protocol::kMaxRotations))
        m_installer->sendRotation(rotation.bytes, rotation.signature);
    m_installer->sendCatalogue(m_settings.listedCatalogue, m_settings.listedSignature);
}

// Hands a planned file to the installer: its entry, name and installed version, and the target
// folder the plan gives, which the installer works out again on its own and compares.
void InstallationRun::installThroughInstaller(const PlannedFile& file, const DeliveryContext& context,
                                              const FileSink* fetched)
{
    const UpdateRow& row = *file.row;
    const auto begin = [&] {
        return m_installer->beginFile(row.catalogueNumber, row.name, row.installed, file.folder);
    };
    QString note;
    if (begin()) {
        // The installer takes no bytes it cannot check: it loads the file from the server itself.
        context.log(QStringLiteral("%1 wird vom Installationsprogramm selbst geladen, da der Updatekatalog "
                                        "keine Prüfsumme angibt.")
                             .arg(row.name));
        note = m_installer->fetchFile();
    } else if (fetched) {
        // Fetched ahead and checked: the installer gets its bytes and checks them again.
        try {
            fetched->readReceived([this](const char* data, qsizetype size) { m_installer->send(data, size); });
        } catch (...) {
            m_installer->abortFile();
            throw;
        }
        note = m_installer->endFile();
    } else {
        InstallerSink sink(*m_installer, [&] {
            m_installer->abortFile();
            begin();
        });
        try {
            deliverFile(row, sink, file.folder, context);
        } catch (...) {
            m_installer->abortFile();
            throw;
        }
        note = m_installer->endFile();
    }
    if (!note.isEmpty())
        context.log(note);
    if (isInstallationSettings()) {
        m_installer->recordVersion(row.name, row.offered);
        return;
    }
    platform::IniFile settings = settingsFileAt(m_settings.appPath + QString::fromUtf16(names::kSettings));
    recordInstalledVersion(settings, row.name, row.offered);
}

InstallationRunResult InstallationRun::failure(const QString& message, platform::ErrorCode code)
{
    InstallationRunResult result;
    result.errorCount = 1;
    result.errorText = QStringLiteral(" Fehlernummer 1") + QString::fromUtf16(kCrLf) + message;
    result.code = code;
    return result;
}

QString InstallationRun::finalMessage(const InstallationRunResult& result)
{
    if (result.restoreFailed && result.errorCount == 0) {
        return QStringLiteral("Die Prüfung nach dem Update ist fehlgeschlagen: %1").arg(result.checkFailure) +
               QString::fromUtf16(kCrLf) + result.restoreFailure;
    }
    if (result.restored && result.errorCount == 0) {
        QString text = QStringLiteral("Das Update (%1) wurde zurückgenommen, weil die Prüfung nach dem Update "
                                      "fehlgeschlagen ist: %2")
                           .arg(result.restoredFiles, result.checkFailure);
        for (const QString& note : result.restoreNotes)
            text += QString::fromUtf16(kCrLf) + note;
        return text;
    }
    if (result.errorCount == 0)
        return QStringLiteral("Das Update wurde fehlerfrei verarbeitet.");
    const QStringList lines = {
        QStringLiteral("Das Update wurde nicht fehlerfrei verarbeitet!"),
        QStringLiteral("Es wird nun versucht, ZUB-Belegix zu starten."),
        QStringLiteral("Sollte ZUB-Belegix wider Erwarten nicht starten,"),
        QStringLiteral("so wenden Sie sich bitte an den Support!"),
        QString(),
        QStringLiteral("Fehler: ") + result.errorText,
    };
    // A restore that could not put every file back is said even after an error of the run.
    if (result.restoreFailed)
        return (lines + QStringList{QString(), result.restoreFailure}).join(QString::fromUtf16(kCrLf));
    return lines.join(QString::fromUtf16(kCrLf));
}

} // namespace updater
