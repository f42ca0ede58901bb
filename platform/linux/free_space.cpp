#include "platform/free_space.h"

#include <cerrno>
#include <sys/statvfs.h>

namespace platform {

FileSystemRoom fileSystemRoomOf(int fd)
{
    struct statvfs info
    {
    };
    int result = 0;
    do {
        result = ::fstatvfs(fd, &info);
    } while (result != 0 && errno == EINTR);
    if (result != 0)
        return {};
    const auto unit = qint64(info.f_frsize ? info.f_frsize : info.f_bsize);
    return {qint64(info.f_bavail) * unit, qint64(info.f_blocks) * unit};
}

} // namespace platform
