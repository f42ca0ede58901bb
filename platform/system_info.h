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

} // namespace platform
