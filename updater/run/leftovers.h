#pragma once

#include "updater/catalogue/update_list_model.h"
#include "updater/transfer/free_space_reserve.h"

#include <QString>
#include <QStringList>
#include <vector>

namespace updater {

// Removes what an earlier run of this updater left behind when it was stopped (killed, a power
// loss, a failed step), in the folders a run writes to: the updater folder, `appPath` and the
// target folder of every catalogue row (PFAD in the updater folder's catalogue):
//  - the temporary files of the file-system module: downloads and backups under way
//    (".zub-download-…", ".zub-backup-…"), and new contents ".<name>.<13 digits>.tmp" only of a
//    file the catalogue lists, ZUB15.cfg records, or of ZUB15.cfg and zub_zev15.serial themselves;
//  - "<name>.dat" of a row's file in its target folder (in any letter case), unless that name
//    itself is a file that the catalogue lists or ZUB15.cfg records;
//  - downloads kept for the next run (".zub-resume-…", kept_download.h) unless they still fit a
//    row's entry (name, VERSION, SHA256) and the file system keeps its download reserve free.
// Nothing else is touched, never the installation lock's file (zub_zev15.lock): only regular files
// of exactly these names, in folders opened from "/" without any symbolic link on their path (run
// as root: only folders that root alone can change, platform/path_walk.h), each worked in relative
// to the folder opened, and only when nobody uses them (no lock, and no other process has them
// open: platform::removeUnusedFiles). Call it only while holding the installation lock, so that no
// other copy of the updater is writing these files, or where this process may not hold it (then it
// may not write the updater folder either, and what another copy has open stays). Failures are
// ignored: what stays is tried again at the next start. `userFolder` (may be empty): the user's own
// folder, where files for the installer are fetched ahead; its downloads under way go too.
// Returns the paths removed.
QStringList removeLeftovers(const QString& updaterFolder, const QString& appPath,
                            const std::vector<UpdateRow>& rows, const FreeSpaceReserve& reserve = {},
                            const QString& userFolder = QString());

} // namespace updater
