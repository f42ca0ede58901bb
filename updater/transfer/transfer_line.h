#pragma once

#include <curl/curl.h>

#include <QString>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace updater {

// The line that every transfer of one download client travels on: one libcurl multi handle, driven
// by a thread of its own. Transfers handed to it from any number of threads at once share its
// connections: over HTTP/2 they are multiplexed on one connection to a server, over HTTP/1.1 they
// use at most `maxConnections` connections to one server and the others wait their turn. The line
// keeps its connections, TLS sessions and name lookups between transfers.
// The transfers' callbacks run on the line's thread.
class TransferLine
{
public:
    explicit TransferLine(int maxConnections);
    ~TransferLine(); // every transfer handed over has ended by then (perform() returned)
    TransferLine(const TransferLine&) = delete;
    TransferLine& operator=(const TransferLine&) = delete;

    // Runs the transfer set up on `easy` to its end and returns how it ended, as curl_easy_perform
    // would; blocks the calling thread meanwhile. Throws TransferError when the line cannot take it.
    CURLcode perform(CURL* easy);

private:
    struct Transfer;
    void loop();
    void finish(Transfer& transfer, CURLcode code, const QString& failure = {});

    CURLM* m_multi = nullptr;
    std::mutex m_mutex;
    std::condition_variable m_ended;
    std::vector<Transfer*> m_arriving; // handed over, not yet on the line
    std::vector<Transfer*> m_running;  // on the line (only the line's thread touches it)
    bool m_stopping = false;
    std::thread m_thread;
};

} // namespace updater
