#pragma once

#include "platform/exception.h"
#include "platform/file_system.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <optional>
#include <sys/types.h>
#include <vector>

// Our one way to start a program (fork and execve): everything the program starts with is chosen by
// the caller, and nothing else of ours reaches it.
//
// - Everything the child needs (arguments, environment, the places to look for the program, the
//   descriptors for its standard streams) is made before fork; between fork and execve the child only
//   makes async-signal-safe system calls and allocates nothing, as the child of a threaded program must.
// - In the child, in this order: its session or process group; signal dispositions back to the default
//   and an empty signal mask (what a thread of ours blocked or ignored is no business of the program);
//   the standard streams; every other descriptor closed (close_range, else one by one), unless the caller
//   hands over those without close-on-exec; the identity
//   (setgroups, setgid, setuid, then a check that root's rights are gone for good); the working folder;
//   execve.
// - A step that fails in the child is reported with its errno through a close-on-exec pipe, which the
//   successful execve closes: spawn() returns only once the program runs (or the time limit has ended it
//   before), and throws SpawnError when it does not. A failed child is reaped before the throw.
// - At the time limit the program is killed (SIGKILL) with its whole process group, and reaped; its end
//   says it timed out. A process group is killed only while its leader is not yet reaped, so that its
//   id cannot belong to anybody else by then.
namespace platform {

// Who the program runs as. Only root can give it another identity.
struct ProcessIdentity
{
    uid_t uid = 0;
    gid_t gid = 0;
    std::vector<gid_t> groups; // the supplementary groups; empty: none
    QString name;              // the user's name, for messages
};

// A user of the user database (getpwnam_r) with the groups the database gives it (getgrouplist).
struct UserAccount
{
    ProcessIdentity identity;
    QByteArray home;
};

// The user named `name`; no value when the database has no such user.
std::optional<UserAccount> findUserAccount(const QString& name);

// Where one of the program's standard streams comes from or goes to.
struct StandardStream
{
    enum class Kind {
        Inherit,    // ours
        Null,       // /dev/null
        Pipe,       // a pipe whose other end Process holds (input(), output(), errorOutput())
        Descriptor, // a copy of `fd`, which stays the caller's
        Output,     // standard error only: where standard output goes (2>&1)
    };
    Kind kind = Kind::Inherit;
    int fd = -1;

    static StandardStream inherit() { return {}; }
    static StandardStream null() { return {Kind::Null}; }
    static StandardStream pipe() { return {Kind::Pipe}; }
    static StandardStream descriptor(int fd) { return {Kind::Descriptor, fd}; }
    static StandardStream toOutput() { return {Kind::Output}; }
};

enum class Grouping {
    None,         // our process group and session
    ProcessGroup, // a process group of its own (set by both sides, so that no kill of it comes first)
    Session,      // a session and process group of its own (setsid)
    // Started through an intermediate process that makes a new session, starts the program and ends at
    // once (reaped here): the program belongs to init, not to us, and Process holds no process.
    Detached,
};

struct SpawnOptions
{
    std::optional<ProcessIdentity> identity; // none: ours
    QString folder;                          // the working folder; empty: ours
    StandardStream input;
    StandardStream output;
    StandardStream error;
    Grouping grouping = Grouping::None;
    // The whole environment ("NAME=value" entries); none: ours as it is at the call.
    std::optional<std::vector<QByteArray>> environment;
    // A program name without '/' is looked up in these folders (':' between them; an empty entry is the
    // working folder), in the child, as the shell looks: a folder without it, or one that may not be
    // entered, is passed by; a program found but not executable counts only when no later folder has
    // one (EACCES). None: arguments[0] is run as it is.
    std::optional<QByteArray> searchPath;
    // Counted from the start; at its end the program and its process group are killed and reaped.
    std::optional<std::chrono::milliseconds> timeLimit;
    // Every descriptor beyond the standard three is closed in the child. False: one without close-on-exec
    // is left to the program, as exec leaves it (all of ours carry close-on-exec; a caller that hands a
    // descriptor over on purpose clears it).
    bool closeOtherDescriptors = true;
    // When the program has ended, whatever is left of its process group is killed too (with
    // ProcessGroup or Session), so that nothing it started outlives it.
    bool killGroupAtEnd = false;
};

// A program that could not be started: the step that failed and its errno, with a German message.
class SpawnError : public Exception
{
public:
    enum class Step {
        Start,    // pipes, fork, session, standard streams
        Identity, // setgroups, setgid, setuid, or root's rights were not gone
        Folder,   // chdir
        Exec,     // execve (or no program found)
    };

    SpawnError(Step step, int error, const QString& program, const SpawnOptions& options);

    Step step() const noexcept { return m_step; }
    int error() const noexcept { return m_error; }

private:
    Step m_step;
    int m_error;
};

// How a program ended.
struct ProcessEnd
{
    bool timedOut = false; // the time limit ended it
    int status = -1;       // as waitpid gives it; -1: unknown (reaped by someone else, SIGCHLD ignored)
    // What the program itself used, as wait4 reports it when it is reaped here; -1: unknown.
    long peakResidentKb = -1;
    double cpuMs = -1; // user and system time

    bool known() const noexcept { return status >= 0; }
    // The exit code, or 128 plus the number of the signal that ended it; -1 when unknown.
    int code() const noexcept;
};

// What a program writes through a pipe: the stream (STDOUT_FILENO or STDERR_FILENO) and the bytes.
using OutputSink = std::function<void(int stream, QByteArrayView bytes)>;

// A started program that is ours to reap. Destroying it waits for the end (within the time limit).
class Process
{
public:
    Process() = default;
    ~Process();
    Process(Process&& other) noexcept;
    Process& operator=(Process&& other) noexcept; // waits for the end of the program held so far
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    pid_t pid() const noexcept { return m_pid; } // -1: none (detached, reaped)
    // Our ends of the Pipe streams (not open for other kinds); the caller may take or close them.
    fs::File& input() noexcept { return m_input; }
    fs::File& output() noexcept { return m_output; }
    fs::File& errorOutput() noexcept { return m_error; }

    // Waits for the end and reaps the program. What comes through the output pipes still held here goes
    // to `sink` as it comes (without a sink it is read and dropped); after the end, what is left in them
    // is taken without waiting for their writers. At the time limit the program and its group are
    // killed first. Returns at once, with the same end, when the program has already been reaped.
    ProcessEnd wait(const OutputSink& sink = {});
    // Waits until `deadline` at most: the end, reaped, or no value while the program still runs (it is
    // left running). The time limit is not applied here.
    std::optional<ProcessEnd> waitUntil(std::chrono::steady_clock::time_point deadline);
    // Lets the program run on; a thread of its own reaps it. Our pipe ends are closed.
    void reapInBackground() noexcept;

private:
    friend Process spawn(const QStringList& arguments, const SpawnOptions& options);

    bool waitForEnd(std::optional<std::chrono::steady_clock::time_point> deadline, const OutputSink& sink);
    void killGroup() noexcept;
    ProcessEnd reap(bool timedOut) noexcept;
    void drain(const OutputSink& sink);

    pid_t m_pid = -1;
    bool m_ownGroup = false;
    bool m_killGroupAtEnd = false;
    std::optional<std::chrono::steady_clock::time_point> m_deadline;
    fs::File m_pidfd; // readable once the program has ended; not open where the system has none
    fs::File m_input;
    fs::File m_output;
    fs::File m_error;
    ProcessEnd m_end;
};

// Starts arguments[0] with `arguments` as its argument vector (names in the file system's encoding).
// Throws SpawnError.
Process spawn(const QStringList& arguments, const SpawnOptions& options);

} // namespace platform
