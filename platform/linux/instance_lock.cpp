#include "platform/instance_lock.h"

#include "platform/exception.h"
#include "platform/system_info.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace platform {

namespace {

[[noreturn]] void fail(const QString& folder, int error)
{
    throw Exception(QStringLiteral("Die Sperre für den Ordner %1 kann nicht gesetzt werden: %2")
                        .arg(QDir::toNativeSeparators(folder), systemErrorText(error)));
}

} // namespace

InstanceLock::~InstanceLock()
{
    ::close(m_fd);
}

std::unique_ptr<InstanceLock> InstanceLock::tryAcquire(const QString& folder)
{
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        fail(folder, errno);
    int result = 0;
    do {
        result = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (result != 0 && errno == EINTR);
    if (result != 0) {
        const int error = errno;
        ::close(fd);
        if (error == EWOULDBLOCK)
            return nullptr;
        fail(folder, error);
    }
    return std::unique_ptr<InstanceLock>(new InstanceLock(fd));
}

} // namespace platform
