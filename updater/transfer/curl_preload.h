#pragma once

#include <thread>

namespace updater {

// Loads and initialises libcurl on a thread of its own while the user looks at the list, so that
// "Update starten" neither waits for it nor stalls the window while the libraries are mapped. A
// library that cannot be loaded is left for the run to report. The destructor waits for the thread.
class CurlPreload
{
public:
    CurlPreload() = default;
    ~CurlPreload();
    CurlPreload(const CurlPreload&) = delete;
    CurlPreload& operator=(const CurlPreload&) = delete;

    void start(); // once; later calls do nothing

private:
    std::thread m_thread;
};

} // namespace updater
