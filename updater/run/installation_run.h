#pragma once

#include "platform/ini_file.h"
#include "updater/catalogue/server_settings.h"
#include "updater/catalogue/settings_file.h"
#include "updater/catalogue/update_list_model.h"
#include "updater/channel/installer_client.h"
#include "updater/run/file_delivery.h"
#include "updater/steps/file_operations.h"
#include "updater/steps/health_check.h"
#include "updater/run/room_check.h"
#include "updater/steps/run_journal.h"
#include "updater/run/run_plan.h"
#include "updater/transfer/download_client.h"
#include "updater/transfer/free_space_reserve.h"
#include "updater/transfer/retrying_fetch.h"

#include <QString>
#include <atomic>
#include <chrono>
#include <exception>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace updater {

class CancelToken;
class DownloadSink;
class FetchReport;
class FileSink;
class WorkerThread;

// Fetches `url` into `sink` while reporting progress; throws TransferError for a failed transfer
// (TransferCancelled after cancel was set) or what the sink threw.
using FetchFunction = std::function<void(const QString& url, DownloadSink& sink,
                                         const ProgressHandlers& progress, const CancelToken* cancel)>;

// Where the run's fetching stands as a whole: files put in place (or fetched and waiting for their
// group), files on the line, files not begun; bytes received of all files and what they come to
// (known sizes and announced lengths).
struct TransferTally
{
    int filesDone = 0;
    int filesInFlight = 0;
    int filesWaiting = 0;
    qint64 bytesReceived = 0;
    qint64 bytesExpected = 0;
};

// What the installation run shows on the window's progress page.
class InstallationRunView
{
public:
    virtual ~InstallationRunView() = default;
    virtual void appendLog(const QString& text) = 0;                // one log entry; lines separated by CR LF
    virtual void setOverallProgress(int position, int maximum) = 0; // files installed of files to install
    virtual void transferBegin(qint64 expectedBytes) = 0;           // a transfer begins
    virtual void transferWork(qint64 receivedBytes) = 0;            // a transfer progresses
    // The file whose turn it is, before its log entry and its transfer; a view that names the file
    // beside its progress (the command line's) takes it from here.
    virtual void fileBegin(const QString& name) { (void)name; }
    // The run as a whole, at most every few dozen milliseconds while files are on the line.
    virtual void transferTally(const TransferTally& tally) { (void)tally; }
    // A wait before a file is tried again begins ("<why>, neuer Versuch in <n> s …"); the same text
    // goes to the log.
    virtual void retryWait(const QString& note) { (void)note; }
};

struct InstallationRunSettings
{
    QString updaterFolder; // holds the catalogue copy with the target folders
    QString appPath;       // holds ZUB15.cfg
    ServerSettings server;
    ProxySettings proxy;
    // A transfer that receives less than lowSpeedBytesPerSecond on average over stallTimeoutSeconds
    // fails, and a download stops before its disk has less free room than the reserve.
    int stallTimeoutSeconds = 60;
    int lowSpeedBytesPerSecond = 1024;
    FreeSpaceReserve freeSpaceReserve{};
    FetchFunction fetch; // empty: the download client on a worker thread
    RetryPolicy retries{}; // how transient failures are tried again
    // The installer that does the file steps when the run writes where the user may not (every
    // target folder and ZUB15.cfg); empty program: never, the run writes itself.
    InstallerLaunch installer;
    quint64 catalogueSerial = 0; // highest SERIAL of the catalogue copies the update check accepted
    // With publisher keys: the listed catalogue copy and its signature as the update check read
    // them; the installer checks them on its own and installs only what they release.
    QByteArray listedCatalogue;
    QByteArray listedSignature;
    FreeSpaceQuery freeSpace{}; // empty: the file systems' own answer
    // The user's own folder on the disk (the per-user catalogue's): where patches are decoded when
    // the target folder is not the user's. Empty: there they are decoded in memory.
    QString userFolder;
    // The check after the update; none: the one zub_zev15.conf of the updater folder names.
    std::optional<HealthCheckSettings> healthCheck;
};

struct InstallationRunResult
{
    int errorCount = 0;
    QString errorText; // the text after "Fehler: " in the final message
    int installedFiles = 0;
    bool cancelled = false; // the window was closed during the run
    bool busy = false;      // another update held the installation's lock (the installer said so)
    // What ended the run: the code of its first error (Locked when busy, Cancelled when cancelled).
    platform::ErrorCode code = platform::ErrorCode::Internal;
    // The check after the update failed and the run was taken back: why, and what the restore did.
    bool restored = false;
    QString restoredFiles; // the files of the run, for the message
    QString checkFailure;  // what the check said
    QStringList restoreNotes;
    // The check after the update failed and the restore could not put every file back: which files
    // still hold the update, and why (German); the next start tries again.
    bool restoreFailed = false;
    QString restoreFailure;
};

// Installs every ticked row whose installed and offered versions differ, in list order, in four
// steps; the first error ends the run, and at no moment is an installed file missing or truncated.
//  1. Plan (run_plan.h): every row to install is worked out once and checked before anything is
//     fetched: its names, its target folder, what its bytes must be, its route (the run's own file
//     steps, or the installer's when the run would write where the user may not).
//  2. Fetch: each file streams, checked against SHA256 and SIZE where given, into a temporary file
//     beside its target, on a fixed pool of workers (fetch_queue.h), where it is also flushed once its
//     body is in; the window only shows what the run reports.
//  3. Put in place: waiting downloads go in place in groups on a second thread (kGroupFiles files,
//     kGroupBytes bytes or kGroupWait, and at the end, an error or a cancel): each becomes its
//     ".dat" copy and the backup is made, the folders are flushed, the targets are replaced, the
//     folders are flushed again. Through the installer each file is put in place as it comes.
//  4. Record: the versions of a group in one write of ZUB15.cfg, never before their files are on
//     the disk; with publisher keys the highest checked serial when the run ends.
//  5. Check and confirm: before a group replaces its first file, the run's journal (run_journal.h)
//     lists it. When the run has installed anything, the check after the update runs
//     (health_check.h); it passes and the journal says confirmed, or it fails and the run is taken
//     back from the journal and its releases held. Through the installer, the installer keeps the
//     journal and runs its own check when asked to (never the window's verdict), and says what
//     became of the run.
// A group that fails at one file still installs and records the files before it, as a run file by
// file would have.
class InstallationRun
{
public:
    static constexpr int kMostWaitingFiles = 64;  // fetched or on the line, not yet taken by the run
    // Taken and waiting for their group while the group thread is busy: the more that wait, the
    // larger the next group, and the fewer times a long run writes its journal and ZUB15.cfg.
    static constexpr int kMostPendingFiles = 128;
    static constexpr qint64 kMostBytesAhead = 64 * 1024 * 1024; // fetched or on the line, not yet in place
    static constexpr qint64 kMostFetchedAhead = 8 * 1024 * 1024; // a file for the installer fetched ahead
    static constexpr int kGroupFiles = 16;                      // a group starts with this many files,
    static constexpr qint64 kGroupBytes = 8 * 1024 * 1024;      // or this many bytes,
    static constexpr std::chrono::milliseconds kGroupWait{250}; // or when the first has waited this long

    InstallationRun(InstallationRunSettings settings, InstallationRunView& view);
    ~InstallationRun();

    InstallationRunResult run(const std::vector<UpdateRow>& rows);

    // Stops the run from within a transfer or between two files; may be called from the window's
    // handlers while run() waits for a transfer.
    void requestCancel();

    // The result of a run that an exception ended before its first file ("Fehlernummer 1" and the
    // message), such as a libcurl that cannot be loaded.
    static InstallationRunResult failure(const QString& message,
                                         platform::ErrorCode code = platform::ErrorCode::Internal);

    // The final message of a run.
    static QString finalMessage(const InstallationRunResult& result);

private:
    void checkNames(const std::vector<UpdateRow>& rows) const;
    void prepare();
    void checkRoomFor() const;
    void checkWritableFileSystems() const;
    void recordCatalogueSerial(InstallationRunResult& result);
    void fetchAndPutInPlace(const std::vector<UpdateRow>& rows, InstallationRunResult& result);
    int filesAtOnce() const;
    DeliveryContext deliveryContext(FetchReport& report, const CancelToken& stop) const;
    struct PendingFile;
    std::unique_ptr<PendingFile> fetchFile(const PlannedFile& file, const DeliveryContext& context, FetchReport& report);
    bool waitsBeside(const UpdateRow& row, const QString& folder) const;
    InstallationRunResult runRows(const std::vector<UpdateRow>& rows); // on the run's own thread
    void startGroup(bool evenSmall = false);
    void collectGroup(bool wait);
    bool finishGroups();
    int putInPlace(std::vector<PendingFile>& group, std::exception_ptr& failure, QStringList& notes) const;
    void countInstalled(InstallationRunResult& result, int files);
    void concludeRun(InstallationRunResult& result);
    size_t journalGroup(const std::vector<JournalFile>& files, const std::vector<size_t>& runIndexes) const;
    void beginJournal() const;
    void changeUnlisted(size_t index, FileState state);
    void reportCheck(const QString& command, bool passed, const QString& failure, const QString& output,
                     InstallationRunResult& result) const;
    void reportRestore(const QString& files, const QStringList& notes, InstallationRunResult& result) const;
    RestoreContext restoreContext() const;
    bool needsInstaller() const;
    bool isInstallationSettings() const;
    void startInstaller();
    void installThroughInstaller(const PlannedFile& file, const DeliveryContext& context,
                                 const FileSink* fetched = nullptr);
    struct InstallerTurns;
    std::unique_ptr<FileSink> fetchAheadForInstaller(const PlannedFile& file, const DeliveryContext& context) const;
    struct StartedFile;

    InstallationRunSettings m_settings;
    RunPlan m_plan; // every row to install, worked out and checked before the first fetch
    InstallationRunView& m_view;
    std::unique_ptr<CancelToken> m_cancel;
    class Client;
    std::unique_ptr<Client> m_client;       // made by run() when there is a file to fetch
    std::unique_ptr<WorkerThread> m_worker; // transfers and file steps of the whole run
    std::vector<PendingFile> m_pending;     // downloaded, waiting to be put in place
    qint64 m_pendingBytes = 0;
    std::chrono::steady_clock::time_point m_pendingSince; // when the first waiting file came
    class TargetFolders;
    std::unique_ptr<TargetFolders> m_targets; // each opened and listed once for the whole run
    InstallationRunResult* m_result = nullptr;            // of runRows(), while it runs
    InstallationRunView* m_out = &m_view;                 // what the run's thread reports to
    std::unique_ptr<WorkerThread> m_groupThread;          // puts groups in place
    std::unique_ptr<WorkerThread> m_digestThread;         // digests of installed files for the journal
    struct GroupOutcome
    {
        int installed = 0;
        std::exception_ptr failure;
        QStringList notes; // for the log: backups kept aside
    };
    std::future<void> m_groupDone; // valid while a group is given to the group thread
    std::shared_ptr<GroupOutcome> m_groupOutcome;
    bool m_groupFailed = false;
    int m_filesToInstall = 0;
    std::unique_ptr<InstallerClient> m_installer;          // started once for the whole run when needed
    QStringList m_installedNames;                          // installed through the installer
    std::optional<CatalogueModel> m_checkedTargets;        // the checked updater-folder catalogue
    quint64 m_serial = 0;
    // The run's journal beside ZUB15.cfg, begun by the first group put in place (on the group thread).
    struct Journal
    {
        platform::fs::Folder folder;
        std::optional<RunJournalKeeper> keeper;
        bool replaced = false; // a file was (or may have been) replaced
    };
    std::unique_ptr<Journal> m_journal;
    bool m_unlistedKept = false; // the keeper holds the files' states before they are listed
    bool m_signed = false; // publisher keys are configured
};

} // namespace updater
