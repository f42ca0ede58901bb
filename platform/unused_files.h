#pragma once

#include <QString>
#include <QStringList>
#include <functional>

namespace platform {

namespace fs {
class Folder;
}

// Removes the regular files directly in `folder` whose names `matches` accepts, only when it can
// tell that nobody uses them: no process holds a lock (flock) on them, and no other process has
// them open at all (a writer that does not lock; told by a write lease, which is granted only then).
// A file it cannot tell that of (a file system without leases, another user's file) is kept. A
// symbolic link is never followed nor removed, whatever its name; folders and other kinds of
// entries are left alone. What cannot be opened, locked or removed is skipped. Returns the names
// removed.
QStringList removeUnusedFiles(const QString& folder, const std::function<bool(const QString& name)>& matches);
// The same in a folder that is open already.
QStringList removeUnusedFiles(const fs::Folder& folder, const std::function<bool(const QString& name)>& matches);

} // namespace platform
