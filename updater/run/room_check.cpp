/*
 * Groups the needs by device, so that folders on one file system share its room, then compares
 * each group's sum plus the reserve with the free bytes. The first file system that falls short
 * ends the check with an exception.
 */
#include "updater/run/room_check.h"

#include "platform/exception.h"

#include <QDir>
#include <QLocale>
#include <limits>
#include <map>

namespace updater {

namespace {
struct FileSystemNeed
{
    QString firstFolder;
    platform::FileSystemRoom room;
    quint64 needed = 0;
};

quint64 saturatedSum(quint64 a, quint64 b)
{
    // Compares by subtraction, since a + b could wrap to a small number and make a huge need seem
    // to fit.
    return a > std::numeric_limits<quint64>::max() - b ? std::numeric_limits<quint64>::max() : a + b;
}
} // namespace

void checkRoom(const std::vector<RoomNeed>& needs, const FreeSpaceQuery& fileSystemOf,
               const FreeSpaceReserve& reserve)
{
    std::map<quint64, FileSystemNeed> byDevice;
    std::vector<quint64> order;
    for (const RoomNeed& need : needs) {
        const auto fileSystem = fileSystemOf(need.folder);
        if (!fileSystem || fileSystem->room.available < 0)
            continue;
        // A device already known keeps its first folder, which the message names, and its first
        // room reading; only needed grows.
        auto [it, added] =
            byDevice.try_emplace(fileSystem->device, FileSystemNeed{need.folder, fileSystem->room, 0});
        if (added)
            order.push_back(fileSystem->device);
        it->second.needed = saturatedSum(it->second.needed, need.bytes);
    }
    const QLocale german(QLocale::German, QLocale::Germany);
    // The map sorts by device number; order keeps the sequence of the needs.
    for (quint64 device : order) {
        const FileSystemNeed& fs = byDevice.at(device);
        const auto keep = quint64(std::max<qint64>(reserve.bytesFor(fs.room.size), 0));
        const auto available = quint64(fs.room.available);
        // With 700 needed, 500 to keep and 1000 available, 1200 exceeds 1000 and the check throws.
        // An exact fit passes.
        if (saturatedSum(fs.needed, keep) <= available)
            continue;
        const QString kept =
            keep == 0 ? QString()
                      : QStringLiteral(", und %1 Byte müssen für System und Programme frei bleiben")
                            .arg(german.toString(keep));
        throw platform::Exception(
            QStringLiteral(
                "Auf dem Datenträger des Ordners %1 ist nicht genug Platz für das Update: benötigt "
                "werden %2 Byte für die neuen Dateien und ihre Sicherungskopien%3; frei sind %4 "
                "Byte. Es wurde nichts heruntergeladen.")
                .arg(QDir::toNativeSeparators(fs.firstFolder), german.toString(fs.needed), kept,
                     german.toString(available)));
    }
}

} // namespace updater
