#pragma once

#include <QString>

// Identity of this computer, its user and the running program, and small file-system services, in the
// form our utility class needs them. Each function states the Linux service behind it.
namespace platform {

// The computer name: the host name (gethostname). Windows keeps computer names to 15 characters and our
// callers read it into a buffer of that size, so a host name longer than 15 characters (UTF-16 code units)
// gives an empty text, as does a host name that cannot be read.
QString computerName();

// The name of the user the program runs as: the effective user's login name from the user database
// (geteuid, getpwuid_r). Empty when the user has no entry or the name is longer than 1023 characters.
QString effectiveUserName();

// The full path of the running program's executable (/proc/self/exe, symbolic links resolved); empty if
// it cannot be read.
QString executablePath();

// The last folder name of the folder holding `executable`: "/opt/ZUB-Belegix/zub_zev15" gives
// "ZUB-Belegix"; a program directly in the root folder ("/prog") gives an empty text. Both "/" and "\"
// count as separators, and a drive prefix such as "C:" is no folder name.
QString folderNameOf(const QString& executable);

// Whether a file can be created and deleted in `folder`: creates a new, uniquely named empty file
// "<prefix>XXXXXX.tmp" there (O_CREAT | O_EXCL) and deletes it. False when either step fails; a file that was
// created but could not be deleted stays behind. An empty `folder` names no folder and gives false.
bool canCreateAndDeleteFile(const QString& folder, const QString& prefix);

// A temporary file that disappears by itself. Linux cannot delete a file when its last handle closes,
// so the file is unlinked right after it was opened: its name is gone at once, its content lives on
// for as long as a handle to it is open, and nobody else can open it. The handle is a file descriptor.
struct SelfDeletingFile
{
    enum class Failure { None, NoTemporaryFolder, NoUniqueName, CannotCreate };
    int handle = -1;
    Failure failure = Failure::None;
    int error = 0; // errno of the failed step
};

// Creates `fileName` anew (an existing file is emptied), or for an empty name a new file "TMPXXXXXX" in the
// temporary folder (TMPDIR, else /tmp, which must exist), opened for reading and writing.
SelfDeletingFile createSelfDeletingFile(const QString& fileName);

// The system's message text for an errno value.
QString systemErrorText(int error);

} // namespace platform
