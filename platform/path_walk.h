#pragma once

#include "platform/file_system.h"

#include <QString>
#include <QStringList>
#include <sys/types.h>

// Folders opened by their path as it is written: from "/" one folder at a time, each relative to
// the one above it and never through a symbolic link (nor a "magic" link of /proc), so that the
// folder opened is the one whose path was looked at, and nobody who may change a folder on the way
// can send the walk elsewhere. A path must be absolute; "." and empty names are passed over, ".."
// is refused (it would lead back above a folder that was checked).
namespace platform::fs {

// What a walk asks of the folders it passes.
enum class PathOwners {
    // Anyone may own them: only links are refused.
    Anyone,
    // Each folder belongs to root and nobody else may write it. A folder on the way may be writable
    // by all when its sticky bit is set (as /tmp): there nobody can rename or delete what root owns,
    // and the folder below it must be root's like every other.
    RootAlone,
};

// What a process running as root trusts (RootAlone); any other user trusts Anyone.
PathOwners ownersTrustedByThisProcess();

// Why a walk refused a path.
class PathRefused : public FileError
{
public:
    enum class Reason { NotAbsolute, ParentName, Link, NotRootAlone };
    PathRefused(Reason reason, int error, QString message) : FileError(error, std::move(message)), m_reason(reason)
    {
    }
    Reason reason() const noexcept { return m_reason; }

private:
    Reason m_reason;
};

// Opens the folder at `path`. Throws PathRefused for the path or a folder on it that fails, and
// FileError when a folder cannot be opened (a missing one, a file). The returned folder's path()
// is the path as walked: absolute, without "." and repeated separators.
Folder openPathWithoutLinks(const QString& path, PathOwners owners);

// The same for a path whose last folders need not exist yet: opens the deepest folder of `path`
// that exists (the folders on the way to it checked as above, and it as one on the way whenever
// something below it is missing) and gives the names below it that do not exist, in order.
Folder openExistingPartWithoutLinks(const QString& path, PathOwners owners, QStringList& missing);

// Opens the folder at `path`, first creating (with `mode`, by this process) the folders of it that
// do not exist yet, each relative to the one above and checked like the others once it is open.
Folder createPathWithoutLinks(const QString& path, PathOwners owners, mode_t mode);

// A folder this process writes files into (a relative path counts from the current folder). Run
// as root it is walked as openPathWithoutLinks(path,
// RootAlone) does; any other user's path is that user's own configuration and is followed as it
// is, links included (Folder::open).
Folder openFolderForWriting(const QString& path);
// The same, creating the folder where it is missing: as root as createPathWithoutLinks(path,
// RootAlone, mode) does; for any other user along the path, the last folder with `mode`.
Folder createFolderForWriting(const QString& path, mode_t mode);

// The check RootAlone makes of one folder's status; `onTheWay` when the walk goes on below it.
bool isRootAlone(const struct stat& status, bool onTheWay);

} // namespace platform::fs
