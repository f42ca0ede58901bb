#pragma once

#include <QString>
#include <optional>

namespace installer {

// The start both privileged programs (zub_zev15-install, zub_zev15-rollback) share, before anything
// else: run as root, the program starts again without the caller's environment
// (platform/root_environment.h), the process is made the program's own (process_guard.h), what
// remains of the environment is cleared before anything reads it, the umask is 022, and the one
// argument "--folder <updater folder>" is read (without it: `builtInFolder`). The folder, or nullopt after the program said why
// on the channel or on standard error; `exitCode` is then what main returns.
std::optional<QString> startPrivilegedProgram(int argc, char** argv, const char* programName,
                                              const QString& builtInFolder, int& exitCode);

} // namespace installer
