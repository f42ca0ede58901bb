#include "platform/unused_files.h"

#include <QFile>

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

class Descriptor
{
public:
    explicit Descriptor(int fd) : m_fd(fd) {}
    ~Descriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
};

QStringList entryNames(int folderFd)
{
    QStringList names;
    const int listFd = ::dup(folderFd);
    if (listFd < 0)
        return names;
    DIR* dir = ::fdopendir(listFd);
    if (!dir) {
        ::close(listFd);
        return names;
    }
    while (const dirent* entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        if (name != "." && name != "..")
            names << QFile::decodeName(name);
    }
    ::closedir(dir);
    return names;
}

bool sameFile(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Removes one entry if it is a regular file that nobody holds a lock on, keeping the lock while
// the name goes, so that no writer can start on it in between.
bool removeIfUnused(int folderFd, const QByteArray& name)
{
    struct stat entry
    {
    };
    if (::fstatat(folderFd, name.constData(), &entry, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(entry.st_mode))
        return false;
    const Descriptor file(
        ::openat(folderFd, name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat opened
    {
    };
    if (file.get() < 0 || ::fstat(file.get(), &opened) != 0 || !sameFile(entry, opened))
        return false;
    if (::flock(file.get(), LOCK_EX | LOCK_NB) != 0)
        return false;
    struct stat now
    {
    };
    if (::fstatat(folderFd, name.constData(), &now, AT_SYMLINK_NOFOLLOW) != 0 || !sameFile(now, opened))
        return false;
    return ::unlinkat(folderFd, name.constData(), 0) == 0;
}

} // namespace

QStringList removeUnusedFiles(const QString& folder, const std::function<bool(const QString& name)>& matches)
{
    QStringList removed;
    if (folder.isEmpty())
        return removed;
    const Descriptor folderFd(
        ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folderFd.get() < 0)
        return removed;
    for (const QString& name : entryNames(folderFd.get())) {
        if (matches(name) && removeIfUnused(folderFd.get(), QFile::encodeName(name)))
            removed << name;
    }
    return removed;
}

} // namespace platform
