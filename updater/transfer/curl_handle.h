#pragma once

#include "updater/transfer/curl_library.h"

namespace updater::curl {

// Initialises libcurl once per process (thread-safe); the matching clean-up runs at exit.
// Throws TransferError when libcurl cannot be initialised.
void ensureGlobalInit();

// Owns one easy handle. Every option is set through set(), which turns a refusal into a
// TransferError, so no CURLcode goes unchecked.
class EasyHandle
{
public:
    EasyHandle();
    ~EasyHandle();
    EasyHandle(const EasyHandle&) = delete;
    EasyHandle& operator=(const EasyHandle&) = delete;

    CURL* get() const noexcept { return m_handle; }

    template <typename T> void set(CURLoption option, T value)
    {
        check(option, library().easy_setopt(m_handle, option, value));
    }

    template <typename T> T info(CURLINFO what) const
    {
        T value{};
        if (library().easy_getinfo(m_handle, what, &value) != CURLE_OK)
            return T{};
        return value;
    }

private:
    static void check(CURLoption option, CURLcode code);

    CURL* m_handle = nullptr;
};

} // namespace updater::curl
