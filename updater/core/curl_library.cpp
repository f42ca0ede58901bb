/*
 * Loads libcurl at run time with dlopen and hands out its functions as a table of typed pointers.
 * The first call of library() opens the file and resolves the symbols. Later calls return the same
 * table or throw the same message as TransferError.
 */
#include "updater/core/curl_library.h"

#include "updater/core/transfer_error.h"

#include <dlfcn.h>
#include <mutex>

namespace updater::curl {

namespace {

// The library built against (libcurl4 with OpenSSL); its file name comes from the build.
constexpr const char* kLibraryFiles[] = {ZUB_CURL_LIBRARY_FILE, "libcurl.so.4"};

struct Loaded
{
    Library functions{};
    QString error; // empty when loaded
};

template <typename F> bool resolve(void* handle, const char* name, F& function)
{
    // F comes from the table field, so the name passed in must belong to a function of exactly
    // that signature; nothing checks this.
    function = reinterpret_cast<F>(::dlsym(handle, name));
    return function != nullptr;
}

Loaded load()
{
    Loaded loaded;
    void* handle = nullptr;
    for (const char* file : kLibraryFiles) {
        // RTLD_NOW binds the symbols here, so a missing dependency shows up as a load error and
        // not in the middle of a transfer.
        handle = ::dlopen(file, RTLD_NOW | RTLD_LOCAL);
        if (handle)
            break;
    }
    if (!handle) {
        loaded.error = QStringLiteral("Die Bibliothek libcurl kann nicht geladen werden: %1")
                           .arg(QString::fromLocal8Bit(::dlerror()));
        return loaded;
    }
    Library& f = loaded.functions;
    // The chain stops at the first missing symbol, so dlerror() below describes that one.
    const bool complete = resolve(handle, "curl_global_init", f.global_init) &&
                          resolve(handle, "curl_global_cleanup", f.global_cleanup) &&
                          resolve(handle, "curl_easy_init", f.easy_init) &&
                          resolve(handle, "curl_easy_cleanup", f.easy_cleanup) &&
                          resolve(handle, "curl_easy_setopt", f.easy_setopt) &&
                          resolve(handle, "curl_easy_getinfo", f.easy_getinfo) &&
                          resolve(handle, "curl_easy_perform", f.easy_perform) &&
                          resolve(handle, "curl_easy_strerror", f.easy_strerror);
    if (!complete)
        loaded.error = QStringLiteral("Die Bibliothek libcurl ist unvollständig: %1")
                           .arg(QString::fromLocal8Bit(::dlerror()));
    // The library stays loaded until the process ends.
    return loaded;
}

} // namespace

const Library& library()
{
    // Initialised once, even when several threads call at the same time; a failed load is not
    // tried again.
    static const Loaded loaded = load();
    if (!loaded.error.isEmpty())
        throw TransferError(loaded.error);
    return loaded.functions;
}

} // namespace updater::curl
