/*
 * Runs a program with its standard input and output on one end of a socket pair and keeps the
 * other end as the channel. start() makes the pair and spawns, and wait() collects the exit code.
 * The channel has to close before a wait, since a child still reading its input would otherwise
 * not end.
 */
#include "platform/child_process.h"

#include <cerrno>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>

namespace platform {

ChildProcess ChildProcess::start(const QStringList& arguments)
{
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
        throw StartError(SpawnError::Step::Start, errno, arguments.value(0), SpawnOptions());
    ChildProcess child;
    child.m_channel = fs::File(pair[0], QString());
    // Closes when start() returns; the channel can then read end of file once the child's copies
    // are gone.
    const fs::File theirs(pair[1], QString());
    SpawnOptions options;
    options.input = StandardStream::descriptor(theirs.fd());
    options.output = StandardStream::descriptor(theirs.fd());
    options.closeOtherDescriptors = false; // ours are closed on exec; one handed over on purpose is not
    child.m_process = spawn(arguments, options);
    return child;
}

ChildProcess::~ChildProcess()
{
    closeChannel();
}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept
{
    if (this != &other) {
        closeChannel();
        wait();
        m_channel = std::move(other.m_channel);
        m_process = std::move(other.m_process);
        m_status = std::exchange(other.m_status, -1);
    }
    return *this;
}

void ChildProcess::closeChannel() noexcept
{
    m_channel = fs::File();
}

int ChildProcess::wait() noexcept
{
    if (m_process.pid() > 0) {
        ProcessEnd end;
        try {
            end = m_process.wait();
        } catch (...) {
            // Nothing of ours runs in the wait without a sink.
        }
        m_status = end.known() ? end.code() : 128;
        // A negative code would look like the -1 of a moved-from object.
        if (m_status < 0)
            m_status = 128;
    }
    return m_status;
}

} // namespace platform
