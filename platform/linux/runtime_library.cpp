#include "platform/runtime_library.h"

#include "platform/file_system.h"
#include "platform/path_walk.h"

#include <dlfcn.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

void* openRuntimeLibrary(const std::vector<std::string>& files, QString& cause)
{
    cause = QStringLiteral("keine Datei angegeben");
    for (const std::string& file : files) {
        if (void* handle = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL))
            return handle;
        // Each failure overwrites the one before, so the last file's error remains.
        cause = QString::fromLocal8Bit(::dlerror());
    }
    return nullptr;
}

void* openRuntimeLibraryIn(const QString& folder, const QString& name, QString& cause)
{
    try {
        const fs::Folder opened = fs::openPathWithoutLinks(folder, fs::ownersTrustedByThisProcess());
        const fs::File file = opened.openForReading(name, fs::Links::NoFollow);
        const struct stat status = file.status();
        if (!S_ISREG(status.st_mode)) {
            cause = QStringLiteral("%1 ist keine Datei").arg(opened.pathOf(name));
            return nullptr;
        }
        if (::geteuid() == 0 && (status.st_uid != 0 || (status.st_mode & (S_IWGRP | S_IWOTH)) != 0)) {
            cause = QStringLiteral("%1 ist nicht allein dem Administrator vorbehalten (Besitzer root, für "
                                   "andere nicht beschreibbar)")
                        .arg(opened.pathOf(name));
            return nullptr;
        }
        const std::string path = "/proc/self/fd/" + std::to_string(file.fd());
        if (void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL))
            return handle;
        cause = QStringLiteral("%1: %2").arg(opened.pathOf(name), QString::fromLocal8Bit(::dlerror()));
    } catch (const fs::FileError& error) {
        cause = error.message();
    }
    return nullptr;
}

void* runtimeSymbol(void* handle, const char* name)
{
    return ::dlsym(handle, name);
}

} // namespace platform
