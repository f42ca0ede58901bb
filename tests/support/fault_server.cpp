/*
 * Runs a small HTTP server on loopback whose replies can break off, stall or repeat as a test
 * asks. The constructor opens the listening socket and a wake pipe, then starts a thread that
 * accepts a client, answers one request, closes and turns to the next. The reply, the responder
 * and the list of request heads are shared with the test's threads under one mutex. RangeFile
 * stands beside this: it turns a request head into a reply, for instance from within a responder.
 */
#include "tests/support/fault_server.h"

#include "tests/support/free_port.h"

#include <algorithm>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace testsupport {

namespace {

// Applies to each wait for data, not to the request as a whole.
constexpr int kReadTimeoutMs = 5000;
constexpr qsizetype kMaxRequestHead = 64 * 1024;
constexpr qsizetype kMissingBytes = 1000; // what a cut or stalled body still owes

} // namespace

FaultServer::FaultServer(FaultReply reply) : m_reply(std::move(reply))
{
    // Throws by itself on failure, before the pipe exists, so there is nothing to clean up yet.
    m_listen = listenOnLoopback("fault server", m_port, 16);
    if (::pipe2(m_wake, O_CLOEXEC) != 0) {
        ::close(m_listen);
        throw std::runtime_error("fault server cannot listen on 127.0.0.1");
    }
    // Started last, because the thread uses the listening socket and the pipe at once.
    m_thread = std::thread([this] { serve(); });
}

FaultServer::~FaultServer()
{
    const char stop = 'x';
    [[maybe_unused]] const ssize_t written = ::write(m_wake[1], &stop, 1); // stays readable: every wait ends
    // The descriptors are closed only after the join; closed sooner, the thread could poll a
    // number the system had already given to something else.
    m_thread.join();
    ::close(m_listen);
    ::close(m_wake[0]);
    ::close(m_wake[1]);
}

void FaultServer::setReply(FaultReply reply)
{
    const std::lock_guard lock(m_mutex);
    m_reply = std::move(reply);
}

// The responder is called on the server's thread without the lock held, so whatever it captures
// must stay valid and bear use from there. A request already being answered keeps the copy it
// took.
void FaultServer::setResponder(std::function<FaultReply(const QByteArray&, int)> responder)
{
    const std::lock_guard lock(m_mutex);
    m_responder = std::move(responder);
}

QByteArray headerValue(const QByteArray& requestHead, const QByteArray& name)
{
    // The colon is part of the match, and the line must start with it: "Range" finds "Range:
    // bytes=5-" but not "If-Range: x". The first matching line wins.
    const QByteArray wanted = name.toLower() + ':';
    for (const QByteArray& line : requestHead.split('\n')) {
        const QByteArray trimmed = line.trimmed();
        if (trimmed.toLower().startsWith(wanted))
            return trimmed.mid(wanted.size()).trimmed();
    }
    return {};
}

FaultReply RangeFile::replyTo(const QByteArray& requestHead) const
{
    FaultReply reply;
    const QByteArray range = headerValue(requestHead, "Range");
    const QByteArray ifRange = headerValue(requestHead, "If-Range");
    qint64 from = 0;
    bool partial = false;
    // Only the open-ended form counts as a range; "bytes=0-99" gets the whole file. An If-Range
    // must equal the ETag or the Last-Modified value exactly, unless ignoreIfRange is set.
    if (!ignoreRange && range.startsWith("bytes=") && range.endsWith('-') &&
        (ignoreIfRange || ifRange.isEmpty() || ifRange == etag || ifRange == lastModified)) {
        // Takes out the number between "bytes=" and "-": "bytes=100-" has 10 characters, so 3 are
        // read from position 6, giving 100.
        from = range.mid(6, range.size() - 7).toLongLong(&partial);
        partial = partial && from < content.size();
    }
    if (!etag.isEmpty())
        reply.headers << "ETag: " + etag;
    if (!lastModified.isEmpty())
        reply.headers << "Last-Modified: " + lastModified;
    // The body refers to the content's bytes without copying them (large bodies in the benchmark):
    // the content must outlive the reply.
    qint64 length = content.size();
    // For 1000 bytes of content and a start of 100 this announces "bytes 100-999/1000" and a
    // length of 900.
    if (partial) {
        reply.statusLine = "HTTP/1.1 206 Partial Content";
        reply.headers << "Content-Range: " + (contentRange.isEmpty()
                                                  ? "bytes " + QByteArray::number(from) + '-' +
                                                        QByteArray::number(content.size() - 1) + '/' +
                                                        QByteArray::number(content.size())
                                                  : contentRange);
        length -= from;
    }
    // Fixed before the cut, so a shortened body still promises its full length and the client can
    // tell that bytes are missing.
    reply.announcedLength = length;
    qint64 cut = cutAfter;
    // Moves the cut to count from the byte asked for. With ignoreRange, cutAfter 100 and
    // "bytes=300-", the body starts at 0 and ends after 400 bytes; with the range honoured it
    // starts at 300 and ends after 100.
    if (cut >= 0 && cutPastAsked && range.startsWith("bytes=") && range.endsWith('-'))
        cut += std::max<qint64>(range.mid(6, range.size() - 7).toLongLong(), 0) - from;
    // A cut at or beyond the end changes nothing, and the reply stays complete.
    if (cut >= 0 && cut < length) {
        length = cut;
        reply.ending = FaultReply::Ending::Truncated;
    }
    reply.body = QByteArray::fromRawData(content.constData() + from, length);
    return reply;
}

QString FaultServer::baseUrl() const
{
    return QStringLiteral("http://127.0.0.1:%1/").arg(m_port);
}

QList<QByteArray> FaultServer::requests() const
{
    const std::lock_guard lock(m_mutex);
    return m_requests;
}

// The wake pipe takes precedence: once it is readable the answer is false even if fd has data. A
// hang-up or error on fd counts as readable, so the recv or accept that follows reports it. A
// timeout of -1 waits without limit.
bool FaultServer::waitReadable(int fd, int timeoutMs) const
{
    pollfd fds[2] = {{fd, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
    const int ready = ::poll(fds, 2, timeoutMs);
    return ready > 0 && fds[1].revents == 0 && fds[0].revents != 0;
}

bool FaultServer::sendAll(int fd, const QByteArray& data) const
{
    for (qsizetype sent = 0; sent < data.size();) {
        // send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a write to a
        // closed connection into an error instead of a SIGPIPE that would end the test program.
        const ssize_t n = ::send(fd, data.constData() + sent, size_t(data.size() - sent), MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        sent += n;
    }
    return true;
}

void FaultServer::serve()
{
    while (waitReadable(m_listen, -1)) {
        const int client = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
            continue;
        answer(client);
        ::close(client);
    }
}

void FaultServer::answer(int client)
{
    QByteArray head;
    char buffer[4096];
    // The blank line may arrive split over two reads, so the search covers everything received so
    // far.
    while (!head.contains("\r\n\r\n") && head.size() < kMaxRequestHead) {
        if (!waitReadable(client, kReadTimeoutMs))
            return;
        const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
        if (n <= 0)
            return;
        head.append(buffer, n);
    }

    FaultReply reply;
    std::function<FaultReply(const QByteArray&, int)> responder;
    int index = 0;
    const QByteArray requestHead = head.left(head.indexOf("\r\n\r\n"));
    {
        // Copies are taken under the lock and used after it is released. A slow reply then does
        // not block the test's calls, and a responder may itself call requests() without deadlock.
        const std::lock_guard lock(m_mutex);
        index = int(m_requests.size());
        m_requests.append(requestHead);
        reply = m_reply;
        responder = m_responder;
    }
    if (responder)
        reply = responder(requestHead, index);

    using Ending = FaultReply::Ending;
    QByteArray response = reply.statusLine + "\r\n";
    for (const QByteArray& header : reply.headers)
        response += header + "\r\n";
    // An explicit length comes before the ending's own header, so even a chunked ending then sends
    // Content-Length.
    if (reply.announcedLength >= 0) {
        response += "Content-Length: " + QByteArray::number(reply.announcedLength) + "\r\n";
    } else if (reply.ending == Ending::ChunkedCut || reply.ending == Ending::Chunked) {
        response += "Transfer-Encoding: chunked\r\n";
    } else if (reply.ending != Ending::CloseDelimited && reply.ending != Ending::Endless) {
        // A truncated or stalled body of 20 bytes announces 1020, leaving the client waiting for
        // 1000 more.
        const qsizetype announced =
            reply.body.size() + (reply.ending == Ending::Complete ? 0 : kMissingBytes);
        response += "Content-Length: " + QByteArray::number(announced) + "\r\n";
    }
    response += "Connection: close\r\n\r\n";
    if (!sendAll(client, response))
        return;

    // Without a chunk size the whole body is one piece. The minimum of 1 keeps the step above zero
    // for an empty body.
    const qsizetype chunk = reply.chunkSize > 0 ? reply.chunkSize : qMax<qsizetype>(reply.body.size(), 1);
    do {
        for (qsizetype at = 0; at < reply.body.size(); at += chunk) {
            // A view of the body's bytes: large bodies are sent without a copy.
            QByteArray piece = QByteArray::fromRawData(reply.body.constData() + at, std::min(chunk, reply.body.size() - at));
            // Chunk sizes are hexadecimal: a piece of 26 bytes goes out after "1a".
            if (reply.ending == Ending::ChunkedCut || reply.ending == Ending::Chunked)
                piece = QByteArray::number(piece.size(), 16) + "\r\n" + piece + "\r\n";
            if (!sendAll(client, piece))
                return;
            if (reply.chunkPause.count() > 0 && waitReadable(client, int(reply.chunkPause.count())))
                return; // the client went away, or the server stops
            if (reply.ending == Ending::Endless && waitReadable(client, 0))
                return;
        }
    } while (reply.ending == Ending::Endless && !reply.body.isEmpty());

    if (reply.ending == Ending::Chunked && !sendAll(client, "0\r\n\r\n"))
        return;
    // Holds the connection open and drops whatever the client sends, until the client closes or
    // the server stops.
    if (reply.ending == Ending::Stalled) {
        while (waitReadable(client, -1) && ::recv(client, buffer, sizeof buffer, 0) > 0) {
        }
        return;
    }
    // Close in order: no more data from us, then wait for the client to hang up.
    ::shutdown(client, SHUT_WR);
    // Reads off what is left, because closing a socket with unread data can send a reset that
    // costs the client the end of the reply.
    while (waitReadable(client, kReadTimeoutMs) && ::recv(client, buffer, sizeof buffer, 0) > 0) {
    }
}

} // namespace testsupport
