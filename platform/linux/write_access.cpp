/*
 * Asks the kernel whether a folder or file could be written, without opening or creating anything.
 */
#include "platform/write_access.h"

#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <sys/statvfs.h>
#include <unistd.h>

namespace platform {

bool isWritableFolder(const QString& folder)
{
    return ::access(QFile::encodeName(folder).constData(), W_OK | X_OK) == 0;
}

bool isWritableFile(const QString& path)
{
    const QByteArray encoded = QFile::encodeName(path);
    // A file that does not exist yet passes here, so the folder check below decides alone whether
    // it could be created.
    if (::access(encoded.constData(), W_OK) != 0 && errno != ENOENT)
        return false;
    return isWritableFolder(QFileInfo(path).absolutePath());
}

bool isOnReadOnlyFileSystem(const QString& folder)
{
    struct statvfs info
    {
    };
    if (::statvfs(QFile::encodeName(folder).constData(), &info) == 0)
        return (info.f_flag & ST_RDONLY) != 0;
    return errno == EROFS;
}

} // namespace platform
