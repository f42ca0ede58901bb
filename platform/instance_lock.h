#pragma once

#include <QString>
#include <memory>

namespace platform {

// A lock that one process on this computer holds on a folder, whoever the user: a second process
// asking for the same folder (by whichever path) gets none while the first holds it. The system
// releases it when the holder ends, however it ends, and a started program does not inherit it.
//
// On Linux it is an flock() on the folder itself. So the lock lives where only the folder's owner
// can change anything: no other user can plant a file, folder or link in its place to make the
// lock fail for everyone, as a lock file in a folder shared by all users would allow. Only a
// process that holds the lock keeps others waiting.
class InstanceLock
{
public:
    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    // The lock on `folder`, or nullptr while another process holds it. Throws platform::Exception
    // naming the folder and the system's reason when it cannot be taken (no such folder, not
    // readable).
    static std::unique_ptr<InstanceLock> tryAcquire(const QString& folder);

private:
    explicit InstanceLock(int fd) : m_fd(fd) {}
    int m_fd;
};

} // namespace platform
