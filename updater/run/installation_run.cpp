#include "updater/run/installation_run.h"

#include "platform/file_system.h"
#include "platform/ini_file.h"
#include "platform/path_case.h"
#include "platform/path_walk.h"
#include "platform/write_access.h"
#include "updater/catalogue/file_names.h"
#include "updater/catalogue/serial_floor.h"
#include "updater/catalogue/updater_folders.h"
#include "updater/catalogue/verified_catalogue.h"
#include "updater/installer/installer_client.h"
#include "updater/installer/registered_installations.h"
#include "updater/run/file_operations.h"
#include "updater/run/kept_download.h"
#include "updater/run/posting_run_view.h"
#include "updater/run/run_plan.h"
#include "updater/transfer/body_digest.h"
#include "updater/transfer/cancel_token.h"
#include "updater/transfer/download_client.h"
#include "updater/transfer/download_sink.h"
#include "updater/transfer/threaded_download.h"
#include "updater/transfer/transfer_error.h"
#include "updater/transfer/sha256.h"
#include "updater/transfer/zstd_decoding_sink.h"

#include <QDir>
#include <QUrl>
#include <QFileInfo>
#include <QScopeGuard>
#include <algorithm>
#include <chrono>
#include <exception>
#include <set>

namespace updater {

namespace {

constexpr char16_t kCrLf[] = u"\r\n";

QString transferErrorLogEntry(const QString& message)
{
    const QString lineBreak = QString::fromUtf16(kCrLf);
    return QStringLiteral("Übertragungsfehler :") + lineBreak + message + lineBreak + lineBreak +
           QStringLiteral("Überprüfen Sie die URL's und ") + QStringLiteral("Benutzername/Passwort.");
}

// An amount of bytes for the log: bytes below 10 kB, else kB (1 kB = 1024 bytes).
QString amountText(quint64 bytes)
{
    if (bytes < 10 * 1024)
        return QStringLiteral("%1 Byte").arg(bytes);
    return QStringLiteral("%1 kB").arg(bytes / 1024);
}

// A patch needs the installed file as its window: files above 2 GiB get none.
constexpr qint64 kLargestPatchReference = qint64(2) << 30;

// A server's address as the log shows it: without an account.
QString displayBaseUrl(const QString& url)
{
    const QUrl parsed(url);
    return parsed.isValid() ? parsed.toString(QUrl::RemoveUserInfo) : url;
}

// A transfer failed; the run stops without touching the file.
struct TransferFailed
{
    QString message;
};

// The names a row's file steps use in its target folder.
struct FileNames
{
    QString target;
    files::Backup backup;
    QString downloaded;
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
    return result;
}

// The run has ended with an error that is counted already.
struct RunEnded
{
};

void addError(InstallationRunResult& result, const QString& message)
{
    ++result.errorCount;
    result.errorText += QStringLiteral(" Fehlernummer ") + QString::number(result.errorCount) +
                        QString::fromUtf16(kCrLf) + message;
}

} // namespace

// A download that waits, complete and checked, in its temporary file beside its target.
struct InstallationRun::PendingFile
{
    const PlannedFile* file;
    QString folder; // the planned target folder
    std::unique_ptr<FileSink> sink;
    // The SHA-256 of the installed file (nullopt: there is none) and, where the catalogue gives
    // none, of the download, for the journal: taken on a thread of its own while the next files
    // arrive.
    struct Digests
    {
        QString name; // the installed file's name on disk when the download began
        std::optional<QByteArray> before;
        QByteArray after;
        std::exception_ptr error;
    };
    std::shared_ptr<Digests> digests;
    // Waits for the digests; so does its end, for the job reads the download.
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
};

class InstallationRun::Client
{
public:
    explicit Client(const InstallationRunSettings& settings)
        : client(TransferSettings{settings.server.user, settings.server.password, settings.proxy.host,
                                  settings.proxy.port, settings.proxy.user, settings.proxy.password,
                                  settings.server.caFile, 30, settings.stallTimeoutSeconds,
                                  settings.lowSpeedBytesPerSecond})
    {}
    DownloadClient client;
};

InstallationRun::InstallationRun(InstallationRunSettings settings, InstallationRunView& view)
    : m_settings(std::move(settings)), m_view(view), m_cancel(std::make_unique<CancelToken>()),
      m_journal(std::make_unique<Journal>())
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
            m_client = std::make_unique<Client>(m_settings);
        } catch (const std::exception& error) {
            return failure(platform::messageOf(error));
        }
    }

    const auto countError = [&result](const std::exception& error) {
        addError(result, platform::messageOf(error));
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

    // Fetch and put in place, file by file as planned. The files downloaded before an error, a
    // cancel or the end are put in place first, as a run file by file would have done; an error
    // there is the run's error, since it came first.
    for (const UpdateRow& row : rows) {
        if (m_cancel->isCancelled()) {
            result.cancelled = true;
            break;
        }
        if (!isRowToInstall(row))
            continue;
        try {
            installRow(row, result);
        } catch (const TransferCancelled&) {
            result.cancelled = true;
            break;
        } catch (const RunEnded&) {
            break;
        } catch (const TransferFailed& failure) {
            if (finishGroups()) {
                m_out->appendLog(transferErrorLogEntry(failure.message));
                ++result.errorCount;
                result.errorText =
                    QStringLiteral("Übertragungsfehler: ") + QString::number(result.errorCount);
            }
            break;
        } catch (const std::exception& error) {
            if (finishGroups())
                countError(error);
            break;
        }
        collectGroup(false);
        startGroup();
        if (m_groupFailed)
            break;
    }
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
// the journal. Runs on the group thread.
void InstallationRun::journalGroup(const std::vector<JournalFile>& files) const
{
    Journal& keeper = *m_journal;
    if (!keeper.folder.isOpen()) {
        keeper.folder = platform::fs::openFolderForWriting(m_settings.appPath);
        keeper.journal = RunJournalStore(keeper.folder).next();
    }
    keeper.journal.files.insert(keeper.journal.files.end(), files.begin(), files.end());
    // Its folder is flushed with the group's, once, unless it is none of theirs.
    RunJournalStore(keeper.folder).save(keeper.journal, platform::fs::FolderFlush::ByCaller);
    keeper.begun = true;
    const QString settingsFolder = QDir::cleanPath(m_settings.appPath);
    if (std::none_of(files.begin(), files.end(),
                     [&](const JournalFile& file) { return QDir::cleanPath(file.folder) == settingsFolder; }))
        keeper.folder.flush();
}

// After the files are in place and recorded: the check after the update decides whether the run
// stands. Without a check the run is confirmed at once.
void InstallationRun::concludeRun(InstallationRunResult& result)
{
    HealthCheckSettings check;
    try {
        check = m_settings.healthCheck ? *m_settings.healthCheck : loadHealthCheckSettings(m_settings.updaterFolder);
    } catch (const std::exception& error) {
        // An unreadable zub_zev15.conf stopped the run long before; here it only means no check.
        m_out->appendLog(platform::messageOf(error));
    }
    const bool throughInstaller = m_installer != nullptr;
    if (throughInstaller ? m_installedNames.isEmpty() : !m_journal->replaced)
        return;
    try {
        RunJournal* journal = throughInstaller ? nullptr : &m_journal->journal;
        const bool checked = !check.command.trimmed().isEmpty();
        // Without a check the run is confirmed at once, in one write.
        if (journal && checked) {
            journal->state = JournalState::InPlace;
            RunJournalStore(m_journal->folder).save(*journal);
        }
        if (checked) {
            m_out->appendLog(QStringLiteral("Prüfung nach dem Update: ") + check.command);
            const HealthCheckResult checked = runHealthCheck(check, m_settings.updaterFolder);
            if (!checked.output.trimmed().isEmpty())
                m_out->appendLog(checked.output.trimmed().replace(u'\n', QStringLiteral("\r\n")));
            if (!checked.passed) {
                m_out->appendLog(QStringLiteral("Die Prüfung nach dem Update ist fehlgeschlagen: ") + checked.failure);
                result.restored = true;
                result.checkFailure = checked.failure;
                if (throughInstaller) {
                    result.restoredFiles = m_installedNames.join(QStringLiteral(", "));
                    result.restoreNotes = m_installer->restoreRun(checked.failure);
                } else {
                    result.restoredFiles = journal->fileNames();
                    result.restoreNotes = restoreRun(*journal, restoreContext(), RestoreKind::FailedCheck,
                                                     checked.failure)
                                              .logLines();
                }
                for (const QString& note : result.restoreNotes)
                    m_out->appendLog(note);
                return;
            }
            m_out->appendLog(QStringLiteral("Die Prüfung nach dem Update ist bestanden."));
        }
        if (journal) {
            journal->state = JournalState::Confirmed;
            RunJournalStore(m_journal->folder).save(*journal);
        }
    } catch (const std::exception& error) {
        // After an error of the run this one follows from it (the same disk): the log has it, and
        // the journal left as it is is finished at the next start.
        if (result.errorCount == 0)
            addError(result, platform::messageOf(error));
        else
            m_out->appendLog(platform::messageOf(error));
    }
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
    m_folderNames.clear(); // the group changed them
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
            addError(*m_result, platform::messageOf(error));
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
    // One listing per folder serves the whole group: the names of one file are changed by no other
    // file of the group (see checkRows and waitsBeside).
    std::map<QString, files::FolderNames> names;

    struct Step
    {
        const PendingFile* file;
        QString downloaded;
        QString target;
        files::Replacement replacement;
    };
    std::vector<Step> steps;
    std::vector<JournalFile> journaled;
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
    // Not while the digest thread still reads a download: a flush that fails drops the file.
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
            auto listed = names.find(file.folder);
            if (listed == names.end())
                listed = names.emplace(file.folder, files::FolderNames(folder)).first;
            const FileNames row = resolveNames(*file.file, listed->second);
            const UpdateRow& entry = *file.file->row;
            JournalFile journal{file.folder, row.target, entry.name, row.backup.name, false, {}, {},
                                entry.installed, entry.offered, {}};
            file.digestsTaken.wait();
            PendingFile::Digests& digests = *file.digests;
            if (digests.error)
                std::rethrow_exception(digests.error);
            if (digests.name != row.target) // spelt otherwise on disk by now: taken again
                digests.before = digestOfFile(folder, row.target);
            if (digests.before) {
                journal.existed = true;
                journal.before = *digests.before;
            }
            // Checked against the catalogue's digest as it came in, where there is one.
            journal.after = entry.expected.sha256 ? *entry.expected.sha256 : digests.after;
            if (index == flushed)
                std::rethrow_exception(flushFailure);
            file.sink->commitAs(row.downloaded, fs::FolderFlush::ByCaller);
            steps.push_back({&file, row.downloaded, row.target,
                             files::keepInstalledCopy(folder, row.downloaded, row.target, row.backup,
                                                      fs::FolderFlush::ByCaller, &notes)});
            journaled.push_back(std::move(journal));
        } catch (...) {
            failure = std::current_exception();
            break;
        }
    }
    // No target is replaced before its backup is on the disk.
    size_t replaced = 0;
    try {
        // Nor before the journal lists it: its new content goes to the disk with the folders.
        if (!steps.empty())
            journalGroup(journaled);
        flushFolders(steps, steps.size());
        for (const Step& step : steps) {
            if (step.replacement == files::Replacement::Needed) {
                m_journal->replaced = true; // from here the run may have changed the installation
                files::replaceInstalled(step.file->sink->folder(), step.downloaded, step.target,
                                        fs::FolderFlush::ByCaller);
            }
            ++replaced;
        }
    } catch (...) {
        failure = std::current_exception();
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
    return installed; // the downloads not put in place are removed with the group
}

// The names the plan writes: bare file names, no control file, and no ".dat" or backup name that is
// itself a file the list offers or ZUB15.cfg records (names match without regard to letter case,
// as target files do).
void InstallationRun::checkNames(const std::vector<UpdateRow>& rows) const
{
    QStringList taken =
        settingsFileAt(m_settings.appPath + QString::fromUtf16(names::kSettings)).readSection(u"VERSION");
    for (const UpdateRow& row : rows)
        taken.append(row.name);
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
            if (taken.contains(name, Qt::CaseInsensitive)) {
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
    const CatalogueTrust trust = loadCatalogueTrust(m_settings.server, settings, m_settings.updaterFolder);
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
        const auto targets =
            readVerifiedCatalogue(m_settings.updaterFolder + QString::fromUtf16(names::kCatalogue), trust);
        m_checkedTargets = targets ? targets->content : platform::IniSnapshot();
        m_serial = std::max(m_settings.catalogueSerial, targets ? targets->serial.value_or(0) : 0);
        raiseSerialFloorWherePossible(m_settings.updaterFolder, m_serial);
        m_plan.placeIn(&*m_checkedTargets, nullptr, m_settings.updaterFolder);
    } else {
        // A missing copy means the updater folder for every file; one that cannot be read is the
        // error of each file when its turn comes.
        try {
            QByteArray bytes;
            const platform::IniSnapshot targets =
                platform::IniSnapshot::readFile(
                    m_settings.updaterFolder + QString::fromUtf16(names::kCatalogue), bytes)
                    .value_or(platform::IniSnapshot());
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
    for (const PlannedFile& file : m_plan.files()) {
        if (!file.problem && QFileInfo(file.folder).isDir() &&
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
        if (result.errorCount == 0) {
            result.errorCount = 1;
            result.errorText = failure(platform::messageOf(error)).errorText;
        }
    }
}

void InstallationRun::installRow(const UpdateRow& row, InstallationRunResult& result)
{
    // A SHA256 or SIZE value of the wrong form: the file cannot be checked, so it is not fetched.
    if (!row.expected.problem.isEmpty())
        throw platform::Exception(row.expected.problem);

    const PlannedFile& file = m_plan.of(row);
    const QString folderPath = file.targetFolder();
    m_out->fileBegin(row.name);
    m_out->appendLog(QStringLiteral("Starte Download : ") + row.name);
    if (file.route == PlannedFile::Route::Installer) {
        installThroughInstaller(file);
        m_installedNames.append(row.name);
        countInstalled(result, 1);
        return;
    }
    // A file listed twice is put in place once for each row, in order, so never twice in a group.
    // Downloads wait for a busy group thread once there are many.
    if (waitsBeside(row, folderPath) || int(m_pending.size()) >= kMostWaitingFiles) {
        if (!finishGroups())
            throw RunEnded();
    }
    downloadToFolder(file);
}

// Downloads the row's file into a temporary file in its target folder, where it waits to be put
// in place with its group. The names of the target, its backup and its ".dat" copy are resolved
// when the group is put in place, so that an earlier file of the group is already there.
void InstallationRun::downloadToFolder(const PlannedFile& file)
{
    const QString& folderPath = file.folder;
    // As root only a folder that root alone can change, reached without a link (path_walk.h).
    platform::fs::Folder folder = platform::fs::openFolderForWriting(folderPath);
    // Names that cannot be told apart stop the row before anything is fetched.
    auto listed = m_folderNames.find(folderPath);
    if (listed == m_folderNames.end())
        listed = m_folderNames.emplace(folderPath, files::FolderNames(folder)).first;
    const QString installedName = resolveNames(file, listed->second).target;
    // A download that an earlier run left unfinished goes on where it stopped.
    const UpdateRow& row = *file.row;
    ResumePoint resume;
    std::unique_ptr<FileSink> sink;
    if (const std::optional<KeptDownload> kept = takeKeptDownload(folder, row)) {
        try {
            sink = std::make_unique<FileSink>(platform::fs::openFolderForWriting(folderPath), m_settings.freeSpaceReserve,
                                              KeptDownload::partName(row.name));
            resume = kept->point;
        } catch (const std::exception&) {
            folder.removeQuietly(KeptDownload::partName(row.name));
        }
    }
    if (!sink)
        sink = std::make_unique<FileSink>(std::move(folder), m_settings.freeSpaceReserve);
    try {
        download(row, *sink, folderPath, &resume, resume.kept > 0 ? sink.get() : nullptr);
    } catch (...) {
        // What arrived of a body that broke off waits for the next run, beside its target.
        if (resume.kept > 0) {
            KeptDownload::of(row, resume).keep(*sink, sink->folder());
        }
        throw;
    }
    // Usually said already on the worker thread, where the client learnt that the body was complete.
    sink->end();
    if (m_pending.empty())
        m_pendingSince = std::chrono::steady_clock::now();
    m_pendingBytes += sink->size();
    // The installed file's digest for the journal, while the next file arrives.
    auto digests = std::make_shared<PendingFile::Digests>();
    digests->name = installedName;
    const FileSink* downloaded = row.expected.sha256 ? nullptr : sink.get();
    std::future<void> taken = m_digestThread->post([digests, folderPath, downloaded] {
        try {
            digests->before = digestOfFile(platform::fs::openFolderForWriting(folderPath), digests->name);
            if (downloaded) {
                Sha256 sha;
                downloaded->readReceived([&sha](const char* data, qsizetype size) {
                    sha.update(QByteArrayView(data, size));
                });
                digests->after = sha.finish();
            }
        } catch (...) {
            digests->error = std::current_exception();
        }
    });
    m_pending.push_back({&file, folderPath, std::move(sink), std::move(digests), std::move(taken)});
}

ProgressHandlers InstallationRun::shownProgress()
{
    ProgressHandlers shown;
    shown.onBegin = [this](qint64 expected) { m_out->transferBegin(expected); };
    shown.onWork = [this](qint64 received) {
        // While a slow transfer goes on, the files before it are put in place.
        collectGroup(false);
        startGroup();
        m_out->transferWork(received);
    };
    return shown;
}

namespace {

// One way to a file cheaper than its whole bytes.
struct CheaperWay
{
    QString label;     // for the log: "Patch von Version 1.0", "gepackt"
    QString file;      // on the server
    ExpectedContent expected;
    platform::fs::MappedFile reference; // the installed file a patch starts from
};

// Lets a way that failed leave the file's sink as it was, for the next way: only the row as a
// whole discards it.
class SurvivingSink : public DownloadSink
{
public:
    explicit SurvivingSink(DownloadSink& target) : m_target(target) {}
    void begin(qint64 announcedSize) override { m_target.begin(announcedSize); }
    void write(const char* data, qsizetype size) override { m_target.write(data, size); }
    bool isWholeBody(qint64 received) const override { return m_target.isWholeBody(received); }
    void end() override { m_target.end(); }
    void discard() noexcept override {}
    void resume(qint64 from, qint64 total) override { m_target.resume(from, total); }
    void restart() override { m_target.restart(); }

private:
    DownloadSink& m_target;
};

// The digest of a mapped file, read front to back without keeping it in memory.
QByteArray digestOf(const platform::fs::MappedFile& file)
{
    constexpr qsizetype kPiece = qsizetype(2) << 20;
    const QByteArrayView bytes = file.bytes();
    Sha256 digest;
    for (qsizetype at = 0; at < bytes.size(); at += kPiece) {
        const qsizetype piece = std::min(kPiece, bytes.size() - at);
        digest.update(bytes.sliced(at, piece));
        file.releasePages(at, at + piece);
    }
    return digest.finish();
}

// The cheaper ways for `row`, cheapest first: a patch from the installed version, when the installed
// file in `folder` is the one it starts from (and is readable); the compressed file. Any of them
// needs the entry's SHA256 and SIZE, which check the result.
std::vector<CheaperWay> cheaperWays(const UpdateRow& row, const QString& folder)
{
    std::vector<CheaperWay> ways;
    if (!row.expected.sha256 || !row.expected.size || !row.expected.problem.isEmpty())
        return ways;
    for (const Patch& patch : row.deliveries.patches) {
        if (patch.from != row.installed)
            continue;
        try {
            const platform::fs::Folder target = platform::fs::Folder::open(folder);
            platform::fs::MappedFile installed =
                platform::fs::MappedFile::map(target, row.name, kLargestPatchReference);
            if (digestOf(installed) != patch.fromSha256)
                break; // changed locally: no patch starts from it
            ExpectedContent expected;
            expected.sha256 = patch.sha256;
            expected.size = patch.size;
            ways.push_back({QStringLiteral("Patch von Version %1").arg(patch.from), patch.file, expected,
                            std::move(installed)});
        } catch (const std::exception&) {
            // Not there or not readable: no patch.
        }
        break;
    }
    if (const auto& compressed = row.deliveries.compressed) {
        ExpectedContent expected;
        expected.sha256 = compressed->sha256;
        expected.size = compressed->size;
        ways.push_back({QStringLiteral("gepackt"), compressed->file, expected, {}});
    }
    return ways;
}

// Room on the disk for decoding `size` bytes, in the first of `folders` that has it beside the
// decoded file itself and the reserve; none: the decoder keeps its window in memory.
std::optional<platform::fs::ScratchMapping> decodingRoom(qint64 size, const QStringList& folders,
                                                         const FreeSpaceReserve& reserve)
{
    for (const QString& path : folders) {
        if (path.isEmpty())
            continue;
        try {
            const platform::fs::Folder folder = platform::fs::openFolderForWriting(path);
            checkRoomFor(folder.fd(), 2 * size, reserve, path, true);
            return platform::fs::ScratchMapping::create(folder, size);
        } catch (const std::exception&) {
            // Not the user's, full, or in memory: the next one.
        }
    }
    return std::nullopt;
}

} // namespace

bool InstallationRun::downloadCheaper(const UpdateRow& row, DownloadSink& sink, const QString& folder)
{
    std::vector<CheaperWay> ways = cheaperWays(row, folder);
    if (ways.empty())
        return false;
    // Where the target folder is not the user's, the user's own folder holds the room.
    const std::optional<platform::fs::ScratchMapping> room =
        decodingRoom(qint64(*row.expected.size), {folder, m_settings.userFolder}, m_settings.freeSpaceReserve);
    for (CheaperWay& way : ways) {
        SurvivingSink surviving(sink);
        // The decoded file against the entry; what travels against its own SHA256 and SIZE.
        ContentCheckingSink result(row.name, row.expected, surviving);
        const platform::fs::MappedFile* reference = way.reference.bytes().isEmpty() ? nullptr : &way.reference;
        std::optional<ZstdDecodingSink> decoded;
        if (room)
            decoded.emplace(result, reference, *room);
        else
            decoded.emplace(result, way.reference.bytes());
        ContentCheckingSink travelled(way.file, way.expected, *decoded);
        ThrottledProgress progress(shownProgress());
        try {
            {
                const auto showFinalCount = qScopeGuard([&progress] { progress.finish(); });
                retryingFetch().fetch(m_settings.server.baseUrls(), way.file, travelled, progress.handlers(),
                                      m_cancel.get(), true, [this](const QString& note) { m_out->appendLog(note); });
            }
            travelled.finish();
            result.finish();
            const quint64 whole = *row.expected.size;
            const quint64 travelledBytes = *way.expected.size;
            m_out->appendLog(QStringLiteral("%1: %2 geladen, %3 statt %4 (%5 gespart)")
                                 .arg(row.name, way.label, amountText(travelledBytes), amountText(whole),
                                      amountText(whole > travelledBytes ? whole - travelledBytes : 0)));
            return true;
        } catch (const TransferCancelled&) {
            throw;
        } catch (const std::exception& error) {
            m_out->appendLog(QStringLiteral("%1: %2 ließ sich nicht verwenden (%3); die Datei wird anders geladen.")
                                 .arg(row.name, way.label, platform::messageOf(error)));
            sink.restart();
        }
    }
    return false;
}

RetryingFetch InstallationRun::retryingFetch() const
{
    RetryingFetch::Fetcher fetcher;
    if (m_settings.fetch) {
        fetcher = [this](const QString& url, DownloadSink& sink, const ProgressHandlers& handlers,
                         const CancelToken* cancel, const RangeRequest*, ReplyFacts*) {
            m_settings.fetch(url, sink, handlers, cancel);
        };
    } else {
        fetcher = [this](const QString& url, DownloadSink& sink, const ProgressHandlers& handlers,
                         const CancelToken* cancel, const RangeRequest* range, ReplyFacts* facts) {
            m_client->client.fetch(url, sink, handlers, cancel, range, facts);
        };
    }
    return RetryingFetch(std::move(fetcher), m_settings.retries);
}

void InstallationRun::download(const UpdateRow& row, DownloadSink& sink, const QString& folder, ResumePoint* resume,
                               FileSink* kept)
{
    // A patch or the compressed file first, where the catalogue offers one that applies; a download
    // kept by an earlier run goes on as the whole file it is.
    if (!(resume && resume->kept > 0) && downloadCheaper(row, sink, folder))
        return;

    // A file whose catalogue entry gives SHA256 or SIZE is checked as it streams in, and as a whole
    // before it becomes the ".dat" copy.
    ContentCheckingSink checked(row.name, row.expected, sink);
    DownloadSink& body = row.expected.checksSomething() ? static_cast<DownloadSink&>(checked) : sink;
    // Bytes kept by an earlier run enter the check as if they had just arrived; kept bytes that do
    // not fit start the file over.
    if (kept && row.expected.checksSomething()) {
        try {
            kept->readReceived([&checked](const char* data, qsizetype size) { checked.takeKept(data, size); });
        } catch (const std::exception&) {
            checked.restart();
            *resume = ResumePoint{};
        }
    }
    // The window hears of the transfer's progress at most every kProgressInterval, and of its
    // final count.
    ThrottledProgress progress(shownProgress());
    const auto showFinalCount = qScopeGuard([&progress] { progress.finish(); });
    try {
        // A transient failure is tried again, a broken body continued, and the mirrors stand in for
        // the main server; each wait is said in the log.
        const RetryingFetch retrying = retryingFetch();
        const FetchOutcome outcome =
            retrying.fetch(m_settings.server.baseUrls(), row.name, body, progress.handlers(), m_cancel.get(),
                           row.expected.sha256.has_value(), [this](const QString& note) { m_out->appendLog(note); },
                           resume);
        if (outcome.baseUrl != m_settings.server.url)
            m_out->appendLog(QStringLiteral("%1 kam von %2").arg(row.name, displayBaseUrl(outcome.baseUrl)));
    } catch (const TransferCancelled&) {
        throw;
    } catch (const TransferError& error) {
        throw TransferFailed{error.message()};
    }
    if (row.expected.checksSomething())
        checked.finish();
}

// Route: through the installer when the run would write where the user may not (a target folder,
// or ZUB15.cfg beside the updater); then every file of the run goes that way, so that one
// authentication covers the run.
bool InstallationRun::needsInstaller() const
{
    if (m_settings.installer.program.isEmpty() || m_plan.isEmpty())
        return false;
    for (const PlannedFile& file : m_plan.files()) {
        // A folder that does not exist is the file's own error, which no rights would cure.
        if (!file.problem && QFileInfo(file.folder).isDir() && !platform::isWritableFolder(file.folder))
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
    if (m_signed)
        m_installer->sendCatalogue(m_settings.listedCatalogue, m_settings.listedSignature);
}

// Hands a planned file to the installer: its entry, name and installed version, and the target
// folder the plan gives, which the installer works out again on its own and compares.
void InstallationRun::installThroughInstaller(const PlannedFile& file)
{
    const UpdateRow& row = *file.row;
    const auto begin = [&] {
        return m_installer->beginFile(row.catalogueNumber, row.name, row.installed, file.folder);
    };
    QString note;
    if (begin()) {
        // The installer takes no bytes it cannot check: it loads the file from the server itself.
        m_out->appendLog(QStringLiteral("%1 wird vom Installationsprogramm selbst geladen, da der Updatekatalog "
                                        "keine Prüfsumme angibt.")
                             .arg(row.name));
        note = m_installer->fetchFile();
    } else {
        InstallerSink sink(*m_installer, [&] {
            m_installer->abortFile();
            begin();
        });
        try {
            download(row, sink, file.folder);
        } catch (...) {
            m_installer->abortFile();
            throw;
        }
        note = m_installer->endFile();
    }
    if (!note.isEmpty())
        m_out->appendLog(note);
    if (isInstallationSettings()) {
        m_installer->recordVersion(row.name, row.offered);
        return;
    }
    platform::IniFile settings = settingsFileAt(m_settings.appPath + QString::fromUtf16(names::kSettings));
    recordInstalledVersion(settings, row.name, row.offered);
}

InstallationRunResult InstallationRun::failure(const QString& message)
{
    InstallationRunResult result;
    result.errorCount = 1;
    result.errorText = QStringLiteral(" Fehlernummer 1") + QString::fromUtf16(kCrLf) + message;
    return result;
}

QString InstallationRun::finalMessage(const InstallationRunResult& result)
{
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
    return lines.join(QString::fromUtf16(kCrLf));
}

} // namespace updater
