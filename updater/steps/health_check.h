#pragma once

#include <QString>

namespace updater {

// The administrator's check after a run has put its files in place: a command whose exit code 0
// confirms the run; anything else fails it.
struct HealthCheckSettings
{
    QString command;          // HEALTH_CHECK: a command line; empty: no check, a run is confirmed at once
    int timeoutSeconds = 60;  // HEALTH_TIMEOUT
    QString user = QStringLiteral("nobody"); // HEALTH_USER: who runs the check when the run is root's
};

// [INSTALL] HEALTH_CHECK, HEALTH_TIMEOUT (whole seconds > 0, else 60), HEALTH_USER of zub_zev15.conf in the
// updater folder (`updaterFolder` ends in a separator or not). An empty HEALTH_USER means "nobody".
HealthCheckSettings loadHealthCheckSettings(const QString& updaterFolder);

struct HealthCheckResult
{
    bool passed = false;
    QString failure; // German, for the message "…, weil die Prüfung nach dem Update fehlgeschlagen ist: <failure>"
    QString output;  // what the check wrote to stdout and stderr (merged, in order), at most the last 64 kB, UTF-8
};

// Runs settings.command in `workingFolder` and waits for it, at most settings.timeoutSeconds.
//
// The command line is split into words as a POSIX shell splits them (blanks, '...', "...", backslashes),
// but no shell runs it: nothing is expanded, and |, ;, > and & are no operators. (QProcess::splitCommand
// knows no single quotes, so "sh -c '...'" would not read as an administrator means it.) A program name with a '/' is run as it is (a relative one from `workingFolder`); a bare name is
// looked up in the PATH below when we are root, in our own PATH otherwise.
//
// The check runs in a session and process group of its own, with /dev/null as standard input and one pipe
// for standard output and error; no other descriptor of ours reaches it. At the timeout, and when the check
// has ended, whatever is left of its process group is killed, so nothing of it stays behind. When we are
// root, the check runs as settings.user (never as root: a user with uid 0 is refused) with an environment
// of its own (PATH, HOME, USER, LOGNAME, LANG=C.UTF-8); otherwise it runs as we do, with our environment.
//
// Blocks the calling thread; needs no event loop, and any thread may call it.
HealthCheckResult runHealthCheck(const HealthCheckSettings& settings, const QString& workingFolder);

} // namespace updater
