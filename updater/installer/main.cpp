// zub_zev15-install: carries out the file steps of an installation run for the window, which runs as
// the user and talks to it over standard input and output (updater/channel/install_protocol.h). The
// window starts it once per run through pkexec when the run writes where the user may not.
//
//   zub_zev15-install [--folder <updater folder>]
//
// The updater folder is the installation folder built in (ZUB_INSTALL_FOLDER) or the one given,
// which must be registered in the administrator's installations file (ZUB_INSTALLATIONS_FILE);
// either way it must be a folder that only root can change, so that its catalogue, which names the
// target folders, is the administrator's. Nothing else from the caller counts: the environment is
// cleared before anything reads it, so that a file the installer fetches itself goes through no
// proxy or setting of the caller's either; and before that the process is made the installer's own
// (process_guard.h): a session of its own without the caller's terminal, terminal signals ignored,
// resource limits of its own. Neither a key on the caller's terminal nor a limit the caller lowered
// ends it half-way; whatever ends it, a body it received leaves no file behind, and a window that
// stays silent for five minutes, or keeps it busy beyond SESSION_SECONDS, ends the session
// (install_protocol.h).
#include "updater/installer/install_session.h"
#include "updater/installer/own_fetch.h"
#include "updater/installer/program_start.h"

#include <unistd.h>

int main(int argc, char** argv)
{
    int exitCode = 0;
    const std::optional<QString> folder =
        installer::startPrivilegedProgram(argc, argv, "zub_zev15-install",
                                          QStringLiteral(ZUB_INSTALL_FOLDER), exitCode);
    if (!folder)
        return exitCode;
    installer::SessionPolicy policy{updater::loadRegisteredInstallations()};
    policy.fetch = [](const platform::fs::Folder& updaterFolder, const QString& updaterPath, const QString& name,
                      updater::DownloadSink& sink, bool resumeWithout) {
        return installer::fetchFromOwnServer(updaterFolder, updaterPath, name, sink, resumeWithout);
    };
    return installer::serve(STDIN_FILENO, STDOUT_FILENO, *folder, std::move(policy));
}
