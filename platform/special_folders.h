#pragma once

#include "platform/path_case.h"

#include <QString>
#include <string_view>

namespace platform {

// The shell folders the product asks its platform for. Each maps to a fixed folder of the running system
// (see the table in the platform implementation) and can be pointed elsewhere with an environment variable:
// ZUB_FOLDER_LOCAL_APPDATA, ZUB_FOLDER_SYSTEM, ZUB_FOLDER_WINDOWS, ZUB_FOLDER_COMMON_APPDATA,
// ZUB_FOLDER_COMMON_DOCUMENTS, ZUB_FOLDER_USER_STATE, ZUB_FOLDER_SERVICE_STATUS (set and non-empty wins).
// UserState is the per-user folder for state that outlives a run, such as logs (on Windows the local
// application data folder). ServiceStatus is the folder where the update service leaves, for every
// user of the machine to read, how its last run went (a build setting, ZUB_STATUS_FOLDER).
enum class SpecialFolder { LocalAppData, System, Windows, CommonAppData, CommonDocuments, UserState, ServiceStatus };

// Whether the ZUB_FOLDER_* variables count. A program running with more rights than its caller
// ignores them: the caller sets them.
enum class FolderOverrides { Honour, Ignore };

// Absolute path without trailing separator; empty text when it cannot be determined.
QString specialFolderPath(SpecialFolder folder, FolderOverrides overrides = FolderOverrides::Honour);

// Folder of the running executable, with trailing '/'. ZUB_FOLDER_EXECUTABLE (set and non-empty) takes its
// place, so that tests can stand a program in a temporary folder.
QString executableFolder();

// Run as root (effective user ID 0), a folder that the environment names counts only when the
// administrator alone can change it: the caller may be a user who kept their own environment (su
// without "-", sudo -E). Every variable of XDG_DATA_HOME, XDG_STATE_HOME, HOME and the ZUB_FOLDER_*
// variables (ZUB_FOLDER_EXECUTABLE and ZUB_FOLDER_SERVICE_STATUS included) that is set and used must name a folder reached from
// "/" without a symbolic link whose every folder belongs to root and is writable by nobody else (a
// sticky folder on the way, such as /tmp, counts as safe); for a folder that does not exist yet,
// the nearest existing folder above it and the way to it. Throws platform::Exception with a German
// message naming the first variable that fails. For any other user it does nothing.
void requireRootAloneFolderVariables();

// Whether `name`=`value` is a variable that requireRootAloneFolderVariables() checks: one of those
// above, and of XDG_DATA_HOME, XDG_STATE_HOME and HOME only an absolute value (a relative one counts
// as not set).
bool isCheckedFolderVariable(std::string_view name, std::string_view value);

} // namespace platform
