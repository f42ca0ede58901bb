#include "platform/path_walk.h"

#include "platform/system_info.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

// The walk opens each name with openat(O_NOFOLLOW | O_DIRECTORY) relative to the folder above
// (Folder::openFolder with Links::NoFollow): a symbolic link, magic links of /proc included, fails
// to open with ELOOP or ENOTDIR, and is then told apart from a file by its own status.
namespace platform::fs {

namespace {

QString native(const QString& path)
{
    return QDir::toNativeSeparators(path);
}

// The names of an absolute path, without "." and empty ones.
QStringList namesOf(const QString& path)
{
    if (!path.startsWith(u'/')) {
        throw PathRefused(PathRefused::Reason::NotAbsolute, EINVAL,
                          QStringLiteral("Der Pfad \"%1\" ist kein absoluter Pfad.").arg(native(path)));
    }
    QStringList names;
    for (const QString& name : path.split(u'/', Qt::SkipEmptyParts)) {
        if (name == u"..") {
            throw PathRefused(PathRefused::Reason::ParentName, EINVAL,
                              QStringLiteral("Der Pfad %1 enthält \"..\"; er wird nur so genommen, wie er "
                                             "geschrieben ist.")
                                  .arg(native(path)));
        }
        if (name != u".")
            names << name;
    }
    return names;
}

void check(const Folder& folder, PathOwners owners, bool onTheWay)
{
    if (owners == PathOwners::Anyone)
        return;
    struct stat status
    {
    };
    if (::fstat(folder.fd(), &status) != 0) {
        const int error = errno;
        throw FileError(error, QStringLiteral("Der Ordner %1 kann nicht geprüft werden: %2")
                                   .arg(native(folder.path()), systemErrorText(error)));
    }
    if (!isRootAlone(status, onTheWay)) {
        throw PathRefused(PathRefused::Reason::NotRootAlone, EPERM,
                          QStringLiteral("Der Ordner %1 gehört nicht allein dem Administrator (Besitzer root, "
                                         "für andere nicht beschreibbar).")
                              .arg(native(folder.path())));
    }
}

// The folder `name` in `folder`, never through a link; nothing when it does not exist and the
// caller takes that (`mayBeMissing`).
std::optional<Folder> step(const Folder& folder, const QString& name, bool mayBeMissing)
{
    try {
        return folder.openFolder(name, Links::NoFollow);
    } catch (const FileError& error) {
        if (error.error() == ENOENT && mayBeMissing)
            return std::nullopt;
        if (error.error() == ELOOP || error.error() == ENOTDIR) {
            const std::optional<struct stat> status = folder.status(name, Links::NoFollow);
            if (status && S_ISLNK(status->st_mode)) {
                throw PathRefused(PathRefused::Reason::Link, ELOOP,
                                  QStringLiteral("Der Pfad führt über den symbolischen Verweis %1; ihm wird "
                                                 "nicht gefolgt.")
                                      .arg(folder.pathOf(name)));
            }
        }
        throw;
    }
}

// Walks `path` as far as it exists when `missing` is given (which receives the rest), else all of it.
Folder walk(const QString& path, PathOwners owners, QStringList* missing)
{
    const QStringList names = namesOf(path);
    Folder folder = Folder::open(QStringLiteral("/"));
    check(folder, owners, !names.isEmpty());
    for (qsizetype i = 0; i < names.size(); ++i) {
        std::optional<Folder> next = step(folder, names[i], missing != nullptr);
        if (!next) {
            *missing = names.mid(i);
            return folder;
        }
        folder = std::move(*next);
        check(folder, owners, i + 1 < names.size());
    }
    if (missing)
        missing->clear();
    return folder;
}

} // namespace

PathOwners ownersTrustedByThisProcess()
{
    return ::geteuid() == 0 ? PathOwners::RootAlone : PathOwners::Anyone;
}

bool isRootAlone(const struct stat& status, bool onTheWay)
{
    if (status.st_uid != 0)
        return false;
    if ((status.st_mode & (S_IWGRP | S_IWOTH)) == 0)
        return true;
    return onTheWay && (status.st_mode & S_ISVTX) != 0;
}

Folder openPathWithoutLinks(const QString& path, PathOwners owners)
{
    return walk(path, owners, nullptr);
}

Folder openExistingPartWithoutLinks(const QString& path, PathOwners owners, QStringList& missing)
{
    return walk(path, owners, &missing);
}

Folder createPathWithoutLinks(const QString& path, PathOwners owners, mode_t mode)
{
    QStringList missing;
    Folder folder = walk(path, owners, &missing);
    for (qsizetype i = 0; i < missing.size(); ++i) {
        const QString& name = missing[i];
        if (::mkdirat(folder.fd(), QFile::encodeName(name).constData(), mode) != 0 && errno != EEXIST) {
            const int error = errno;
            throw FileError(error, QStringLiteral("Der Ordner %1 kann nicht angelegt werden: %2")
                                       .arg(folder.pathOf(name), systemErrorText(error)));
        }
        // Whoever made it (another process may have been quicker), it is checked as it is found.
        folder = std::move(*step(folder, name, false));
        check(folder, owners, i + 1 < missing.size());
    }
    return folder;
}

namespace {

// A path given on a command line may be relative to the current folder; the walk starts at "/".
QString absolute(const QString& path)
{
    return QDir::isAbsolutePath(path) ? path : QDir::cleanPath(QDir::current().absoluteFilePath(path));
}

} // namespace

Folder openFolderForWriting(const QString& path)
{
    if (ownersTrustedByThisProcess() == PathOwners::RootAlone)
        return openPathWithoutLinks(absolute(path), PathOwners::RootAlone);
    return Folder::open(path);
}

Folder createFolderForWriting(const QString& path, mode_t mode)
{
    if (ownersTrustedByThisProcess() == PathOwners::RootAlone)
        return createPathWithoutLinks(absolute(path), PathOwners::RootAlone, mode);
    if (!QFileInfo(path).isDir() && QDir().mkpath(path) && ::chmod(QFile::encodeName(path).constData(), mode) != 0) {
        const int error = errno;
        throw FileError(error, QStringLiteral("Die Rechte des Ordners %1 können nicht gesetzt werden: %2")
                                   .arg(native(path), systemErrorText(error)));
    }
    return Folder::open(path);
}

} // namespace platform::fs
