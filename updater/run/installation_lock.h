#pragma once

#include "platform/instance_lock.h"

#include <QString>
#include <memory>

namespace updater {

// Only one copy of the updater works on an installation at a time, also when two users start it:
// the lock is held on the updater folder itself (whichever path leads to it), the folder whose
// catalogue names every folder a run writes to. Taking it needs no right to write there, and no
// other user can put anything in its way. Copies for different installations do not exclude each
// other.
//
// Returns the lock, held until it goes, or nullptr while another copy holds it. Throws
// platform::Exception when the lock cannot be made.
std::unique_ptr<platform::InstanceLock> lockInstallation(const QString& updaterFolder);

// What a second copy shows before it ends.
QString alreadyRunningMessage();

} // namespace updater
