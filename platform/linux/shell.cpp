#include "platform/shell.h"

#include "platform/file_system.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace platform {

namespace {

namespace fs = platform::fs;

// What the child reports when it cannot become the program.
enum class Stage : int { Fork = 1, Chdir = 2, Exec = 3 };

struct ChildReport
{
    int stage = 0;
    int error = 0;
};

struct SpawnResult
{
    pid_t pid = -1; // the program (not detached) or -1
    Stage stage = Stage::Exec;
    int error = 0; // 0: the program runs
};

// The argument vector and working folder in the form execve wants, built before fork.
struct ExecArguments
{
    QByteArray path;
    QByteArray directory;
    std::vector<QByteArray> storage;
    std::vector<char*> argv;

    ExecArguments(const QString& program, const QStringList& arguments, const QString& workingFolder)
        : path(QFile::encodeName(program)), directory(QFile::encodeName(workingFolder))
    {
        storage.push_back(path);
        for (const QString& argument : arguments)
            storage.push_back(QFile::encodeName(argument));
        for (QByteArray& item : storage)
            argv.push_back(item.data());
        argv.push_back(nullptr);
    }
};

void writeReport(int fd, Stage stage, int error)
{
    const ChildReport report{static_cast<int>(stage), error};
    fs::writeAllTo(fd, reinterpret_cast<const char*>(&report), sizeof report);
}

// Closes every inherited file descriptor from 3 upwards except `keep` (the report pipe).
void closeInheritedFiles(int keep)
{
#ifdef SYS_close_range
    if (keep > 3)
        ::syscall(SYS_close_range, 3u, static_cast<unsigned>(keep - 1), 0u);
    ::syscall(SYS_close_range, static_cast<unsigned>(keep + 1), ~0u, 0u);
#else
    (void)keep;
#endif
}

// Runs in the child between fork and execve: only async-signal-safe calls.
[[noreturn]] void becomeProgram(const ExecArguments& exec, int reportFd)
{
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    struct sigaction defaultAction
    {
    };
    defaultAction.sa_handler = SIG_DFL;
    sigaction(SIGPIPE, &defaultAction, nullptr);
    closeInheritedFiles(reportFd);
    if (!exec.directory.isEmpty() && ::chdir(exec.directory.constData()) != 0) {
        writeReport(reportFd, Stage::Chdir, errno);
        ::_exit(127);
    }
    ::execve(exec.path.constData(), exec.argv.data(), environ);
    writeReport(reportFd, Stage::Exec, errno);
    ::_exit(127);
}

void waitForChild(pid_t pid, int* status)
{
    while (::waitpid(pid, status, 0) < 0 && errno == EINTR) {
    }
}

// Starts the program. Detached: through an intermediate process that starts it in a new session and ends
// at once (reaped here), so the program belongs to init. Otherwise: as our child, in a process group of
// its own.
SpawnResult spawn(const ExecArguments& exec, bool detached)
{
    SpawnResult result;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        result.stage = Stage::Fork;
        result.error = errno;
        return result;
    }
    const pid_t pid = ::fork();
    if (pid < 0) {
        result.stage = Stage::Fork;
        result.error = errno;
        ::close(fds[0]);
        ::close(fds[1]);
        return result;
    }
    if (pid == 0) {
        ::close(fds[0]);
        if (detached) {
            ::setsid();
            const pid_t grandchild = ::fork();
            if (grandchild < 0) {
                writeReport(fds[1], Stage::Fork, errno);
                ::_exit(127);
            }
            if (grandchild > 0)
                ::_exit(0);
        } else {
            ::setpgid(0, 0);
        }
        becomeProgram(exec, fds[1]);
    }
    ::close(fds[1]);
    if (!detached)
        ::setpgid(pid, pid); // also here, so that a kill of the group cannot come before the child's call
    ChildReport report;
    size_t got = 0;
    while (got < sizeof report) {
        const ssize_t n = ::read(fds[0], reinterpret_cast<char*>(&report) + got, sizeof report - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += static_cast<size_t>(n);
    }
    ::close(fds[0]);
    if (detached || got == sizeof report) {
        int status = 0;
        waitForChild(pid, &status);
    }
    if (got == sizeof report) {
        result.stage = static_cast<Stage>(report.stage);
        result.error = report.error != 0 ? report.error : EIO;
        return result;
    }
    result.pid = detached ? -1 : pid;
    return result;
}

// Reaps a child whose end nobody waits for, so that it leaves no zombie.
void reapLater(pid_t pid)
{
    std::thread([pid] {
        int status = 0;
        waitForChild(pid, &status);
    }).detach();
}

quint32 exitCodeOf(int status)
{
    if (WIFEXITED(status))
        return static_cast<quint32>(WEXITSTATUS(status));
    if (WIFSIGNALED(status))
        return 128u + static_cast<quint32>(WTERMSIG(status));
    return 0;
}

int shellErrorOf(const SpawnResult& result)
{
    const int e = result.error;
    if (result.stage == Stage::Chdir)
        return e == EACCES || e == EPERM ? kShellAccessDenied : kShellPathNotFound;
    switch (e) {
    case ENOENT:
    case ELOOP:
    case ENAMETOOLONG:
        return kShellFileNotFound;
    case ENOTDIR:
        return kShellPathNotFound;
    case EACCES:
    case EPERM:
        return kShellAccessDenied;
    case ENOMEM:
    case E2BIG:
    case EAGAIN:
    case EMFILE:
    case ENFILE:
        return kShellOutOfMemory;
    case ENOEXEC:
    case ELIBBAD:
        return kShellBadFormat;
    case ETXTBSY:
        return kShellSharingViolation;
    default:
        return kShellOutOfResources;
    }
}

// An executable program under the given path: a PATH lookup for a bare name, else the path itself.
QString findInPath(const QString& name)
{
    const QString path = qEnvironmentVariable("PATH");
    for (const QString& folder : path.split(u':', Qt::SkipEmptyParts)) {
        const QFileInfo candidate(QDir(folder).filePath(name));
        if (candidate.isFile() && candidate.isExecutable())
            return candidate.absoluteFilePath();
    }
    return {};
}

bool looksLikeAddress(const QString& target)
{
    if (target.startsWith(QLatin1StringView("mailto:"), Qt::CaseInsensitive))
        return true;
    const qsizetype scheme = target.indexOf(QLatin1StringView("://"));
    if (scheme <= 0)
        return false;
    for (qsizetype i = 0; i < scheme; ++i) {
        const QChar c = target[i];
        const bool ok = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') ||
                        (i > 0 && ((c >= u'0' && c <= u'9') || c == u'+' || c == u'-' || c == u'.'));
        if (!ok)
            return false;
    }
    return true;
}

// A program the system can start by itself: execute permission, or the signature of an ELF or PE file.
bool isProgramFile(const QString& path)
{
    const QFileInfo info(path);
    if (!info.isFile())
        return false;
    if (info.isExecutable())
        return true;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    return hasProgramSignature(file.read(4));
}

// Hands the target to the desktop's default application.
int openWithDefaultApplication(const QString& target)
{
    const QString opener = findInPath(QStringLiteral("xdg-open"));
    if (opener.isEmpty())
        return kShellNoAssociation;
    const ExecArguments exec(opener, {target}, QString());
    const SpawnResult spawned = spawn(exec, false);
    if (spawned.error != 0)
        return kShellNoAssociation;
    // xdg-open reports a missing association at once; some desktops keep it running with the program.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    for (;;) {
        int status = 0;
        const pid_t done = ::waitpid(spawned.pid, &status, WNOHANG);
        if (done == spawned.pid) {
            if (!WIFEXITED(status))
                return kShellNoAssociation;
            switch (WEXITSTATUS(status)) {
            case 0:
                return kShellSuccess;
            case 2:
                return kShellFileNotFound;
            default:
                return kShellNoAssociation;
            }
        }
        if (done < 0 && errno != EINTR)
            return kShellSuccess; // reaped elsewhere: its outcome is unknown
        if (std::chrono::steady_clock::now() >= deadline) {
            reapLater(spawned.pid);
            return kShellSuccess;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// Resolves a program or document name as the shell does: the current folder, then `directory`, then
// (for a bare name) PATH. Empty when nothing is found.
QString resolveFile(const QString& file, const QString& directory)
{
    const QFileInfo here(file);
    if (here.exists())
        return here.absoluteFilePath();
    if (QFileInfo(file).isRelative()) {
        if (!directory.isEmpty()) {
            const QFileInfo there(QDir(directory).filePath(file));
            if (there.exists())
                return there.absoluteFilePath();
        }
        if (!file.contains(u'/'))
            return findInPath(file);
    }
    return {};
}

} // namespace

QStringList splitArguments(const QString& text)
{
    QStringList words;
    QString word;
    bool inWord = false;
    const qsizetype size = text.size();
    for (qsizetype i = 0; i < size; ++i) {
        const QChar c = text[i];
        if (c == u' ' || c == u'\t' || c == u'\n' || c == u'\r') {
            if (inWord) {
                words.append(word);
                word.clear();
                inWord = false;
            }
            continue;
        }
        inWord = true;
        if (c == u'\\') {
            if (i + 1 >= size) {
                word += c;
            } else if (text[i + 1] == u'\n') {
                ++i; // joined lines
            } else {
                word += text[++i];
            }
        } else if (c == u'\'') {
            const qsizetype end = text.indexOf(u'\'', i + 1);
            const qsizetype stop = end < 0 ? size : end;
            word += QStringView(text).mid(i + 1, stop - i - 1);
            i = stop;
        } else if (c == u'"') {
            ++i;
            while (i < size && text[i] != u'"') {
                if (text[i] == u'\\' && i + 1 < size &&
                    (text[i + 1] == u'$' || text[i + 1] == u'`' || text[i + 1] == u'"' ||
                     text[i + 1] == u'\\' || text[i + 1] == u'\n')) {
                    if (text[i + 1] != u'\n')
                        word += text[i + 1];
                    i += 2;
                    continue;
                }
                word += text[i++];
            }
        } else {
            word += c;
        }
    }
    if (inWord)
        words.append(word);
    return words;
}

bool hasProgramSignature(const QByteArray& head)
{
    return head.startsWith("\x7f"
                           "ELF") ||
           head.startsWith("MZ");
}

int shellExecute(const QString& file, const QString& parameters, const QString& directory)
{
    if (!directory.isEmpty() && !QFileInfo(directory).isDir())
        return kShellPathNotFound;
    if (file.isEmpty())
        return kShellFileNotFound;
    if (looksLikeAddress(file))
        return openWithDefaultApplication(file);
    const QString path = resolveFile(file, directory);
    if (path.isEmpty())
        return kShellFileNotFound;
    if (!isProgramFile(path))
        return openWithDefaultApplication(path);
    const ExecArguments exec(path, splitArguments(parameters), directory);
    const SpawnResult spawned = spawn(exec, true);
    if (spawned.error != 0)
        return shellErrorOf(spawned);
    return kShellSuccess;
}

bool shellOpen(const QString& target)
{
    return shellExecute(target, QString(), QString()) > 32;
}

bool startAndWait(const QString& program, const QStringList& arguments, const QString& workingFolder,
                  qint32 waitMs, quint32& exitCode)
{
    exitCode = 0;
    if (program.isEmpty())
        return false;
    QString path;
    if (program.contains(u'/')) {
        path = QFileInfo(program).absoluteFilePath();
    } else if (QFileInfo(program).isFile()) {
        path = QFileInfo(program).absoluteFilePath();
    } else {
        path = findInPath(program);
        if (path.isEmpty())
            return false;
    }
    const ExecArguments exec(path, arguments, workingFolder);
    const SpawnResult spawned = spawn(exec, false);
    if (spawned.error != 0)
        return false;
    const pid_t pid = spawned.pid;
    if (waitMs == 0) {
        reapLater(pid);
        return true;
    }
    if (waitMs < 0) {
        // A start-up wait. Linux has no "finished its start-up and waits for input" state; the
        // nearest point is the successful execve, which spawn() has already awaited. So the
        // program has started and is still running as far as the caller is concerned.
        exitCode = kStillActive;
        reapLater(pid);
        return true;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    auto pause = std::chrono::microseconds(500);
    for (;;) {
        int status = 0;
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            exitCode = exitCodeOf(status);
            return true;
        }
        if (done < 0 && errno != EINTR)
            return true; // reaped elsewhere (SIGCHLD ignored): the exit code is unknown
        if (std::chrono::steady_clock::now() >= deadline)
            break;
        std::this_thread::sleep_for(pause);
        pause = std::min<std::chrono::microseconds>(pause * 2, std::chrono::milliseconds(20));
    }
    // Time-out: terminate the program with everything it started in its group.
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
    int status = 0;
    waitForChild(pid, &status);
    exitCode = 1;
    return false;
}

} // namespace platform
