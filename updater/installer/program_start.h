#pragma once

#include <QString>
#include <optional>

namespace installer {

// The start both privileged programs (zub_zev15-install, zub_zev15-rollback) share, before anything
// else: the process is made the program's own (process_guard.h), the caller's environment is
// cleared before anything reads it, the umask is 022, and the one argument "--folder <updater
// folder>" is read (without it: `builtInFolder`). The folder, or nullopt after the program said why
// on the channel or on standard error; `exitCode` is then what main returns.
std::optional<QString> startPrivilegedProgram(int argc, char** argv, const char* programName,
                                              const QString& builtInFolder, int& exitCode);

} // namespace installer
