/*
 * Takes the lock of one installation under a fixed file name in its updater folder, and words the
 * message for a second copy that finds it held. Both overloads use the same name, so a lock taken
 * by path and one taken on the opened folder meet on the same file.
 */
#include "updater/steps/installation_lock.h"

#include "updater/catalogue/file_names.h"

namespace updater {

platform::InstanceLock lockInstallation(const QString& updaterFolder)
{
    return platform::InstanceLock::tryAcquire(updaterFolder, QString::fromUtf16(names::kInstallationLock));
}

platform::InstanceLock lockInstallation(const platform::fs::Folder& updaterFolder)
{
    return platform::InstanceLock::tryAcquire(updaterFolder, QString::fromUtf16(names::kInstallationLock));
}

QString alreadyRunningMessage(const platform::LockHolder& holder)
{
    const QString unknown = QStringLiteral("unbekannt");
    // A process id of 0 or less counts as not noted, and then program and user are left out as
    // well.
    const QString who =
        holder.processId > 0
            ? QStringLiteral("Es läuft als Prozess %1 (Programm %2) des Benutzers %3.")
                  .arg(QString::number(holder.processId), holder.program.isEmpty() ? unknown : holder.program,
                       holder.user.isEmpty() ? unknown : holder.user)
            : QStringLiteral("Welcher Prozess es ausführt, ist nicht vermerkt.");
    return QStringLiteral("Für diese Installation läuft bereits ein Update. %1\r\n"
                          "Bitte warten Sie, bis es abgeschlossen ist, und starten Sie das Onlineupdate "
                          "danach bei Bedarf erneut.")
        .arg(who);
}

} // namespace updater
