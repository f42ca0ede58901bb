#pragma once

#include <QString>

namespace updater {

// What the per-file display shows for a transfer of `expectedBytes` (as announced when it began;
// 0 or less when unknown) of which `receivedBytes` have arrived.
struct FileProgress
{
    int barMaximum = 0;  // 0 when the size is unknown
    int barPosition = 0; // within 0..barMaximum while the size is known
    QString label;       // "aktuelle Datei : <received> kB von <expected> kB empfangen"
};

// Byte counts stay 64-bit: the label shows the true kilobytes (1 kB = 1024 bytes, rounded toward
// zero) of any size, and the bar's range and position are scaled down by the same power of two
// until they fit a progress bar's int range.
FileProgress fileProgress(qint64 expectedBytes, qint64 receivedBytes);

} // namespace updater
