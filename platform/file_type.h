#pragma once

#include <QString>

// What the desktop shell says about a file: its type name as a file manager shows it, and whether it
// is a program one can start (the Windows shell's SHGFI_TYPENAME and SHGFI_EXETYPE questions).
namespace platform {

// The type name of an existing file or folder (e.g. "DOS/Windows executable"); empty when the path
// does not exist.
QString shellTypeName(const QString& path);

// Whether the file is an executable program: a PE image that is not a DLL, or an ELF executable.
bool isExecutableProgram(const QString& path);

} // namespace platform
