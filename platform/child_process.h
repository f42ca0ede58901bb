#pragma once

#include "platform/file_system.h"
#include "platform/spawner.h"

#include <QString>
#include <QStringList>
#include <sys/types.h>

namespace platform {

// A program started with one end of a connected stream socket as its standard input and output; the
// other end stays with us as channel(). Standard error is inherited; no other open file of ours is.
// The program is run directly (execv, no shell, no lookup in PATH), by spawn() (platform/spawner.h).
class ChildProcess
{
public:
    // The program could not be started; error() is the errno of execv (ENOENT: no such program), or of
    // the step before it that failed.
    using StartError = SpawnError;

    // arguments[0] is the program's path. Throws StartError.
    static ChildProcess start(const QStringList& arguments);

    ChildProcess() = default;
    ~ChildProcess(); // closes the channel and waits for the end
    ChildProcess(ChildProcess&& other) noexcept = default;
    ChildProcess& operator=(ChildProcess&& other) noexcept;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    int channel() const noexcept { return m_channel.fd(); }
    pid_t pid() const noexcept { return m_process.pid(); }

    // Closes our end of the channel (the program then reads its end).
    void closeChannel() noexcept;
    // Waits for the end; the exit code, or 128 plus the number of the signal that ended it.
    int wait() noexcept;

private:
    Process m_process;
    fs::File m_channel; // destroyed first: the program reads the end of its input, then is waited for
    int m_status = -1;
};

} // namespace platform
