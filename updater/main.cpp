#include "updater/cli/command_line.h"
#include "updater/cli/commands.h"
#include "updater/gui/update_main.h"
#include "platform/exception.h"
#include "platform/root_environment.h"

#include <QApplication>
#include <QCoreApplication>
#include <cstdio>

namespace {
const QString kApplicationName = QStringLiteral("ZUB-Belegix Onlineupdate");
}

int main(int argc, char* argv[])
{
    // The command line needs no display: it starts no GUI at all, so it works over ssh, in a
    // service and in a container. Which one is asked for is read from the arguments alone.
    const bool window = updater::cli::asksForWindow(argc, argv);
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
        QCoreApplication::setApplicationName(kApplicationName);
        return updater::cli::runCommand(updater::cli::parseCommandLine(QCoreApplication::arguments()),
                                        updater::cli::CommandEnvironment::fromSystem());
    }

    QApplication application(argc, argv);
    // The application title; the window title begins with it.
    QApplication::setApplicationName(kApplicationName);

    MainFormEnvironment environment = MainFormEnvironment::fromSystem();
    environment.fetchCatalogue = updater::cli::parseCommandLine(QCoreApplication::arguments()).fetchCatalogue;
    TMainForm MainForm(std::move(environment));
    MainForm.show();
    return application.exec();
}
