#include "tests/support/latency_proxy.h"

#include "tests/support/free_port.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <deque>
#include <list>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace testsupport {

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kReadSize = 64 * 1024;
// What one direction of one connection holds at most before it stops reading (its sender then waits,
// as on a line whose window is full).
constexpr size_t kHeldLimit = size_t(8) << 20;
constexpr size_t kHeldLimitOnSlowLine = size_t(256) << 10;

void setNoDelay(int fd)
{
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

// Bytes read from one side, to be written to the other from `due` on; `end` stands for the sender's
// closed half.
struct Chunk
{
    std::vector<char> bytes;
    size_t written = 0;
    Clock::time_point due;
    bool end = false;
};

// One direction of a connection: from one socket to the other.
struct Direction
{
    int from = -1;
    int to = -1;
    bool upstream = false; // from the client to the server
    std::deque<Chunk> held;
    size_t heldBytes = 0;
    bool endRead = false;    // the sender closed its half: nothing more is read
    bool endWritten = false; // the receiver was told so (shutdown of its sending half)
};

struct Connection
{
    Clock::time_point opened;
    Direction up;   // client -> server
    Direction down; // server -> client
    bool failed = false;

    bool finished() const { return failed || (up.endWritten && down.endWritten); }
};

} // namespace

struct LatencyProxy::Relay
{
    explicit Relay(LatencyOptions options) : options(options) {}

    void serve();
    void accept();
    void pump(Connection& connection, short clientEvents, short serverEvents, Clock::time_point now);
    void read(Connection& connection, Direction& direction, Clock::time_point now);
    void write(Connection& connection, Direction& direction, Clock::time_point now);
    size_t heldLimit() const
    {
        if (options.bytesPerSecond <= 0)
            return kHeldLimit;
        // About two round trips of the line's bytes: enough to keep it busy, no more.
        const auto perRoundTrip = size_t(double(options.bytesPerSecond) *
                                         std::chrono::duration<double>(options.roundTrip).count());
        return std::clamp(2 * perRoundTrip, kHeldLimitOnSlowLine, kHeldLimit);
    }

    LatencyOptions options;
    int listenFd = -1;
    int wake[2] = {-1, -1};
    quint16 port = 0;
    std::atomic<int> accepted{0};
    std::list<Connection> connections;   // the relay thread's alone
    Clock::time_point lineFree[2] = {}; // when each direction's line is free again (bandwidth limit)
    std::vector<char> buffer;           // what one read takes in
    std::thread thread;
};

LatencyProxy::LatencyProxy(LatencyOptions options) : m_relay(std::make_unique<Relay>(options))
{
    Relay& relay = *m_relay;
    relay.listenFd = testsupport::listenOnLoopback("latency proxy", relay.port, 128, SOCK_NONBLOCK);
    if (::pipe2(relay.wake, O_CLOEXEC) != 0) {
        ::close(relay.listenFd);
        throw std::runtime_error("latency proxy cannot listen on 127.0.0.1");
    }
    relay.thread = std::thread([&relay] { relay.serve(); });
}

LatencyProxy::~LatencyProxy()
{
    const char stop = 'x';
    [[maybe_unused]] const ssize_t written = ::write(m_relay->wake[1], &stop, 1);
    m_relay->thread.join();
    for (Connection& connection : m_relay->connections) {
        ::close(connection.up.from);
        ::close(connection.up.to);
    }
    ::close(m_relay->listenFd);
    ::close(m_relay->wake[0]);
    ::close(m_relay->wake[1]);
}

quint16 LatencyProxy::port() const
{
    return m_relay->port;
}

QString LatencyProxy::baseUrl(bool tls) const
{
    return QStringLiteral("%1://127.0.0.1:%2/").arg(tls ? QStringLiteral("https") : QStringLiteral("http")).arg(port());
}

int LatencyProxy::connections() const
{
    return m_relay->accepted.load();
}

void LatencyProxy::Relay::serve()
{
    std::vector<pollfd> fds;
    for (;;) {
        const Clock::time_point now = Clock::now();
        std::optional<Clock::time_point> next;
        fds.clear();
        fds.push_back({wake[0], POLLIN, 0});
        fds.push_back({listenFd, POLLIN, 0});
        const size_t limit = heldLimit();
        for (const Connection& connection : connections) {
            short events[2] = {0, 0}; // client, server
            for (const Direction* direction : {&connection.up, &connection.down}) {
                const int fromIndex = direction->upstream ? 0 : 1;
                if (!direction->endRead && direction->heldBytes < limit)
                    events[fromIndex] |= POLLIN;
                if (direction->held.empty())
                    continue;
                const Chunk& front = direction->held.front();
                if (front.due > now)
                    next = std::min(next.value_or(front.due), front.due);
                else if (front.end)
                    next = now; // a due end: at once
                else
                    events[1 - fromIndex] |= POLLOUT;
            }
            // A socket that neither sends nor receives any more is left out: it would only report its hang-up.
            const bool clientDone = connection.up.endRead && connection.down.endWritten;
            const bool serverDone = connection.down.endRead && connection.up.endWritten;
            fds.push_back({clientDone ? -1 : connection.up.from, events[0], 0});
            fds.push_back({serverDone ? -1 : connection.up.to, events[1], 0});
        }
        timespec timeout{};
        if (next) {
            const auto wait = std::max(Clock::duration::zero(), *next - now);
            const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(wait).count() + 1;
            timeout.tv_sec = time_t(ns / 1'000'000'000);
            timeout.tv_nsec = long(ns % 1'000'000'000);
        }
        if (::ppoll(fds.data(), nfds_t(fds.size()), next ? &timeout : nullptr, nullptr) < 0 && errno != EINTR)
            return;
        if (fds[0].revents != 0)
            return; // stopping
        const Clock::time_point then = Clock::now();
        size_t index = 2;
        for (Connection& connection : connections) {
            pump(connection, fds[index].revents, fds[index + 1].revents, then);
            index += 2;
        }
        for (auto it = connections.begin(); it != connections.end();) {
            if (it->finished()) {
                ::close(it->up.from);
                ::close(it->up.to);
                it = connections.erase(it);
            } else {
                ++it;
            }
        }
        if (fds[1].revents != 0)
            accept();
    }
}

void LatencyProxy::Relay::accept()
{
    for (;;) {
        const int client = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (client < 0)
            return;
        ++accepted;
        const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        const sockaddr_in target = testsupport::loopbackAddress(options.targetPort);
        if (server < 0 || (::connect(server, reinterpret_cast<const sockaddr*>(&target), sizeof target) != 0 &&
                           errno != EINPROGRESS)) {
            // Nobody to forward to: the client's connection ends at once.
            if (server >= 0)
                ::close(server);
            ::close(client);
            continue;
        }
        setNoDelay(client);
        setNoDelay(server);
        Connection& connection = connections.emplace_back();
        // Timed from its own accept: one that came in after this round's poll woke opened later than it.
        connection.opened = Clock::now();
        connection.up.from = connection.down.to = client;
        connection.up.to = connection.down.from = server;
        connection.up.upstream = true;
    }
}

void LatencyProxy::Relay::pump(Connection& connection, short clientEvents, short serverEvents,
                               Clock::time_point now)
{
    // A socket in error (a reset, a refused connect) ends the connection on both sides.
    if ((clientEvents | serverEvents) & (POLLERR | POLLNVAL)) {
        connection.failed = true;
        return;
    }
    // Reading after a hang-up too: what is left in the socket, then its end.
    if (clientEvents & (POLLIN | POLLHUP))
        read(connection, connection.up, now);
    if (serverEvents & (POLLIN | POLLHUP))
        read(connection, connection.down, now);
    // Whatever is due goes on, whether or not the poll asked about that socket.
    write(connection, connection.up, now);
    write(connection, connection.down, now);
}

void LatencyProxy::Relay::read(Connection& connection, Direction& direction, Clock::time_point now)
{
    if (direction.endRead || connection.failed)
        return;
    buffer.resize(kReadSize);
    const ssize_t n = ::recv(direction.from, buffer.data(), buffer.size(), 0);
    if (n < 0) {
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
            connection.failed = true;
        return;
    }
    // The moment the bytes leave this end of the line: not before the handshake's round trip, and
    // not before the line has carried what it took on earlier.
    Clock::time_point leave = now;
    if (direction.upstream && options.connectionCostsRoundTrip)
        leave = std::max(leave, connection.opened + options.roundTrip);
    Clock::time_point& lineFree = this->lineFree[direction.upstream ? 0 : 1];
    if (options.bytesPerSecond > 0 && n > 0) {
        leave = std::max(leave, lineFree);
        lineFree = leave + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(
                               double(n) / double(options.bytesPerSecond)));
        leave = lineFree;
    }
    Chunk chunk;
    chunk.due = leave + options.roundTrip / 2;
    if (n == 0) {
        direction.endRead = true;
        chunk.end = true;
    } else {
        chunk.bytes.assign(buffer.data(), buffer.data() + n);
        direction.heldBytes += size_t(n);
    }
    direction.held.push_back(std::move(chunk));
}

void LatencyProxy::Relay::write(Connection& connection, Direction& direction, Clock::time_point now)
{
    while (!connection.failed && !direction.held.empty() && direction.held.front().due <= now) {
        Chunk& front = direction.held.front();
        if (front.end) {
            ::shutdown(direction.to, SHUT_WR);
            direction.endWritten = true;
            direction.held.pop_front();
            continue;
        }
        const ssize_t n = ::send(direction.to, front.bytes.data() + front.written, front.bytes.size() - front.written,
                                 MSG_NOSIGNAL);
        if (n < 0) {
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
                connection.failed = true;
            return;
        }
        front.written += size_t(n);
        if (front.written < front.bytes.size())
            return; // the socket is full: on when it can take more
        direction.heldBytes -= front.bytes.size();
        direction.held.pop_front();
    }
}

} // namespace testsupport
