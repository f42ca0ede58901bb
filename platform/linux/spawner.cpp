#include "platform/spawner.h"

#include "platform/system_info.h"

#include <QFile>

#include <cerrno>
#include <climits>
#include <csignal>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>

extern char** environ;

namespace platform {

namespace {

using Clock = std::chrono::steady_clock;

// What the child sends through the report pipe when it gives up.
struct ChildReport
{
    int step = 0;
    int error = 0;
};

QString quoted(const QString& text)
{
    return u'„' + text + u'“';
}

fs::File descriptor(int fd)
{
    return fs::File(fd, QString());
}

// `fd` moved above the standard descriptors (close-on-exec), so that the child's dup2 onto 0, 1 and 2
// can never overwrite a descriptor it still needs. Not open (errno set) on failure.
fs::File aboveStandard(int fd)
{
    if (fd < 0 || fd > STDERR_FILENO)
        return descriptor(fd);
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    const int error = errno;
    ::close(fd);
    errno = error;
    return descriptor(moved);
}

// Both ends of a new pipe, above the standard descriptors; false (errno set) on failure.
bool makePipe(fs::File& readEnd, fs::File& writeEnd)
{
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
        return false;
    readEnd = aboveStandard(ends[0]);
    writeEnd = aboveStandard(ends[1]);
    return readEnd.isOpen() && writeEnd.isOpen();
}

// One standard stream: what the child puts on its descriptor (not open: it keeps ours), and our end
// of a pipe.
struct ChildStream
{
    fs::File childEnd;
    fs::File parentEnd;
};

[[noreturn]] void failStart(int error, const QString& program, const SpawnOptions& options)
{
    throw SpawnError(SpawnError::Step::Start, error, program, options);
}

ChildStream prepareStream(const StandardStream& stream, bool isInput, const QString& program,
                          const SpawnOptions& options)
{
    ChildStream prepared;
    switch (stream.kind) {
    case StandardStream::Kind::Inherit:
    case StandardStream::Kind::Output:
        break;
    case StandardStream::Kind::Null: {
        int fd;
        do {
            fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
        } while (fd < 0 && errno == EINTR);
        if (fd < 0)
            failStart(errno, program, options);
        prepared.childEnd = aboveStandard(fd);
        break;
    }
    case StandardStream::Kind::Pipe: {
        fs::File readEnd;
        fs::File writeEnd;
        if (!makePipe(readEnd, writeEnd))
            failStart(errno, program, options);
        prepared.childEnd = std::move(isInput ? readEnd : writeEnd);
        prepared.parentEnd = std::move(isInput ? writeEnd : readEnd);
        return prepared;
    }
    case StandardStream::Kind::Descriptor:
        // A copy of our own, so that the child's dup2 always copies (and so drops close-on-exec) and
        // the caller's descriptor may even be one of the standard three.
        if (stream.fd < 0)
            failStart(EBADF, program, options);
        prepared.childEnd = descriptor(::fcntl(stream.fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1));
        break;
    }
    if (stream.kind != StandardStream::Kind::Inherit && stream.kind != StandardStream::Kind::Output &&
        !prepared.childEnd.isOpen())
        failStart(errno, program, options);
    return prepared;
}

// The places to try for `program`, in order: the program itself when its name has a '/' or there is
// no search path, else each folder of the path (an empty entry is the working folder, as for the shell).
std::vector<QByteArray> programCandidates(const QByteArray& program, const std::optional<QByteArray>& path)
{
    if (!path || program.contains('/'))
        return {program};
    std::vector<QByteArray> candidates;
    if (program.isEmpty())
        return candidates;
    for (const QByteArray& folder : path->split(':')) {
        if (folder.isEmpty())
            candidates.push_back(program);
        else
            candidates.push_back(folder.endsWith('/') ? folder + program : folder + '/' + program);
    }
    return candidates;
}

// Everything the child uses, made before fork: it only reads this.
struct ChildPlan
{
    Grouping grouping = Grouping::None;
    int input = -1; // -1: keep ours
    int output = -1;
    int error = -1;
    bool errorToOutput = false;
    bool closeOthers = true;
    int report = -1;
    int highestFd = 0; // for closing descriptors where close_range is missing
    const ProcessIdentity* identity = nullptr;
    const char* folder = nullptr;
    char* const* argv = nullptr;
    char* const* envp = nullptr;
    char* const* candidates = nullptr; // ending with nullptr
};

// ---- In the child between fork and exec: only async-signal-safe calls, nothing allocated -------------

[[noreturn]] void giveUp(int report, SpawnError::Step step, int error) noexcept
{
    const ChildReport message{int(step), error};
    (void)fs::writeAllTo(report, reinterpret_cast<const char*>(&message), sizeof message);
    ::_exit(127);
}

int dupTo(int from, int to) noexcept
{
    int result;
    do {
        result = ::dup2(from, to);
    } while (result < 0 && errno == EINTR);
    return result;
}

void closeRange(int first, int last, int highest) noexcept
{
    if (first > last)
        return;
    if (::close_range(unsigned(first), unsigned(last), 0) == 0)
        return;
    for (int fd = first; fd <= last && fd <= highest; ++fd)
        ::close(fd);
}

void resetSignals() noexcept
{
    // Dispositions go before the mask is lifted, so that none of our handlers runs in the child.
    struct sigaction standard = {};
    standard.sa_handler = SIG_DFL;
    ::sigemptyset(&standard.sa_mask);
    for (int signal = 1; signal < NSIG; ++signal) {
        if (signal != SIGKILL && signal != SIGSTOP)
            ::sigaction(signal, &standard, nullptr);
    }
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
}

void takeIdentity(const ProcessIdentity& identity, int report) noexcept
{
    using Step = SpawnError::Step;
    if (::setgroups(identity.groups.size(), identity.groups.data()) != 0)
        giveUp(report, Step::Identity, errno);
    if (::setgid(identity.gid) != 0)
        giveUp(report, Step::Identity, errno);
    if (::setuid(identity.uid) != 0)
        giveUp(report, Step::Identity, errno);
    // It took, and for good: real and effective ids and the groups are the new ones, and root's cannot
    // come back.
    if (::getuid() != identity.uid || ::geteuid() != identity.uid || ::getgid() != identity.gid ||
        ::getegid() != identity.gid || ::getgroups(0, nullptr) != int(identity.groups.size()))
        giveUp(report, Step::Identity, EPERM);
    if (identity.uid != 0 && (::setuid(0) == 0 || ::seteuid(0) == 0))
        giveUp(report, Step::Identity, EPERM);
    if (identity.gid != 0 && identity.uid != 0 && (::setgid(0) == 0 || ::setegid(0) == 0))
        giveUp(report, Step::Identity, EPERM);
}

// As the shell looks for a program: a folder without it, or one we may not enter, is passed by; "no
// right to run it" is remembered for when no later folder has it either.
[[noreturn]] void execute(const ChildPlan& plan) noexcept
{
    int error = ENOENT;
    bool denied = false;
    for (char* const* candidate = plan.candidates; *candidate != nullptr; ++candidate) {
        ::execve(*candidate, plan.argv, plan.envp);
        switch (errno) {
        case EACCES:
            // A program that is there but may not be run tells; a folder we may not enter does not.
            if (::access(*candidate, F_OK) == 0) {
                denied = true;
                continue;
            }
            errno = ENOENT;
            [[fallthrough]];
        case ENOENT:
        case ENOTDIR:
        case ELOOP:
        case ENAMETOOLONG:
        case ESTALE:
        case ENODEV:
        case ETIMEDOUT:
            if (error == ENOENT || errno != ENOENT)
                error = errno;
            continue;
        default:
            giveUp(plan.report, SpawnError::Step::Exec, errno);
        }
    }
    giveUp(plan.report, SpawnError::Step::Exec, denied ? EACCES : error);
}

[[noreturn]] void runChild(const ChildPlan& plan) noexcept
{
    using Step = SpawnError::Step;
    const int report = plan.report;
    switch (plan.grouping) {
    case Grouping::None:
        break;
    case Grouping::ProcessGroup:
        if (::setpgid(0, 0) != 0)
            giveUp(report, Step::Start, errno);
        break;
    case Grouping::Session:
        if (::setsid() < 0)
            giveUp(report, Step::Start, errno);
        break;
    case Grouping::Detached: {
        if (::setsid() < 0)
            giveUp(report, Step::Start, errno);
        // The program is the session's second process: it leads nothing and takes no terminal.
        const pid_t program = ::fork();
        if (program < 0)
            giveUp(report, Step::Start, errno);
        if (program > 0)
            ::_exit(0);
        break;
    }
    }
    resetSignals();

    if ((plan.input >= 0 && dupTo(plan.input, STDIN_FILENO) < 0) ||
        (plan.output >= 0 && dupTo(plan.output, STDOUT_FILENO) < 0) ||
        (plan.error >= 0 && dupTo(plan.error, STDERR_FILENO) < 0) ||
        (plan.errorToOutput && dupTo(STDOUT_FILENO, STDERR_FILENO) < 0))
        giveUp(report, Step::Start, errno);
    // Nothing of ours but the three standard descriptors and the report pipe (closed by exec itself).
    if (plan.closeOthers) {
        closeRange(STDERR_FILENO + 1, report - 1, plan.highestFd);
        closeRange(report + 1, INT_MAX, plan.highestFd);
    }

    if (plan.identity != nullptr)
        takeIdentity(*plan.identity, report);
    if (plan.folder != nullptr && ::chdir(plan.folder) != 0)
        giveUp(report, Step::Folder, errno);
    execute(plan);
}

// ---- The parent ----------------------------------------------------------------------------------

int highestDescriptor()
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < rlim_t(INT_MAX))
        return int(limit.rlim_cur) - 1;
    return 65535;
}

int reapStatus(pid_t pid, rusage* usage = nullptr) noexcept
{
    int status = 0;
    while (::wait4(pid, &status, 0, usage) < 0) {
        if (errno != EINTR)
            return -1;
    }
    return status;
}

// Whether the child has ended, without reaping it: as long as it is not reaped, its process id (and
// with it the id of its process group) cannot be given to another process.
bool hasEnded(pid_t pid) noexcept
{
    siginfo_t info{};
    for (;;) {
        info.si_pid = 0;
        if (::waitid(P_PID, id_t(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0)
            return info.si_pid == pid;
        if (errno != EINTR)
            return true; // no such child: nothing left to wait for
    }
}

// The child's report: complete, or not when the pipe closed first (the program runs) or the deadline
// came. `timedOut` tells the last.
bool readReport(int fd, ChildReport& report, std::optional<Clock::time_point> deadline, bool& timedOut)
{
    timedOut = false;
    size_t got = 0;
    while (got < sizeof report) {
        if (deadline) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
            if (left <= 0) {
                timedOut = true;
                return false;
            }
            pollfd ready{fd, POLLIN, 0};
            const int polled = ::poll(&ready, 1, int(std::min<long long>(left, INT_MAX)));
            if (polled < 0 && errno != EINTR)
                return false;
            if (polled <= 0)
                continue;
        }
        const ssize_t n = ::read(fd, reinterpret_cast<char*>(&report) + got, sizeof report - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        got += size_t(n);
    }
    return true;
}

int openPidfd(pid_t pid) noexcept
{
#ifdef SYS_pidfd_open
    return int(::syscall(SYS_pidfd_open, pid, 0));
#else
    (void)pid;
    return -1;
#endif
}

// Passes on what one read of the pipe gives; true when there may be more, false at its end (or an
// error that ends it, or nothing there without waiting), where the pipe is closed.
bool readOnce(fs::File& pipe, int stream, const OutputSink& sink, bool waitsForMore)
{
    char buffer[16384];
    for (;;) {
        const ssize_t got = ::read(pipe.fd(), buffer, sizeof buffer);
        if (got > 0) {
            if (sink)
                sink(stream, QByteArrayView(buffer, got));
            return true;
        }
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && waitsForMore)
            return true;
        pipe = fs::File();
        return false;
    }
}

} // namespace

std::optional<UserAccount> findUserAccount(const QString& name)
{
    const QByteArray encoded = name.toUtf8();
    const long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? size_t(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    int error;
    while ((error = ::getpwnam_r(encoded.constData(), &entry, buffer.data(), buffer.size(), &found)) == ERANGE)
        buffer.resize(buffer.size() * 2);
    if (error != 0 || found == nullptr)
        return std::nullopt;
    UserAccount account;
    account.identity.uid = entry.pw_uid;
    account.identity.gid = entry.pw_gid;
    account.identity.name = QString::fromUtf8(entry.pw_name);
    account.home = QByteArray(entry.pw_dir);
    int count = 32;
    for (;;) {
        account.identity.groups.resize(size_t(count));
        const int previous = count;
        if (::getgrouplist(entry.pw_name, entry.pw_gid, account.identity.groups.data(), &count) >= 0) {
            account.identity.groups.resize(size_t(count));
            break;
        }
        count = count > previous ? count : previous * 2;
    }
    return account;
}

SpawnError::SpawnError(Step step, int error, const QString& program, const SpawnOptions& options)
    : Exception(
          [&] {
              const QString reason = systemErrorText(error);
              switch (step) {
              case Step::Identity:
                  return QStringLiteral("Das Programm %1 ließ sich nicht als Benutzer %2 starten: %3")
                      .arg(quoted(program), options.identity ? options.identity->name : QString(), reason);
              case Step::Folder:
                  return QStringLiteral("Das Programm %1 ließ sich nicht im Ordner %2 starten: %3")
                      .arg(quoted(program), options.folder, reason);
              case Step::Start:
              case Step::Exec:
                  break;
              }
              return QStringLiteral("Das Programm %1 ließ sich nicht starten: %2").arg(quoted(program), reason);
          }(),
          step == Step::Start ? ErrorCode::Internal : errorCodeOfErrno(error)),
      m_step(step), m_error(error)
{}

int ProcessEnd::code() const noexcept
{
    if (status < 0)
        return -1;
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return -1;
}

Process spawn(const QStringList& arguments, const SpawnOptions& options)
{
    const QString program = arguments.value(0);
    if (arguments.isEmpty())
        throw SpawnError(SpawnError::Step::Exec, ENOENT, program, options);

    // Everything the child needs is made here, before fork.
    std::vector<QByteArray> encoded;
    for (const QString& argument : arguments)
        encoded.push_back(QFile::encodeName(argument));
    std::vector<char*> argv;
    for (QByteArray& argument : encoded)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    std::vector<QByteArray> environment = options.environment.value_or(std::vector<QByteArray>());
    std::vector<char*> envp;
    for (QByteArray& entry : environment)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::vector<QByteArray> candidateNames = programCandidates(encoded.front(), options.searchPath);
    std::vector<char*> candidates;
    for (QByteArray& candidate : candidateNames)
        candidates.push_back(candidate.data());
    candidates.push_back(nullptr);
    const QByteArray folder = QFile::encodeName(options.folder);

    ChildStream input = prepareStream(options.input, true, program, options);
    ChildStream output = prepareStream(options.output, false, program, options);
    ChildStream error = options.error.kind == StandardStream::Kind::Output
                            ? ChildStream()
                            : prepareStream(options.error, false, program, options);
    fs::File reportRead;
    fs::File reportWrite;
    if (!makePipe(reportRead, reportWrite))
        failStart(errno, program, options);

    ChildPlan plan;
    plan.grouping = options.grouping;
    plan.input = input.childEnd.isOpen() ? input.childEnd.fd() : -1;
    plan.output = output.childEnd.isOpen() ? output.childEnd.fd() : -1;
    plan.error = error.childEnd.isOpen() ? error.childEnd.fd() : -1;
    plan.errorToOutput = options.error.kind == StandardStream::Kind::Output;
    plan.closeOthers = options.closeOtherDescriptors;
    plan.report = reportWrite.fd();
    plan.highestFd = highestDescriptor();
    plan.identity = options.identity ? &*options.identity : nullptr;
    plan.folder = options.folder.isEmpty() ? nullptr : folder.constData();
    plan.argv = argv.data();
    plan.envp = options.environment ? envp.data() : ::environ;
    plan.candidates = candidates.data();

    const auto started = Clock::now();
    const pid_t pid = ::fork();
    if (pid == 0)
        runChild(plan);
    if (pid < 0)
        failStart(errno, program, options);
    reportWrite = fs::File();
    input.childEnd = fs::File();
    output.childEnd = fs::File();
    error.childEnd = fs::File();

    Process process;
    process.m_pid = pid;
    process.m_ownGroup = options.grouping == Grouping::ProcessGroup || options.grouping == Grouping::Session;
    process.m_killGroupAtEnd = options.killGroupAtEnd && process.m_ownGroup;
    if (options.timeLimit && options.grouping != Grouping::Detached)
        process.m_deadline = started + *options.timeLimit;
    process.m_input = std::move(input.parentEnd);
    process.m_output = std::move(output.parentEnd);
    process.m_error = std::move(error.parentEnd);
    if (options.grouping == Grouping::ProcessGroup)
        ::setpgid(pid, pid); // also here, so that a kill of the group cannot come before the child's call
    if (options.grouping == Grouping::Detached) {
        // The intermediate process ends as soon as it has started the program.
        reapStatus(pid);
        process.m_pid = -1;
    }

    ChildReport report;
    bool timedOut = false;
    const bool complete = readReport(reportRead.fd(), report, process.m_deadline, timedOut);
    reportRead = fs::File();
    if (complete) {
        if (process.m_pid > 0)
            process.reap(false);
        process.m_pid = -1;
        throw SpawnError(SpawnError::Step(report.step), report.error != 0 ? report.error : EIO, program, options);
    }
    if (timedOut) {
        // Not even started within the time limit.
        process.killGroup();
        process.m_end = process.reap(true);
        return process;
    }
    if (process.m_pid > 0)
        process.m_pidfd = descriptor(openPidfd(pid));
    return process;
}

Process::~Process()
{
    if (m_pid > 0)
        wait();
}

Process::Process(Process&& other) noexcept
    : m_pid(std::exchange(other.m_pid, -1)), m_ownGroup(other.m_ownGroup), m_killGroupAtEnd(other.m_killGroupAtEnd),
      m_deadline(other.m_deadline), m_pidfd(std::move(other.m_pidfd)), m_input(std::move(other.m_input)),
      m_output(std::move(other.m_output)), m_error(std::move(other.m_error)), m_end(other.m_end)
{}

Process& Process::operator=(Process&& other) noexcept
{
    if (this != &other) {
        if (m_pid > 0)
            wait();
        m_pid = std::exchange(other.m_pid, -1);
        m_ownGroup = other.m_ownGroup;
        m_killGroupAtEnd = other.m_killGroupAtEnd;
        m_deadline = other.m_deadline;
        m_pidfd = std::move(other.m_pidfd);
        m_input = std::move(other.m_input);
        m_output = std::move(other.m_output);
        m_error = std::move(other.m_error);
        m_end = other.m_end;
    }
    return *this;
}

bool Process::waitForEnd(std::optional<Clock::time_point> deadline, const OutputSink& sink)
{
    for (;;) {
        if (hasEnded(m_pid))
            return true;
        int wait = -1;
        if (deadline) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
            if (left <= 0)
                return false;
            wait = int(std::min<long long>(left, INT_MAX));
        }
        // Without a pidfd, the end is looked for at least every 10 ms.
        if (!m_pidfd.isOpen() && (wait < 0 || wait > 10))
            wait = 10;
        pollfd fds[3];
        nfds_t count = 0;
        if (m_pidfd.isOpen())
            fds[count++] = {m_pidfd.fd(), POLLIN, 0};
        if (m_output.isOpen())
            fds[count++] = {m_output.fd(), POLLIN, 0};
        if (m_error.isOpen())
            fds[count++] = {m_error.fd(), POLLIN, 0};
        const int ready = ::poll(fds, count, wait);
        if (ready < 0) {
            if (errno != EINTR)
                ::usleep(10000); // cannot poll: keep watching the child and the clock
            continue;
        }
        for (nfds_t i = 0; i < count; ++i) {
            if (fds[i].revents == 0)
                continue;
            if (m_output.isOpen() && fds[i].fd == m_output.fd())
                readOnce(m_output, STDOUT_FILENO, sink, true);
            else if (m_error.isOpen() && fds[i].fd == m_error.fd())
                readOnce(m_error, STDERR_FILENO, sink, true);
        }
    }
}

void Process::killGroup() noexcept
{
    if (m_pid <= 0)
        return;
    if (m_ownGroup)
        ::kill(-m_pid, SIGKILL);
    ::kill(m_pid, SIGKILL); // also in case it had not made its own group yet
}

ProcessEnd Process::reap(bool timedOut) noexcept
{
    ProcessEnd end;
    end.timedOut = timedOut;
    rusage usage{};
    end.status = reapStatus(m_pid, &usage);
    if (end.known()) {
        end.peakResidentKb = usage.ru_maxrss;
        end.cpuMs = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000 +
                    double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000;
    }
    m_pid = -1;
    m_pidfd = fs::File();
    return end;
}

void Process::drain(const OutputSink& sink)
{
    for (fs::File* pipe : {&m_output, &m_error}) {
        if (!pipe->isOpen())
            continue;
        // Whatever is there; a writer that escaped the group is not waited for.
        const int flags = ::fcntl(pipe->fd(), F_GETFL);
        if (flags < 0 || ::fcntl(pipe->fd(), F_SETFL, flags | O_NONBLOCK) != 0) {
            *pipe = fs::File();
            continue;
        }
        const int stream = pipe == &m_output ? STDOUT_FILENO : STDERR_FILENO;
        while (readOnce(*pipe, stream, sink, false)) {
        }
    }
}

ProcessEnd Process::wait(const OutputSink& sink)
{
    if (m_pid <= 0)
        return m_end;
    const bool ended = waitForEnd(m_deadline, sink);
    // Whatever the program left running goes with it (its process id is not yet reaped, so the group
    // cannot be anybody else's), then what it wrote last is taken and the program reaped.
    if (!ended || m_killGroupAtEnd)
        killGroup();
    drain(sink);
    m_end = reap(!ended);
    return m_end;
}

std::optional<ProcessEnd> Process::waitUntil(Clock::time_point deadline)
{
    if (m_pid <= 0)
        return m_end;
    if (!waitForEnd(deadline, {}))
        return std::nullopt;
    if (m_killGroupAtEnd)
        killGroup();
    m_end = reap(false);
    return m_end;
}

void Process::reapInBackground() noexcept
{
    m_input = fs::File();
    m_output = fs::File();
    m_error = fs::File();
    m_pidfd = fs::File();
    if (m_pid <= 0)
        return;
    const pid_t pid = std::exchange(m_pid, -1);
    try {
        std::thread([pid] { reapStatus(pid); }).detach();
    } catch (...) {
        // No thread to be had: the program stays a zombie until we end, as it would without us.
    }
}

} // namespace platform
