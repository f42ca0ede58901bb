#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>

// Starting programs and opening documents: our stand-in for the Windows shell (ShellExecute) and for
// CreateProcess with a wait, on Linux.
//
// - Programs are started directly (fork and execve, by spawn() of platform/spawner.h), never through a
//   shell: the argument text is split into words as a POSIX shell splits them (see splitArguments), so
//   nothing in it can run a second command, redirect output or expand variables.
// - A failed start is detected: the child reports a failing chdir or execve to the parent through a pipe
//   that closes on a successful execve.
// - No zombies are left behind: detached programs are started through an intermediate process (double
//   fork, new session), and a program whose end is not awaited is reaped by a small waiting thread.
// - Started programs inherit no open files of ours beyond standard input, output and error.
namespace platform {

// The Windows-style results of shellExecute that are no success (ShellExecute's table).
enum ShellError : int {
    kShellOutOfResources = 0, // the system is out of resources, or any failure not listed here
    kShellFileNotFound = 2,
    kShellPathNotFound = 3,
    kShellAccessDenied = 5,
    kShellOutOfMemory = 8,
    kShellBadFormat = 11,
    kShellSharingViolation = 26,
    kShellNoAssociation = 31,
};

// The value shellExecute gives on success (any value above 32 means success).
constexpr int kShellSuccess = 42;

// Splits an argument text into words as a POSIX shell does, without running one and without any
// expansion: blanks, tabs and line breaks separate words; '...' takes everything literally; "..." takes
// everything literally except \ before $ ` " \ or a line break; a backslash outside quotes takes the next
// character literally (a backslash before a line break joins the lines). Operators such as ; | & < > are
// ordinary characters. "" and '' give an empty word. An unterminated quote runs to the end of the text.
QStringList splitArguments(const QString& text);

// Whether the first bytes of a file mark a program image the system or a loader can start: ELF, or
// PE ("MZ").
bool hasProgramSignature(const QByteArray& head);

// Stand-in for ShellExecuteW with the default verb: an executable file (execute permission, or a PE/ELF
// program) is started detached with `directory` as working folder and `parameters` split like a shell would
// split them (without running a shell); any other existing file, a folder or an address (scheme://...,
// mailto:) is opened with the desktop's default application (xdg-open). Returns a value above 32 on success,
// else a Windows-style error code:
//   2  file not found (also ENOENT from execve, ELOOP, ENAMETOOLONG)
//   3  the working folder is missing or no folder (chdir: ENOENT, ENOTDIR), or ENOTDIR from execve
//   5  access denied (EACCES, EPERM; a PE program without execute permission lands here)
//   8  out of memory or processes (ENOMEM, E2BIG, EAGAIN, EMFILE, ENFILE)
//   11 not an executable format (ENOEXEC, ELIBBAD; a PE program without a Windows loader lands here)
//   26 the program file is being written (ETXTBSY)
//   31 no default application: xdg-open is missing or could not open the file (its exit code 1, 3 or 4)
//   0  any other failure
// A relative `file` is looked up in the current folder, then in `directory`, then (a bare name) in PATH.
// xdg-open is given up to three seconds to report a failure; after that the request counts as accepted.
int shellExecute(const QString& file, const QString& parameters, const QString& directory);

// Opens a document, folder or address with its default application, or starts an executable file
// (shellExecute without parameters and working folder). True when the request was accepted.
bool shellOpen(const QString& target);

// The exit code a program still running after a start-up wait reports (Windows' STILL_ACTIVE).
constexpr quint32 kStillActive = 259;

// Starts `program` with `arguments`, in `workingFolder` (empty: the caller's current folder) and in a
// process group of its own, and waits by `waitMs`:
//   0         no wait: true, exitCode 0.
//   positive  waits up to waitMs for the end: true with the program's exit code, or on time-out kills the
//             program and its process group (SIGKILL), sets exitCode 1 and gives false.
//   negative  a start-up wait: returns as soon as the program has started (its execve succeeded), true
//             with exitCode kStillActive, without waiting any further. Linux has no "finished its
//             start-up and waits for input" state to wait for; the program is never terminated, and
//             it is reaped when it ends.
// A program killed by a signal reports 128 plus the signal number. A program that cannot be started gives
// false with exitCode 0. A `program` without "/" is looked up in the current folder, then in PATH.
bool startAndWait(const QString& program, const QStringList& arguments, const QString& workingFolder,
                  qint32 waitMs, quint32& exitCode);

} // namespace platform
