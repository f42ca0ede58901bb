#include "updater/cli/command_line.h"
#include "updater/cli/commands.h"
#include "updater/cli/window_module.h"
#include "platform/exception.h"
#include "platform/root_environment.h"

#include <QCoreApplication>
#include <cstdio>

int main(int argc, char* argv[])
{
    // The command line needs no display: it starts no GUI at all, so it works over ssh, in a
    // service and in a container. Which one is asked for is read from the arguments alone.
    const updater::cli::CommandLine commandLine = updater::cli::parseCommandLine(argc, argv);
    const bool window = commandLine.command == updater::cli::CommandLine::Command::Window;
    // Run as root, before any library reads it: the caller's environment is left behind
    // (platform/root_environment.h).
    try {
        platform::keepOnlyRootEnvironment(argc, argv, "zub_zev15",
                                          window ? platform::RootDisplay::Window : platform::RootDisplay::None);
    } catch (const platform::Exception& error) {
        std::fprintf(stderr, "%s\n", error.message().toUtf8().constData());
        return updater::cli::kExitFailed;
    }

    if (!window) {
        QCoreApplication application(argc, argv);
        QCoreApplication::setApplicationName(QString::fromUtf8(updater::cli::kApplicationName));
        return updater::cli::runCommand(updater::cli::parseCommandLine(QCoreApplication::arguments()),
                                        updater::cli::CommandEnvironment::fromSystem());
    }

    // The window and the GUI libraries are loaded only now, from the window's module.
    updater::cli::WindowMain windowMain = nullptr;
    try {
        windowMain = updater::cli::openWindowModule();
    } catch (const platform::Exception& error) {
        std::fprintf(stderr, "%s\n", error.message().toUtf8().constData());
        return updater::cli::kExitFailed;
    }
    const updater::cli::WindowStart start{argc, argv, commandLine.fetchCatalogue};
    return windowMain(&start);
}
