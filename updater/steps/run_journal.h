#pragma once

#include "platform/file_system.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

// The journal of an installation run: what the run changed, written before it changes it, so that a
// run can be taken back (after a failed check, by hand, or after a crash half-way) to the bytes and
// versions it found.
//
// Each run has a journal file "zub_zev15.run<N>.journal" beside the installation's settings file
// ZUB15.cfg (N counts up; the journals of the last kKeptJournals settled runs are kept). It is a
// sequence of lines, each one JSON object: the first is the whole journal as it stood when it was
// last written whole, each further line one change since then (a file listed, a file's or the
// run's new state). Changes are appended and flushed before anything depends on them; once the run
// is settled (confirmed or restored) the journal is written whole again, crash-safely, as one line.
// A last line cut off by a crash in the middle of its append is no change; any other line that
// cannot be read makes the journal unreadable. A journal of the earlier form, one JSON document
// written whole at each change, is read as its first line alone.
//
// The run's states:
//   started        the run has begun to put files in place; every file is listed before it is replaced
//   in-place       the run has ended; its files are in place and their versions recorded
//   checking       the check after the update runs
//   confirmed      the check passed (or there is none): the run counts as good
//   restoring      the run is being taken back; which files stay as installed is settled
//   restored       the run was taken back
//   restore-failed a file could not be put back; the next start tries again
// A release taken back is held (release_holds.h) before any byte is restored, so that a crash in
// between never lets the timer install it again.
namespace updater {

enum class JournalState { Started, InPlace, Checking, Confirmed, Restoring, Restored, RestoreFailed };

// The state of one file of a run. Waiting, OnTheLine and Arrived come before the file is listed
// and live in memory only; from InGroup on each change is a line of the journal.
enum class FileState {
    Waiting,       // planned, not begun
    OnTheLine,     // being fetched
    Arrived,       // fetched and checked, waiting for its group
    InGroup,       // listed: its group puts it in place
    InPlace,       // replaced and its version recorded
    Failed,        // its group failed before it was in place and recorded
    Restoring,     // the restore will put it back
    Restored,      // back to its bytes and version before the run
    RestoreFailed, // still holds the run's bytes (or its version is not back): tried again
};

// Why a run is taken back.
enum class RestoreKind {
    FailedCheck, // the check after the update failed
    Rollback,    // a person asked for it (zub_zev15 --rollback)
    Interrupted, // the run was ended half-way and never confirmed; its release is not held
};

// One file of a run.
struct JournalFile
{
    QString folder;        // the target folder, with a trailing separator
    QString name;          // the file's name in the folder, as on disk
    QString recordedName;  // its key under [VERSION] of ZUB15.cfg (the catalogue's name)
    QString backup;        // the backup in the same folder; empty: none (the change-log file)
    bool existed = false;  // whether there was a file before the run
    QByteArray before;     // SHA-256 of the bytes replaced (32 bytes; empty when none existed)
    QByteArray after;      // SHA-256 of the bytes installed
    QString versionBefore; // recorded before the run; "???" when none was
    QString versionAfter;  // recorded by the run
    // Settled when the restore begins: the file stays as installed, and why (German), such as
    // MIN_VERSION of the catalogue.
    QString keep;
    FileState state = FileState::InGroup;
    QString note; // why a restore failed (German)
};

struct RunJournal
{
    quint64 number = 0;
    JournalState state = JournalState::Started;
    QDateTime started;
    RestoreKind restoreKind = RestoreKind::Interrupted; // while restoring or restored
    QString reason;                                     // why it was taken back (German)
    std::vector<JournalFile> files;

    // The names of the files, as a list for messages.
    QString fileNames() const;
    // Whether nothing is left to do for the run: it was confirmed or taken back.
    bool isSettled() const { return state == JournalState::Confirmed || state == JournalState::Restored; }
    // Whether a restore of the run was begun and not finished.
    bool isRestoreUnderWay() const
    {
        return state == JournalState::Restoring || state == JournalState::RestoreFailed;
    }
};

QString journalStateText(JournalState state);  // "started", "in-place", ..., "restore-failed"

struct RunJournal;
// The journal as one JSON document, as it is written whole (for tools and tests that look into it).
QByteArray journalDocument(const RunJournal& journal);
QString fileStateText(FileState state);        // "waiting", "on-the-line", ..., "restore-failed"
QString restoreKindText(RestoreKind kind);     // "failed-check", "rollback", "interrupted"

// The journals beside one settings file. The folder must stay open while the store is used.
class RunJournalStore
{
public:
    static constexpr int kKeptJournals = 3;

    enum class Owner { Anyone, RootAlone };
    // With RootAlone, a journal counts only when it is a regular file of root's that nobody else may
    // write (the installer's own journals); any other is ignored.
    explicit RunJournalStore(const platform::fs::Folder& folder, Owner owner = Owner::Anyone);

    // The journal file's name of run `number`.
    static QString fileName(quint64 number);
    // Whether `name` is the name of a journal file (without regard to letter case).
    static bool isJournalName(const QString& name);

    // The kept journals, newest first. A journal that cannot be read throws platform::Exception.
    std::vector<RunJournal> load() const;

    // A journal for a new run (the next number, state started, no files), not yet written.
    RunJournal next() const;
    // Writes the journal whole and crash-safely, as one line, and the first time removes the journals
    // beyond the kept ones. With FolderFlush::ByCaller the caller flushes the folder before it acts
    // on what it wrote. Returns the bytes written.
    qint64 save(const RunJournal& journal, platform::fs::FolderFlush flush = platform::fs::FolderFlush::Now) const;

    const platform::fs::Folder& folder() const { return m_folder; }
    Owner owner() const { return m_owner; }

private:
    const platform::fs::Folder& m_folder;
    Owner m_owner;
};

// A change of state: of the run (with why it is taken back, for restoring), of one file (by its
// place in the journal's list), or a file newly listed (state in-group).
struct StateChange
{
    enum class Of { Run, File, Listing, Unlisted };
    Of of = Of::Run;
    JournalState run = JournalState::Started;
    RestoreKind restoreKind = RestoreKind::Interrupted;
    QString reason;
    size_t file = 0;
    FileState fileState = FileState::InGroup;
    QString note; // a file's: why its restore failed; or, kept, why it stays as installed
    bool keep = false;
    JournalFile listed;
    std::optional<size_t> runIndex; // of a listing

    static StateChange ofRun(JournalState state)
    {
        StateChange change;
        change.run = state;
        return change;
    }
    static StateChange restoring(RestoreKind kind, const QString& reason);
    static StateChange ofFile(size_t index, FileState state, const QString& note = {});
    // The file stays as installed when the run is taken back, for `why`.
    static StateChange kept(size_t index, const QString& why);
    // `runIndex`: the file's place in the run, whose state before it was listed it leaves.
    static StateChange listing(JournalFile file, std::optional<size_t> runIndex = std::nullopt);
    // A file not listed yet, by its place in the run (waiting, on the line, arrived): in memory only.
    static StateChange ofUnlisted(size_t index, FileState state);
};

// Keeps the journal of one run: the one place where its states and its files' states change. Each
// change is made in memory, then (unless it is a state that lives in memory only) appended to the
// journal file as one line, and logged. A journal read from the disk is written whole at its first
// change, so that a line a crash cut off is gone before anything follows it; so is a journal whose
// append failed. A run that becomes settled has its journal written whole.
class RunJournalKeeper
{
public:
    enum class Sync {
        Now,   // flushed to the disk before change() returns
        Later, // written; flushed by the next change with Sync::Now or by sync()
    };

    // A new run's journal (from RunJournalStore::next()): nothing is written before its first change.
    static RunJournalKeeper begin(const RunJournalStore& store, RunJournal journal);
    // A journal read from the disk.
    static RunJournalKeeper resume(const RunJournalStore& store, RunJournal journal);

    RunJournalKeeper(RunJournalKeeper&&) noexcept;
    RunJournalKeeper& operator=(RunJournalKeeper&&) = delete;
    ~RunJournalKeeper();

    const RunJournal& journal() const { return m_journal; }

    // The one function that changes a state. With Sync::Now the journal is on the disk when it
    // returns; where the change created the file, `folderFlush` says who flushes the folder.
    // Throws platform::Exception when the journal cannot be written; the change stays made in
    // memory, and the next one writes the journal whole.
    void change(const StateChange& change, Sync sync = Sync::Now,
                platform::fs::FolderFlush folderFlush = platform::fs::FolderFlush::Now);
    // Flushes what changes with Sync::Later wrote.
    void sync();

    // The state of a file not listed yet, by its place in the run (waiting until changed).
    FileState unlistedState(size_t index) const;

    // Bytes written to the journal file so far (appends and whole writes).
    qint64 bytesWritten() const { return m_bytesWritten; }

private:
    RunJournalKeeper(const RunJournalStore& store, RunJournal journal, bool onDisk);
    void writeWhole(platform::fs::FolderFlush folderFlush);

    const platform::fs::Folder& m_folder;
    RunJournalStore::Owner m_owner;
    RunJournal m_journal;
    bool m_onDisk = false;     // the file exists
    bool m_whole = true;       // the next change writes the journal whole
    bool m_unsynced = false;   // appended with Sync::Later, not yet flushed
    platform::fs::File m_file; // open for appending
    std::vector<FileState> m_unlisted;
    qint64 m_bytesWritten = 0;
    std::unique_ptr<std::mutex> m_mutex; // the run's thread and its group thread change states
};

// What a restore needs besides the journal.
struct RestoreContext
{
    const platform::fs::Folder* settingsFolder = nullptr; // holds ZUB15.cfg, the journals and the holds
    QString settingsFile;                                 // the path of ZUB15.cfg
    // Opens a target folder for writing (as root: reached without links, root's alone).
    std::function<platform::fs::Folder(const QString& path)> openFolder;
    // MIN_VERSION of the catalogue for a file (by its recorded name); empty: none. Settled when the
    // restore begins.
    std::function<QString(const QString& recordedName)> minVersionOf;
    RunJournalStore::Owner owner = RunJournalStore::Owner::Anyone;
    // The check after the update (health_check.h), for a run that ended with its files in place but
    // was never checked; empty: such a run is taken back as interrupted when a check is configured.
    std::function<std::pair<bool, QString>()> check; // passed, why it failed
};

// What a restore did, for messages and the log (names as listed).
struct RestoreReport
{
    quint64 run = 0;
    QStringList restored;  // back to the bytes and version before the run (a new file removed)
    QStringList changed;   // changed since the run: left alone
    QStringList kept;      // left as installed, each with the reason: "name (why)"
    QStringList failed;    // could not be restored for now (a step failed), each with the reason: tried again
    RestoreKind kind = RestoreKind::Interrupted;
    bool confirmed = false; // an interrupted run that was checked (or needed no check) and confirmed
    // German lines for the log.
    QStringList logLines() const;
    bool complete() const { return failed.isEmpty(); }
    // The message of a restore that is not complete: which files still hold the update, and why.
    QString failureMessage() const;
};

// Takes back the run of `journal` (any state but restored), in the order of
// a run: the journal says what it will do; with kind FailedCheck or Rollback the release of each file
// taken back is held; each file that still holds the bytes the run installed gets its backup's bytes
// again as a copy (a backup whose SHA-256 is not the journal's is not used: the file then stays as
// installed and is named), a file new with the run is removed; the folders are flushed; then the versions recorded before the run are recorded again;
// then the journal says restored. A file that holds neither the run's nor the old bytes is left
// alone and named; a file kept as installed gets the version of the bytes it holds. A file that
// cannot be put back (a step failed, its backup is missing) is named with why, the journal says
// restore-failed, and the next start tries again. Killed at any step, the same call with the
// journal as saved finishes the work. A rollback by hand whose backups are missing changes nothing:
// it throws platform::Exception naming the files, and the run stays confirmed. Throws
// platform::Exception when the journal cannot be written as restoring.
RestoreReport restoreRun(RunJournalKeeper& journal, const RestoreContext& context, RestoreKind kind,
                         const QString& reason);
// The same for a journal held as it was read; `journal` gets the state the restore left.
RestoreReport restoreRun(RunJournal& journal, const RestoreContext& context, RestoreKind kind,
                         const QString& reason);

// Where a file of the run holds the bytes the run installed (by their SHA-256) while ZUB15.cfg
// still records another version (its record failed), records the run's version; the file's state
// becomes in-place. A file that does not hold them becomes failed. Only files not in place yet are
// read, unless `everyFile` (a journal read from the disk, whose ZUB15.cfg may have lost a record
// the journal counts as made). Throws platform::Exception when ZUB15.cfg cannot be written.
void recordWhatTheBytesHold(RunJournalKeeper& journal, const RestoreContext& context, bool everyFile = false);

// The runs that a crash or a kill left unfinished, newest first: a restore under way (or failed),
// and a run that never got confirmed. A run that ended with its files in place goes on to its
// check (context.check) and is confirmed or taken back by its verdict; with `unconfirmedAreGood`
// (no check after the update is configured) it is confirmed, as it would have been at once. A run
// ended half-way is taken back as interrupted, or confirmed without a check. Either way a file
// whose bytes are the run's gets the run's version recorded first, where it lags. Finishes each;
// returns their reports.
std::vector<RestoreReport> finishInterruptedRuns(const RestoreContext& context, bool unconfirmedAreGood);

// The newest run that a rollback by hand takes back: the newest confirmed one; nullopt when none of
// the kept journals is.
std::optional<RunJournal> lastConfirmedRun(const RunJournalStore& store);

// SHA-256 of a regular file in `folder` (not through a link); nullopt when it is missing.
std::optional<QByteArray> digestOfFile(const platform::fs::Folder& folder, const QString& name);

} // namespace updater
