#pragma once

#include "updater/run/update_check.h"
#include "updater/catalogue/update_list_model.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <optional>
#include <vector>

namespace updater::cli {

// The update check as the command line reports it.
struct UpdateReport
{
    struct File
    {
        QString name;
        std::optional<QString> installed; // none: no version recorded ("???" in the window)
        QString offered;
        bool update = false;                 // newer offered: the window ticks it
        bool held = false;                   // the offered release was taken back here: not installed unattended
        // This seat's turn in the release's stages has not come: not installed unattended, no update
        // for the exit code. deferredUntil: when it comes (UTC); halted: the release does not reach
        // this seat at all until the publisher widens it.
        std::optional<QDateTime> deferredUntil;
        bool halted = false;
        bool deferred() const { return deferredUntil || halted; }
        std::optional<QString> targetFolder; // none: PFAD names no folder, or the copy cannot be read
    };
    std::vector<File> files; // in catalogue order
    QString catalogueFile;
    bool isSigned = false;
    std::optional<quint64> serial;  // signed: the highest SERIAL of the checked copies
    std::optional<QString> expires; // signed: EXPIRES of the listed copy
    // The newest run of the installation's journals: its number, state ("confirmed", "restored", ...),
    // why it was taken back and its files.
    struct LastRun
    {
        quint64 number = 0;
        QString state;
        QString restoreKind; // "failed-check", "rollback", "interrupted" when taken back
        QString reason;
        QStringList files;
    };
    std::optional<LastRun> lastRun;
    // A run of the kept journals is not settled (a restore is pending, or the run was never
    // confirmed): the versions recorded may not be those the files hold until it is finished.
    bool restorePending = false;
    bool updatesAvailable() const;
};

// The report of a finished check.
UpdateReport reportOf(const UpdateCheckFolders& folders, const UpdateCheckResult& result,
                      const UpdateListModel& list);

// One line per file with a newer version (`all`: per file), columns aligned:
//   name  installed  offered[  update marker][  why it is not installed unattended]
QString reportText(const UpdateReport& report, bool all);

// The report as one JSON document (keys documented in README: format, updatesAvailable,
// catalogue{file, signed, serial, expires}, files[{name, installed, offered, update, held, deferredUntil,
// halted, targetFolder}],
// lastRun{run, state, restoreKind, reason, files} or null, restorePending).
QByteArray reportJson(const UpdateReport& report);

} // namespace updater::cli
