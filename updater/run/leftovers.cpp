#include "updater/run/leftovers.h"

#include "platform/file_system.h"
#include "platform/ini_file.h"
#include "platform/free_space.h"
#include "platform/path_walk.h"
#include "platform/unused_files.h"
#include "updater/run/kept_download.h"
#include "platform/path_case.h"
#include "updater/catalogue/catalogue_model.h"
#include "updater/catalogue/file_names.h"
#include "updater/catalogue/settings_file.h"
#include "updater/catalogue/updater_folders.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>

namespace updater {

namespace {

QString folderKey(const QString& folder)
{
    return QDir::cleanPath(folder);
}

// The folder opened from "/" without a symbolic link on its path, as a run writes it (for root
// also: only a folder root alone can change); nothing when it cannot be: nothing below a link is
// removed, since the link may lead anywhere.
std::optional<platform::fs::Folder> openWithoutLinks(const QString& folder)
{
    try {
        return platform::fs::openPathWithoutLinks(QFileInfo(folder).absoluteFilePath(),
                                                  platform::fs::ownersTrustedByThisProcess());
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// The names of the downloads kept in `folder` that the next run continues: those that fit a row's
// entry, while the file system keeps the download reserve free.
QSet<QString> keptDownloadsToKeep(const platform::fs::Folder& folder, const std::vector<UpdateRow>& rows,
                                  const FreeSpaceReserve& reserve)
{
    QSet<QString> keep;
    try {
        const platform::FileSystemRoom room = platform::fileSystemRoomOf(folder.fd());
        if (room.available >= 0 && room.size > 0 && room.available < reserve.bytesFor(room.size))
            return keep;
        for (const UpdateRow& row : rows) {
            if (row.name.isEmpty())
                continue;
            const QString info = KeptDownload::infoName(row.name);
            const std::optional<KeptDownload> kept = KeptDownload::read(folder, info);
            if (kept && kept->fits(row))
                keep << info << KeptDownload::partName(row.name);
        }
    } catch (const std::exception&) {
    }
    return keep;
}

} // namespace

QStringList removeLeftovers(const QString& updaterFolder, const QString& appPath,
                            const std::vector<UpdateRow>& rows, const FreeSpaceReserve& reserve,
                            const QString& userFolder)
{
    const QString updater = withTrailingSeparator(updaterFolder);
    const QString installation = appPath.isEmpty() ? QString() : withTrailingSeparator(appPath);

    // Names that are files of the installation in their own right, whatever they end in; the
    // updater's replacement of any of them (or of ZUB15.cfg and the serial floor) is its own
    // temporary file.
    QSet<QString> installedNames;
    installedNames.insert(platform::nameCaseKey(QString::fromUtf16(names::kSettings)));
    installedNames.insert(platform::nameCaseKey(QString::fromUtf16(names::kSerialFloor)));
    for (const UpdateRow& row : rows)
        installedNames.insert(platform::nameCaseKey(row.name));
    if (!installation.isEmpty()) {
        const platform::IniFile settings =
            settingsFileAt(installation + QString::fromUtf16(names::kSettings));
        for (const QString& key : settings.readSection(u"VERSION"))
            installedNames.insert(platform::nameCaseKey(key));
    }

    // Folder -> names of ".dat" copies that a run may have left there (platform::nameCaseKey).
    QMap<QString, QSet<QString>> datNames;
    QMap<QString, QString> folders; // key -> folder as written
    folders.insert(folderKey(updater), updater);
    if (!installation.isEmpty())
        folders.insert(folderKey(installation), installation);
    if (!userFolder.isEmpty())
        folders.insert(folderKey(withTrailingSeparator(userFolder)), withTrailingSeparator(userFolder));
    // Read once: one value per row would otherwise read the whole file again. A catalogue that
    // cannot be read gives no PFAD, as a read of each value would have.
    CatalogueModel catalogue;
    try {
        QByteArray bytes;
        const QString path = updater + QString::fromUtf16(names::kCatalogue);
        catalogue = CatalogueModel(platform::IniSnapshot::readFile(path, bytes).value_or(platform::IniSnapshot()), path);
    } catch (const platform::Exception&) {
        // Unreadable, or of a FORMAT this updater cannot read: no PFAD.
    }
    for (const UpdateRow& row : rows) {
        if (row.name.isEmpty() || row.catalogueNumber <= 0)
            continue;
        QString folder;
        try {
            folder = targetFolderForPfad(catalogue.pfad(row.catalogueNumber).value_or(updater), updater);
        } catch (const CatalogueRefused&) {
            continue; // a PFAD the copy does not read names no folder
        }
        if (folder.isEmpty())
            continue;
        folders.insert(folderKey(folder), folder);
        const QString dat = platform::nameCaseKey(downloadNameOf(row.name));
        if (!installedNames.contains(dat))
            datNames[folderKey(folder)].insert(dat);
    }

    const QString lockFile = QString::fromUtf16(names::kInstallationLock);
    QStringList removed;
    for (auto it = folders.cbegin(); it != folders.cend(); ++it) {
        // Everything below happens relative to the folder opened here; its path is not looked up again.
        const std::optional<platform::fs::Folder> folder = openWithoutLinks(it.value());
        if (!folder)
            continue;
        const QSet<QString> dats = datNames.value(it.key());
        const QSet<QString> keptToStay = keptDownloadsToKeep(*folder, rows, reserve);
        const QStringList names = platform::removeUnusedFiles(*folder, [&](const QString& name) {
            // The installation lock's file is a control file, whatever the catalogue lists.
            if (platform::sameNameIgnoringCase(name, lockFile))
                return false;
            if (KeptDownload::isKeptName(name))
                return !keptToStay.contains(name);
            if (!platform::fs::isTemporaryName(name))
                return dats.contains(platform::nameCaseKey(name));
            // A replacement's temporary name only of a file this updater writes; the download and
            // backup forms are its own alone.
            const QString replaced = platform::fs::replacementTargetOf(name);
            return replaced.isEmpty() || installedNames.contains(platform::nameCaseKey(replaced));
        });
        for (const QString& name : names)
            removed << QDir(it.value()).filePath(name);
    }
    return removed;
}

} // namespace updater
