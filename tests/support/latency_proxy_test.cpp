#include "tests/support/latency_proxy.h"

#include "tests/support/fault_server.h"
#include "tests/support/free_port.h"

#include <QRandomGenerator>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using testsupport::LatencyOptions;
using testsupport::LatencyProxy;
using Clock = std::chrono::steady_clock;

constexpr int kReadBoundMs = 20'000; // no read of these tests waits longer for anything

// A blocking connection to 127.0.0.1:port, -1 when refused.
int connectTo(quint16 port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in address = testsupport::loopbackAddress(port);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0)
        return fd;
    if (fd >= 0)
        ::close(fd);
    return -1;
}

bool sendAll(int fd, const char* data, size_t size)
{
    for (size_t sent = 0; sent < size;) {
        const ssize_t n = ::send(fd, data + sent, size - sent, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        sent += size_t(n);
    }
    return true;
}

// What arrives on fd until its sender closes (or fails), or, with `upTo`, until that many bytes came;
// `ended` tells whether the end was seen within the bound.
QByteArray readFrom(int fd, bool* ended = nullptr, qsizetype upTo = -1)
{
    QByteArray received;
    const auto deadline = Clock::now() + std::chrono::milliseconds(kReadBoundMs);
    if (ended)
        *ended = false;
    char buffer[64 * 1024];
    while (upTo < 0 || received.size() < upTo) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        pollfd readable{fd, POLLIN, 0};
        if (left <= 0 || ::poll(&readable, 1, int(left)) <= 0)
            return received;
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) {
            if (ended)
                *ended = true;
            return received;
        }
        received.append(buffer, n);
    }
    return received;
}

QByteArray randomBytes(qsizetype size, quint32 seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator random(seed);
    for (char& byte : bytes)
        byte = char(random.generate());
    return bytes;
}

// Sends back whatever it receives, on every connection at once, and closes its sending half when
// the client closed its own.
class EchoServer
{
public:
    EchoServer()
    {
        m_listen = testsupport::listenOnLoopback("echo server", m_port);
        m_acceptor = std::thread([this] {
            for (;;) {
                const int client = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
                if (client < 0)
                    return; // shut down
                const std::lock_guard lock(m_mutex);
                m_clients.push_back(client);
                m_echoes.emplace_back([client] {
                    char buffer[16 * 1024];
                    for (;;) {
                        const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
                        if (n <= 0 || !sendAll(client, buffer, size_t(n)))
                            break;
                    }
                    ::shutdown(client, SHUT_WR);
                });
            }
        });
    }
    ~EchoServer()
    {
        ::shutdown(m_listen, SHUT_RDWR);
        m_acceptor.join();
        for (const int client : m_clients)
            ::shutdown(client, SHUT_RDWR);
        for (std::thread& echo : m_echoes)
            echo.join();
        for (const int client : m_clients)
            ::close(client);
        ::close(m_listen);
    }
    quint16 port() const { return m_port; }

private:
    int m_listen = -1;
    quint16 m_port = 0;
    std::mutex m_mutex;
    std::vector<int> m_clients;
    std::vector<std::thread> m_echoes;
    std::thread m_acceptor;
};

struct Exchange
{
    QByteArray echoed;
    bool ended = false;
    Clock::duration took{};
};

// Sends `payload` through port in pieces of changing size (then closes the sending half) while
// reading what comes back, timed from before the connect.
Exchange exchange(quint16 port, const QByteArray& payload)
{
    Exchange result;
    const auto start = Clock::now();
    const int fd = connectTo(port);
    if (fd < 0)
        return result;
    std::thread sender([fd, &payload] {
        QRandomGenerator pieces(7);
        for (qsizetype at = 0; at < payload.size();) {
            const qsizetype piece = std::min<qsizetype>(1 + pieces.bounded(70'000), payload.size() - at);
            if (!sendAll(fd, payload.constData() + at, size_t(piece)))
                return;
            at += piece;
        }
        ::shutdown(fd, SHUT_WR);
    });
    result.echoed = readFrom(fd, &result.ended);
    result.took = Clock::now() - start;
    sender.join();
    ::close(fd);
    return result;
}

struct LineCase
{
    const char* name;
    std::chrono::milliseconds roundTrip;
    qint64 bytesPerSecond;
    qsizetype size;
};

void PrintTo(const LineCase& line, std::ostream* out)
{
    *out << line.name;
}

class LatencyLineTest : public ::testing::TestWithParam<LineCase>
{};

// Both ways, every byte arrives, in order; the connection's handshake and the way there and back cost
// two round trips at least, and a limited line at least its bytes' time.
TEST_P(LatencyLineTest, CarriesEveryByteInOrderAndTakesTheLinesTime)
{
    const LineCase& line = GetParam();
    EchoServer echo;
    const LatencyProxy proxy({.targetPort = echo.port(), .roundTrip = line.roundTrip, .bytesPerSecond = line.bytesPerSecond});
    const QByteArray payload = randomBytes(line.size, 42);

    const Exchange through = exchange(proxy.port(), payload);

    EXPECT_TRUE(through.ended);
    ASSERT_EQ(through.echoed.size(), payload.size());
    EXPECT_TRUE(through.echoed == payload);
    auto lowerBound = std::chrono::duration_cast<Clock::duration>(2 * line.roundTrip);
    if (line.bytesPerSecond > 0)
        lowerBound += std::chrono::duration_cast<Clock::duration>(
            std::chrono::duration<double>(double(line.size) / double(line.bytesPerSecond)));
    EXPECT_GE(through.took, lowerBound);
    EXPECT_EQ(proxy.connections(), 1);
}

INSTANTIATE_TEST_SUITE_P(Lines, LatencyLineTest,
                         ::testing::Values(LineCase{"DelayOnly", 100ms, 0, 3 << 20},
                                           LineCase{"SlowLine", 20ms, 4 << 20, 1 << 20}),
                         [](const auto& info) { return std::string(info.param.name); });

// An HTTP request: the same reply as without the proxy, at least a round trip (the handshake) and
// the request's way there and back later than it was asked.
TEST(LatencyProxyTest, AnHttpRequestPaysItsRoundTrips)
{
    const QByteArray body = randomBytes(200'000, 3);
    testsupport::FaultServer server({.body = body});
    const LatencyProxy proxy({.targetPort = server.port(), .roundTrip = 80ms});
    const QByteArray request = "GET /datei.bin HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";

    QByteArray replies[2];
    Clock::duration took[2];
    for (const int through : {0, 1}) {
        const auto start = Clock::now();
        const int fd = connectTo(through ? proxy.port() : server.port());
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(sendAll(fd, request.constData(), size_t(request.size())));
        bool ended = false;
        replies[through] = readFrom(fd, &ended);
        took[through] = Clock::now() - start;
        ::close(fd);
        EXPECT_TRUE(ended);
    }

    EXPECT_TRUE(replies[1].endsWith("\r\n\r\n" + body));
    EXPECT_EQ(replies[1], replies[0]);
    EXPECT_GE(took[1], 2 * 80ms);
    EXPECT_EQ(server.requests().size(), 2);
    EXPECT_EQ(proxy.connections(), 1);
}

// Connections at once, each with bytes of its own: none waits for another's, none gets another's.
TEST(LatencyProxyTest, CarriesManyConnectionsAtOnce)
{
    EchoServer echo;
    const LatencyProxy proxy({.targetPort = echo.port(), .roundTrip = 40ms});
    constexpr int kConnections = 16;
    std::vector<QByteArray> payloads;
    for (int n = 0; n < kConnections; ++n)
        payloads.push_back(randomBytes(256 * 1024 + n, quint32(n)));
    std::vector<Exchange> exchanges(kConnections);
    std::vector<std::thread> clients;
    for (int n = 0; n < kConnections; ++n)
        clients.emplace_back([&, n] { exchanges[size_t(n)] = exchange(proxy.port(), payloads[size_t(n)]); });
    for (std::thread& client : clients)
        client.join();

    for (int n = 0; n < kConnections; ++n) {
        EXPECT_TRUE(exchanges[size_t(n)].ended) << n;
        EXPECT_TRUE(exchanges[size_t(n)].echoed == payloads[size_t(n)]) << n;
        EXPECT_GE(exchanges[size_t(n)].took, 2 * 40ms) << n;
    }
    EXPECT_EQ(proxy.connections(), kConnections);
}

// A connection the proxy cannot carry on ends for its client, instead of leaving it waiting.
enum class Ending { ProxyStops, NothingListens };

void PrintTo(Ending ending, std::ostream* out)
{
    *out << (ending == Ending::ProxyStops ? "ProxyStops" : "NothingListens");
}

class LatencyEndingTest : public ::testing::TestWithParam<Ending>
{};

TEST_P(LatencyEndingTest, TheClientSeesItsConnectionEnd)
{
    std::optional<EchoServer> echo;
    if (GetParam() == Ending::ProxyStops)
        echo.emplace();
    auto proxy = std::make_unique<LatencyProxy>(
        LatencyOptions{.targetPort = echo ? echo->port() : testsupport::freeLoopbackPort(), .roundTrip = 20ms});
    const int fd = connectTo(proxy->port());
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(sendAll(fd, "ping", 4));
    if (GetParam() == Ending::ProxyStops) {
        EXPECT_EQ(readFrom(fd, nullptr, 4), "ping"); // the connection works ...
        proxy.reset();                               // ... until the proxy stops
    }

    bool ended = false;
    EXPECT_EQ(readFrom(fd, &ended), QByteArray());
    EXPECT_TRUE(ended);
    ::close(fd);
}

INSTANTIATE_TEST_SUITE_P(Endings, LatencyEndingTest, ::testing::Values(Ending::ProxyStops, Ending::NothingListens),
                         [](const auto& info) { return ::testing::PrintToString(info.param); });

} // namespace
