/*
 * Serves the files of one folder over TLS and HTTP/2, and resets streams, says goodbye or falls
 * silent where a script tells it to. An acceptor thread gives each client a thread of its own,
 * which passes received bytes to an nghttp2 session; the callbacks collect the path, queue the
 * answer once the request is complete and supply the body, and flush() writes out what was queued.
 * The request count and the flag for one-time faults belong to the server and so span its
 * connections. The destructor wakes the threads through a pipe, shuts the sockets down and joins
 * before it frees anything.
 */
#include "tests/support/http2_fault_server.h"

#include "tests/support/free_port.h"
#include "tests/support/test_certificates.h"

#include <QDir>
#include <QFile>
#include <QUrl>

#include <nghttp2/nghttp2.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <arpa/inet.h>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <poll.h>
#include <pthread.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace testsupport {

// Lives on the heap because its thread holds a reference to it while the list of connections
// grows. The socket and the TLS object are released by the server's destructor, not by the thread.
struct Http2FaultServer::Connection
{
    int fd = -1;
    SSL* tls = nullptr;
    std::thread thread;
};

namespace {

// The largest plaintext of one TLS record, 2^14 = 16384 bytes.
constexpr qsizetype kReadBuffer = 16 * 1024;

// A write to a socket the client closed fails with EPIPE on the server's threads, instead of
// ending the test program.
void blockSigpipe()
{
    // The signal mask belongs to a thread, so each thread function calls this for itself.
    // SSL_write has no counterpart to MSG_NOSIGNAL.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

// h2 or nothing: a client that does not offer it gets no protocol and no answer.
int selectH2(SSL*, const unsigned char** out, unsigned char* outLength, const unsigned char* in, unsigned int inLength,
             void*)
{
    // The list holds names, each after a length byte. For "http/1.1" followed by "h2", the first
    // length is 8, so the step is 9; at position 9 the length is 2 and the name matches. The check
    // of at + 3 keeps the comparison within the list.
    for (unsigned int at = 0; at < inLength; at += 1u + in[at]) {
        if (in[at] == 2 && at + 3 <= inLength && in[at + 1] == 'h' && in[at + 2] == '2') {
            *out = in + at + 1;
            *outLength = 2;
            return SSL_TLSEXT_ERR_OK;
        }
    }
    return SSL_TLSEXT_ERR_ALERT_FATAL;
}

} // namespace

// One connection's HTTP/2 session; its callbacks run on the connection's thread.
struct Http2Session
{
    struct Stream
    {
        QByteArray path;
        QByteArray body;
        // Offset of the next body byte to send, kept here because the body is fetched in several
        // calls.
        qsizetype sent = 0;
    };

    Http2FaultServer& server;
    SSL* tls;
    nghttp2_session* session = nullptr;
    // The order by stream id matters: wentAway() looks only at the lowest one.
    std::map<int32_t, Stream> streams;
    // Once set, no request is answered any more and serve() leaves its loop.
    bool silent = false;
    int32_t lastStream = -1; // of a GOAWAY sent: the connection ends once the streams up to it have

    Http2Session(Http2FaultServer& owner, SSL* connection) : server(owner), tls(connection) {}
    // nghttp2 keeps the address of this object as its user pointer, so the object must not be
    // copied in place of the original.
    Http2Session(const Http2Session&) = delete;
    Http2Session& operator=(const Http2Session&) = delete;
    ~Http2Session()
    {
        if (session)
            nghttp2_session_del(session);
    }

    static Http2Session& of(void* user) { return *static_cast<Http2Session*>(user); }

    // Called by nghttp2 whenever it can send more of a body. If it asks for 16384 bytes at a time,
    // a body of 40000 goes out as 16384, 16384 and 7232, the last with the end flag.
    static ssize_t readBody(nghttp2_session*, int32_t id, uint8_t* buffer, size_t length, uint32_t* flags,
                            nghttp2_data_source*, void* user)
    {
        Http2Session& self = of(user);
        const auto it = self.streams.find(id);
        // This error ends the one stream and leaves the session running.
        if (it == self.streams.end())
            return NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE;
        Stream& stream = it->second;
        const size_t size = std::min(length, size_t(stream.body.size() - stream.sent));
        std::memcpy(buffer, stream.body.constData() + stream.sent, size);
        stream.sent += qsizetype(size);
        // Also true on the first call for an empty body, so a 404 ends its stream with no data.
        if (stream.sent == stream.body.size())
            *flags |= NGHTTP2_DATA_FLAG_EOF;
        return ssize_t(size);
    }

    void answer(int32_t id)
    {
        if (silent || (lastStream >= 0 && id > lastStream))
            return; // nothing more comes over this connection, or the client asks anew elsewhere
        // Numbers start at 1 and run on across connections. Requests dropped above are not
        // counted.
        const int number = ++server.m_requests;
        const Http2Misbehaviour& script = server.m_misbehaviour;
        using Fault = Http2Misbehaviour::Fault;
        // With request 2, the first two requests are answered and the third silences its
        // connection. The exchange stands last so that only a request that qualifies uses up the
        // one chance; later connections are then served normally.
        if (script.fault == Fault::GoSilent && number > script.request && !server.m_misbehaved.exchange(true)) {
            silent = true;
            return;
        }
        // With request 2 and times 3, requests 2, 3 and 4 are reset and 5 is answered. This fault
        // counts by number alone and does not use the one-time flag.
        if (script.fault == Fault::ResetStream && number >= script.request && number < script.request + script.times) {
            nghttp2_submit_rst_stream(session, NGHTTP2_FLAG_NONE, id,
                                      script.resetCode == Http2Misbehaviour::ResetCode::Cancel ? NGHTTP2_CANCEL
                                                                                              : NGHTTP2_INTERNAL_ERROR);
            return;
        }
        Stream& stream = streams[id];
        // "/<name>" with the name percent-encoded; nothing outside the folder.
        const QString name = QUrl::fromPercentEncoding(stream.path.mid(1).split('?').front());
        QFile file(QDir(server.m_folder).filePath(name));
        // The checks look at the decoded name, so "a%2Fb" is refused for its slash. They come
        // before open(), so a refused name is not opened.
        const bool found = stream.path.startsWith('/') && !name.isEmpty() && !name.contains(u'/') &&
                           name != QLatin1String("..") && file.open(QIODevice::ReadOnly);
        stream.body = found ? file.readAll() : QByteArray();
        const QByteArray status = found ? "200" : "404";
        const QByteArray length = QByteArray::number(stream.body.size());
        const auto header = [](const QByteArray& name, const QByteArray& value) {
            return nghttp2_nv{reinterpret_cast<uint8_t*>(const_cast<char*>(name.constData())),
                              reinterpret_cast<uint8_t*>(const_cast<char*>(value.constData())), size_t(name.size()),
                              size_t(value.size()), NGHTTP2_NV_FLAG_NONE};
        };
        // Named variables, because the header entries hold bare pointers into them; temporaries
        // would be gone before nghttp2 copies the headers in the submit call.
        const QByteArray statusName = ":status";
        const QByteArray lengthName = "content-length";
        const nghttp2_nv headers[] = {header(statusName, status), header(lengthName, length)};
        nghttp2_data_provider body{};
        body.read_callback = &readBody;
        // Only queues the response. It leaves with the next flush(), and the body is read from the
        // stream's entry at that time.
        nghttp2_submit_response(session, id, headers, 2, &body);
        // The response is queued first, and the GOAWAY names its stream as the last one handled,
        // so this request still completes. For request 3 on a single connection that is stream 5,
        // as client streams have odd numbers; the client must repeat anything higher elsewhere.
        if (script.fault == Fault::GoAway && number == script.request && !server.m_misbehaved.exchange(true)) {
            lastStream = id;
            nghttp2_submit_goaway(session, NGHTTP2_FLAG_NONE, id, NGHTTP2_NO_ERROR, nullptr, 0);
        }
    }

    static int onBeginHeaders(nghttp2_session*, const nghttp2_frame* frame, void* user)
    {
        // Trailers arrive as HEADERS of another category and so do not wipe an entry that already
        // has its path.
        if (frame->hd.type == NGHTTP2_HEADERS && frame->headers.cat == NGHTTP2_HCAT_REQUEST)
            of(user).streams[frame->hd.stream_id] = Stream{};
        return 0;
    }

    static int onHeader(nghttp2_session*, const nghttp2_frame* frame, const uint8_t* name, size_t nameLength,
                        const uint8_t* value, size_t valueLength, uint8_t, void* user)
    {
        const auto it = of(user).streams.find(frame->hd.stream_id);
        if (it != of(user).streams.end() &&
            QByteArray(reinterpret_cast<const char*>(name), qsizetype(nameLength)) == ":path")
            it->second.path = QByteArray(reinterpret_cast<const char*>(value), qsizetype(valueLength));
        return 0;
    }

    static int onFrame(nghttp2_session*, const nghttp2_frame* frame, void* user)
    {
        // A request without a body ends with its HEADERS frame, one with a body ends with its last
        // DATA frame. The lookup guarantees that answer() finds an existing entry.
        if ((frame->hd.type == NGHTTP2_HEADERS || frame->hd.type == NGHTTP2_DATA) &&
            (frame->hd.flags & NGHTTP2_FLAG_END_STREAM) && of(user).streams.count(frame->hd.stream_id))
            of(user).answer(frame->hd.stream_id);
        return 0;
    }

    static int onClose(nghttp2_session*, int32_t id, uint32_t, void* user)
    {
        // Dropping finished streams is what lets wentAway() become true.
        of(user).streams.erase(id);
        return 0;
    }

    bool start()
    {
        nghttp2_session_callbacks* callbacks = nullptr;
        if (nghttp2_session_callbacks_new(&callbacks) != 0)
            return false;
        nghttp2_session_callbacks_set_on_begin_headers_callback(callbacks, &onBeginHeaders);
        nghttp2_session_callbacks_set_on_header_callback(callbacks, &onHeader);
        nghttp2_session_callbacks_set_on_frame_recv_callback(callbacks, &onFrame);
        nghttp2_session_callbacks_set_on_stream_close_callback(callbacks, &onClose);
        const int made = nghttp2_session_server_new(&session, callbacks, this);
        // The session has its own copy of the callbacks by now, so this is freed whether or not
        // the creation worked.
        nghttp2_session_callbacks_del(callbacks);
        if (made != 0)
            return false;
        const nghttp2_settings_entry settings[] = {{NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS, 100}};
        // Queued before anything else, since a server's first HTTP/2 frame must be its SETTINGS.
        return nghttp2_submit_settings(session, NGHTTP2_FLAG_NONE, settings, 1) == 0;
    }

    // Sends what the session has to send; false when the connection broke.
    bool flush()
    {
        for (;;) {
            const uint8_t* data = nullptr;
            // The returned memory is valid only until the next call, so it is written out
            // completely before the loop comes round.
            const ssize_t length = nghttp2_session_mem_send(session, &data);
            if (length < 0)
                return false;
            if (length == 0)
                return true;
            for (ssize_t sent = 0; sent < length;) {
                const int n = SSL_write(tls, data + sent, int(length - sent));
                if (n <= 0)
                    return false;
                sent += n;
            }
        }
    }

    // A GOAWAY was sent and every stream it let finish is done.
    bool wentAway() const
    {
        if (lastStream < 0)
            return false;
        // With lastStream 5, a remaining stream 7 does not hold the connection open, but streams 3
        // and 7 do until 3 is done.
        return streams.empty() || streams.begin()->first > lastStream;
    }
};

Http2FaultServer::Http2FaultServer(QString folder, Http2Misbehaviour misbehaviour)
    : m_folder(std::move(folder)), m_misbehaviour(misbehaviour)
{
    m_listen = listenOnLoopback("http2 fault server", m_port);
    SSL_CTX* tls = SSL_CTX_new(TLS_server_method());
    const TestCertificates& certificates = TestCertificates::shared();
    if (!tls || ::pipe2(m_wake, O_CLOEXEC) != 0 || SSL_CTX_set_min_proto_version(tls, TLS1_2_VERSION) != 1 ||
        SSL_CTX_use_certificate_chain_file(tls, QFile::encodeName(certificates.certificateFile()).constData()) != 1 ||
        SSL_CTX_use_PrivateKey_file(tls, QFile::encodeName(certificates.keyFile()).constData(), SSL_FILETYPE_PEM) != 1) {
        // Accepts null, which covers a context that could not be created.
        SSL_CTX_free(tls);
        ::close(m_listen);
        for (const int fd : m_wake)
            if (fd >= 0)
                ::close(fd);
        throw std::runtime_error("http2 fault server: no TLS with the test certificate");
    }
    // Set before the acceptor starts, so that the first client already has to offer h2.
    SSL_CTX_set_alpn_select_cb(tls, &selectH2, nullptr);
    m_tls = tls;
    m_acceptor = std::thread([this] { acceptConnections(); });
}

Http2FaultServer::~Http2FaultServer()
{
    const char stop = 'x';
    [[maybe_unused]] const ssize_t written = ::write(m_wake[1], &stop, 1); // stays readable: every wait ends
    // After this join the list of connections no longer changes and can be walked without the
    // lock.
    m_acceptor.join();
    // Blocked reads and writes of the connections end with their sockets.
    for (const auto& connection : m_served)
        ::shutdown(connection->fd, SHUT_RDWR);
    for (const auto& connection : m_served) {
        // The thread uses the TLS object and the descriptor until it returns, so both are released
        // only afterwards. All sockets were shut down first, so no join waits on a connection
        // still blocked.
        connection->thread.join();
        SSL_free(connection->tls);
        ::close(connection->fd);
    }
    ::close(m_listen);
    ::close(m_wake[0]);
    ::close(m_wake[1]);
    SSL_CTX_free(static_cast<SSL_CTX*>(m_tls));
}

QString Http2FaultServer::baseUrl() const
{
    return QStringLiteral("https://127.0.0.1:%1/").arg(m_port);
}

QString Http2FaultServer::caFile() const
{
    return TestCertificates::shared().caFile();
}

void Http2FaultServer::acceptConnections()
{
    blockSigpipe();
    for (;;) {
        pollfd fds[2] = {{m_listen, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0 || fds[1].revents != 0)
            return;
        const int fd = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
        // The client may have gone between poll and accept; that must not end the acceptor.
        if (fd < 0)
            continue;
        auto connection = std::make_unique<Connection>();
        connection->fd = fd;
        connection->tls = SSL_new(static_cast<SSL_CTX*>(m_tls));
        if (!connection->tls || SSL_set_fd(connection->tls, fd) != 1) {
            SSL_free(connection->tls);
            ::close(fd);
            continue;
        }
        ++m_connections;
        // Taken before the pointer moves into the list; the object itself stays where it is, so
        // the reference remains valid for the thread.
        Connection& served = *connection;
        const std::lock_guard lock(m_mutex);
        m_served.push_back(std::move(connection));
        // The handshake happens on the new thread, so a slow client does not hold up others.
        served.thread = std::thread([this, &served] { serve(served); });
    }
}

void Http2FaultServer::serve(Connection& connection)
{
    blockSigpipe();
    Http2Session session(*this, connection.tls);
    if (SSL_accept(connection.tls) != 1 || !session.start()) {
        ::shutdown(connection.fd, SHUT_RDWR);
        return;
    }
    char buffer[kReadBuffer];
    // flush() comes first: it sends the initial SETTINGS on the first round and later the answers
    // queued by the previous read. Responses already queued therefore still leave before a silent
    // connection stops.
    while (session.flush() && !session.silent && !session.wentAway() &&
           (nghttp2_session_want_read(session.session) || nghttp2_session_want_write(session.session))) {
        // OpenSSL may hold decrypted bytes it has already taken off the socket. poll cannot see
        // those and could wait for data that is already here.
        if (SSL_pending(connection.tls) == 0) {
            pollfd fds[2] = {{connection.fd, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0 || fds[1].revents != 0)
                break;
        }
        // Can block on a record that has arrived only in part; the destructor ends that by
        // shutting the socket down.
        const int n = SSL_read(connection.tls, buffer, sizeof buffer);
        if (n <= 0 ||
            nghttp2_session_mem_recv(session.session, reinterpret_cast<const uint8_t*>(buffer), size_t(n)) < 0)
            break;
    }
    if (session.silent) {
        // Not a byte more either way, and the connection stays open until the client closes it.
        pollfd fds[2] = {{connection.fd, POLLRDHUP, 0}, {m_wake[0], POLLIN, 0}};
        // POLLIN is not requested for the client, so data it still sends does not end the wait; a
        // close does. The flag is set only for the client's side, not when the server is stopping.
        if (::poll(fds, 2, -1) > 0 && fds[0].revents != 0)
            m_silentClosed = true;
    }
    ::shutdown(connection.fd, SHUT_RDWR);
}

} // namespace testsupport
