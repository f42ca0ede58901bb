#pragma once

#include "updater/cli/command_line.h"

#include <QString>
#include <cstdio>

namespace updater::cli {

// Where the command line works; fromSystem() gives the real folders and streams, tests others.
struct CommandEnvironment
{
    QString updaterFolder;
    QString localAppData;
    QString userStateFolder; // keeps the floor of the user's catalogue copy; empty: its folder does
    QString runLogFile; // empty: no run log
    std::FILE* out = stdout;
    std::FILE* err = stderr;
    bool errIsTerminal = false; // progress lines only on a terminal
    int columns = 0;
    // Why the command may not work with these folders: run as root, the environment names a folder
    // that root does not trust (platform::requireRootAloneFolderVariables). Empty: nothing against.
    QString refusedEnvironment;

    static CommandEnvironment fromSystem();
};

// Runs the command of `line` (not Window) and answers its exit code (ExitCode).
int runCommand(const CommandLine& line, const CommandEnvironment& environment);

} // namespace updater::cli
