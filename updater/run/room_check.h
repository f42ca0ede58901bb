#pragma once

#include "platform/free_space.h"
#include "updater/transfer/free_space_reserve.h"

#include <QString>
#include <functional>
#include <optional>
#include <vector>

namespace updater {

// How the run learns the file system of a folder and its room; tests give their own answers.
using FreeSpaceQuery = std::function<std::optional<platform::FolderFileSystem>(const QString& folder)>;

// The bytes that installing files into `folder` takes there.
struct RoomNeed
{
    QString folder;
    quint64 bytes = 0;
};

// Adds up the needs per file system and throws platform::Exception with a German message when one
// of them has less room than its files need plus the reserve that downloads leave free. Folders
// the query cannot look at, and file systems that cannot tell their room, are left out: the run
// reports them when it gets there.
void checkRoom(const std::vector<RoomNeed>& needs, const FreeSpaceQuery& fileSystemOf,
               const FreeSpaceReserve& reserve);

} // namespace updater
