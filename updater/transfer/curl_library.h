#pragma once

#include <curl/curl.h>
#include <string>
#include <vector>

namespace updater::curl {

// The libcurl functions the download client uses. libcurl and the many libraries it brings along
// are loaded at the first download, not at program start, so the window opens without waiting
// for them.
struct Library
{
    CURLcode (*global_init)(long flags);
    void (*global_cleanup)();
    CURL* (*easy_init)();
    void (*easy_cleanup)(CURL* handle);
    CURLcode (*easy_setopt)(CURL* handle, CURLoption option, ...);
    CURLcode (*easy_getinfo)(CURL* handle, CURLINFO info, ...);
    const char* (*easy_strerror)(CURLcode code);
    curl_slist* (*slist_append)(curl_slist* list, const char* text);
    void (*slist_free_all)(curl_slist* list);
    CURLM* (*multi_init)();
    CURLMcode (*multi_cleanup)(CURLM* multi);
    CURLMcode (*multi_setopt)(CURLM* multi, CURLMoption option, ...);
    CURLMcode (*multi_add_handle)(CURLM* multi, CURL* handle);
    CURLMcode (*multi_remove_handle)(CURLM* multi, CURL* handle);
    CURLMcode (*multi_perform)(CURLM* multi, int* running);
    CURLMcode (*multi_poll)(CURLM* multi, curl_waitfd* extra, unsigned int extraCount, int timeoutMs, int* ready);
    CURLMcode (*multi_wakeup)(CURLM* multi);
    CURLMsg* (*multi_info_read)(CURLM* multi, int* queued);
    const char* (*multi_strerror)(CURLMcode code);
};

// Loads libcurl once per process (thread-safe). Throws TransferError when it cannot be loaded.
const Library& library();

// The files library() tries, in this order; by default the library the program was built against,
// then "libcurl.so.4". Only a call before the first load has an effect: tests use it to see what a
// machine without libcurl shows.
void setLibraryFiles(std::vector<std::string> files);

} // namespace updater::curl
