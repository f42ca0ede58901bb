#pragma once

#include <QString>
#include <QStringList>
#include <sys/types.h>

namespace platform {

// A program started with one end of a connected stream socket as its standard input and output; the
// other end stays with us as channel(). Standard error is inherited; no other open file of ours is.
// The program is run directly (execv, no shell, no lookup in PATH).
class ChildProcess
{
public:
    // The program could not be started; error() is the errno of execv (ENOENT: no such program).
    class StartError : public std::exception
    {
    public:
        explicit StartError(int error) : m_error(error) {}
        int error() const noexcept { return m_error; }
        const char* what() const noexcept override { return "program could not be started"; }

    private:
        int m_error;
    };

    // arguments[0] is the program's path. Throws StartError.
    static ChildProcess start(const QStringList& arguments);

    ChildProcess() = default;
    ~ChildProcess(); // closes the channel and waits for the end
    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&& other) noexcept;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    int channel() const noexcept { return m_channel; }
    pid_t pid() const noexcept { return m_pid; }

    // Closes our end of the channel (the program then reads its end).
    void closeChannel() noexcept;
    // Waits for the end; the exit code, or 128 plus the number of the signal that ended it.
    int wait() noexcept;

private:
    int m_channel = -1;
    pid_t m_pid = -1;
    int m_status = -1;
};

} // namespace platform
