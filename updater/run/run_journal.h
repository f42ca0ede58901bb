#pragma once

#include "platform/file_system.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <vector>

// The journal of an installation run: what the run changed, written before it changes it, so that a
// run can be taken back (after a failed check, by hand, or after a crash half-way) to the bytes and
// versions it found.
//
// Each run has a journal file "zub_zev15.run<N>.journal" beside the installation's settings file
// ZUB15.cfg (N counts up; the journals of the last kKeptJournals runs are kept). It is a JSON
// document, replaced as a whole and crash-safely at each change of state, so that it is always
// either the old or the new document:
//   started    the run has begun to put files in place; every file is listed before it is replaced
//   in-place   the run has ended; its files are in place and their versions recorded
//   confirmed  the check after the update passed (or there is none): the run counts as good
//   restoring  the run is being taken back; which files stay as installed is settled
//   restored   the run was taken back
// A release taken back is held (release_holds.h) before any byte is restored, so that a crash in
// between never lets the timer install it again.
namespace updater {

enum class JournalState { Started, InPlace, Confirmed, Restoring, Restored };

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
};

QString journalStateText(JournalState state);  // "started", "in-place", ...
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
    // Writes the journal crash-safely, and the first time removes the journals beyond the kept ones.
    // With FolderFlush::ByCaller the caller flushes the folder before it acts on what it wrote.
    void save(const RunJournal& journal, platform::fs::FolderFlush flush = platform::fs::FolderFlush::Now) const;

private:
    const platform::fs::Folder& m_folder;
    Owner m_owner;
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
};

// What a restore did, for messages and the log (names as listed).
struct RestoreReport
{
    quint64 run = 0;
    QStringList restored;  // back to the bytes and version before the run (a new file removed)
    QStringList changed;   // changed since the run: left alone
    QStringList kept;      // left as installed, each with the reason: "name (why)"
    QStringList failed;    // could not be restored for now (a step failed), each with the reason: tried again
    // German lines for the log.
    QStringList logLines() const;
    bool complete() const { return failed.isEmpty(); }
};

// Takes back the run of `journal` (state started, in-place, confirmed or restoring), in the order of
// a run: the journal says what it will do; with kind FailedCheck or Rollback the release of each file
// taken back is held; each file that still holds the bytes the run installed gets its backup's bytes
// again as a copy (a backup whose SHA-256 is not the journal's is not used: the file then stays as
// installed and is named), a file new with the run is removed; the folders are flushed; then the versions recorded before the run are recorded again;
// then the journal says restored. A file that holds neither the run's nor the old bytes is left
// alone and named. Killed at any step, the same call with the journal as saved finishes the work.
// Throws platform::Exception when the journal or ZUB15.cfg cannot be written.
RestoreReport restoreRun(RunJournal& journal, const RestoreContext& context, RestoreKind kind,
                         const QString& reason);

// The runs that a crash or a kill left unfinished, newest first: a restore under way, and a run
// that never got confirmed. With `unconfirmedAreGood` (no check after the update is configured) a run
// that ended with its files in place counts as confirmed, as it would have been at once.
// Finishes each; returns their reports.
std::vector<RestoreReport> finishInterruptedRuns(const RestoreContext& context, bool unconfirmedAreGood);

// The newest run that a rollback by hand takes back: the newest confirmed one; nullopt when none of
// the kept journals is.
std::optional<RunJournal> lastConfirmedRun(const RunJournalStore& store);

// SHA-256 of a regular file in `folder` (not through a link); nullopt when it is missing.
std::optional<QByteArray> digestOfFile(const platform::fs::Folder& folder, const QString& name);

} // namespace updater
