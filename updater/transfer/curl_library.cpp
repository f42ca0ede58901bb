#include "updater/transfer/curl_library.h"

#include "updater/transfer/transfer_error.h"

#include <dlfcn.h>
#include <mutex>
#include <optional>

namespace updater::curl {

namespace {

struct Loaded
{
    Library functions{};
    QString error; // empty when loaded
};

template <typename F> bool resolve(void* handle, const char* name, F& function)
{
    function = reinterpret_cast<F>(::dlsym(handle, name));
    return function != nullptr;
}

struct State
{
    std::mutex mutex;
    // The library built against (libcurl4 with OpenSSL); its file name comes from the build.
    std::vector<std::string> files{ZUB_CURL_LIBRARY_FILE, "libcurl.so.4"};
    std::optional<Loaded> loaded;
};

State& state()
{
    static State instance;
    return instance;
}

Loaded load(const std::vector<std::string>& files)
{
    Loaded loaded;
    void* handle = nullptr;
    QString cause = QStringLiteral("keine Datei angegeben");
    for (const std::string& file : files) {
        handle = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle)
            break;
        cause = QString::fromLocal8Bit(::dlerror());
    }
    if (!handle) {
        loaded.error = QStringLiteral("Die Bibliothek libcurl kann nicht geladen werden, ohne sie ist kein "
                                      "Download möglich (Debian-Paket libcurl4). Ursache: %1")
                           .arg(cause);
        return loaded;
    }
    Library& f = loaded.functions;
    const bool complete = resolve(handle, "curl_global_init", f.global_init) &&
                          resolve(handle, "curl_global_cleanup", f.global_cleanup) &&
                          resolve(handle, "curl_easy_init", f.easy_init) &&
                          resolve(handle, "curl_easy_cleanup", f.easy_cleanup) &&
                          resolve(handle, "curl_easy_reset", f.easy_reset) &&
                          resolve(handle, "curl_easy_setopt", f.easy_setopt) &&
                          resolve(handle, "curl_easy_getinfo", f.easy_getinfo) &&
                          resolve(handle, "curl_easy_perform", f.easy_perform) &&
                          resolve(handle, "curl_easy_strerror", f.easy_strerror) &&
                          resolve(handle, "curl_slist_append", f.slist_append) &&
                          resolve(handle, "curl_slist_free_all", f.slist_free_all);
    if (!complete)
        loaded.error = QStringLiteral("Die Bibliothek libcurl ist unvollständig: %1")
                           .arg(QString::fromLocal8Bit(::dlerror()));
    // The library stays loaded until the process ends.
    return loaded;
}

} // namespace

const Library& library()
{
    State& s = state();
    const std::lock_guard lock(s.mutex);
    if (!s.loaded)
        s.loaded = load(s.files);
    if (!s.loaded->error.isEmpty())
        throw TransferError(s.loaded->error);
    return s.loaded->functions;
}

void setLibraryFiles(std::vector<std::string> files)
{
    State& s = state();
    const std::lock_guard lock(s.mutex);
    if (!s.loaded)
        s.files = std::move(files);
}

} // namespace updater::curl
