/*
 * Keeps the highest catalogue serial handed to it as decimal text in one small file, in the
 * updater folder or in a user's state folder. A missing file reads as 0, while content that is no
 * number throws. Both raising functions that take a path end in raiseSerialFloor, which writes
 * only a number greater than the one it has just read.
 */
#include "updater/catalogue/serial_floor.h"

#include "platform/path_walk.h"
#include "updater/catalogue/catalogue_keys.h"
#include "updater/catalogue/file_names.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace updater {

namespace fs = platform::fs;

namespace {

// The largest quint64 has 20 digits, 21 bytes with the line end, so 64 leaves room for white space
// around it.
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

quint64 readSerialFloor(const fs::Folder& updaterFolder)
{
    const fs::SmallFile read = fs::readSmallFile(updaterFolder, floorName(), kMaxFloorBytes);
    if (read.found == fs::SmallFileRead::Missing)
        return 0;
    // unreadable() never returns, so the code below runs only on bytes that were read.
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
        return 0;
    }
    return readSerialFloor(folder);
}

// A damaged file throws while the floor is read and so is not overwritten. With 41 on file, 41
// writes nothing and 42 replaces it.
void raiseSerialFloor(const fs::Folder& updaterFolder, quint64 serial)
{
    if (serial <= readSerialFloor(updaterFolder))
        return;
    fs::replaceContent(updaterFolder, floorName(), QByteArray::number(serial) + '\n');
}

void raiseSerialFloorWherePossible(const QString& updaterFolder, quint64 serial)
{
    // As root the folder is walked without links and must be root's alone, as every folder root
    // writes into.
    const fs::Folder folder = fs::openFolderForWriting(updaterFolder);
    // AT_EACCESS asks for the effective user. A folder without write permission or on a read-only
    // file system ends the call quietly.
    if (::faccessat(folder.fd(), ".", W_OK, AT_EACCESS) != 0 && (errno == EACCES || errno == EROFS))
        return;
    raiseSerialFloor(folder, serial);
}

quint64 readUserSerialFloor(const QString& stateFolder)
{
    fs::Folder folder;
    try {
        folder = fs::openFolderForWriting(stateFolder);
    } catch (const fs::FileError& error) {
        if (error.error() == ENOENT)
            return 0;
        throw;
    }
    return readSerialFloor(folder);
}

void raiseUserSerialFloor(const QString& stateFolder, quint64 serial)
{
    // Serial 0 can raise nothing, so it must not create the folder either.
    if (serial == 0)
        return;
    raiseSerialFloor(fs::createFolderForWriting(stateFolder, 0700), serial);
}

} // namespace updater
