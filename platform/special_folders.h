#pragma once

#include "platform/path_case.h"

#include <QString>

namespace platform {

// The shell folders the product asks its platform for. Each maps to a fixed folder of the running system
// (see the table in the platform implementation) and can be pointed elsewhere with an environment variable:
// ZUB_FOLDER_LOCAL_APPDATA, ZUB_FOLDER_SYSTEM, ZUB_FOLDER_WINDOWS, ZUB_FOLDER_COMMON_APPDATA,
// ZUB_FOLDER_COMMON_DOCUMENTS, ZUB_FOLDER_USER_STATE (set and non-empty wins). UserState is the per-user
// folder for state that outlives a run, such as logs (on Windows the local application data folder).
enum class SpecialFolder { LocalAppData, System, Windows, CommonAppData, CommonDocuments, UserState };

// Whether the ZUB_FOLDER_* variables count. A program running with more rights than its caller
// ignores them: the caller sets them.
enum class FolderOverrides { Honour, Ignore };

// Absolute path without trailing separator; empty text when it cannot be determined.
QString specialFolderPath(SpecialFolder folder, FolderOverrides overrides = FolderOverrides::Honour);

// Folder of the running executable, with trailing '/'. ZUB_FOLDER_EXECUTABLE (set and non-empty) takes its
// place, so that tests can stand a program in a temporary folder.
QString executableFolder();

} // namespace platform
