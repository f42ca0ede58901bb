#pragma once

#include "platform/file_system.h"
#include "platform/instance_lock.h"

#include <QString>

namespace updater {

// Only one copy of the updater works on an installation at a time, also when two users start it:
// the lock is held on the lock file zub_zev15.lock (names::kInstallationLock) in the updater folder,
// the folder whose catalogue names every folder a run writes to, whichever path leads to it.
// Copies for different installations do not exclude each other.
//
// Only someone who may write the installation can hold it (platform::InstanceLock): the updater
// folder's owner, or root, who creates the lock file (mode 0600, the folder owner's) at the first
// run. A user who may not write there can open nothing that keeps the holder waiting, whatever that
// user locks. A process that may not hold it (a user's window on a root-owned installation) gets
// State::NotOurs and goes on without it: its file steps go through the installer, which takes the
// lock itself for its session (installer::serve).
//
// Busy: another copy holds it, and holder() says which (process id, program, user), as far as the
// holder wrote that into the lock file. Throws platform::Exception when the lock cannot be taken:
// the folder cannot be opened, or a link, a folder or a file of another owner or with other rights
// lies at the lock file's name (nothing is written through it).
platform::InstanceLock lockInstallation(const QString& updaterFolder);
// The same on the opened updater folder.
platform::InstanceLock lockInstallation(const platform::fs::Folder& updaterFolder);

// What a second copy shows before it ends: that an update is running, and who runs it.
QString alreadyRunningMessage(const platform::LockHolder& holder);

} // namespace updater
