#include "updater/installer/process_guard.h"

#include "platform/exception.h"
#include "platform/system_info.h"

#include <QString>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

namespace installer {

namespace {

[[noreturn]] void fail(const char* step, int error)
{
    throw platform::Exception(
        QStringLiteral("Das Installationsprogramm kann seinen Prozess nicht einrichten (%1): %2")
            .arg(QString::fromLatin1(step), platform::systemErrorText(error)));
}

void setDisposition(int signal, void (*handler)(int))
{
    struct sigaction action
    {
    };
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    if (::sigaction(signal, &action, nullptr) != 0)
        fail("sigaction", errno);
}

void setLimit(int resource, rlim_t value, const char* name)
{
    rlimit limit{value, value};
    if (::setrlimit(resource, &limit) == 0)
        return;
    if (errno != EPERM)
        fail(name, errno);
    // Where even root may not raise a hard limit (without CAP_SYS_RESOURCE): as far as it goes. A
    // write beyond a file-size limit then fails (SIGXFSZ is ignored) and the body is refused.
    if (::getrlimit(resource, &limit) != 0)
        fail(name, errno);
    limit.rlim_cur = std::min(value, limit.rlim_max);
    if (::setrlimit(resource, &limit) != 0)
        fail(name, errno);
}

// The parent of a forked installer: waits for the child and ends as it ended.
[[noreturn]] void passOnTheEndOf(pid_t child)
{
    // The channel is the child's alone: its end shows to the window when the child closes it.
    ::close(STDIN_FILENO);
    ::close(STDOUT_FILENO);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR)
            ::_exit(1);
    }
    if (WIFEXITED(status))
        ::_exit(WEXITSTATUS(status));
    ::_exit(WIFSIGNALED(status) ? 128 + WTERMSIG(status) : 1);
}

} // namespace

void takeOverProcessState()
{
    for (const int signal : {SIGINT, SIGQUIT, SIGTSTP, SIGTTIN, SIGTTOU, SIGHUP, SIGXFSZ, SIGXCPU, SIGPIPE})
        setDisposition(signal, SIG_IGN);
    // An ignored SIGCHLD would leave nobody to wait for.
    setDisposition(SIGCHLD, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    if (::sigprocmask(SIG_SETMASK, &none, nullptr) != 0)
        fail("sigprocmask", errno);
    // Interval timers survive exec: one the caller set would end the installer with its signal.
    const itimerval stopped{};
    for (const int timer : {ITIMER_REAL, ITIMER_VIRTUAL, ITIMER_PROF}) {
        if (::setitimer(timer, &stopped, nullptr) != 0)
            fail("setitimer", errno);
    }

    setLimit(RLIMIT_FSIZE, RLIM_INFINITY, "RLIMIT_FSIZE");
    setLimit(RLIMIT_CPU, RLIM_INFINITY, "RLIMIT_CPU");
    setLimit(RLIMIT_DATA, RLIM_INFINITY, "RLIMIT_DATA");
    setLimit(RLIMIT_AS, RLIM_INFINITY, "RLIMIT_AS");
    setLimit(RLIMIT_STACK, rlim_t(8) * 1024 * 1024, "RLIMIT_STACK");
    setLimit(RLIMIT_NOFILE, 1024, "RLIMIT_NOFILE");
    setLimit(RLIMIT_CORE, 0, "RLIMIT_CORE");

    if (::setsid() >= 0)
        return;
    if (errno != EPERM)
        fail("setsid", errno);
    // A process group's leader: the child, which leads nothing, starts the session.
    const pid_t child = ::fork();
    if (child < 0)
        fail("fork", errno);
    if (child > 0)
        passOnTheEndOf(child);
    if (::setsid() < 0)
        fail("setsid", errno);
}

} // namespace installer
