#pragma once

#include <openssl/evp.h>

#include <string>
#include <vector>

namespace updater::crypto {

// The libcrypto functions for digests and signature checks. libcrypto is loaded when a digest or a
// signature is first needed, not at program start: its thousands of relocations would delay the
// window, and an unsigned catalogue needs no cryptography until the first download.
struct Library
{
    EVP_MD_CTX* (*md_ctx_new)();
    void (*md_ctx_free)(EVP_MD_CTX* context);
    const EVP_MD* (*sha256)();
    int (*digest_init_ex)(EVP_MD_CTX* context, const EVP_MD* type, ENGINE* engine);
    int (*digest_update)(EVP_MD_CTX* context, const void* data, size_t count);
    int (*digest_final_ex)(EVP_MD_CTX* context, unsigned char* digest, unsigned int* size);
    EVP_PKEY* (*pkey_new_raw_public_key)(int type, ENGINE* engine, const unsigned char* key, size_t length);
    void (*pkey_free)(EVP_PKEY* key);
    int (*pkey_get_raw_public_key)(const EVP_PKEY* key, unsigned char* raw, size_t* length);
    int (*digest_verify_init)(EVP_MD_CTX* context, EVP_PKEY_CTX** keyContext, const EVP_MD* type,
                              ENGINE* engine, EVP_PKEY* key);
    int (*digest_verify)(EVP_MD_CTX* context, const unsigned char* signature, size_t signatureLength,
                         const unsigned char* message, size_t messageLength);
};

// Loads libcrypto once per process (thread-safe). Throws platform::Exception when it cannot be loaded.
const Library& library();

// The files library() tries, in this order; by default the library the program was built against.
// Only a call before the first load has an effect: tests use it to see what a machine without it shows.
void setLibraryFiles(std::vector<std::string> files);

} // namespace updater::crypto
