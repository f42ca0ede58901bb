/*
 * Loads libcrypto at run time and hands out its functions as a table of pointers. The first call
 * of library() tries the configured file names in order and resolves every symbol; the outcome,
 * success or error text, is kept in one process-wide State under a mutex. Later calls reuse it, so
 * a failed load is not retried and throws the same message again. setLibraryFiles therefore has to
 * run before the first library() call to have an effect.
 */
#include "updater/catalogue/crypto_library.h"

#include "platform/exception.h"

#include <dlfcn.h>
#include <mutex>
#include <optional>

namespace updater::crypto {

namespace {

struct Loaded
{
    Library functions{};
    QString error; // empty when loaded
};

// F is deduced from the table's field, so the symbol is cast to whatever signature that field
// declares; the compiler cannot check that it matches the library.
template <typename F> bool resolve(void* handle, const char* name, F& function)
{
    function = reinterpret_cast<F>(::dlsym(handle, name));
    return function != nullptr;
}

struct State
{
    std::mutex mutex;
    std::vector<std::string> files{ZUB_CRYPTO_LIBRARY_FILE, "libcrypto.so.3"};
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
    // The first file that opens is used, even if symbols turn out to be missing from it later.
    // RTLD_NOW makes unresolved references fail here rather than at a later call, and RTLD_LOCAL
    // keeps the symbols from serving libraries loaded afterwards.
    for (const std::string& file : files) {
        handle = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle)
            break;
        cause = QString::fromLocal8Bit(::dlerror());
    }
    if (!handle) {
        loaded.error = QStringLiteral("Die Bibliothek libcrypto kann nicht geladen werden, ohne sie ist keine "
                                      "Prüfsumme und keine Signatur prüfbar (Debian-Paket libssl3). Ursache: %1")
                           .arg(cause);
        return loaded;
    }
    Library& f = loaded.functions;
    // The chain stops at the first missing symbol, so dlerror() below still describes that one.
    const bool complete = resolve(handle, "EVP_MD_CTX_new", f.md_ctx_new) &&
                          resolve(handle, "EVP_MD_CTX_free", f.md_ctx_free) &&
                          resolve(handle, "EVP_sha256", f.sha256) &&
                          resolve(handle, "EVP_DigestInit_ex", f.digest_init_ex) &&
                          resolve(handle, "EVP_DigestUpdate", f.digest_update) &&
                          resolve(handle, "EVP_DigestFinal_ex", f.digest_final_ex) &&
                          resolve(handle, "EVP_PKEY_new_raw_public_key", f.pkey_new_raw_public_key) &&
                          resolve(handle, "EVP_PKEY_free", f.pkey_free) &&
                          resolve(handle, "EVP_PKEY_get_raw_public_key", f.pkey_get_raw_public_key) &&
                          resolve(handle, "EVP_DigestVerifyInit", f.digest_verify_init) &&
                          resolve(handle, "EVP_DigestVerify", f.digest_verify);
    if (!complete)
        loaded.error = QStringLiteral("Die Bibliothek libcrypto ist unvollständig: %1")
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
        throw platform::Exception(s.loaded->error);
    // The reference outlives the lock because loaded is set once and never replaced.
    return s.loaded->functions;
}

void setLibraryFiles(std::vector<std::string> files)
{
    State& s = state();
    const std::lock_guard lock(s.mutex);
    if (!s.loaded)
        s.files = std::move(files);
}

} // namespace updater::crypto
