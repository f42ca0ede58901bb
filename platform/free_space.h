#pragma once

#include <QtGlobal>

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

} // namespace platform
