#pragma once

#include "platform/file_system.h"
#include "updater/trust/verified_catalogue.h"
#include "updater/channel/install_protocol.h"
#include "updater/installer/own_fetch.h"
#include "updater/channel/registered_installations.h"
#include "updater/steps/file_operations.h"
#include "updater/steps/health_check.h"
#include "updater/steps/run_journal.h"
#include "updater/transfer/body_digest.h"
#include "updater/transfer/download_sink.h"
#include "updater/transfer/free_space_reserve.h"

#include <QDate>
#include <QHash>
#include <QString>
#include <chrono>
#include <memory>
#include <optional>

namespace installer {

// What the installer needs to know besides the channel: which installations it serves, what day it
// is (for EXPIRES), the room a body must leave free, how it fetches a file itself (the program:
// fetchFromOwnServer; without it such a file is refused) and how long it waits for the window.
// What a session serves: the install program the files of a run (and the check after the update of
// that run, which it runs itself); the rollback program only the rollback of the last confirmed run,
// for which its own polkit action asks an administrator every time.
enum class SessionMode { Install, Rollback };

struct SessionPolicy
{
    updater::RegisteredInstallations registered;
    QDate today = QDate::currentDate();
    updater::FreeSpaceReserve reserve{};
    OwnFetch fetch{};
    // A window that sends no message for this long, stops half-way through one or takes no answer
    // for this long is gone or stuck: the session ends and drops a file begun.
    std::chrono::milliseconds idleTimeout = std::chrono::minutes(5);
    SessionMode mode = SessionMode::Install;
};

// The installer's side of the channel (updater/channel/install_protocol.h). It grants one thing: the
// files the publisher released, into a registered installation. Whoever speaks to it and whatever
// they send, it takes from the caller only bare file names, version texts, the number of a
// catalogue entry, the bytes of a body whose digest and size a catalogue it trusts gives (any other
// file it fetches itself) and, with publisher keys, a catalogue copy that it checks itself. Everything that decides where it writes or what it records it reads itself from the
// registered, root-owned updater folder: the keys, its own catalogue copy (the target folders), the
// table of special folders (whose environment overrides it ignores). Every name is worked on
// relative to an open folder without following symbolic links.
class InstallSession
{
public:
    // Serves `updaterFolder` only when it is a registered installation that only root can change;
    // nothing of it is read before that is settled. Throws platform::Exception.
    InstallSession(const QString& updaterFolder, SessionPolicy policy);
    ~InstallSession();
    InstallSession(const InstallSession&) = delete;
    InstallSession& operator=(const InstallSession&) = delete;

    // Carries out one request; returns the answer to send, if the request has one. Throws
    // platform::Exception or protocol::ProtocolError to refuse it; the session is then over.
    std::optional<QByteArray> handle(const updater::protocol::Message& message);

    // Whether the window asked the installer to end.
    bool finished() const noexcept { return m_state == State::Finished; }
    // Whether a file's body is being received.
    bool receiving() const noexcept { return m_state == State::Receiving; }

    // How long the session waits for the window's next message.
    std::chrono::milliseconds idleTimeout() const noexcept { return m_policy.idleTimeout; }

    // How long the whole session may last, whatever the window sends: [INSTALL] SESSION_SECONDS of
    // the installation's zub_zev15.conf, root's alone (a file anybody else could write counts for
    // nothing here, and trust() refuses it where it is needed), never anything of the caller's.
    // Whole seconds from 1 to kMaxSessionSeconds (more is taken as that); missing, no number or
    // below 1: kDefaultSessionSeconds.
    static constexpr int kDefaultSessionSeconds = 3600;
    static constexpr int kMaxSessionSeconds = 24 * 3600;
    std::chrono::seconds sessionLimit() const;

    // Deletes the temporary file of a file that was not finished.
    void dropTemporary() noexcept;

    // The updater folder served, opened once the registration was settled.
    const platform::fs::Folder& updaterFolder() const noexcept { return m_updaterFolder; }

private:
    enum class State { New, Idle, Receiving, Finished };

    void takeRotation(const updater::protocol::Message& message);
    void takeCatalogue(const updater::protocol::Message& message);
    void begin(const QList<QString>& fields);
    void receive(const QByteArray& data);
    QStringList end(const QString& announced); // notes for the window's log
    QStringList fetchItself();                  // the same
    void recordVersion(const QString& name, const QString& version);
    void completeProxyKeys();
    void recordCatalogueSerial();
    QStringList rollBack(const QString& what); // notes for the window's log
    QByteArray checkRun();                       // the answer: the verdict
    void finishInterruptedRuns();
    void journalFile(bool existed, const QByteArray& before);
    // What became of the run this session installed, by the installer's own check after the update.
    struct RunVerdict
    {
        const char16_t* outcome = updater::protocol::kVerdictNone;
        QString command;
        updater::HealthCheckResult checked;
        QStringList notes; // what the restore did
    };
    RunVerdict settleRun();
    void settleAtEnd() noexcept;
    bool hasHealthCheck();
    updater::RestoreContext restoreContext(const updater::VerifiedCatalogue* catalogue);

    const updater::CatalogueTrust& trust();
    const std::optional<updater::VerifiedCatalogue>& ownCatalogue();
    const updater::VerifiedCatalogue& requiredOwnCatalogue();
    const updater::VerifiedCatalogue& namingCatalogue();
    void accept(const updater::VerifiedCatalogue& copy);
    QString recordedVersionOf(const QString& name) const;
    QString targetFolderOf(int catalogueNumber);
    QString settingsFile() const;
    QString pathOf(const char16_t* name) const;

    SessionPolicy m_policy;
    platform::fs::Folder m_updaterFolder;
    QString m_updaterPath; // without links, with trailing separator
    State m_state = State::New;
    bool m_begun = false; // a file was begun: the catalogue can no longer be sent
    int m_rotations = 0;  // rotations handed over in this session

    // With keys: the one checked copy that names the files and their folders (the window's, or the
    // installer's own when both have the same serial).
    std::optional<updater::CatalogueTrust> m_trust;
    std::optional<updater::VerifiedCatalogue> m_listed;
    // The installer's own copy in the updater folder (checked as well with keys): the target folders.
    bool m_ownRead = false;
    std::optional<updater::VerifiedCatalogue> m_own;

    // Files installed in this session, by name in ASCII lower case: the name as listed, and the
    // catalogue's VERSION for the bytes installed, the only version recorded for it.
    struct Installed
    {
        QString name;
        QString version;
    };
    QHash<QString, Installed> m_installed;

    // The journal of the files this session installed, begun with the first one (run_journal.h).
    // The journal of the run this session installs, from its first file on; every change of its
    // states goes through the keeper.
    std::optional<updater::RunJournalKeeper> m_journal;
    bool m_settled = false; // a check or a restore was served: only quit may follow
    std::optional<updater::HealthCheckSettings> m_healthCheck;

    // The file being received.
    platform::fs::Folder m_folder;
    QString m_folderPath;     // its target folder, as walked, with a trailing separator
    QString m_versionBefore;  // what ZUB15.cfg records for it
    platform::fs::File m_temporary;
    QString m_temporaryName; // empty while the temporary file has no name
    QString m_target;
    QString m_downloaded;
    updater::files::Backup m_backup;
    qint64 m_received = 0;
    Installed m_receiving;
    // The catalogue gives no digest and size root can trust: the installer fetches the file itself
    // and takes no bytes from the window for it.
    bool m_fetchesItself = false;
    updater::ExpectedContent m_fetchExpected;

    // Writes a body into the temporary file.
    class TemporarySink : public updater::DownloadSink
    {
    public:
        explicit TemporarySink(platform::fs::File& file) : m_file(file) {}
        void write(const char* data, qsizetype size) override { m_file.write(data, size); }
        void discard() noexcept override {}

    private:
        platform::fs::File& m_file;
    };
    TemporarySink m_temporarySink{m_temporary};
    // Checks the body against what the catalogue says of the file being received.
    std::unique_ptr<updater::ContentCheckingSink> m_check;
};

// Serves the channel (requests from `in`, answers to `out`) until the window quits or closes it, a request
// is refused or the session's time (InstallSession::sessionLimit()) is up; then the window gets a refusal
// saying so, a body under way is dropped and the run installed is settled as at any other end. The session holds the installation lock (updater/steps/installation_lock.h) from its start to
// its end; while another copy holds it, every request is refused with the message that an update is
// already running and who runs it. Returns the exit code of the installer: 0 after a quit or a closed
// channel between two files, else 1.
int serve(int in, int out, const QString& updaterFolder, SessionPolicy policy);

} // namespace installer
