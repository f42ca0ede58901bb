/*
 * Stores the serial number of the newest catalogue used so far as a small decimal file, in the
 * updater folder or in a user's state folder. A missing file reads as 0, but a file that holds no
 * number throws, so damage is not mistaken for a first start. Raising writes only a larger number;
 * setting overwrites whatever is there, even with a smaller one.
 */
#include "updater/trust/serial_floor.h"

#include "platform/path_walk.h"
#include "updater/catalogue/catalogue_keys.h"
#include "updater/catalogue/file_names.h"

#include <cerrno>
#include <optional>
#include <fcntl.h>
#include <unistd.h>

namespace updater {

namespace fs = platform::fs;

namespace {

// The largest quint64 has 20 digits, so with its line end a floor file needs at most 21 bytes.
constexpr qint64 kMaxFloorBytes = 64;

QString floorName()
{
    return QString::fromUtf16(names::kSerialFloor);
}

[[noreturn]] void unreadable(const fs::Folder& folder, const QString& why = QString())
{
    QString message = QStringLiteral("Die Datei %1 enthält keine Seriennummer. Die Seriennummer des neuesten bisher "
                                     "verwendeten Updatekatalogs ist damit unbekannt; bitte lassen Sie die Datei von "
                                     "einem Administrator prüfen.")
                          .arg(folder.pathOf(floorName()));
    if (!why.isEmpty())
        message += QStringLiteral("\r\n") + why;
    throw platform::Exception(message);
}


} // namespace

void setSerialFloor(const fs::Folder& folder, quint64 serial)
{
    fs::replaceContent(folder, floorName(), QByteArray::number(serial) + '\n');
}

quint64 readSerialFloor(const fs::Folder& updaterFolder)
{
    const fs::SmallFile read = fs::readSmallFile(updaterFolder, floorName(), kMaxFloorBytes);
    if (read.found == fs::SmallFileRead::Missing)
        return 0;
    if (!read.ok())
        unreadable(updaterFolder, read.note);
    const std::optional<quint64> serial = catalogue::parseDecimal(QString::fromLatin1(read.bytes.trimmed()));
    if (!serial)
        unreadable(updaterFolder);
    return *serial;
}

quint64 readSerialFloorAt(const QString& updaterFolder)
{
    fs::Folder folder;
    try {
        folder = fs::Folder::open(updaterFolder);
    } catch (const fs::FileError&) {
        // A folder that cannot be opened counts as having no floor; a damaged file in a folder
        // that does open still throws below.
        return 0;
    }
    return readSerialFloor(folder);
}

void raiseSerialFloor(const fs::Folder& updaterFolder, quint64 serial)
{
    // Reading first also means that a damaged file makes the raise throw instead of being
    // overwritten.
    if (serial <= readSerialFloor(updaterFolder))
        return;
    setSerialFloor(updaterFolder, serial);
}

namespace {
// The updater folder when this process may write it: as root walked without links and root's
// alone, as every folder root writes into.
std::optional<fs::Folder> writableUpdaterFolder(const QString& updaterFolder)
{
    fs::Folder folder = fs::openFolderForWriting(updaterFolder);
    // AT_EACCESS asks for the effective user, whose rights decide the later write. Only a denied
    // or read-only folder is quietly skipped; after any other error the folder is returned, and
    // the write itself has to report the trouble.
    if (::faccessat(folder.fd(), ".", W_OK, AT_EACCESS) != 0 && (errno == EACCES || errno == EROFS))
        return std::nullopt;
    return folder;
}
} // namespace

void raiseSerialFloorWherePossible(const QString& updaterFolder, quint64 serial)
{
    if (const auto folder = writableUpdaterFolder(updaterFolder))
        raiseSerialFloor(*folder, serial);
}

void setSerialFloorWherePossible(const QString& updaterFolder, quint64 serial)
{
    if (const auto folder = writableUpdaterFolder(updaterFolder))
        setSerialFloor(*folder, serial);
}

quint64 readUserSerialFloor(const QString& stateFolder)
{
    fs::Folder folder;
    try {
        folder = fs::openFolderForWriting(stateFolder);
    } catch (const fs::FileError& error) {
        // Only a state folder that does not exist yet means 0; other failures to open it reach the
        // caller, unlike in readSerialFloorAt.
        if (error.error() == ENOENT)
            return 0;
        throw;
    }
    return readSerialFloor(folder);
}

void raiseUserSerialFloor(const QString& stateFolder, quint64 serial)
{
    // A missing file already reads as 0, so no folder is created for it.
    if (serial == 0)
        return;
    raiseSerialFloor(fs::createFolderForWriting(stateFolder, 0700), serial);
}

void setUserSerialFloor(const QString& stateFolder, quint64 serial)
{
    setSerialFloor(fs::createFolderForWriting(stateFolder, 0700), serial);
}

} // namespace updater
