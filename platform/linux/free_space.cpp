/*
 * Reports a file system's available and total bytes, by open descriptor or by folder path, through
 * one shared conversion.
 */
#include "platform/free_space.h"

#include <QFile>

#include <cerrno>
#include <sys/stat.h>
#include <sys/statvfs.h>

namespace platform {

namespace {
FileSystemRoom roomOf(const struct statvfs& info)
{
    // Block counts are in f_frsize units, or f_bsize when that is zero: 1000 blocks of 4096 give
    // 4096000 bytes.
    const auto unit = qint64(info.f_frsize ? info.f_frsize : info.f_bsize);
    // f_bavail leaves out the blocks reserved for root.
    return {qint64(info.f_bavail) * unit, qint64(info.f_blocks) * unit};
}
} // namespace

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
    return roomOf(info);
}

std::optional<FolderFileSystem> fileSystemOf(const QString& folder)
{
    const QByteArray path = QFile::encodeName(folder);
    struct stat status
    {
    };
    struct statvfs info
    {
    };
    if (path.isEmpty() || ::stat(path.constData(), &status) != 0 || ::statvfs(path.constData(), &info) != 0)
        return std::nullopt;
    // Equal st_dev values mean that two folders share a file system.
    return FolderFileSystem{quint64(status.st_dev), roomOf(info)};
}

} // namespace platform
