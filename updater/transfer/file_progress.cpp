/*
 * Turns a transfer's byte counts into bar values and a label, scaling both bar values by one shift
 * taken from the expected size.
 */
#include "updater/transfer/file_progress.h"

#include <algorithm>
#include <limits>

namespace updater {

namespace {
constexpr qint64 kBarLimit = std::numeric_limits<int>::max();
} // namespace

FileProgress fileProgress(qint64 expectedBytes, qint64 receivedBytes)
{
    const qint64 expected = std::max<qint64>(expectedBytes, 0);
    const qint64 received = std::max<qint64>(receivedBytes, 0);

    int shift = 0;
    // 5 GiB (5368709120) takes two steps and gives a maximum of 1342177280.
    while ((expected >> shift) > kBarLimit)
        ++shift;

    FileProgress progress;
    progress.barMaximum = int(expected >> shift);
    qint64 position = received >> shift;
    if (progress.barMaximum > 0)
        position = std::min<qint64>(position, progress.barMaximum);
    // With an unknown size the shift stays 0, so this limit alone keeps the cast from overflowing.
    progress.barPosition = int(std::min(position, kBarLimit));
    progress.label = QStringLiteral("aktuelle Datei : %1 kB von %2 kB empfangen")
                         .arg(received / 1024)
                         .arg(expected / 1024);
    return progress;
}

} // namespace updater
