#pragma once

#include "platform/file_system.h"

#include <QString>

// The serial floor of an installation: the highest SERIAL of a signed catalogue it ever accepted,
// kept in "zub_zev15.serial" in the updater folder (one line, a decimal number). A catalogue below it
// is refused, whoever sends it and whatever ZUB15.cfg records: ZUB15.cfg gets the serial only at the
// end of a run that installed something, while the floor rises the moment a copy is accepted. In a
// root-owned installation only root can raise it; the installer and every run as root keep it.
namespace updater {

// The floor kept in the open updater folder; 0 when none is kept yet. Read never through a link.
// Throws platform::Exception when something else than a regular file with a decimal number is
// there (a FIFO, device or folder is refused at once, never waited on): read as 0 it would let any
// older catalogue through again.
quint64 readSerialFloor(const platform::fs::Folder& updaterFolder);
// The same by path; 0 when the folder cannot be opened.
quint64 readSerialFloorAt(const QString& updaterFolder);

// Raises the floor to `serial` when that is higher, so that a crash leaves the old or the new
// number (temporary file, flush, rename, flush of the folder). Throws platform::fs::FileError.
void raiseSerialFloor(const platform::fs::Folder& updaterFolder, quint64 serial);
// The same by path, where this process may write the updater folder: a user's window on a
// root-owned installation cannot, and leaves it to the installer. Other failures throw.
void raiseSerialFloorWherePossible(const QString& updaterFolder, quint64 serial);

// Sets the floor to `serial`, also below what it was (see below), crash-safe as raiseSerialFloor.
void setSerialFloor(const platform::fs::Folder& updaterFolder, quint64 serial);
// The same by path. Only a rotation of the trust file that names
// SERIAL_FLOOR does this (trust_file.h), the way back after a catalogue signed with a stolen key
// raised it beyond any genuine one. Where this process may write the updater folder; throws as
// raiseSerialFloorWherePossible.
void setSerialFloorWherePossible(const QString& updaterFolder, quint64 serial);

// The floor of the user's own catalogue copy: the highest SERIAL accepted for that copy, kept on its
// own in the user's state folder (userStateFolder(), updater_folders.h), in a file of the same form
// and name. It is never read back from the copy, so a copy that is deleted or broken leaves it as it
// was; a check of the user's copy refuses anything below it, and it only rises.
// 0 when the folder or the file is missing; throws platform::Exception as readSerialFloor does.
quint64 readUserSerialFloor(const QString& stateFolder);
// Raises it to `serial` when that is higher (crash-safe as raiseSerialFloor), creating the folder
// (mode 0700) where it is missing. Throws platform::Exception.
void raiseUserSerialFloor(const QString& stateFolder, quint64 serial);
// Sets it to `serial`, also below what it was (as setSerialFloorWherePossible). Throws platform::Exception.
void setUserSerialFloor(const QString& stateFolder, quint64 serial);

} // namespace updater
