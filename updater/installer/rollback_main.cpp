// zub_zev15-rollback: takes back the last confirmed update run of an installation for the window or
// for "zub_zev15 --rollback", which run as the user and talk to it over standard input and output
// (updater/channel/install_protocol.h). Taking a run back is a downgrade, so it is a program of its
// own under a polkit action of its own that asks for an administrator every time: a rule that lets a
// group install updates does not let it take them back. The caller starts it through pkexec when
// the installation is one the user may not write.
//
//   zub_zev15-rollback [--folder <updater folder>]
//
// The updater folder is the installation folder built in (ZUB_INSTALL_FOLDER) or the one given,
// which must be registered in the administrator's installations file (ZUB_INSTALLATIONS_FILE);
// either way it must be a folder that only root can change, so that its catalogue, which names the
// target folders, is the administrator's. Nothing else from the caller counts: the environment is
// cleared before anything reads it, and before that the process is made the program's own
// (process_guard.h): a session of its own without the caller's terminal, terminal signals ignored,
// resource limits of its own. Neither a key on the caller's terminal nor a limit the caller lowered
// ends it half-way, and a caller that stays silent for five minutes, or keeps it busy beyond
// SESSION_SECONDS, ends the session (install_protocol.h).
#include "updater/installer/install_session.h"
#include "updater/installer/program_start.h"

#include <unistd.h>

int main(int argc, char** argv)
{
    int exitCode = 0;
    const std::optional<QString> folder =
        installer::startPrivilegedProgram(argc, argv, "zub_zev15-rollback",
                                          QStringLiteral(ZUB_INSTALL_FOLDER), exitCode);
    if (!folder)
        return exitCode;
    installer::SessionPolicy policy{updater::loadRegisteredInstallations()};
    // Nothing is fetched or installed here: the session serves hello, restore ("rollback") and quit.
    policy.mode = installer::SessionMode::Rollback;
    return installer::serve(STDIN_FILENO, STDOUT_FILENO, *folder, std::move(policy));
}
