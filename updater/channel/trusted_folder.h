#pragma once

#include "platform/file_system.h"

#include <QString>

namespace updater {

// Opens a folder that only the administrator (root) can change, so that nobody else can have put or
// can still put anything into it or swap it for another: the path is taken as it is written and
// walked from "/" without following any symbolic link (platform::fs::openPathWithoutLinks), and the
// folder and every folder on its way must belong to root, none writable by its group or by others,
// except that a folder on the way may be writable by all when its sticky bit is set (as /tmp: there
// nobody can rename or delete what root owns). A path with a link on it is refused, wherever the
// link leads. Throws platform::Exception with a German message naming what fails. `resolved`
// receives the path as walked (absolute and clean), the one to use for anything done by path later.
platform::fs::Folder openTrustedFolder(const QString& path, QString* resolved = nullptr);

// Whether a file in a trusted folder may be trusted too: root's, and writable by nobody else.
bool isTrustedFile(const struct stat& status);

// Whether `name` is there in a trusted folder (never through a link); throws platform::Exception
// naming it when it is there but not root's alone, for nothing decides what root does by a file
// somebody else could have written.
bool trustedFileOrMissing(const platform::fs::Folder& folder, const QString& name);

} // namespace updater
