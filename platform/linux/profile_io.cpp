#include "platform/profile_io.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::profile_io {

namespace {

class Fd
{
public:
    explicit Fd(int fd) : m_fd(fd) {}
    ~Fd()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;

    int get() const { return m_fd; }
    bool valid() const { return m_fd >= 0; }
    // Closes now and reports whether the close succeeded (a delayed write error shows up here).
    bool close()
    {
        const int fd = m_fd;
        m_fd = -1;
        return fd < 0 || ::close(fd) == 0;
    }

private:
    int m_fd;
};

bool writeAll(int fd, const char* data, qsizetype size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, static_cast<size_t>(size));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += n;
        size -= n;
    }
    return true;
}

QByteArray folderOf(const QByteArray& path)
{
    const qsizetype slash = path.lastIndexOf('/');
    if (slash < 0)
        return QByteArrayLiteral(".");
    if (slash == 0)
        return QByteArrayLiteral("/");
    return path.left(slash);
}

} // namespace

ReadStatus readFile(const QString& path, qint64 maxSize, QByteArray& out)
{
    out.clear();
    if (path.isEmpty())
        return ReadStatus::Missing;
    const QByteArray native = QFile::encodeName(path);
    // O_NONBLOCK keeps a FIFO at the path from blocking the open; it is refused right after.
    Fd fd(::open(native.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!fd.valid())
        return errno == ENOENT || errno == ENOTDIR ? ReadStatus::Missing : ReadStatus::Unreadable;

    struct stat st
    {
    };
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > maxSize)
        return ReadStatus::Unreadable;

    QByteArray bytes;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return ReadStatus::Unreadable;
        }
        if (n == 0)
            break;
        if (bytes.size() + n > maxSize) // grew while we read
            return ReadStatus::Unreadable;
        bytes.append(buffer, n);
    }
    out = std::move(bytes);
    return ReadStatus::Ok;
}

QString writeTarget(const QString& path)
{
    const QFileInfo info(path);
    if (!info.isSymLink())
        return path;
    if (info.exists())
        return info.canonicalFilePath();
    // A dangling link: the write creates the file it points to.
    return info.symLinkTarget();
}

bool isWriteProtected(const QString& path)
{
    const QByteArray native = QFile::encodeName(path);
    struct stat st
    {
    };
    if (::stat(native.constData(), &st) != 0)
        return false; // nothing there (or not reachable); the write itself reports the failure
    if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0)
        return true;
    return ::access(native.constData(), W_OK) != 0;
}

bool replaceFile(const QString& path, const QByteArray& bytes)
{
    if (path.isEmpty())
        return false;
    const QByteArray target = QFile::encodeName(path);
    if (target.endsWith('/'))
        return false;

    struct stat original
    {
    };
    const bool exists = ::stat(target.constData(), &original) == 0;
    if (exists && !S_ISREG(original.st_mode))
        return false;

    // A hidden name beside the target, unique through O_EXCL.
    const QByteArray folder = folderOf(target);
    const QByteArray baseName = target.mid(target.lastIndexOf('/') + 1);
    QByteArray temp;
    int rawFd = -1;
    for (int attempt = 0; attempt < 100 && rawFd < 0; ++attempt) {
        temp = folder + '/' + '.' + baseName + '.' +
               QByteArray::number(QRandomGenerator::global()->generate64(), 36) + ".tmp";
        rawFd = ::open(temp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (rawFd < 0 && errno != EEXIST)
            return false; // missing or unwritable folder, full disk, ...
    }
    if (rawFd < 0)
        return false;
    Fd fd(rawFd);

    bool ok = true;
    if (exists) {
        // Owner first: changing it may clear set-id bits that the mode then restores. An owner change is
        // only possible for privileged callers; failing to make it is no reason to refuse the write.
        if (::fchown(fd.get(), original.st_uid, original.st_gid) != 0) {
            // keep our own ownership
        }
        ok = ::fchmod(fd.get(), original.st_mode & 07777) == 0;
    }
    ok = ok && writeAll(fd.get(), bytes.constData(), bytes.size());
    ok = ok && ::fsync(fd.get()) == 0;
    ok = fd.close() && ok;
    ok = ok && ::rename(temp.constData(), target.constData()) == 0;
    if (!ok) {
        ::unlink(temp.constData());
        return false;
    }

    // Make the rename itself durable; the new content is in place either way.
    Fd dir(::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.valid())
        ::fsync(dir.get());
    return true;
}

} // namespace platform::profile_io
