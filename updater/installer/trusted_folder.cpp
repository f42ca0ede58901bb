#include "updater/installer/trusted_folder.h"

#include "platform/exception.h"
#include "platform/system_info.h"

#include <QDir>
#include <QFile>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <sys/stat.h>

namespace updater {

namespace fs = platform::fs;

namespace {

struct stat statusOf(const fs::Folder& folder)
{
    struct stat st
    {
    };
    if (::fstat(folder.fd(), &st) != 0) {
        throw platform::Exception(
            QStringLiteral("Der Ordner %1 kann nicht geprüft werden: %2")
                .arg(QDir::toNativeSeparators(folder.path()), platform::systemErrorText(errno)));
    }
    return st;
}

void checkFolder(const struct stat& st, const QString& path, bool onTheWay)
{
    const bool writableByOthers = (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
    const bool sticky = (st.st_mode & S_ISVTX) != 0;
    if (st.st_uid != 0 || (writableByOthers && !(onTheWay && sticky))) {
        throw platform::Exception(
            QStringLiteral(
                "Der Ordner %1 ist nicht allein dem Administrator vorbehalten (Besitzer root, für andere "
                "nicht beschreibbar); das Installationsprogramm schreibt nicht hinein.")
                .arg(QDir::toNativeSeparators(path)));
    }
}

} // namespace

bool isTrustedFile(const struct stat& status)
{
    return S_ISREG(status.st_mode) && status.st_uid == 0 && (status.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

fs::Folder openTrustedFolder(const QString& path, QString* resolved)
{
    if (!QDir::isAbsolutePath(path)) {
        throw platform::Exception(
            QStringLiteral("Der Ordner \"%1\" ist kein absoluter Pfad.").arg(QDir::toNativeSeparators(path)));
    }
    char real[PATH_MAX];
    if (::realpath(QFile::encodeName(path).constData(), real) == nullptr) {
        throw platform::Exception(QStringLiteral("Der Ordner %1 kann nicht geöffnet werden: %2")
                                      .arg(QDir::toNativeSeparators(path), platform::systemErrorText(errno)));
    }
    const QStringList parts = QFile::decodeName(real).split(u'/', Qt::SkipEmptyParts);
    fs::Folder folder = fs::Folder::open(QStringLiteral("/"));
    checkFolder(statusOf(folder), QStringLiteral("/"), !parts.isEmpty());
    for (qsizetype i = 0; i < parts.size(); ++i) {
        folder = folder.openFolder(parts[i], fs::Links::NoFollow);
        checkFolder(statusOf(folder), u'/' + parts.mid(0, i + 1).join(u'/'), i + 1 < parts.size());
    }
    if (resolved)
        *resolved = QFile::decodeName(real);
    return folder;
}

} // namespace updater
