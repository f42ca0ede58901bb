/*
 * Decides which installation folders may be served with administrator rights. Loading starts from
 * the built-in folder and adds the lines of the installations file if that file passes the trust
 * checks. match() maps a requested folder to its registered spelling, and open() takes that
 * spelling and opens it. Requests are compared with links resolved, but an entry that is itself a
 * path through a link is refused on opening.
 */
#include "updater/channel/registered_installations.h"

#include "platform/file_system.h"
#include "updater/channel/trusted_folder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <sys/stat.h>

namespace updater {

namespace fs = platform::fs;

namespace {

constexpr qsizetype kMaxFileBytes = 64 * 1024;

// The path without links, or an empty text when it does not lead anywhere.
QString withoutLinks(const QString& path)
{
    // realpath() needs room for PATH_MAX bytes in a buffer it is given, and it fails when any part
    // of the path is missing.
    char real[PATH_MAX];
    if (path.isEmpty() || ::realpath(QFile::encodeName(path).constData(), real) == nullptr)
        return QString();
    return QFile::decodeName(real);
}

} // namespace

QString RegisteredInstallations::match(const QString& folder) const
{
    const QString resolved = withoutLinks(folder);
    // Without this return, a folder that does not resolve would equal a registered one that does
    // not resolve either, as both give an empty text.
    if (resolved.isEmpty())
        return QString();
    for (const QString& registered : folders) {
        // The registered spelling is returned, not the resolved one, because open() judges the
        // entry as it was written.
        if (withoutLinks(registered) == resolved)
            return registered;
    }
    return QString();
}

platform::fs::Folder RegisteredInstallations::open(const QString& registered, QString* path) const
{
    const QString resolved = withoutLinks(registered);
    // If /opt/app is a link to /srv/app, the two texts differ and the message proposes /srv/app.
    // cleanPath() keeps a trailing slash from looking like a link. A path that does not resolve is
    // left to openTrustedFolder().
    if (!resolved.isEmpty() && resolved != QDir::cleanPath(registered)) {
        throw platform::Exception(
            QStringLiteral("Der Ordner %1 ist in der Datei %2 über einen symbolischen Verweis eingetragen; "
                           "das Installationsprogramm folgt keinem Verweis und bedient ihn so nicht. Ein "
                           "Administrator trägt ihn mit seinem Pfad ohne Verweise ein: %3")
                .arg(QDir::toNativeSeparators(registered), QDir::toNativeSeparators(file),
                     QDir::toNativeSeparators(resolved)));
    }
    return openTrustedFolder(registered, path);
}

QStringList parseInstallationsFile(const QByteArray& text)
{
    QStringList folders;
    for (const QByteArray& rawLine : text.split('\n')) {
        QByteArray line = rawLine;
        // The first "#" cuts the line wherever it stands, so a path containing one cannot be
        // listed. "/srv/app/ # test" becomes "/srv/app"; a relative path is skipped without a
        // message.
        const qsizetype comment = line.indexOf('#');
        if (comment >= 0)
            line.truncate(comment);
        const QString path = QString::fromUtf8(line.trimmed());
        if (path.isEmpty() || !QDir::isAbsolutePath(path))
            continue;
        folders.append(QDir::cleanPath(path));
    }
    return folders;
}

RegisteredInstallations loadRegisteredInstallations(const QString& builtIn, const QString& file)
{
    RegisteredInstallations registered{QDir::cleanPath(builtIn), file, {QDir::cleanPath(builtIn)}};
    const QFileInfo info(file);
    try {
        const fs::Folder folder = openTrustedFolder(info.absolutePath());
        // Checked on the file read: nothing can be swapped in between.
        const fs::SmallFile read = fs::readSmallFile(folder, info.fileName(), kMaxFileBytes);
        // The file counts as a whole or not at all; the built-in folder is in the list either way.
        if (!read.ok() || !isTrustedFile(read.status))
            return registered;
        registered.folders += parseInstallationsFile(read.bytes);
    } catch (const std::exception&) {
        // Missing, or not the administrator's alone: no folder is registered through it.
    }
    return registered;
}

RegisteredInstallations loadRegisteredInstallations()
{
    return loadRegisteredInstallations(QStringLiteral(ZUB_INSTALL_FOLDER),
                                       QStringLiteral(ZUB_INSTALLATIONS_FILE));
}

QString notRegisteredMessage(const QString& folder, const QString& file)
{
    return QStringLiteral(
               "Die Installation im Ordner %1 ist nicht für Updates mit Administratorrechten eingetragen, "
               "daher kann das Update ihre Dateien nicht ersetzen.\r\n"
               "Ein Administrator kann sie freigeben, indem er den Ordner als eigene Zeile in die Datei %2 "
               "einträgt (die Datei gehört root und ist nur für root beschreibbar).")
        .arg(QDir::toNativeSeparators(QDir::cleanPath(folder)), QDir::toNativeSeparators(file));
}

} // namespace updater
