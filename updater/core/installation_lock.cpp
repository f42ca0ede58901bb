/*
 * Keeps a second update of the same installation from running by taking a lock named after the
 * updater folder, and supplies the message for that case.
 */
#include "updater/core/installation_lock.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>

namespace updater {

std::unique_ptr<platform::InstanceLock> lockInstallation(const QString& updaterFolder)
{
    const QFileInfo folder(updaterFolder);
    // Links are resolved, so different paths to one folder give the same lock name. The result is
    // empty when the folder does not exist, hence the fallback.
    QString key = folder.canonicalFilePath();
    if (key.isEmpty())
        key = QDir::cleanPath(folder.absoluteFilePath());
    const QByteArray digest = QCryptographicHash::hash(key.toUtf8(), QCryptographicHash::Sha256).toHex();
    return platform::InstanceLock::tryAcquire(QStringLiteral("zub_zev15-") +
                                              QString::fromLatin1(digest.left(32)));
}

QString alreadyRunningMessage()
{
    return QStringLiteral("Für diese Installation läuft bereits ein Update.\r\n"
                          "Bitte warten Sie, bis es abgeschlossen ist, und starten Sie das Onlineupdate "
                          "danach bei Bedarf erneut.");
}

} // namespace updater
