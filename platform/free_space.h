#pragma once

#include <QString>
#include <QtGlobal>
#include <optional>

namespace platform {

// The room on the file system that holds an open file: what writes of this process may still fill
// (space kept for the administrator does not count for other users) and the size of the whole file
// system, in bytes. Both -1 when the system cannot tell (fstatvfs).
struct FileSystemRoom
{
    qint64 available = -1;
    qint64 size = -1;
};

FileSystemRoom fileSystemRoomOf(int fd);

// The file system that holds a folder: a number that is the same for every folder on it, and its room.
struct FolderFileSystem
{
    quint64 device = 0;
    FileSystemRoom room{};
};

// The file system of `folder` (stat, statvfs); no value when the folder cannot be looked at.
std::optional<FolderFileSystem> fileSystemOf(const QString& folder);

} // namespace platform
