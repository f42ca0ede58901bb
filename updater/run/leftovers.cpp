#include "updater/run/leftovers.h"

#include "platform/file_system.h"
#include "platform/ini_file.h"
#include "platform/free_space.h"
#include "platform/unused_files.h"
#include "updater/run/kept_download.h"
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

// Whether the folder is reached without a symbolic link anywhere on its path: nothing below a link
// is removed, since the link may lead anywhere.
bool reachedWithoutLinks(const QString& folder)
{
    const QString canonical = QFileInfo(folder).canonicalFilePath();
    return !canonical.isEmpty() && canonical == QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
}

// The names of the downloads kept in `folder` that the next run continues: those that fit a row's
// entry, while the file system keeps the download reserve free.
QSet<QString> keptDownloadsToKeep(const QString& folderPath, const std::vector<UpdateRow>& rows,
                                  const FreeSpaceReserve& reserve)
{
    QSet<QString> keep;
    try {
        const std::optional<platform::FolderFileSystem> fileSystem = platform::fileSystemOf(folderPath);
        if (fileSystem && fileSystem->room.available >= 0 && fileSystem->room.size > 0 &&
            fileSystem->room.available < reserve.bytesFor(fileSystem->room.size))
            return keep;
        const platform::fs::Folder folder = platform::fs::Folder::open(folderPath);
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
                            const std::vector<UpdateRow>& rows, const FreeSpaceReserve& reserve)
{
    const QString updater = withTrailingSeparator(updaterFolder);
    const QString installation = appPath.isEmpty() ? QString() : withTrailingSeparator(appPath);

    // Names that are files of the installation in their own right, whatever they end in; the
    // updater's replacement of any of them (or of ZUB15.cfg) is its own temporary file.
    QSet<QString> installedNames;
    installedNames.insert(QString::fromUtf16(names::kSettings).toLower());
    for (const UpdateRow& row : rows)
        installedNames.insert(row.name.toLower());
    if (!installation.isEmpty()) {
        const platform::IniFile settings =
            settingsFileAt(installation + QString::fromUtf16(names::kSettings));
        for (const QString& key : settings.readSection(u"VERSION"))
            installedNames.insert(key.toLower());
    }

    // Folder -> names of ".dat" copies that a run may have left there (lower case).
    QMap<QString, QSet<QString>> datNames;
    QMap<QString, QString> folders; // key -> folder as written
    folders.insert(folderKey(updater), updater);
    if (!installation.isEmpty())
        folders.insert(folderKey(installation), installation);
    // Read once: one value per row would otherwise read the whole file again. A catalogue that
    // cannot be read gives no PFAD, as a read of each value would have.
    platform::IniSnapshot catalogue;
    try {
        QByteArray bytes;
        catalogue = platform::IniSnapshot::readFile(updater + QString::fromUtf16(names::kCatalogue), bytes)
                        .value_or(platform::IniSnapshot());
    } catch (const platform::IniReadError&) {
    }
    for (const UpdateRow& row : rows) {
        if (row.name.isEmpty() || row.catalogueNumber <= 0)
            continue;
        const QString folder = targetFolderForPfad(
            catalogue.readString(QStringLiteral("FILE%1").arg(row.catalogueNumber), u"PFAD", updater),
            updater);
        if (folder.isEmpty())
            continue;
        folders.insert(folderKey(folder), folder);
        const QString dat = row.name.toLower() + QStringLiteral(".dat");
        if (!installedNames.contains(dat))
            datNames[folderKey(folder)].insert(dat);
    }

    const QString lockFile = QString::fromUtf16(names::kInstallationLock);
    QStringList removed;
    for (auto it = folders.cbegin(); it != folders.cend(); ++it) {
        if (!reachedWithoutLinks(it.value()))
            continue;
        const QSet<QString> dats = datNames.value(it.key());
        const QSet<QString> keptToStay = keptDownloadsToKeep(it.value(), rows, reserve);
        const QStringList names = platform::removeUnusedFiles(it.value(), [&](const QString& name) {
            // The installation lock's file is a control file, whatever the catalogue lists.
            if (name.compare(lockFile, Qt::CaseInsensitive) == 0)
                return false;
            if (KeptDownload::isKeptName(name))
                return !keptToStay.contains(name);
            if (!platform::fs::isTemporaryName(name))
                return dats.contains(name.toLower());
            // A replacement's temporary name only of a file this updater writes; the download and
            // backup forms are its own alone.
            const QString replaced = platform::fs::replacementTargetOf(name);
            return replaced.isEmpty() || installedNames.contains(replaced.toLower());
        });
        for (const QString& name : names)
            removed << QDir(it.value()).filePath(name);
    }
    return removed;
}

} // namespace updater
