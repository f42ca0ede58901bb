#pragma once

#include <QString>
#include <QStringList>
#include <functional>

namespace platform {

// Removes the regular files directly in `folder` whose names `matches` accepts and on which no
// process holds a lock (flock), as a writer that still works on a file does. A symbolic link is
// never followed nor removed, whatever its name; folders and other kinds of entries are left
// alone. What cannot be opened, locked or removed is skipped. Returns the names removed.
QStringList removeUnusedFiles(const QString& folder, const std::function<bool(const QString& name)>& matches);

} // namespace platform
