#include "updater/steps/health_check.h"

#include "platform/ini_file.h"
#include "platform/root_environment.h"
#include "platform/system_info.h"
#include "updater/catalogue/file_names.h"
#include "updater/catalogue/updater_folders.h"

#include <QByteArray>
#include <QFile>
#include <QStringList>

#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <fcntl.h>
#include <grp.h>
#include <optional>
#include <poll.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace updater {

namespace {

// Where a check run for root looks for its program, and the PATH it gets: root's own.
constexpr const char* kRootPath = platform::kRootSearchPath;
constexpr int kDefaultTimeoutSeconds = 60;
constexpr qsizetype kOutputLimit = 64 * 1024;

// What the child reports through the close-on-exec pipe when it gives up before or at exec.
enum class ChildStep : int { Identity = 1, Folder = 2, Exec = 3 };
struct ChildReport
{
    ChildStep step;
    int error;
};

class Descriptor
{
public:
    Descriptor() = default;
    explicit Descriptor(int fd) : m_fd(fd) {}
    ~Descriptor() { reset(); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

    int get() const { return m_fd; }
    void reset(int fd = -1)
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = fd;
    }

private:
    int m_fd = -1;
};

// Moves `fd` above the standard descriptors (close-on-exec), so that the child's dup2 onto 0, 1 and 2
// can never overwrite one of the descriptors it still needs. -1 (errno set) on failure.
int aboveStandard(int fd)
{
    if (fd < 0 || fd > STDERR_FILENO)
        return fd;
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    const int error = errno;
    ::close(fd);
    errno = error;
    return moved;
}

// The words of `command` as a POSIX shell reads them, without anything a shell would expand: blanks
// separate words; '...' keeps everything as it is; "..." keeps everything but \$ \` \" \\ and
// \<newline>; a backslash outside quotes keeps the next character (\<newline> joins lines). No value
// when a quote is not closed or the line ends in a backslash.
std::optional<QStringList> shellWords(const QString& command)
{
    QStringList words;
    QString word;
    bool inWord = false;
    for (qsizetype i = 0; i < command.size(); ++i) {
        const QChar c = command[i];
        if (c == u' ' || c == u'\t' || c == u'\n') {
            if (inWord)
                words.push_back(std::exchange(word, QString()));
            inWord = false;
            continue;
        }
        if (c == u'\\') {
            if (++i == command.size())
                return std::nullopt;
            if (command[i] != u'\n') {
                word += command[i];
                inWord = true;
            }
            continue;
        }
        inWord = true;
        if (c == u'\'') {
            const qsizetype end = command.indexOf(u'\'', i + 1);
            if (end < 0)
                return std::nullopt;
            word += command.mid(i + 1, end - i - 1);
            i = end;
            continue;
        }
        if (c == u'"') {
            for (++i;; ++i) {
                if (i == command.size())
                    return std::nullopt;
                const QChar q = command[i];
                if (q == u'"')
                    break;
                if (q == u'\\' && i + 1 < command.size()) {
                    const QChar next = command[i + 1];
                    if (next == u'$' || next == u'`' || next == u'"' || next == u'\\' || next == u'\n') {
                        ++i;
                        if (next != u'\n')
                            word += next;
                        continue;
                    }
                }
                word += q;
            }
            continue;
        }
        word += c;
    }
    if (inWord)
        words.push_back(word);
    return words;
}

QString quoted(const QString& command)
{
    return u'„' + command + u'“';
}

QString startFailure(const QString& command, int error)
{
    return QStringLiteral("%1 ließ sich nicht starten: %2").arg(quoted(command), platform::systemErrorText(error));
}

QString secondsText(int seconds)
{
    return seconds == 1 ? QStringLiteral("einer Sekunde") : QStringLiteral("%1 Sekunden").arg(seconds);
}

// Who the check runs as when we are root, with everything the child needs already in place: after fork
// the child of a threaded program may only make async-signal-safe calls.
struct Identity
{
    uid_t uid = 0;
    gid_t gid = 0;
    std::vector<gid_t> groups;
    QByteArray name;
    QByteArray home;
};

// The user for the check; a German failure text in `failure` when there is none to be had.
bool lookUpUser(const QString& user, Identity& identity, QString& failure)
{
    const QByteArray name = user.toUtf8();
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? size_t(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    int error;
    while ((error = ::getpwnam_r(name.constData(), &entry, buffer.data(), buffer.size(), &found)) == ERANGE)
        buffer.resize(buffer.size() * 2);
    if (error != 0 || found == nullptr) {
        failure = QStringLiteral("Der Benutzer %1 für die Prüfung nach dem Update ist unbekannt").arg(user);
        return false;
    }
    if (entry.pw_uid == 0) {
        failure = QStringLiteral("Der Benutzer %1 für die Prüfung nach dem Update darf nicht root sein").arg(user);
        return false;
    }
    identity.uid = entry.pw_uid;
    identity.gid = entry.pw_gid;
    identity.name = QByteArray(entry.pw_name);
    identity.home = QByteArray(entry.pw_dir);
    int count = 32;
    for (;;) {
        identity.groups.resize(size_t(count));
        const int previous = count;
        if (::getgrouplist(entry.pw_name, entry.pw_gid, identity.groups.data(), &count) >= 0) {
            identity.groups.resize(size_t(count));
            break;
        }
        count = count > previous ? count : previous * 2;
    }
    return true;
}

// The places to try for `program`, in order: the program itself when its name has a '/', else each
// folder of `path` (an empty entry is the working folder, as for the shell).
std::vector<QByteArray> programCandidates(const QByteArray& program, const QByteArray& path)
{
    if (program.contains('/'))
        return {program};
    std::vector<QByteArray> candidates;
    if (program.isEmpty())
        return candidates;
    for (const QByteArray& folder : path.split(':')) {
        if (folder.isEmpty())
            candidates.push_back(program);
        else
            candidates.push_back(folder.endsWith('/') ? folder + program : folder + '/' + program);
    }
    return candidates;
}

void closeFrom(int first, int highest)
{
    for (int fd = first; fd <= highest; ++fd)
        ::close(fd);
}

[[noreturn]] void giveUp(int report, ChildStep step, int error) noexcept
{
    const ChildReport message{step, error};
    ssize_t written;
    do {
        written = ::write(report, &message, sizeof message);
    } while (written < 0 && errno == EINTR);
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

struct ChildSetup
{
    int input = -1;    // /dev/null
    int output = -1;   // the write end of the output pipe
    int report = -1;   // the write end of the report pipe (close-on-exec)
    int highestFd = 0; // for closing descriptors where close_range is missing
    const Identity* identity = nullptr; // null: stay who we are
    const char* folder = nullptr;       // null: stay where we are
    char* const* argv = nullptr;
    char* const* envp = nullptr;
    const std::vector<char*>* candidates = nullptr;
};

// In the child between fork and exec: only async-signal-safe calls, nothing allocated.
[[noreturn]] void runChild(const ChildSetup& setup) noexcept
{
    ::setsid();

    // A fresh start for signals: what our threads blocked or ignored is no business of the check.
    // Our handlers go before the mask is lifted, so that none of them runs in the child.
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

    if (dupTo(setup.input, STDIN_FILENO) < 0 || dupTo(setup.output, STDOUT_FILENO) < 0 ||
        dupTo(setup.output, STDERR_FILENO) < 0)
        giveUp(setup.report, ChildStep::Exec, errno);
    // Nothing of ours but the three standard descriptors and the report pipe (closed by exec itself).
    const int report = setup.report;
    if (report > STDERR_FILENO + 1 && ::close_range(STDERR_FILENO + 1, unsigned(report - 1), 0) != 0)
        closeFrom(STDERR_FILENO + 1, report - 1);
    if (::close_range(unsigned(report + 1), ~0U, 0) != 0)
        closeFrom(report + 1, setup.highestFd);

    if (const Identity* identity = setup.identity) {
        if (::setgroups(identity->groups.size(), identity->groups.data()) != 0)
            giveUp(report, ChildStep::Identity, errno);
        if (::setgid(identity->gid) != 0)
            giveUp(report, ChildStep::Identity, errno);
        if (::setuid(identity->uid) != 0)
            giveUp(report, ChildStep::Identity, errno);
        // Root's rights must be gone for good.
        if (::geteuid() == 0 || ::setuid(0) == 0)
            giveUp(report, ChildStep::Identity, EPERM);
    }
    if (setup.folder != nullptr && ::chdir(setup.folder) != 0)
        giveUp(report, ChildStep::Folder, errno);

    // As the shell looks for a program: a folder without it, or that we may not enter, is passed by;
    // "no right to run it" is remembered for when no later folder has it either.
    int error = ENOENT;
    bool denied = false;
    for (char* candidate : *setup.candidates) {
        ::execve(candidate, setup.argv, setup.envp);
        switch (errno) {
        case EACCES:
            // A program that is there but may not be run tells; a folder we may not enter does not.
            if (::access(candidate, F_OK) == 0) {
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
            giveUp(report, ChildStep::Exec, errno);
        }
    }
    giveUp(report, ChildStep::Exec, denied ? EACCES : error);
}

// Keeps the end of what the check writes: at most kOutputLimit bytes, trimmed in large steps.
class OutputTail
{
public:
    void append(const char* data, qsizetype size)
    {
        m_bytes.append(data, size);
        if (m_bytes.size() > 2 * kOutputLimit)
            m_bytes.remove(0, m_bytes.size() - kOutputLimit);
    }

    QString text() const
    {
        QByteArray tail = m_bytes.size() > kOutputLimit ? m_bytes.right(kOutputLimit) : m_bytes;
        if (m_bytes.size() > kOutputLimit) {
            // The cut may have fallen into a character: its remaining bytes are dropped.
            qsizetype start = 0;
            while (start < 3 && start < tail.size() && (quint8(tail[start]) & 0xC0) == 0x80)
                ++start;
            tail.remove(0, start);
        }
        return QString::fromUtf8(tail);
    }

private:
    QByteArray m_bytes;
};

// Reads what is there; false at the end of the stream (or an error that ends it).
bool readInto(int fd, OutputTail& tail)
{
    char buffer[16384];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got > 0) {
            tail.append(buffer, got);
            return true;
        }
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return true;
        return false;
    }
}

void drain(int fd, OutputTail& tail)
{
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0)
        ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    char buffer[16384];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got > 0)
            tail.append(buffer, got);
        else if (!(got < 0 && errno == EINTR))
            return;
    }
}

// Whether the child has ended, without reaping it: as long as it is not reaped, its process id (and
// with it the id of its process group) cannot be given to another process.
bool hasEnded(pid_t pid)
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

void killGroup(pid_t pid)
{
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL); // in case it had not made its own group yet
}

int reap(pid_t pid)
{
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    return status;
}

} // namespace

HealthCheckSettings loadHealthCheckSettings(const QString& updaterFolder)
{
    const platform::IniFile conf(withTrailingSeparator(updaterFolder) + QString::fromUtf16(names::kServerConf));
    constexpr char16_t kSection[] = u"INSTALL";
    HealthCheckSettings settings;
    settings.command = conf.readString(kSection, u"HEALTH_CHECK", QString()).trimmed();
    const qint32 timeout = conf.readInteger(kSection, u"HEALTH_TIMEOUT", kDefaultTimeoutSeconds);
    settings.timeoutSeconds = timeout > 0 ? timeout : kDefaultTimeoutSeconds;
    const QString user = conf.readString(kSection, u"HEALTH_USER", settings.user).trimmed();
    if (!user.isEmpty())
        settings.user = user;
    return settings;
}

HealthCheckResult runHealthCheck(const HealthCheckSettings& settings, const QString& workingFolder)
{
    HealthCheckResult result;
    const QString command = settings.command.trimmed();
    const std::optional<QStringList> split = shellWords(command);
    if (!split) {
        result.failure = QStringLiteral("%1 ließ sich nicht starten: Ein Anführungszeichen ist nicht geschlossen "
                                        "oder die Zeile endet mit einem \\")
                             .arg(quoted(command));
        return result;
    }
    const QStringList& words = *split;
    if (words.isEmpty()) {
        result.passed = true;
        return result;
    }
    const int timeoutSeconds = settings.timeoutSeconds > 0 ? settings.timeoutSeconds : kDefaultTimeoutSeconds;

    // Everything the child needs is made here, before fork.
    const bool root = ::geteuid() == 0;
    Identity identity;
    std::vector<QByteArray> environment;
    QByteArray searchPath;
    if (root) {
        const QString user = settings.user.trimmed().isEmpty() ? QStringLiteral("nobody") : settings.user.trimmed();
        if (!lookUpUser(user, identity, result.failure))
            return result;
        searchPath = kRootPath;
        environment = {QByteArray("PATH=") + kRootPath, "HOME=" + identity.home, "USER=" + identity.name,
                       "LOGNAME=" + identity.name, "LANG=C.UTF-8"};
    } else {
        searchPath = qgetenv("PATH");
        if (searchPath.isNull())
            searchPath = kRootPath;
    }

    std::vector<QByteArray> arguments;
    for (const QString& word : words)
        arguments.push_back(word.toUtf8());
    std::vector<char*> argv;
    for (QByteArray& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (QByteArray& entry : environment)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::vector<QByteArray> candidateNames = programCandidates(QFile::encodeName(words.first()), searchPath);
    std::vector<char*> candidates;
    for (QByteArray& candidate : candidateNames)
        candidates.push_back(candidate.data());
    const QByteArray folder = QFile::encodeName(workingFolder);

    int outputPipe[2];
    int reportPipe[2];
    if (::pipe2(outputPipe, O_CLOEXEC) != 0) {
        result.failure = startFailure(command, errno);
        return result;
    }
    Descriptor outputRead(aboveStandard(outputPipe[0]));
    Descriptor outputWrite(aboveStandard(outputPipe[1]));
    if (::pipe2(reportPipe, O_CLOEXEC) != 0) {
        result.failure = startFailure(command, errno);
        return result;
    }
    Descriptor reportRead(aboveStandard(reportPipe[0]));
    Descriptor reportWrite(aboveStandard(reportPipe[1]));
    int nullFd;
    do {
        nullFd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    } while (nullFd < 0 && errno == EINTR);
    Descriptor input(aboveStandard(nullFd));
    if (outputRead.get() < 0 || outputWrite.get() < 0 || reportRead.get() < 0 || reportWrite.get() < 0 ||
        input.get() < 0) {
        result.failure = startFailure(command, errno);
        return result;
    }

    ChildSetup setup;
    setup.input = input.get();
    setup.output = outputWrite.get();
    setup.report = reportWrite.get();
    rlimit limit{};
    setup.highestFd = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
                              limit.rlim_cur < rlim_t(INT_MAX)
                          ? int(limit.rlim_cur) - 1
                          : 65535;
    setup.identity = root ? &identity : nullptr;
    setup.folder = workingFolder.isEmpty() ? nullptr : folder.constData();
    setup.argv = argv.data();
    setup.envp = root ? envp.data() : ::environ;
    setup.candidates = &candidates;

    const auto started = std::chrono::steady_clock::now();
    const pid_t pid = ::fork();
    if (pid == 0)
        runChild(setup);
    if (pid < 0) {
        result.failure = startFailure(command, errno);
        return result;
    }
    outputWrite.reset();
    reportWrite.reset();
    input.reset();

    // Output and the child's report until the child ends or the time is up.
    const auto deadline = started + std::chrono::seconds(timeoutSeconds);
    OutputTail output;
    ChildReport report{};
    qsizetype reportBytes = 0;
    bool outputOpen = true;
    bool reportOpen = true;
    bool timedOut = false;
    for (;;) {
        if (hasEnded(pid))
            break;
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) {
            timedOut = true;
            break;
        }
        // The child's end is looked for at least every 50 ms.
        auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count() + 1;
        if (wait > 50)
            wait = 50;
        pollfd fds[2];
        nfds_t count = 0;
        if (outputOpen)
            fds[count++] = {outputRead.get(), POLLIN, 0};
        if (reportOpen)
            fds[count++] = {reportRead.get(), POLLIN, 0};
        const int ready = ::poll(fds, count, int(wait));
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            ::usleep(20000); // cannot poll: keep watching the child and the clock
            continue;
        }
        for (nfds_t i = 0; i < count; ++i) {
            if (fds[i].revents == 0)
                continue;
            if (fds[i].fd == outputRead.get()) {
                outputOpen = readInto(outputRead.get(), output);
            } else {
                ssize_t got;
                do {
                    got = ::read(reportRead.get(), reinterpret_cast<char*>(&report) + reportBytes,
                                 sizeof report - size_t(reportBytes));
                } while (got < 0 && errno == EINTR);
                if (got > 0)
                    reportBytes += got;
                else
                    reportOpen = false;
            }
        }
    }

    // Whatever the check left running goes with it (its process id is not yet reaped, so the group
    // cannot be anybody else's), then what it wrote last is taken and the child reaped.
    killGroup(pid);
    if (outputOpen)
        drain(outputRead.get(), output);
    const int status = reap(pid);
    if (reportOpen && reportBytes < qsizetype(sizeof report)) {
        // The report pipe's write end is closed now, at exec or at the child's end.
        for (;;) {
            const ssize_t got = ::read(reportRead.get(), reinterpret_cast<char*>(&report) + reportBytes,
                                       sizeof report - size_t(reportBytes));
            if (got > 0) {
                reportBytes += got;
                if (reportBytes == qsizetype(sizeof report))
                    break;
            } else if (!(got < 0 && errno == EINTR)) {
                break;
            }
        }
    }
    result.output = output.text();

    if (reportBytes == qsizetype(sizeof report)) {
        switch (report.step) {
        case ChildStep::Identity:
            result.failure = QStringLiteral("%1 ließ sich nicht als Benutzer %2 starten: %3")
                                 .arg(quoted(command), QString::fromUtf8(identity.name),
                                      platform::systemErrorText(report.error));
            break;
        case ChildStep::Folder:
            result.failure = QStringLiteral("%1 ließ sich nicht im Ordner %2 starten: %3")
                                 .arg(quoted(command), workingFolder, platform::systemErrorText(report.error));
            break;
        case ChildStep::Exec:
            result.failure = startFailure(command, report.error);
            break;
        }
        return result;
    }
    if (timedOut) {
        result.failure = QStringLiteral("%1 antwortete nicht innerhalb von %2 und wurde beendet")
                             .arg(quoted(command), secondsText(timeoutSeconds));
        return result;
    }
    if (status < 0) {
        result.failure = QStringLiteral("%1 endete, ohne dass sich sein Ergebnis feststellen ließ").arg(quoted(command));
    } else if (WIFEXITED(status)) {
        result.passed = WEXITSTATUS(status) == 0;
        if (!result.passed)
            result.failure =
                QStringLiteral("%1 endete mit dem Rückgabewert %2").arg(quoted(command)).arg(WEXITSTATUS(status));
    } else if (WIFSIGNALED(status)) {
        result.failure =
            QStringLiteral("%1 wurde durch das Signal %2 beendet").arg(quoted(command)).arg(WTERMSIG(status));
    } else {
        result.failure = QStringLiteral("%1 endete, ohne dass sich sein Ergebnis feststellen ließ").arg(quoted(command));
    }
    return result;
}

} // namespace updater
