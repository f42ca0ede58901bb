/*
 * Applies the rule by which the installer accepts folders and files: root owns them and others
 * cannot change them. openTrustedFolder() comes first; the file checks say something only about
 * names inside a folder opened that way.
 */
#include "updater/channel/trusted_folder.h"

#include "platform/exception.h"
#include "platform/path_walk.h"

#include <sys/stat.h>

namespace updater {

namespace fs = platform::fs;

bool isTrustedFile(const struct stat& status)
{
    // With root as owner, mode 0644 passes and 0664 fails on the group's write bit.
    return S_ISREG(status.st_mode) && status.st_uid == 0 && (status.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

bool trustedFileOrMissing(const fs::Folder& folder, const QString& name)
{
    // NoFollow examines a link itself; it is not a regular file, so it throws below instead of
    // counting as missing.
    const std::optional<struct stat> status = folder.status(name, fs::Links::NoFollow);
    if (!status)
        return false;
    if (!isTrustedFile(*status)) {
        throw platform::Exception(
            QStringLiteral(
                "Die Datei %1 ist nicht allein dem Administrator vorbehalten (Besitzer root, für "
                "andere nicht beschreibbar); das Installationsprogramm richtet sich nicht nach ihr.")
                .arg(folder.pathOf(name)));
    }
    return true;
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
