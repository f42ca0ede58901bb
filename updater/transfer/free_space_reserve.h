#pragma once

#include <QString>

namespace updater {

// The room a download leaves free on the file system it writes to, so that a large or endless
// reply stops before the disk that the installation, the system and other programs live on is
// full. By default 1 % of the file system's size, at least 64 MiB and at most 1 GiB.
struct FreeSpaceReserve
{
    static constexpr qint64 kMinimumBytes = qint64(64) << 20;
    static constexpr qint64 kMaximumBytes = qint64(1) << 30;
    static constexpr int kPercentOfSize = 1;

    qint64 fixedBytes = -1; // >= 0: exactly this many bytes instead of the default

    qint64 bytesFor(qint64 fileSystemSize) const;
};

// Throws platform::Exception when writing `moreBytes` to the open file `fd` in `folder` would leave
// the file system with less free room than `reserve`. `announced`: the bytes are the size a reply
// announced before any of it came, rather than the next piece of a body already under way. A file
// system that cannot tell its free room is not checked.
void checkRoomFor(int fd, qint64 moreBytes, const FreeSpaceReserve& reserve, const QString& folder,
                  bool announced);

} // namespace updater
