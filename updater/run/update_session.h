#pragma once

#include "platform/instance_lock.h"
#include "updater/run/update_check.h"
#include "updater/catalogue/update_list_model.h"
#include "updater/run/catalogue_fetch.h"
#include "updater/run/installation_run.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

namespace updater {

class CancelToken;

// What a session works with; the window and the command line pass the real folders, tests
// temporary ones.
struct UpdateSessionSettings
{
    UpdateCheckFolders folders; // the updater folder (with or without a trailing separator) and the user's
    QString runLogFile;         // where each run's log is appended; empty: nowhere
};

// One update session, the same for the window and the command line. A session walks its steps in
// this order, each once, and the front end only chooses which it asks for and how it shows them:
//   lock      the installation's lock, held for the whole session (a user who may not hold it goes
//             on without it: the installer takes it for the run's file steps)
//   recover   what a killed run or restore left is finished before anything is listed
//   fetch     the catalogue from the server, when asked
//   check     the update check fills the list; the run's settings come from what it read
//   clean up  what an earlier run left behind, once
//   run       the chosen rows, with the run log written when it ends
// A step that fails throws platform::Exception with a German message (InstallationBusy where
// another update holds the installation, CatalogueRefused for a catalogue that fails its checks,
// TransferError for a failed fetch); the session stays usable for nothing but being destroyed.
class UpdateSession
{
public:
    explicit UpdateSession(UpdateSessionSettings settings);
    ~UpdateSession();
    UpdateSession(const UpdateSession&) = delete;
    UpdateSession& operator=(const UpdateSession&) = delete;

    // The updater folder, ending in a separator.
    const QString& updaterFolder() const { return m_updaterFolder; }
    const UpdateCheckFolders& folders() const { return m_settings.folders; }

    // Takes the installation's lock. Returns the German message naming the holder when another
    // copy holds it (nothing else is done then); nullopt when the session may go on.
    std::optional<QString> lock();

    // Whether lock() took the installation's lock.
    bool holdsLock() const { return m_lock.held(); }

    // Finishes what a killed run or restore left; returns the German lines for the log. Throws
    // RestoreIncomplete (run_recovery.h) when a restore could not put every file back.
    // `finishedRollback`, where given, says whether a rollback by hand was among what it finished.
    QStringList recover(bool* finishedRollback = nullptr);
    // Whether there is anything for recover() to finish: a journal of the installation that is not
    // settled (run_recovery.h: hasUnsettledRun). Reads the journals only; most starts find none.
    bool hasUnsettledRun() const;

    // Fetches the catalogue from the server (and, for root on a root-owned installation, the
    // updater folder's copy too). `cancel` stops the transfer (TransferCancelled).
    CatalogueFetchResult fetchCatalogue(const CancelToken* cancel = nullptr);

    // The update check: fills `list`. `completeProxyKeys` writes missing proxy keys into a
    // ZUB15.cfg the user may not write (through the installer); by default they stay missing, as
    // for a check that only reads. What the check read so far is kept also when it throws.
    const UpdateCheckResult& check(UpdateListModel& list, const std::function<void()>& completeProxyKeys = [] {});
    const UpdateCheckResult& checked() const { return m_checked; }

    // Removes what an earlier run left behind, once per session; a later call does nothing.
    void cleanUp(const UpdateListModel& list);

    // The settings of a run, from what the check read; the installer where the run may not write.
    InstallationRunSettings runSettings() const;

    // Runs `rows` (cleaning up first where that is still to be done) and appends the run's log.
    // `writeLog` runs the append (the window passes its worker, so that a long log is written
    // beside its event loop); empty: here. Failures of the run are in its result, never thrown.
    InstallationRunResult run(const std::vector<UpdateRow>& rows, InstallationRunView& view,
                              const std::function<void(const std::function<void()>&)>& writeLog = {});

    // Takes back the last confirmed run (a rollback by hand), never below MIN_VERSION of the
    // catalogue the check listed in `list`; returns the German lines for the log. Throws with a
    // German message when there is nothing to take back or a step fails.
    QStringList rollBack(const UpdateListModel& list);

    // Stops the run under way, or the next one before it starts; for the window's close and the
    // command line's signals, from the thread that runs the session.
    void requestCancel();

private:
    UpdateSessionSettings m_settings;
    QString m_updaterFolder;
    platform::InstanceLock m_lock;
    UpdateCheckResult m_checked;
    const UpdateListModel* m_cleanUpList = nullptr;
    bool m_cleanedUp = false;
    InstallationRun* m_run = nullptr;
    bool m_cancelled = false;
};

// The notes a session makes of the rows the check listed, in one place for both front ends, with
// what the check itself had to say (`checkNotes`) in its place among them.
// A release taken back on this seat: the window lists it unticked (a person may tick it), the
// command line holds it back. A release whose stages have not reached the seat waits for its turn
// unattended (the window ticks it all the same: asking is choosing); one its publisher halted is
// not installed unattended and not ticked.
enum class NoteAudience { Window, CommandLine };
QStringList listNotes(const std::vector<UpdateRow>& rows, const QStringList& checkNotes, NoteAudience audience);

// MIN_VERSION of the catalogue for the file `name` (letter case aside) among `rows`; empty: none.
QString minVersionAmong(const std::vector<UpdateRow>& rows, const QString& name);

// Whether an unattended run has anything to install: an offered row neither held back nor waiting.
bool anyUnattended(const std::vector<UpdateRow>& rows);

// The rows an unattended run installs, in the window's order: the offered ones the window ticks,
// without those held back or waiting for their turn.
std::vector<UpdateRow> unattendedRows(UpdateListModel& list);

} // namespace updater
