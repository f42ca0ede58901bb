/*
 * Starts a program with its standard input and output on one end of a socket pair, and keeps the
 * other end and the process id until the program has been waited for. start() also makes a
 * close-on-exec pipe that tells it whether the exec worked. The destructor and the move assignment
 * close the channel first and then wait.
 */
#include "platform/child_process.h"

#include <QFile>
#include <cerrno>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace platform {

namespace {

void closeQuietly(int& fd) noexcept
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

// In the child between fork and exec: only async-signal-safe calls.
[[noreturn]] void runChild(int socket, int report, char* const* argv) noexcept
{
    if (::dup2(socket, STDIN_FILENO) < 0 || ::dup2(socket, STDOUT_FILENO) < 0) {
        const int error = errno;
        (void)!::write(report, &error, sizeof error);
        ::_exit(127);
    }
    // Every other descriptor is closed on exec (all of ours carry O_CLOEXEC, and so do the two ends
    // made here), so the program inherits only standard input, output and error.
    ::execv(argv[0], argv);
    const int error = errno;
    (void)!::write(report, &error, sizeof error);
    ::_exit(127);
}

} // namespace

ChildProcess ChildProcess::start(const QStringList& arguments)
{
    // These arrays own the text that argv points into, so they must outlive the fork. The
    // allocation is done before it, because the child may make only async-signal-safe calls.
    std::vector<QByteArray> encoded;
    for (const QString& argument : arguments)
        encoded.push_back(QFile::encodeName(argument));
    std::vector<char*> argv;
    for (QByteArray& argument : encoded)
        argv.push_back(argument.data());
    argv.push_back(nullptr);

    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
        throw StartError(errno);
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) {
        const int error = errno;
        ::close(pair[0]);
        ::close(pair[1]);
        throw StartError(error);
    }
    const pid_t pid = ::fork();
    if (pid == 0)
        runChild(pair[1], report[1], argv.data());
    const int forkError = errno;
    ::close(pair[1]);
    ::close(report[1]);
    if (pid < 0) {
        ::close(pair[0]);
        ::close(report[0]);
        throw StartError(forkError);
    }
    // A successful exec closes the last write end of the pipe, so read() returns 0; a failed one
    // sends its errno as a whole int first.
    int execError = 0;
    ssize_t got;
    do {
        got = ::read(report[0], &execError, sizeof execError);
    } while (got < 0 && errno == EINTR);
    ::close(report[0]);

    ChildProcess child;
    child.m_channel = pair[0];
    child.m_pid = pid;
    if (got == ssize_t(sizeof execError)) {
        // The child ends with 127 here; it is reaped before the error is thrown.
        child.wait();
        throw StartError(execError);
    }
    return child;
}

ChildProcess::~ChildProcess()
{
    // Closing first gives the program end of input; waiting first could block for ever on a
    // program that reads until then.
    closeChannel();
    wait();
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : m_channel(std::exchange(other.m_channel, -1)), m_pid(std::exchange(other.m_pid, -1)),
      m_status(std::exchange(other.m_status, -1))
{}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept
{
    if (this != &other) {
        closeChannel();
        wait();
        m_channel = std::exchange(other.m_channel, -1);
        m_pid = std::exchange(other.m_pid, -1);
        m_status = std::exchange(other.m_status, -1);
    }
    return *this;
}

void ChildProcess::closeChannel() noexcept
{
    closeQuietly(m_channel);
}

// The exit code, or 128 plus the signal number: SIGKILL (9) gives 137. Later calls find no process
// id and return the stored status.
int ChildProcess::wait() noexcept
{
    if (m_pid > 0) {
        int status = 0;
        pid_t done;
        do {
            done = ::waitpid(m_pid, &status, 0);
        } while (done < 0 && errno == EINTR);
        m_pid = -1;
        if (done < 0)
            m_status = 128;
        else
            m_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    return m_status;
}

} // namespace platform
