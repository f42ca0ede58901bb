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
    QString runLogFile; // empty: no run log
    std::FILE* out = stdout;
    std::FILE* err = stderr;
    bool errIsTerminal = false; // progress lines only on a terminal
    int columns = 0;

    static CommandEnvironment fromSystem();
};

// Runs the command of `line` (not Window) and answers its exit code (ExitCode).
int runCommand(const CommandLine& line, const CommandEnvironment& environment);

} // namespace updater::cli
