/*
 * Guards an installation against concurrent updaters by handing out a per-folder lock, with the
 * German text for a refused copy.
 */
#include "updater/run/installation_lock.h"

namespace updater {

std::unique_ptr<platform::InstanceLock> lockInstallation(const QString& updaterFolder)
{
    // Nullptr passes through unchanged, so callers must test the result before working.
    return platform::InstanceLock::tryAcquire(updaterFolder);
}

QString alreadyRunningMessage()
{
    return QStringLiteral("Für diese Installation läuft bereits ein Update.\r\n"
                          "Bitte warten Sie, bis es abgeschlossen ist, und starten Sie das Onlineupdate "
                          "danach bei Bedarf erneut.");
}

} // namespace updater
