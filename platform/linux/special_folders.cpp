#include "platform/special_folders.h"

#include "platform/exception.h"
#include "platform/path_walk.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <unistd.h>

namespace platform {

namespace {

// Where the shell folders of the product's home platform lie on Linux. Each can be overridden with its
// environment variable (set and non-empty wins), which tests use to point them at temporary folders.
//
//   LocalAppData    (CSIDL_LOCAL_APPDATA, per-user program data)
//                   -> $XDG_DATA_HOME when it is absolute, else $HOME/.local/share; empty when HOME is
//                   unknown. Override: ZUB_FOLDER_LOCAL_APPDATA
//   System          (CSIDL_SYSTEM, shared system libraries)
//                   -> /usr/local/lib, the place of locally installed libraries.
//                   Override: ZUB_FOLDER_SYSTEM
//   Windows         (CSIDL_WINDOWS, the system's own files)
//                   -> /usr/local/share, locally installed architecture-independent files.
//                   Override: ZUB_FOLDER_WINDOWS
//   CommonAppData   (CSIDL_COMMON_APPDATA, program data of all users)
//                   -> /var/lib, variable state data of programs.
//                   Override: ZUB_FOLDER_COMMON_APPDATA
//   CommonDocuments (CSIDL_COMMON_DOCUMENTS, documents shared by all users)
//                   -> /var/local, local data of the machine that its users share.
//                   Override: ZUB_FOLDER_COMMON_DOCUMENTS
//   UserState       (per-user state that outlives a run, such as logs; CSIDL_LOCAL_APPDATA on Windows)
//                   -> $XDG_STATE_HOME when it is absolute, else $HOME/.local/state; empty when HOME is
//                   unknown. Override: ZUB_FOLDER_USER_STATE
//   ServiceStatus   (no Windows counterpart: what the update service last did, readable by all users)
//                   -> the build setting ZUB_STATUS_FOLDER (cmake/InstallFolders.cmake), /var/lib/zub-zev15.
//                   Override: ZUB_FOLDER_SERVICE_STATUS
//
// The /usr/local folders keep what an update installs "into the system" apart from the distribution's
// packages. A folder is reported whether or not it exists, as the shell reports a folder's current path.
// An override is made absolute and cleaned of trailing separators.
struct FolderEntry
{
    SpecialFolder folder;
    const char* overrideVariable;
    const char* linuxPath; // nullptr: computed
};

constexpr FolderEntry FolderTable[] = {
    {SpecialFolder::LocalAppData, "ZUB_FOLDER_LOCAL_APPDATA", nullptr},
    {SpecialFolder::System, "ZUB_FOLDER_SYSTEM", "/usr/local/lib"},
    {SpecialFolder::Windows, "ZUB_FOLDER_WINDOWS", "/usr/local/share"},
    {SpecialFolder::CommonAppData, "ZUB_FOLDER_COMMON_APPDATA", "/var/lib"},
    {SpecialFolder::CommonDocuments, "ZUB_FOLDER_COMMON_DOCUMENTS", "/var/local"},
    {SpecialFolder::UserState, "ZUB_FOLDER_USER_STATE", nullptr},
    {SpecialFolder::ServiceStatus, "ZUB_FOLDER_SERVICE_STATUS", ZUB_STATUS_FOLDER},
};

QString environment(const char* name)
{
    return qEnvironmentVariable(name);
}

// An absolute, clean path without trailing separator (the root stays "/").
QString normalised(const QString& path)
{
    if (path.isEmpty())
        return path;
    return QDir::cleanPath(QDir(path).absolutePath());
}

// An XDG base folder: the variable when it is absolute (the XDG rules ignore a relative one), else the
// folder below HOME; empty when HOME is unknown.
QString xdgFolder(const char* variable, const char* belowHome)
{
    const QString xdg = environment(variable);
    if (!xdg.isEmpty() && QDir::isAbsolutePath(xdg))
        return xdg;
    const QString home = environment("HOME");
    if (home.isEmpty() || !QDir::isAbsolutePath(home))
        return {};
    return home + QLatin1Char('/') + QLatin1String(belowHome);
}

QString computedFolder(SpecialFolder folder)
{
    if (folder == SpecialFolder::UserState)
        return xdgFolder("XDG_STATE_HOME", ".local/state");
    return xdgFolder("XDG_DATA_HOME", ".local/share");
}

// The variables that name folders, and whether the folders above take only an absolute value (the XDG
// rules ignore a relative one, and so does xdgFolder() with HOME).
struct FolderVariable
{
    const char* name;
    bool onlyAbsolute;
};

constexpr FolderVariable FolderVariables[] = {
    {"XDG_DATA_HOME", true},
    {"XDG_STATE_HOME", true},
    {"HOME", true},
    {"ZUB_FOLDER_LOCAL_APPDATA", false},
    {"ZUB_FOLDER_SYSTEM", false},
    {"ZUB_FOLDER_WINDOWS", false},
    {"ZUB_FOLDER_COMMON_APPDATA", false},
    {"ZUB_FOLDER_COMMON_DOCUMENTS", false},
    {"ZUB_FOLDER_USER_STATE", false},
    {"ZUB_FOLDER_SERVICE_STATUS", false},
    {"ZUB_FOLDER_EXECUTABLE", false},
};

} // namespace

void requireRootAloneFolderVariables()
{
    if (::geteuid() != 0)
        return;
    for (const FolderVariable& variable : FolderVariables) {
        const QString value = environment(variable.name);
        if (value.isEmpty() || (variable.onlyAbsolute && !QDir::isAbsolutePath(value)))
            continue;
        try {
            QStringList missing;
            fs::openExistingPartWithoutLinks(value, fs::PathOwners::RootAlone, missing);
        } catch (const fs::FileError& error) {
            const auto* refused = dynamic_cast<const fs::PathRefused*>(&error);
            const QString what =
                refused && refused->reason() == fs::PathRefused::Reason::Link
                    ? QStringLiteral("Die Umgebungsvariable %1 nennt den Ordner %2, dessen Pfad über einen "
                                     "symbolischen Verweis führt; als Administrator (root) richtet sich das "
                                     "Onlineupdate nicht nach ihr.")
                    : QStringLiteral("Die Umgebungsvariable %1 nennt den Ordner %2, der nicht allein dem "
                                     "Administrator gehört; als Administrator (root) richtet sich das "
                                     "Onlineupdate nicht nach ihr.");
            throw Exception(what.arg(QString::fromLatin1(variable.name), QDir::toNativeSeparators(value)) +
                            QStringLiteral("\r\n") + error.message());
        }
    }
}

bool isCheckedFolderVariable(std::string_view name, std::string_view value)
{
    for (const FolderVariable& variable : FolderVariables) {
        if (name == variable.name)
            return !variable.onlyAbsolute || value.substr(0, 1) == "/";
    }
    return false;
}

QString specialFolderPath(SpecialFolder folder, FolderOverrides overrides)
{
    for (const FolderEntry& entry : FolderTable) {
        if (entry.folder != folder)
            continue;
        const QString overridden =
            overrides == FolderOverrides::Honour ? environment(entry.overrideVariable) : QString();
        if (!overridden.isEmpty())
            return normalised(overridden);
        if (entry.linuxPath)
            return QString::fromLatin1(entry.linuxPath);
        return normalised(computedFolder(folder));
    }
    return {};
}

QString executableFolder()
{
    QString folder = environment("ZUB_FOLDER_EXECUTABLE");
    if (folder.isEmpty())
        folder = QFileInfo(QFile::symLinkTarget(QStringLiteral("/proc/self/exe"))).absolutePath();
    if (folder.isEmpty() && QCoreApplication::instance())
        folder = QCoreApplication::applicationDirPath();
    folder = normalised(folder);
    if (!folder.endsWith(u'/'))
        folder += u'/';
    return folder;
}

} // namespace platform
