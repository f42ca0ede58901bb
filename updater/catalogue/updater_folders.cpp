/*
 * Works out the folders the updater reads and writes, from the local application data folder, the
 * user state folder, the updater folder and a PFAD value. The functions hold no state and return
 * texts. They lean on withTrailingSeparator, so a name can be appended directly to a base folder.
 * Most lookups leave the disk unchanged, but catalogueFolder creates its folder, and
 * userFloorFolder does so through it.
 */
#include "updater/catalogue/updater_folders.h"

#include "platform/path_walk.h"
#include "platform/special_folders.h"
#include "updater/catalogue/file_names.h"

#include <QDir>
#include <QFileInfo>

namespace updater {

QString withTrailingSeparator(const QString& folder)
{
    // An empty folder stays empty; with a slash added it would turn into the root folder.
    if (folder.isEmpty() || folder.endsWith(u'/'))
        return folder;
    return folder + u'/';
}

QString catalogueFolder(const QString& localAppData)
{
    const QString folder = platform::resolvePathCase(withTrailingSeparator(localAppData) +
                                                     QString::fromUtf16(names::kCatalogueFolder));
    // Created by this process; as root only below folders that root alone can change, and never
    // through a link.
    try {
        platform::fs::createFolderForWriting(folder, 0755);
    } catch (const std::exception&) {
        // Missing: whoever reads or writes in it says so.
    }
    return folder;
}

QString userStateFolder()
{
    const QString state = platform::specialFolderPath(platform::SpecialFolder::UserState);
    if (state.isEmpty())
        return {};
    return withTrailingSeparator(state) + QStringLiteral("zub_zev15/");
}

// Creates the catalogue folder as a side effect, but only when `stateFolder` is empty.
QString userFloorFolder(const QString& stateFolder, const QString& localAppData)
{
    return stateFolder.isEmpty() ? withTrailingSeparator(catalogueFolder(localAppData))
                                 : withTrailingSeparator(stateFolder);
}

QString installationFolder(const QString& updaterFolder, const QString& localAppData)
{
    const QString folder = withTrailingSeparator(updaterFolder);
    if (QFileInfo::exists(folder + QString::fromUtf16(names::kSettings)))
        return folder;

    // cleanPath drops the trailing slash, without which fileName() would be empty: "/opt/abc/"
    // becomes "/opt/abc" and gives "abc".
    const QString lastComponent = QFileInfo(QDir::cleanPath(folder)).fileName();
    const QString fallback =
        localAppData + u'/' + QString::fromUtf16(names::kInstallationsFolder) + u'/' + lastComponent + u'/';
    return withTrailingSeparator(platform::resolvePathCase(fallback));
}

QString targetFolderForPfad(const QString& pfad, const QString& updaterFolder, platform::FolderOverrides overrides)
{
    QString folder = pfad;
    if (pfad.startsWith(u'$')) {
        QString upper = pfad;
        for (QChar& c : upper) {
            // Changes ASCII letters only, so "$WinSys" matches whatever the locale.
            if (c >= u'a' && c <= u'z')
                c = QChar(c.unicode() - u'a' + u'A');
        }
        folder = platform::specialFolderPath(upper == u"$WINSYS" ? platform::SpecialFolder::System
                                                                 : platform::SpecialFolder::Windows,
                                            overrides);
    }
    // An unknown special folder must stay empty here: an empty path counts as relative and would
    // otherwise become the updater folder.
    if (!folder.isEmpty() && QDir::isRelativePath(folder))
        folder = withTrailingSeparator(updaterFolder) + folder;
    return withTrailingSeparator(folder);
}

} // namespace updater
