#pragma once

#include <QString>
#include <QStringList>

namespace updater::cli {

// The exit codes of the command line; README and the man page list them.
enum ExitCode : int {
    kExitDone = 0,               // done, nothing to do, or (--check) nothing newer
    kExitFailed = 1,             // an error; its German message is on stderr
    kExitRestored = 2,           // --install: the check after the update failed and the run was taken back
    kExitLocked = 75,            // another update holds the installation's lock (EX_TEMPFAIL)
    kExitUpdatesAvailable = 100, // --check, --notify: newer versions are offered
};

// What the program was asked to do.
struct CommandLine
{
    enum class Command {
        Window,  // no option, or --fetch-catalogue alone: the window, as always
        Check,   // --check: the update check, printed
        Install, // --install: the window's run, unattended
        Rollback, // --rollback: takes back the last confirmed run
        Notify,  // --notify: the check, told on the desktop (desktop_notices.h)
        Help,    // --help
        Version, // --version
        Invalid, // an unknown option or a combination that means nothing; `error` says why
    };
    Command command = Command::Window;
    bool json = false;           // --json (with --check)
    bool all = false;            // --all (with --check)
    bool fetchCatalogue = false; // --fetch-catalogue: fetch the catalogue first
    bool statusFile = false;     // --status-file (with --install, as root): leave status.json for the seats
    QString error;               // German, for Invalid
};

// Reads the arguments (the program's name first) with QCommandLineParser.
CommandLine parseCommandLine(const QStringList& arguments);

// The same for main's own arguments, read before any application object exists: whether they ask
// for the window decides which one is made, since the window needs a display and the command line
// none.
CommandLine parseCommandLine(int argc, char** argv);

// The German help text for `program`.
QString helpText(const QString& program);

} // namespace updater::cli
