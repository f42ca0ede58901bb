#pragma once

#include "updater/cli/service_status.h"
#include "updater/cli/update_report.h"

#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <chrono>
#include <cstdio>
#include <optional>

// The notices the people at the seats get on their desktop (zub_zev15 --notify, run in their
// session by the user timer zub-zev15-notify.timer): through the desktop's notification service
// (org.freedesktop.Notifications on the session bus), as GNOME Software and KDE Discover tell of
// updates.
//   - Updates wait: one notice naming their count and files, with the action "Jetzt aktualisieren"
//     (opens the updater's window) where the service offers actions. It replaces the notice shown
//     before and comes at most once a day for the same offer (the same files and versions).
//   - The update service installed in the background: once, which files it installed in which
//     version (status.json of the service, service_status.h).
//   - A run was taken back by itself (the check after the update failed, or it was ended half-way):
//     once, a critical notice naming its files and the run log.
// What was shown is kept in notices.json of the user's state folder (beside the run log): each
// kind's notice id, so that a new notice replaces the old one (replaces_id), and what it told.
namespace updater::cli {

// What the notices need besides the check's report.
struct NoticeContext
{
    QString updaterFolder;  // with trailing separator; the window is <updaterFolder>zub_zev15
    QString stateFile;      // notices.json; empty: nothing is remembered (every notice is shown)
    QString runLogFile;     // the user's run log, named in the notice of a restore
    std::optional<ServiceStatus> serviceStatus;
    std::chrono::milliseconds answerWait{30 * 60 * 1000}; // how long an offer's notice waits for an answer
    std::FILE* err = stderr;
};

// Whether the check's report row is one that --install installs unattended: newer, not held.
// The one place that decides which rows the notices count.
bool installedUnattended(const UpdateReport::File& file);

// Why the notices cannot be shown: no session bus (German); empty when there is one.
QString sessionBusProblem();

// Shows what is due for `report` and waits, for an offer's notice with an action, until the action is
// invoked (then starts the window detached, without options, from the updater folder as the main
// program starts it), the notice is closed, or answerWait has passed. Returns the exit code:
// kExitUpdatesAvailable when updates wait, kExitDone when none, kExitFailed (message on `err`)
// when there is no session bus or the service refused a notice.
int showDesktopNotices(const UpdateReport& report, const NoticeContext& context);

// What notices.json at `path` keeps; empty when it is missing or no JSON object. Anything but a
// regular file of at most 64 KiB there is not read (never waited on) and counts as empty, each
// notice then shown once more; why is told on `err`.
QJsonObject readNoticeState(const QString& path, std::FILE* err);

// The path of notices.json in the user's state folder; empty when there is none.
QString defaultNoticeStatePath();

} // namespace updater::cli
