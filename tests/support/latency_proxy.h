#pragma once

#include <QString>
#include <QtGlobal>

#include <chrono>
#include <memory>

namespace testsupport {

struct LatencyOptions
{
    quint16 targetPort = 0; // the server on 127.0.0.1 that every connection is forwarded to
    // The line's round trip: each direction holds every chunk for half of it, so a chunk read at t is
    // written on at t + roundTrip / 2, in the order it came.
    std::chrono::microseconds roundTrip{50'000};
    // > 0: each direction carries at most this many bytes a second, all connections together (one
    // line, as an office has one); 0: as fast as the machine goes.
    qint64 bytesPerSecond = 0;
    // A new connection's first bytes to the server leave one round trip after it was opened, as after
    // TCP's handshake on a real line.
    bool connectionCostsRoundTrip = true;
};

// A TCP relay on 127.0.0.1 on a free port in front of a server on 127.0.0.1, with the delay (and, if
// asked, the bandwidth) of a real line, so that handshakes and requests pay real round trips. It
// serves any number of connections at once on a thread of its own; when one side of a connection
// closes its sending half, the other side is told after the same delay, and a side that fails or
// resets ends the connection on both. The destructor closes every connection and stops the thread.
class LatencyProxy
{
public:
    explicit LatencyProxy(LatencyOptions options); // throws std::runtime_error when it cannot listen
    ~LatencyProxy();
    LatencyProxy(const LatencyProxy&) = delete;
    LatencyProxy& operator=(const LatencyProxy&) = delete;

    quint16 port() const;
    // "http(s)://127.0.0.1:<port>/": the target's URLs with the proxy's port (a certificate made out
    // to 127.0.0.1 fits both).
    QString baseUrl(bool tls) const;
    // Connections accepted so far.
    int connections() const;

private:
    struct Relay;
    std::unique_ptr<Relay> m_relay;
};

} // namespace testsupport
