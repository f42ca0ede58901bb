#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <optional>
#include <utility>
#include <vector>

// What the update service (zub-zev15-update.service: --fetch-catalogue --install --status-file as
// root) leaves for the people at the seats: status.json in the service's status folder
// (platform::SpecialFolder::ServiceStatus, the build setting ZUB_STATUS_FOLDER), readable by
// everyone (mode 0644). `zub_zev15 --notify`, run in a person's session, reads it to say once that
// the product was updated in the background.
//
//   { "format": 1, "time": "2027-01-03T04:12:09Z", "outcome": "installed",
//     "installed": [ { "name": "kunden.dll", "version": "2.0" } ] }
//
// outcome: "installed" (the run installed files), "nothing" (nothing to install), "failed" (an
// error; "installed" names what the run put in place before it), "restored" (the check after the
// update failed and the run was taken back) or "restore-failed" (a run was to be taken back, but
// not every file could be put back: the seat holds files of a release that failed; the next start
// tries again).
namespace updater::cli {

struct ServiceStatus
{
    QDateTime time; // UTC, when the run ended
    QString outcome;
    std::vector<std::pair<QString, QString>> installed; // name, version

    QByteArray toJson() const;
    // nullopt when `json` is no status document of this format.
    static std::optional<ServiceStatus> fromJson(const QByteArray& json);
};

inline constexpr char16_t kServiceStatusFile[] = u"status.json";

// The status file's path: <status folder>/status.json; empty when there is no status folder.
QString serviceStatusPath();

// Writes the status crash-safely into `folder` (created with mode 0755, less the umask, where missing): a temporary
// file beside status.json, written, flushed and renamed over it, then the folder flushed, so that a
// reader or a crash finds the whole old or the whole new document; the file gets mode 0644. Run as
// root the folder is reached from "/" without a link and must belong to root alone
// (platform::fs::createFolderForWriting), and status.json must be a regular file or missing.
// Throws platform::Exception (German) when it cannot.
void writeServiceStatus(const QString& folder, const ServiceStatus& status);

// The status at `path`; nullopt when it is missing, unreadable, no regular file of at most 256 KiB
// (never waited on) or no status document. Why a file that is there was not read goes to `note`.
std::optional<ServiceStatus> readServiceStatus(const QString& path, QString* note = nullptr);

} // namespace updater::cli
