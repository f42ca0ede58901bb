/*
 * Loads the first library of a list that dlopen accepts and looks up symbols in it.
 */
#include "platform/runtime_library.h"

#include <dlfcn.h>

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

void* runtimeSymbol(void* handle, const char* name)
{
    return ::dlsym(handle, name);
}

} // namespace platform
