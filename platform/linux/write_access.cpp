#include "platform/write_access.h"

#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <unistd.h>

namespace platform {

bool isWritableFolder(const QString& folder)
{
    return ::access(QFile::encodeName(folder).constData(), W_OK | X_OK) == 0;
}

bool isWritableFile(const QString& path)
{
    const QByteArray encoded = QFile::encodeName(path);
    if (::access(encoded.constData(), W_OK) != 0 && errno != ENOENT)
        return false;
    return isWritableFolder(QFileInfo(path).absolutePath());
}

} // namespace platform
