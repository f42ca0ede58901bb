#pragma once

#include "platform/file_system.h"

#include <QString>
#include <QStringList>

// The installations the installer serves with administrator rights: the product's installation
// folder built in (ZUB_INSTALL_FOLDER) and the folders an administrator lists in the installations
// file (ZUB_INSTALLATIONS_FILE, by default /etc/zub-belegix/installations): one absolute path a line,
// "#" starts a comment, blank lines do not count. The file counts only when it and every folder
// above it belong to root and nobody else may write them; otherwise it counts as absent, so that
// nobody but the administrator can register a folder.
namespace updater {

struct RegisteredInstallations
{
    QString builtIn;     // the installation folder built in
    QString file;        // where the administrator registers further ones
    QStringList folders; // every registered folder: the built-in one first, then the listed ones

    // The registered folder that `folder` is, both paths taken without links (a path that does not
    // resolve matches nothing); empty when it is none of them.
    QString match(const QString& folder) const;

    // Opens a registered folder (as match() gives it) for the installer, as openTrustedFolder()
    // does: a registered path that itself leads through a symbolic link is refused, with a message
    // that says so and names the path without links to register instead. `path` receives the path
    // as walked.
    platform::fs::Folder open(const QString& registered, QString* path) const;
};

// The folders that the text of an installations file lists.
QStringList parseInstallationsFile(const QByteArray& text);

// The built-in folder and what the installations file `file` lists, when root alone may change it.
RegisteredInstallations loadRegisteredInstallations(const QString& builtIn, const QString& file);

// The same with the folder and file this program was built with.
RegisteredInstallations loadRegisteredInstallations();

// What the window says when a run needs the installer for a folder that is not registered.
QString notRegisteredMessage(const QString& folder, const QString& file);

} // namespace updater
