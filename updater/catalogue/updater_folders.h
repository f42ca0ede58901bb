#pragma once

#include "platform/special_folders.h"

#include <QString>

// Where the updater finds its files: the catalogue folder, the installation folder (AppPath) and
// the target folder of a catalogue entry. Folder texts always end in the native separator.
namespace updater {

QString withTrailingSeparator(const QString& folder);

// The local application data folder followed by "ZUB-BELEGIX" (an existing folder of that name in
// any letter case is reused); created with its parents when missing, failures ignored. An empty
// local application data folder gives the relative folder "ZUB-BELEGIX".
QString catalogueFolder(const QString& localAppData);

// The user's state folder of the updater: <user state>/zub_zev15/ (platform::SpecialFolder::UserState,
// where the run log lies too), or an empty text when the user state folder is unknown. Not created
// here.
QString userStateFolder();

// The folder that keeps the floor of the user's catalogue copy (serial_floor.h): `stateFolder` (as
// userStateFolder() gives it), or, when that is empty, the catalogue folder of `localAppData`.
QString userFloorFolder(const QString& stateFolder, const QString& localAppData);

// AppPath: the updater folder when it holds ZUB15.cfg, otherwise the per-user folder
// <local app data>/ZUB-Belegix/<last component of the updater folder>/ (not created here).
QString installationFolder(const QString& updaterFolder, const QString& localAppData);

// The target folder for a PFAD value: "$WINSYS" (ASCII letters in any case) is the system folder,
// any other value beginning with "$" the Windows folder, anything else the folder as written; a
// relative folder lies below the updater folder, whatever the current working folder is.
// Returns an empty text when the value names no folder (empty, or a special folder that cannot be
// determined); otherwise the folder ends in a separator.
QString targetFolderForPfad(const QString& pfad, const QString& updaterFolder,
                            platform::FolderOverrides overrides = platform::FolderOverrides::Honour);

} // namespace updater
