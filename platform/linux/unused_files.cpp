#include "platform/unused_files.h"

#include "platform/file_system.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

namespace platform {

namespace {

bool sameFile(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether no other process has the open file open at all: a write lease is granted only then. A
// file system without leases, or a file the process may not lease, cannot tell: it counts as held.
bool openedByNobodyElse(int fd)
{
    if (::fcntl(fd, F_SETLEASE, F_WRLCK) != 0)
        return false;
    return true; // the lease goes with our descriptor
}

// Removes one entry if it is a regular file that nobody holds a lock on nor has open (a writer
// that does not lock still has it open), keeping lock and lease while the name goes, so that no
// writer can start on it in between.
bool removeIfUnused(const fs::Folder& folder, const QString& name)
{
    const std::optional<struct stat> entry = folder.status(name, fs::Links::NoFollow);
    if (!entry || !S_ISREG(entry->st_mode))
        return false;
    const fs::File file = folder.openForReading(name, fs::Links::NoFollow);
    const struct stat opened = file.status();
    if (!sameFile(*entry, opened) || ::flock(file.fd(), LOCK_EX | LOCK_NB) != 0 ||
        !openedByNobodyElse(file.fd()))
        return false;
    const std::optional<struct stat> now = folder.status(name, fs::Links::NoFollow);
    const bool removed = now && sameFile(*now, opened) && folder.remove(name);
    ::fcntl(file.fd(), F_SETLEASE, F_UNLCK);
    return removed;
}

} // namespace

QStringList removeUnusedFiles(const QString& folderPath,
                              const std::function<bool(const QString& name)>& matches)
{
    if (folderPath.isEmpty())
        return {};
    try {
        return removeUnusedFiles(fs::Folder::open(folderPath), matches);
    } catch (const fs::FileError&) {
        // a folder that cannot be opened has nothing we can remove
    }
    return {};
}

QStringList removeUnusedFiles(const fs::Folder& folder, const std::function<bool(const QString& name)>& matches)
{
    QStringList removed;
    try {
        for (const QString& name : folder.entryNames()) {
            try {
                if (matches(name) && removeIfUnused(folder, name))
                    removed << name;
            } catch (const fs::FileError&) {
                // skipped: tried again at the next start
            }
        }
    } catch (const fs::FileError&) {
        // a folder that cannot be read has nothing we can remove
    }
    return removed;
}

} // namespace platform
