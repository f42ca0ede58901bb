/*
 * Opens a folder through the link-free path walk under its RootAlone rule, rewords a refusal as a
 * platform::Exception, and judges single files by their stat data.
 */
#include "updater/installer/trusted_folder.h"

#include "platform/exception.h"
#include "platform/path_walk.h"

#include <sys/stat.h>

namespace updater {

namespace fs = platform::fs;

bool isTrustedFile(const struct stat& status)
{
    // Root's file with mode 0644 passes; 0664 fails on the group bit.
    return S_ISREG(status.st_mode) && status.st_uid == 0 && (status.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

fs::Folder openTrustedFolder(const QString& path, QString* resolved)
{
    try {
        fs::Folder folder = fs::openPathWithoutLinks(path, fs::PathOwners::RootAlone);
        if (resolved)
            *resolved = folder.path();
        return folder;
    } catch (const fs::PathRefused& refused) {
        throw platform::Exception(refused.message() +
                                  QStringLiteral(" Das Installationsprogramm schreibt dort nicht."));
    }
}

} // namespace updater
