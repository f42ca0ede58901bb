#include "updater/transfer/curl_preload.h"

#include "updater/transfer/curl_handle.h"

namespace updater {

CurlPreload::~CurlPreload()
{
    if (m_thread.joinable())
        m_thread.join();
}

void CurlPreload::start()
{
    if (m_thread.joinable())
        return;
    m_thread = std::thread([] {
        try {
            curl::ensureGlobalInit();
        } catch (...) {
            // The run tries again and reports why it cannot.
        }
    });
}

} // namespace updater
