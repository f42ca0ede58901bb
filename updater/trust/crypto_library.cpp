/*
 * Gives the updater its libcrypto functions as a table of pointers filled at run time. One
 * process-wide RuntimeLibrary holds the candidate file names, the resolver and the wording of the
 * error; library() takes the table from it or throws. setLibraryFiles changes the same object, so
 * it has to be called before the first library().
 */
#include "updater/trust/crypto_library.h"

#include "platform/exception.h"
#include "platform/runtime_library.h"

namespace updater::crypto {

namespace {

QString resolveAll(void* handle, Library& f)
{
    using platform::resolveSymbol;
    // The chain stops at the first name that is missing, which leaves the later pointers unset.
    // The table may therefore be used only when the returned text is empty.
    const bool complete = resolveSymbol(handle, "EVP_MD_CTX_new", f.md_ctx_new) &&
                          resolveSymbol(handle, "EVP_MD_CTX_free", f.md_ctx_free) &&
                          resolveSymbol(handle, "EVP_sha256", f.sha256) &&
                          resolveSymbol(handle, "EVP_DigestInit_ex", f.digest_init_ex) &&
                          resolveSymbol(handle, "EVP_DigestUpdate", f.digest_update) &&
                          resolveSymbol(handle, "EVP_DigestFinal_ex", f.digest_final_ex) &&
                          resolveSymbol(handle, "EVP_PKEY_new_raw_public_key", f.pkey_new_raw_public_key) &&
                          resolveSymbol(handle, "EVP_PKEY_free", f.pkey_free) &&
                          resolveSymbol(handle, "EVP_PKEY_get_raw_public_key", f.pkey_get_raw_public_key) &&
                          resolveSymbol(handle, "EVP_DigestVerifyInit", f.digest_verify_init) &&
                          resolveSymbol(handle, "EVP_DigestVerify", f.digest_verify);
    return complete ? QString() : QStringLiteral("Die Bibliothek libcrypto ist unvollständig.");
}

platform::RuntimeLibrary<Library>& runtime()
{
    // A function-local static is built on first use, and C++ guarantees that this happens once
    // even with several threads.
    static platform::RuntimeLibrary<Library> instance(
        {ZUB_CRYPTO_LIBRARY_FILE, "libcrypto.so.3"}, &resolveAll, [](const QString& cause) {
            return QStringLiteral("Die Bibliothek libcrypto kann nicht geladen werden, ohne sie ist keine "
                                  "Prüfsumme und keine Signatur prüfbar (Debian-Paket libssl3). Ursache: %1")
                .arg(cause);
        });
    return instance;
}

} // namespace

const Library& library()
{
    QString error;
    const Library* functions = runtime().functions(error);
    // Throwing here lets callers use the pointers in the table without checking them for null.
    if (!functions)
        throw platform::Exception(error);
    return *functions;
}

void setLibraryFiles(std::vector<std::string> files)
{
    runtime().setFiles(std::move(files));
}

} // namespace updater::crypto
