#pragma once

#include "platform/ini_file.h"
#include "updater/transfer/download_client.h"
#include "updater/run/file_operations.h"
#include "updater/transfer/free_space_reserve.h"
#include "updater/installer/installer_client.h"
#include "updater/run/room_check.h"
#include "updater/catalogue/server_settings.h"
#include "updater/catalogue/settings_file.h"
#include "updater/catalogue/update_list_model.h"

#include <QString>
#include <atomic>
#include <chrono>
#include <exception>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace updater {

class CancelToken;
class DownloadSink;
class WorkerThread;

// Fetches `url` into `sink` while reporting progress; throws TransferError for a failed transfer
// (TransferCancelled after cancel was set) or what the sink threw.
using FetchFunction = std::function<void(const QString& url, DownloadSink& sink,
                                         const ProgressHandlers& progress, const CancelToken* cancel)>;

// What the installation run shows on the window's progress page.
class InstallationRunView
{
public:
    virtual ~InstallationRunView() = default;
    virtual void appendLog(const QString& text) = 0;                // one log entry; lines separated by CR LF
    virtual void setOverallProgress(int position, int maximum) = 0; // files installed of files to install
    virtual void transferBegin(qint64 expectedBytes) = 0;           // a transfer begins
    virtual void transferWork(qint64 receivedBytes) = 0;            // a transfer progresses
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
    // The installer that does the file steps when the run writes where the user may not (every
    // target folder and ZUB15.cfg); empty program: never, the run writes itself.
    InstallerLaunch installer;
    quint64 catalogueSerial = 0; // highest SERIAL of the catalogue copies the update check accepted
    // With publisher keys: the listed catalogue copy and its signature as the update check read
    // them; the installer checks them on its own and installs only what they release.
    QByteArray listedCatalogue;
    QByteArray listedSignature;
    FreeSpaceQuery freeSpace{};  // empty: the file systems' own answer
};

struct InstallationRunResult
{
    int errorCount = 0;
    QString errorText; // the text after "Fehler: " in the final message
    int installedFiles = 0;
    bool cancelled = false; // the window was closed during the run
};

// When the run would write where the user may not (a target folder, or ZUB15.cfg), it starts the
// installer once before the first file and hands it the file steps (installer_client.h); a failed
// start (refused authentication, no launcher) or an installation that is not registered for it is
// the run's first error. With publisher keys the installer first gets the listed catalogue copy.
// No row may name one of the installation's control files (catalogue, signature, zub_zev15.conf,
// ZUB15.cfg), and with publisher keys every row needs SHA256 and SIZE: else nothing is fetched.
// Downloads every ticked row whose installed and offered versions differ, keeps a backup of the
// installed copy, puts the new file in place and records its version, row by row in list order.
// The first error ends the run. Before anything is fetched, every row to install is checked: a
// name that is no bare file name, or a row whose download (".dat") or backup name is itself a file
// that the list offers or ZUB15.cfg records, is an error of the run. At no moment is an installed file
// missing or truncated: the download goes to a temporary file that becomes "<name>.dat" only when complete,
// the backup is made beside the installed file before the new one replaces it in one rename, and the version
// is recorded only once the file is in place.
// With publisher keys configured (server.publicKeys) the catalogue copy in the updater folder is
// checked once before the first fetch and the target folders come from exactly the checked bytes;
// the highest serial of the checked catalogues is recorded in ZUB15.cfg when the run ends (by the
// installer, from its own catalogue copy, when only it may write that file).
// The whole run works on a thread of its own; the calling thread only shows what it reports.
// Files the run writes itself are put in place in groups, on a second thread while the next files
// download, so that a run of many small files pays for each flush to the disk once per group
// instead of once per file, and not while it waits for the network. Each download waits, complete
// and checked, in its temporary file. A group starts once kGroupFiles files or kGroupBytes bytes
// wait, or once the first has waited kGroupWait (checked also while the next file downloads, so
// that on a slow line each file is in place soon after it came), and at the end, on an error or on
// a cancel: each file is flushed and renamed to its ".dat" name and its backup made, the folders
// are flushed, every target is replaced, the folders are flushed again, and the versions are
// recorded in one write of ZUB15.cfg. Groups are put in place in the order of the rows; a second
// row of the same name waits for the first's group, and at most kMostWaitingFiles wait. A group
// that fails at one file still installs and records the files before it, as a run file by file
// would have, and ends the run; the downloads after it are dropped.
// A file whose catalogue entry gives SHA256 or SIZE is checked as it streams in and not installed
// when it differs. When the sizes are known, the room on each target file system is checked before
// the first fetch.
class InstallationRun
{
public:
    static constexpr int kMostWaitingFiles = 64;
    static constexpr int kGroupFiles = 16;                 // a group starts with this many files,
    static constexpr qint64 kGroupBytes = 8 * 1024 * 1024; // or this many bytes,
    static constexpr std::chrono::milliseconds kGroupWait{250}; // or when the first has waited this long

    InstallationRun(InstallationRunSettings settings, InstallationRunView& view);
    ~InstallationRun();

    InstallationRunResult run(const std::vector<UpdateRow>& rows);

    // Stops the run from within a transfer or between two files; may be called from the window's
    // handlers while run() waits for a transfer.
    void requestCancel();

    // The result of a run that an exception ended before its first file ("Fehlernummer 1" and the
    // message), such as a libcurl that cannot be loaded.
    static InstallationRunResult failure(const QString& message);

    // The final message of a run.
    static QString finalMessage(const InstallationRunResult& result);

private:
    void checkRows(const std::vector<UpdateRow>& rows) const;
    void prepare(const std::vector<UpdateRow>& rows);
    void checkRoomFor(const std::vector<UpdateRow>& rows) const;
    void checkWritableFileSystems(const std::vector<UpdateRow>& rows) const;
    void recordCatalogueSerial(InstallationRunResult& result);
    void installRow(const UpdateRow& row, InstallationRunResult& result);
    void download(const UpdateRow& row, DownloadSink& sink);
    void downloadToFolder(const UpdateRow& row, const QString& folder);
    bool waitsBeside(const UpdateRow& row, const QString& folder) const;
    InstallationRunResult runRows(const std::vector<UpdateRow>& rows); // on the run's own thread
    void startGroup(bool evenSmall = false);
    void collectGroup(bool wait);
    bool finishGroups();
    struct PendingFile;
    int putInPlace(std::vector<PendingFile>& group, std::exception_ptr& failure, QStringList& notes) const;
    void countInstalled(InstallationRunResult& result, int files);
    bool needsInstaller(const std::vector<UpdateRow>& rows) const;
    bool isInstallationSettings() const;
    void startInstaller();
    void installThroughInstaller(const UpdateRow& row, const QString& folder);
    platform::IniSnapshot targetCatalogue() const;
    QString targetFolderOf(const UpdateRow& row) const; // reads the catalogue copy for this row
    QString targetFolderOf(const UpdateRow& row, const platform::IniSnapshot& catalogue) const;
    std::optional<QString> knownTargetFolder(const UpdateRow& row,
                                             std::optional<platform::IniSnapshot>& catalogue) const;

    InstallationRunSettings m_settings;
    InstallationRunView& m_view;
    std::unique_ptr<CancelToken> m_cancel;
    class Client;
    std::unique_ptr<Client> m_client;                      // made by run() when there is a file to fetch
    std::unique_ptr<WorkerThread> m_worker;                // transfers and file steps of the whole run
    std::vector<PendingFile> m_pending;                    // downloaded, waiting to be put in place
    qint64 m_pendingBytes = 0;
    std::chrono::steady_clock::time_point m_pendingSince; // when the first waiting file came
    std::map<QString, files::FolderNames> m_folderNames;  // listed since the last group was put in place
    InstallationRunResult* m_result = nullptr;             // of runRows(), while it runs
    InstallationRunView* m_out = &m_view;                  // what the run's thread reports to
    std::unique_ptr<WorkerThread> m_groupThread;           // puts groups in place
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
    std::optional<platform::IniSnapshot> m_checkedTargets; // the checked updater-folder catalogue
    quint64 m_serial = 0;
    bool m_signed = false; // publisher keys are configured
};

// Whether a row takes part in a run: ticked, and installed and offered texts differ.
bool isRowToInstall(const UpdateRow& row);

} // namespace updater
