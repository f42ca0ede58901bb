// The installer's process is its own whatever state its caller left: a session of its own, terminal
// signals ignored, its own resource limits. A caller that started it as the leader of a process
// group gets a forked installer, whose exit code the first process passes on.
#include "updater/installer/process_guard.h"

#include <QByteArray>
#include <QList>
#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr int kExitCode = 42;

// In the forked process: the caller's state, then the installer's set-up; reports what it finds
// as "name=value" lines on `report`.
[[noreturn]] void runAsInstaller(int report, bool groupLeader)
{
    if (groupLeader)
        ::setpgid(0, 0);
    // Soft limits only: root in a container may lack the right to raise a hard one again.
    for (const int resource : {RLIMIT_FSIZE, RLIMIT_NOFILE, RLIMIT_CPU}) {
        rlimit limit{};
        ::getrlimit(resource, &limit);
        limit.rlim_cur = 16;
        ::setrlimit(resource, &limit);
    }
    rlimit core{};
    ::getrlimit(RLIMIT_CORE, &core);
    core.rlim_cur = core.rlim_max;
    ::setrlimit(RLIMIT_CORE, &core);
    ::signal(SIGCHLD, SIG_IGN);
    ::signal(SIGXFSZ, SIG_DFL);
    sigset_t blocked;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGTERM);
    ::sigprocmask(SIG_BLOCK, &blocked, nullptr);
    const itimerval inAnHour{{0, 0}, {3600, 0}};
    ::setitimer(ITIMER_REAL, &inAnHour, nullptr);
    const pid_t caller = ::getpid();

    try {
        installer::takeOverProcessState();
    } catch (...) {
        ::_exit(3);
    }

    rlimit fsize{}, nofile{}, cpu{};
    ::getrlimit(RLIMIT_FSIZE, &fsize);
    ::getrlimit(RLIMIT_NOFILE, &nofile);
    ::getrlimit(RLIMIT_CORE, &core);
    ::getrlimit(RLIMIT_CPU, &cpu);
    bool ignored = true;
    for (const int signal : {SIGINT, SIGQUIT, SIGTSTP, SIGTTIN, SIGTTOU, SIGHUP, SIGXFSZ, SIGPIPE}) {
        struct sigaction action
        {
        };
        ::sigaction(signal, nullptr, &action);
        ignored = ignored && action.sa_handler == SIG_IGN;
    }
    struct sigaction child
    {
    };
    ::sigaction(SIGCHLD, nullptr, &child);
    sigset_t mask;
    ::sigprocmask(SIG_SETMASK, nullptr, &mask);
    itimerval timer{};
    ::getitimer(ITIMER_REAL, &timer);
    const int tty = ::open("/dev/tty", O_RDONLY | O_CLOEXEC);
    const QByteArray lines =
        "sessionLeader=" + QByteArray::number(::getsid(0) == ::getpid()) +
        "\nforked=" + QByteArray::number(::getpid() != caller) +
        "\nterminal=" + QByteArray::number(tty >= 0) +
        "\nfileSizeUnlimited=" + QByteArray::number(fsize.rlim_cur == RLIM_INFINITY) +
        "\ncpuUnlimited=" + QByteArray::number(cpu.rlim_cur == RLIM_INFINITY) +
        "\nopenFiles=" + QByteArray::number(quint64(nofile.rlim_cur)) +
        "\ncore=" + QByteArray::number(quint64(core.rlim_cur)) + "\nsignalsIgnored=" + QByteArray::number(ignored) +
        "\nchildSignalDefault=" + QByteArray::number(child.sa_handler == SIG_DFL) +
        "\nblocked=" + QByteArray::number(sigismember(&mask, SIGTERM)) +
        "\ntimer=" + QByteArray::number(qint64(timer.it_value.tv_sec)) + "\n";
    if (::write(report, lines.constData(), size_t(lines.size())) != lines.size())
        ::_exit(4);
    ::_exit(kExitCode);
}

class ProcessGuardTest : public ::testing::TestWithParam<bool>
{
};

TEST_P(ProcessGuardTest, TakesOverTheCallersProcessState)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "raising limits the caller lowered needs root, as the installer has";
    const bool groupLeader = GetParam();
    int report[2];
    ASSERT_EQ(::pipe2(report, O_CLOEXEC), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(report[0]);
        runAsInstaller(report[1], groupLeader);
    }
    ::close(report[1]);
    QByteArray lines;
    char buffer[512];
    for (ssize_t got; (got = ::read(report[0], buffer, sizeof buffer)) != 0;) {
        if (got < 0 && errno == EINTR)
            continue;
        ASSERT_GT(got, 0);
        lines.append(buffer, got);
    }
    ::close(report[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), kExitCode); // passed on by the first process when it forked

    EXPECT_EQ(lines, "sessionLeader=1\nforked=" + QByteArray::number(groupLeader) +
                         "\nterminal=0\nfileSizeUnlimited=1\ncpuUnlimited=1\nopenFiles=1024\ncore=0\n"
                         "signalsIgnored=1\nchildSignalDefault=1\nblocked=0\ntimer=0\n");
}

INSTANTIATE_TEST_SUITE_P(Callers, ProcessGuardTest, ::testing::Bool(), [](const auto& info) {
    return std::string(info.param ? "GroupLeader" : "GroupMember");
});

} // namespace
