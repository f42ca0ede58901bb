#include "platform/instance_lock.h"

#include "platform/exception.h"
#include "platform/system_info.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

constexpr char kDefaultFolder[] = "/run/lock";
constexpr char kFallbackFolder[] = "/tmp"; // where a system has no /run/lock
constexpr int kAttempts = 16;

[[noreturn]] void fail(const QByteArray& path, int error)
{
    throw Exception(QStringLiteral("Die Sperrdatei %1 kann nicht angelegt werden: %2")
                        .arg(QFile::decodeName(path), systemErrorText(error)));
}

// Opens the lock file without following a link. The folder is shared by all users and may refuse
// O_CREAT on a file of another user (protected_regular), so an existing file is opened without it.
int openLockFile(const QByteArray& path)
{
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        int fd = ::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
        if (fd >= 0 || errno != ENOENT)
            return fd;
        fd = ::open(path.constData(), O_RDONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd >= 0) {
            ::fchmod(fd, 0644); // other users must open it too, whatever our umask
            return fd;
        }
        if (errno != EEXIST)
            return -1;
    }
    errno = EAGAIN;
    return -1;
}

} // namespace

InstanceLock::~InstanceLock()
{
    ::close(m_fd);
}

QString InstanceLock::folder()
{
    const QString configured = qEnvironmentVariable("ZUB_FOLDER_LOCKS");
    if (!configured.isEmpty())
        return QDir::cleanPath(configured);
    struct stat info
    {
    };
    return ::stat(kDefaultFolder, &info) == 0 && S_ISDIR(info.st_mode) ? QString::fromLatin1(kDefaultFolder)
                                                                       : QString::fromLatin1(kFallbackFolder);
}

std::unique_ptr<InstanceLock> InstanceLock::tryAcquire(const QString& name)
{
    const QByteArray path = QFile::encodeName(folder() + QLatin1Char('/') + name + QStringLiteral(".lock"));
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        const int fd = openLockFile(path);
        if (fd < 0)
            fail(path, errno);
        struct stat opened
        {
        };
        if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
            ::close(fd);
            fail(path, EINVAL);
        }
        int result = 0;
        do {
            result = ::flock(fd, LOCK_EX | LOCK_NB);
        } while (result != 0 && errno == EINTR);
        if (result != 0) {
            const int error = errno;
            ::close(fd);
            if (error == EWOULDBLOCK)
                return nullptr;
            fail(path, error);
        }
        // The file may have been removed and made anew between our open and our lock; then the
        // lock on the old file would exclude nobody.
        struct stat current
        {
        };
        if (::lstat(path.constData(), &current) == 0 && current.st_dev == opened.st_dev &&
            current.st_ino == opened.st_ino)
            return std::unique_ptr<InstanceLock>(new InstanceLock(fd));
        ::close(fd);
    }
    fail(path, EAGAIN);
}

} // namespace platform
