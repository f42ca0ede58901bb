#pragma once

#include <QString>
#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace testsupport {

// What the HTTP/2 fault server does wrong, counted over all its requests (the first is 1).
struct Http2Misbehaviour
{
    enum class Fault {
        None,
        ResetStream, // requests `request` to `request + times - 1` are answered with RST_STREAM
                     // (`resetCode`) instead of a reply
        GoSilent,    // after `request` requests its connection sends and reads nothing more, but stays open
        GoAway,      // request `request` is answered, then a GOAWAY naming it as the last stream; the
                     // connection closes once it is sent, and the client must ask for the rest anew
    };
    enum class ResetCode { InternalError, Cancel };

    Fault fault = Fault::None;
    int request = 0;
    ResetCode resetCode = ResetCode::InternalError;
    int times = 1;
};

// An HTTPS server on 127.0.0.1 that speaks HTTP/2 only (h2 by ALPN, TLS 1.2 and later, with the
// tests' certificates: caFile() verifies it), serving the files of a folder by their names ("200"
// with Content-Length, "404" for what is not there), and misbehaving once as scripted. Each
// connection is served on a thread of its own; connections after the misbehaviour are served well.
class Http2FaultServer
{
public:
    // Throws std::runtime_error when it cannot listen or load its certificate.
    Http2FaultServer(QString folder, Http2Misbehaviour misbehaviour = {});
    ~Http2FaultServer();
    Http2FaultServer(const Http2FaultServer&) = delete;
    Http2FaultServer& operator=(const Http2FaultServer&) = delete;

    QString baseUrl() const; // "https://127.0.0.1:<port>/"
    QString caFile() const;

    int requests() const noexcept { return m_requests.load(); }       // requests received so far
    int connections() const noexcept { return m_connections.load(); } // connections accepted so far
    // Whether the client closed the connection that went silent (it gave up on it).
    bool silentConnectionClosed() const noexcept { return m_silentClosed.load(); }

    struct Connection; // one client's connection (the server's own)

private:
    void acceptConnections();
    void serve(Connection& connection);

    QString m_folder;
    Http2Misbehaviour m_misbehaviour;
    int m_listen = -1;
    int m_wake[2] = {-1, -1};
    quint16 m_port = 0;
    void* m_tls = nullptr; // SSL_CTX
    std::atomic<int> m_requests{0};
    std::atomic<int> m_connections{0};
    std::atomic<bool> m_misbehaved{false};
    std::atomic<bool> m_silentClosed{false};
    std::mutex m_mutex;
    std::vector<std::unique_ptr<Connection>> m_served;
    std::thread m_acceptor;

    friend struct Http2Session;
};

} // namespace testsupport
