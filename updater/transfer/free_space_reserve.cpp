/*
 * Refuses a write that would eat into the room kept free on a file system. The reserve follows
 * from the size of the file system holding the open file, and the message depends on whether the
 * body has begun.
 */
#include "updater/transfer/free_space_reserve.h"

#include "platform/exception.h"
#include "platform/free_space.h"

#include <QDir>
#include <algorithm>

namespace updater {

namespace {

// Whole MiB, rounded up, so that a shortfall never reads as "0 MB".
QString megabytes(qint64 bytes)
{
    constexpr qint64 kMiB = qint64(1) << 20;
    return QString::number((std::max<qint64>(bytes, 0) + kMiB - 1) / kMiB);
}

} // namespace

qint64 FreeSpaceReserve::bytesFor(qint64 fileSystemSize) const
{
    if (fixedBytes >= 0)
        return fixedBytes;
    // 4 GiB gives about 41 MiB, raised to 64 MiB; 500 GiB gives about 5 GiB, cut to 1 GiB.
    return std::clamp(fileSystemSize / 100 * kPercentOfSize, kMinimumBytes, kMaximumBytes);
}

void checkRoomFor(int fd, qint64 moreBytes, const FreeSpaceReserve& reserve, const QString& folder,
                  bool announced)
{
    // FileSink::begin() passes a negative count for an unannounced length; writeOut() then checks
    // the pieces as they come.
    if (moreBytes <= 0)
        return;
    const platform::FileSystemRoom room = platform::fileSystemRoomOf(fd);
    if (room.available < 0)
        return;
    const qint64 keep = reserve.bytesFor(room.size);
    // Leaving exactly the reserve is allowed: with 100 MiB free and 64 to keep, 36 MiB still pass.
    if (room.available - moreBytes >= keep)
        return;
    const QString where = QDir::toNativeSeparators(folder);
    if (announced) {
        throw platform::Exception(
            QStringLiteral("Im Ordner %1 ist nicht genug Platz für die Datei (%2 MB): frei sind %3 MB, "
                           "davon müssen %4 MB für System und Programme frei bleiben.")
                .arg(where, megabytes(moreBytes), megabytes(room.available), megabytes(keep)));
    }
    throw platform::Exception(
        QStringLiteral("Der Download wurde abgebrochen, weil im Ordner %1 sonst weniger als %2 MB frei "
                       "blieben, die für System und Programme frei bleiben müssen.")
            .arg(where, megabytes(keep)));
}

} // namespace updater
