/*
 * Finds and opens the window's module by trying an ordered list of at most two folders, and
 * answers the entry of the first module that has one; the cause of each failed try is collected
 * for the exception thrown when none does.
 */
#include "updater/cli/window_module.h"

#include "platform/exception.h"
#include "platform/runtime_library.h"
#include "platform/system_info.h"

#include <QFileInfo>
#include <QStringList>

namespace updater::cli {

WindowMain openWindowModule()
{
    const QString name = QStringLiteral(ZUB_WINDOW_MODULE_NAME);
    QStringList folders;
    // The kernel's name of the running file, links resolved: not argv[0], not a variable.
    const QString program = platform::executablePath();
    // Without a known program path only the private library folder is tried.
    if (!program.isEmpty())
        folders << QFileInfo(program).path();
    const QString installed = QStringLiteral(ZUB_PRIVATE_LIBRARY_FOLDER);
    // Keeps a program that runs from that very folder from trying it twice and reporting its cause
    // twice.
    if (!folders.contains(installed))
        folders << installed;

    QStringList causes;
    for (const QString& folder : folders) {
        QString cause;
        void* handle = platform::openRuntimeLibraryIn(folder, name, cause);
        if (!handle) {
            causes << cause;
            continue;
        }
        // The module stays loaded until the process ends.
        WindowMain entry = nullptr;
        // Opening is not enough: a library without the entry symbol counts as a failed try, and
        // the next folder gets its turn.
        if (platform::resolveSymbol(handle, kWindowMainSymbol, entry))
            return entry;
        causes << QStringLiteral("%1/%2 ist kein Fenstermodul des Onlineupdates").arg(folder, name);
    }
    throw platform::Exception(QStringLiteral("Das Fenster des Onlineupdates kann nicht geöffnet werden: "
                                             "sein Modul %1 fehlt oder ist unbrauchbar (%2).")
                                  .arg(name, causes.join(QStringLiteral("; "))));
}

} // namespace updater::cli
