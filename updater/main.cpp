#include "updater/cli/command_line.h"
#include "updater/cli/commands.h"
#include "updater/gui/update_main.h"

#include <QApplication>
#include <QCoreApplication>

namespace {
const QString kApplicationName = QStringLiteral("ZUB-Belegix Onlineupdate");
}

int main(int argc, char* argv[])
{
    // The command line needs no display: it starts no GUI at all, so it works over ssh, in a
    // service and in a container.
    if (!updater::cli::asksForWindow(argc, argv)) {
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
