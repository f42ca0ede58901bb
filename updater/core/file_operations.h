#pragma once

#include <QString>

// File steps of an installation, each reporting failure as platform::Exception with the path and
// the system's reason. Paths are native ("/"-separated) texts.
namespace updater::files {

// Refuses a catalogue file name that is not a bare file name: empty after trimming, "." or "..",
// holding "/" or "\" or a control character. Such a name would point outside the target folder.
void checkBareFileName(const QString& name);

// Refuses a version text that becomes part of a backup name and would leave the target folder.
void checkVersionForBackupName(const QString& version);

// Deletes a file; a file that does not exist is fine.
void removeFile(const QString& path);

// Makes `backup` a copy of `target` without touching `target`: a hard link where the file system
// allows it, else a flushed copy. An existing `backup` is replaced.
void makeBackup(const QString& target, const QString& backup);

// Gives a downloaded file the permission bits of the installed copy it replaces, or, for a new
// file, those a user expects for its kind (programs and scripts executable).
void applyPermissions(const QString& downloaded, const QString& installed);

// Moves `source` over `target` in one step and flushes the folder, so that the target is never
// missing or truncated, also after a crash.
void replaceFile(const QString& source, const QString& target);

} // namespace updater::files
