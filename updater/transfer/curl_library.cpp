/*
 * Loads libcurl at run time and hands out its functions as a table of pointers. library() asks the
 * one loader in runtime() for that table; the loader is given the file names to try, resolveAll()
 * to fill the table and a function that words the error. When no table comes back, library()
 * throws, so its callers can use the reference without a null check.
 */
#include "updater/transfer/curl_library.h"

#include "platform/runtime_library.h"
#include "updater/transfer/transfer_error.h"

namespace updater::curl {

namespace {

QString resolveAll(void* handle, Library& f)
{
    using platform::resolveSymbol;
    // Each symbol is required, and the chain stops at the first one not found: without
    // curl_multi_poll, the entries before it are set, those after it are not looked up, and the
    // result is the error text. An empty string means success.
    const bool complete = resolveSymbol(handle, "curl_global_init", f.global_init) &&
                          resolveSymbol(handle, "curl_global_cleanup", f.global_cleanup) &&
                          resolveSymbol(handle, "curl_easy_init", f.easy_init) &&
                          resolveSymbol(handle, "curl_easy_cleanup", f.easy_cleanup) &&
                          resolveSymbol(handle, "curl_easy_setopt", f.easy_setopt) &&
                          resolveSymbol(handle, "curl_easy_getinfo", f.easy_getinfo) &&
                          resolveSymbol(handle, "curl_easy_strerror", f.easy_strerror) &&
                          resolveSymbol(handle, "curl_slist_append", f.slist_append) &&
                          resolveSymbol(handle, "curl_slist_free_all", f.slist_free_all) &&
                          resolveSymbol(handle, "curl_multi_init", f.multi_init) &&
                          resolveSymbol(handle, "curl_multi_cleanup", f.multi_cleanup) &&
                          resolveSymbol(handle, "curl_multi_setopt", f.multi_setopt) &&
                          resolveSymbol(handle, "curl_multi_add_handle", f.multi_add_handle) &&
                          resolveSymbol(handle, "curl_multi_remove_handle", f.multi_remove_handle) &&
                          resolveSymbol(handle, "curl_multi_perform", f.multi_perform) &&
                          resolveSymbol(handle, "curl_multi_poll", f.multi_poll) &&
                          resolveSymbol(handle, "curl_multi_wakeup", f.multi_wakeup) &&
                          resolveSymbol(handle, "curl_multi_info_read", f.multi_info_read) &&
                          resolveSymbol(handle, "curl_multi_strerror", f.multi_strerror);
    return complete ? QString() : QStringLiteral("Die Bibliothek libcurl ist unvollständig.");
}

// Built at the first call, not at program start. library() and setLibraryFiles() share this
// object, which is how a changed file list reaches a later load.
platform::RuntimeLibrary<Library>& runtime()
{
    // The library built against (libcurl4 with OpenSSL); its file name comes from the build.
    static platform::RuntimeLibrary<Library> instance(
        {ZUB_CURL_LIBRARY_FILE, "libcurl.so.4"}, &resolveAll, [](const QString& cause) {
            return QStringLiteral("Die Bibliothek libcurl kann nicht geladen werden, ohne sie ist kein "
                                  "Download möglich (Debian-Paket libcurl4). Ursache: %1")
                .arg(cause);
        });
    return instance;
}

} // namespace

const Library& library()
{
    QString error;
    const Library* functions = runtime().functions(error);
    // The loader's text becomes the exception's message unchanged, so it has to be fit to show to
    // the user.
    if (!functions)
        throw TransferError(error, TransferError::Reason::Internal);
    return *functions;
}

void setLibraryFiles(std::vector<std::string> files)
{
    runtime().setFiles(std::move(files));
}

} // namespace updater::curl
