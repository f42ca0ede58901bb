#include "updater/installer/program_start.h"

#include "platform/exception.h"
#include "platform/root_environment.h"
#include "updater/channel/install_protocol.h"
#include "updater/installer/process_guard.h"

#include <QFile>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace installer {

std::optional<QString> startPrivilegedProgram(int argc, char** argv, const char* programName,
                                              const QString& builtInFolder, int& exitCode)
{
    try {
        // Started as root some other way than through pkexec (sudo -E, su without "-"), the
        // program first starts again without the caller's environment, so that neither the
        // dynamic loader nor a library goes by it; what is kept is cleared below as well.
        platform::keepOnlyRootEnvironment(argc, argv, programName, platform::RootDisplay::None);
        takeOverProcessState();
    } catch (const std::exception& error) {
        updater::protocol::writeMessage(
            STDOUT_FILENO,
            updater::protocol::encode(updater::protocol::Kind::Refused, {platform::messageOf(error)}));
        exitCode = 1;
        return std::nullopt;
    }
    ::clearenv();
    ::umask(022);

    if (argc == 3 && std::strcmp(argv[1], "--folder") == 0)
        return QFile::decodeName(argv[2]);
    if (argc == 1)
        return builtInFolder;
    std::fprintf(stderr, "Aufruf: %s [--folder <Ordner des Updaters>]\n", programName);
    exitCode = 2;
    return std::nullopt;
}

} // namespace installer
