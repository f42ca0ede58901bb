#pragma once

#include "platform/file_system.h"

#include <QString>

namespace platform {

// Who holds an instance lock, as the holder wrote it into the lock file after taking the lock.
// Empty fields (process id 0) when it is not known: the holder has not written it yet, or could not.
struct LockHolder
{
    qint64 processId = 0;
    QString program; // the file name of its executable
    QString user;    // the name of the user it runs as (its number when that user has no name)

    // This process, as it describes itself.
    static LockHolder thisProcess();
};

// A lock that one process on this computer holds on a folder, and that only someone who may write
// the folder can hold: an open-file-description write lock (fcntl F_OFD_SETLK, F_WRLCK) on a lock file
// in the folder. The lock file is opened for writing relative to the opened folder without following
// a link; it must be a regular file with one name, owned by the folder's owner, mode 0600, so that no
// other user can even open it (and take a read lock that would keep the holder waiting). Whoever may
// create it creates it so: the folder's owner, or root, who gives it to the folder's owner. What a
// process that may not write the folder opens or locks there (flock on the folder, fcntl or OFD locks
// on any file it can read) keeps nobody waiting.
//
// A second open of the same lock file (by whichever path to the folder) gets none while the first
// holds it, in another process as in the same one. The system releases it when the holder ends,
// however it ends, and a started program does not inherit it (O_CLOEXEC). After taking it the holder
// writes LockHolder::thisProcess() into the lock file (private to the folder's owner), where the next
// one who finds it busy reads who holds it.
class InstanceLock
{
public:
    enum class State {
        Held,    // this object holds the lock until it goes
        Busy,    // another holder has it: holder() says who, as far as it wrote that down
        NotOurs, // this process may not hold it: it is neither root nor the folder's owner, or nobody
                 // may write the folder (the lock file is missing and cannot be made, a read-only file
                 // system). Taking it is the business of a process that may write there.
    };

    InstanceLock() = default; // NotOurs
    ~InstanceLock();
    InstanceLock(InstanceLock&& other) noexcept;
    InstanceLock& operator=(InstanceLock&& other) noexcept;
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    // The lock of the file `fileName` (a bare name) in `folder`. Throws platform::Exception naming
    // the folder and the reason when it cannot be taken: the folder cannot be opened, or something
    // else than the lock file described above is at its name (a link, a folder, a file of another
    // owner or with other rights); nothing is written through such an entry.
    static InstanceLock tryAcquire(const fs::Folder& folder, const QString& fileName);
    // The same for the folder at `folder` (links in the path are followed: the path is configuration).
    static InstanceLock tryAcquire(const QString& folder, const QString& fileName);

    State state() const noexcept { return m_state; }
    bool held() const noexcept { return m_state == State::Held; }
    bool busy() const noexcept { return m_state == State::Busy; }
    bool notOurs() const noexcept { return m_state == State::NotOurs; }
    // Busy: who holds the lock.
    const LockHolder& holder() const noexcept { return m_holder; }

private:
    State m_state = State::NotOurs;
    int m_fd = -1; // Held: the open lock file
    LockHolder m_holder;
};

} // namespace platform
