#pragma once

#include "platform/file_system.h"

#include <QString>

namespace updater {

// Opens a folder that only the administrator (root) can change, so that nobody else can have put or
// can still put anything into it or swap it for another: the folder and every folder on its way
// from "/" must belong to root, and none may be writable by its group or by others, except that a
// folder on the way may be writable by all when its sticky bit is set (as /tmp: there nobody can
// rename or delete what root owns). The path is resolved once; the walk then opens each folder
// without following symbolic links, so the returned folder is the one that was checked. Throws
// platform::Exception with a German message naming the folder that fails. `resolved` receives the
// path without links, the one to use for anything done by path later.
platform::fs::Folder openTrustedFolder(const QString& path, QString* resolved = nullptr);

// Whether a file in a trusted folder may be trusted too: root's, and writable by nobody else.
bool isTrustedFile(const struct stat& status);

} // namespace updater
