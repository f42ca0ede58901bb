/*
 * Offers process, file, system and window services. Several functions pass straight through to the
 * platform layer; the others add the splitting of a command line, the German message for each kind
 * of failure, or the hashing of a file. BringToFront reaches windows through property and method
 * names, so it includes no header of Qt Gui or Qt Widgets. Nothing is kept between calls.
 */
#include "JEL/base/JELBase.h"

#include "JEL/base/JELBase_errors.h"
#include "platform/shell.h"
#include "platform/system_info.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QMetaObject>
#include <QObject>
#include <QStringList>
#include <QVariant>

QString TJELBase::GetInstallPathName()
{
    return platform::folderNameOf(platform::executablePath());
}

QString TJELBase::GetMachineName()
{
    return platform::computerName();
}

QString TJELBase::GetWinUserName()
{
    return platform::effectiveUserName();
}

bool TJELBase::IsDirectoryWritable(const QString& Dir)
{
    return platform::canCreateAndDeleteFile(Dir, QStringLiteral("DA"));
}

bool TJELBase::ShellOpen(const QString& URL)
{
    return platform::shellOpen(URL);
}

bool TJELBase::ShellExecuteAndWait(const QString& AppName, const QString& AppArgs, qint32 Wait,
                                   quint32& ExitCode)
{
    // Set before the first return, so the caller has a defined value when the start fails.
    ExitCode = 0;
    // The command line names the program first: a name that does not begin with a quote is taken whole
    // (as if enclosed in double quotes); otherwise the program is the first word of the whole line.
    QString program;
    QStringList arguments;
    if (!AppName.isEmpty() && !AppName.startsWith(u'"')) {
        // A name with blanks thus stays one program and is not split.
        program = AppName;
        arguments = platform::splitArguments(AppArgs);
    } else {
        // An empty AppName also comes here, and the first word of AppArgs is then the program.
        // Without any word there is nothing to start.
        arguments = platform::splitArguments(AppName + u' ' + AppArgs);
        if (arguments.isEmpty())
            return false;
        program = arguments.takeFirst();
    }
    // The working folder is the folder part of the name as passed (with its separator), without a quote.
    QString folder = AppName;
    if (folder.startsWith(u'"'))
        folder.remove(0, 1);
    // Walks back to the last separator and keeps it: "/opt/app/run" gives "/opt/app/". A name
    // without a separator gives an empty folder.
    qsizetype end = folder.size();
    while (end > 0 && folder[end - 1] != u'/' && folder[end - 1] != u'\\' && folder[end - 1] != u':')
        --end;
    folder.truncate(end);
    return platform::startAndWait(program, arguments, folder, Wait, ExitCode);
}

quint32 TJELBase::CreateTempFileWithAutoDelete(const QString& FileName)
{
    const platform::SelfDeletingFile file = platform::createSelfDeletingFile(FileName);
    switch (file.failure) {
    case platform::SelfDeletingFile::Failure::None:
        // From here on the caller owns the handle and has to close it.
        return static_cast<quint32>(file.handle);
    case platform::SelfDeletingFile::Failure::NoTemporaryFolder:
        throw platform::Exception(QStringLiteral("Konnte kein temporäres Verzeichnis abrufen."));
    case platform::SelfDeletingFile::Failure::NoUniqueName:
        throw platform::Exception(QStringLiteral("Konnte keinen temporären Dateinamen erstellen."));
    case platform::SelfDeletingFile::Failure::CannotCreate:
        // Leaves the switch for the throw below, since only this kind of failure adds the system's
        // error text.
        break;
    }
    throw platform::Exception(QStringLiteral("Konnte temporäre Datei nicht erstellen: %1")
                                  .arg(platform::systemErrorText(file.error)));
}

QString TJELBase::GetFileMD5(const QString& FileName)
{
    const QFileInfo info(FileName); // follows a symbolic link
    // A folder, an empty name and a link whose target is gone are answered like a missing file,
    // without an exception.
    if (FileName.isEmpty() || !info.exists() || info.isDir())
        return {};
    QFile file(FileName);
    if (!file.open(QIODevice::ReadOnly))
        throw jel::FileOpenError(
            QStringLiteral("Datei %1 kann nicht geöffnet werden. %2").arg(FileName, file.errorString()));
    QCryptographicHash hash(QCryptographicHash::Md5);
    // Reads the file through to its end piece by piece, so a large file is not held in memory as a
    // whole.
    if (!hash.addData(&file))
        throw jel::FileOpenError(
            QStringLiteral("Datei %1 kann nicht gelesen werden. %2").arg(FileName, file.errorString()));
    return QString::fromLatin1(hash.result().toHex());
}

void TJELBase::BringToFront(QObject* AHandle)
{
    if (AHandle == nullptr)
        return;
    if (AHandle->isWindowType()) {
        // A native window (QWindow).
        if (AHandle->property("active").toBool())
            return;
        constexpr int kMinimized = 3; // QWindow::Minimized
        // Restored before it is raised and activated, because a minimised window would not come
        // into view by those calls alone.
        if (AHandle->property("visibility").toInt() == kMinimized)
            QMetaObject::invokeMethod(AHandle, "showNormal");
        QMetaObject::invokeMethod(AHandle, "raise");
        QMetaObject::invokeMethod(AHandle, "requestActivate");
        return;
    }
    // Reached only by objects that are not a QWindow; one that is no widget either is ignored.
    if (AHandle->isWidgetType()) {
        // A widget given as an object: restored and raised; the typed overload also activates it.
        if (AHandle->property("isActiveWindow").toBool() || AHandle->parent() != nullptr)
            return;
        if (AHandle->property("minimized").toBool())
            QMetaObject::invokeMethod(AHandle, "showNormal");
        // QWidget::activateWindow is no slot and cannot be called by name, so this branch ends
        // with raising.
        QMetaObject::invokeMethod(AHandle, "raise");
    }
}
