#pragma once

#include <curl/curl.h>

#include <QString>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace updater {

// The line that every transfer of one download client travels on: one libcurl multi handle, driven
// by a thread of its own. Transfers handed to it from any number of threads at once share its
// connections: over HTTP/2 they are multiplexed on one connection to a server, over HTTP/1.1 they
// use at most `maxConnections` connections to one server and the others wait their turn. The line
// keeps its connections, TLS sessions and name lookups between transfers.
// A connection that carries transfers but on which none of them moved a byte for `silence` (a
// server that stopped answering and keeps the connection open) is given up: its transfers end as
// stalled and the connection is closed, so that they and every later transfer go on over a new
// one. The time counts only while transfers wait on the connection, across transfers that end and
// come back, and starts over with any byte; a per-transfer low-speed limit alone would let every
// retry join the same dead connection.
// The transfers' callbacks run on the line's thread.
class TransferLine
{
public:
    TransferLine(int maxConnections, std::chrono::seconds silence);
    ~TransferLine(); // every transfer handed over has ended by then (perform() returned)
    TransferLine(const TransferLine&) = delete;
    TransferLine& operator=(const TransferLine&) = delete;

    // How a transfer ended: as curl_easy_perform would say, and whether the line gave up its
    // connection as silent (code is then CURLE_OPERATION_TIMEDOUT).
    struct Ended
    {
        CURLcode code = CURLE_OK;
        bool silentConnection = false;
    };

    // Runs the transfer set up on `easy` to its end and returns how it ended; blocks the calling
    // thread meanwhile. Throws TransferError when the line cannot take it.
    Ended perform(CURL* easy);

private:
    using Clock = std::chrono::steady_clock;
    struct Transfer;
    // What the line knows of one connection that carries transfers (by its local address).
    struct Connection
    {
        Clock::duration silentFor{}; // while transfers waited on it, since its last byte
        Clock::time_point lastBusy{};
        bool busy = false; // carries a transfer now
        bool moved = false; // a byte moved since the last look
    };

    void loop();
    void finish(Transfer& transfer, Ended ended, const QString& failure = {});
    // Looks at the bytes of every transfer and gives up the connections that fell silent.
    void watchConnections();
    // A transfer that ends: its last bytes count for its connection.
    void credit(Transfer& transfer);

    CURLM* m_multi = nullptr;
    const Clock::duration m_silence;
    std::mutex m_mutex;
    std::condition_variable m_ended;
    std::vector<Transfer*> m_arriving; // handed over, not yet on the line
    // Only the line's thread touches these:
    std::vector<Transfer*> m_running; // on the line
    std::map<std::string, Connection> m_connections;
    Clock::time_point m_lastWatch{};
    bool m_stopping = false;
    std::thread m_thread;
};

} // namespace updater
