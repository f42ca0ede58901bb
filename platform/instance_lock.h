#pragma once

#include <QString>
#include <memory>

namespace platform {

// A lock that one process on this computer holds for a name, whoever the user: a second process
// asking for the same name gets none while the first holds it. The system releases it when the
// holder ends, however it ends, and a started program does not inherit it.
//
// On Linux it is an flock() on the file "<name>.lock" in the folder for lock files: /run/lock,
// which all users share and the system empties at boot, or /tmp on a system without it (override:
// ZUB_FOLDER_LOCKS, which tests point at a temporary folder). The file is left in place when the lock goes:
// removing it could let two processes lock two different files of the same name.
class InstanceLock
{
public:
    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    // The lock for name (a plain file name), or nullptr while another process holds it. Throws
    // platform::Exception naming the file and the system's reason when it cannot be made.
    static std::unique_ptr<InstanceLock> tryAcquire(const QString& name);

    // The folder that holds the lock files.
    static QString folder();

private:
    explicit InstanceLock(int fd) : m_fd(fd) {}
    int m_fd;
};

} // namespace platform
