#include "platform/profile_io.h"

#include "platform/file_system.h"
#include "platform/path_walk.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::profile_io {

ReadStatus readFile(const QString& path, qint64 maxSize, QByteArray& out)
{
    // The folders of a profile path are configuration, and so is a link at its last name.
    fs::SmallFile read = fs::readSmallFileAt(path, maxSize, fs::Links::Follow);
    out = std::move(read.bytes);
    return read.found;
}

QString writeTarget(const QString& path)
{
    const QFileInfo info(path);
    if (!info.isSymLink())
        return path;
    // The canonical path resolves a whole chain of links, not just the first one.
    if (info.exists())
        return info.canonicalFilePath();
    // A dangling link: the write creates the file it points to.
    return info.symLinkTarget();
}

bool isWriteProtected(const QString& path)
{
    const QByteArray native = QFile::encodeName(path);
    struct stat st
    {
    };
    if (::stat(native.constData(), &st) != 0)
        return false; // nothing there (or not reachable); the write itself reports the failure
    // Tested before access(), which grants root write access even when no write bit is set; a file
    // of mode 0444 therefore counts as protected for root too.
    if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0)
        return true;
    return ::access(native.constData(), W_OK) != 0;
}

void replaceFile(const QString& path, const QByteArray& bytes)
{
    const QFileInfo info(path);
    if (path.isEmpty() || path.endsWith(u'/') || info.fileName().isEmpty())
        throw fs::FileError(EINVAL, QStringLiteral("%1 ist kein Dateiname.").arg(path));
    const fs::Folder folder = fs::openFolderForWriting(info.path());
    fs::replaceContent(folder, info.fileName(), bytes);
}

} // namespace platform::profile_io
