#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>

namespace testsupport {

// What the fault server answers to every request.
struct FaultReply
{
    enum class Ending {
        Complete,       // Content-Length matches the body
        Truncated,      // Content-Length announces more than the body, then the connection closes
        CloseDelimited, // no Content-Length; the body ends when the connection closes
        Stalled,        // Content-Length announces more than the body, then nothing more comes
        ChunkedCut,     // chunked encoding; the connection closes before the last (empty) chunk
        Chunked,        // chunked encoding with its last (empty) chunk
        Endless,        // no Content-Length; the body is sent again and again until the client goes
    };

    QByteArray statusLine = "HTTP/1.1 200 OK";
    QList<QByteArray> headers{}; // further header lines, e.g. "Location: http://example.invalid/"
    QByteArray body{};
    Ending ending = Ending::Complete;
    qsizetype chunkSize = 0;                 // > 0: the body goes out in pieces of this size,
    std::chrono::milliseconds chunkPause{0}; // with this pause after each piece
    qint64 announcedLength = -1;             // >= 0: the Content-Length sent, whatever the body
};

// A file as a server with Range support serves it: a "206" with Content-Range for a request
// "Range: bytes=N-" whose If-Range (if any) matches `etag`, else the whole file with a "200"; ETag
// and Last-Modified go with every reply. `cutAfter` >= 0 ends the body after that many bytes (the
// connection closes), `contentRange` replaces the Content-Range a 206 would carry. The reply's body
// refers to the bytes of `content`, which must outlive it.
struct RangeFile
{
    QByteArray content{};
    QByteArray etag{};
    QByteArray lastModified{};
    qint64 cutAfter = -1;
    QByteArray contentRange{};
    bool ignoreRange = false; // answer every request with the whole file
    bool ignoreIfRange = false; // answer a Range with a 206 whatever its If-Range names
    // cutAfter counts from the first byte the request's Range asks for: with ignoreRange, a server
    // that starts every reply over and breaks it off a little further each time.
    bool cutPastAsked = false;

    FaultReply replyTo(const QByteArray& requestHead) const;
};

// The value of header `name` (case-insensitive) in a request head; empty when it is not there.
QByteArray headerValue(const QByteArray& requestHead, const QByteArray& name);

// A small HTTP server on 127.0.0.1 for replies that real servers do not give on request: cut
// bodies, silence, any status. It serves one connection at a time on its own thread, and keeps
// the head of every request it received.
class FaultServer
{
public:
    explicit FaultServer(FaultReply reply = {}); // throws std::runtime_error when it cannot listen
    ~FaultServer();
    FaultServer(const FaultServer&) = delete;
    FaultServer& operator=(const FaultServer&) = delete;

    void setReply(FaultReply reply);
    // The reply to each request from the request's head and its number (0 for the first): for
    // replies that change from one request to the next. Replaces setReply() until called with {}.
    void setResponder(std::function<FaultReply(const QByteArray& requestHead, int index)> responder);

    quint16 port() const { return m_port; }
    QString baseUrl() const; // "http://127.0.0.1:<port>/"

    // Request line and headers of every request so far, in order of arrival.
    QList<QByteArray> requests() const;

private:
    void serve();
    void answer(int client);
    bool waitReadable(int fd, int timeoutMs) const; // false when stopping or timed out
    bool sendAll(int fd, const QByteArray& data) const;

    int m_listen = -1;
    int m_wake[2] = {-1, -1};
    quint16 m_port = 0;
    mutable std::mutex m_mutex;
    FaultReply m_reply;
    std::function<FaultReply(const QByteArray&, int)> m_responder;
    QList<QByteArray> m_requests;
    std::thread m_thread;
};

} // namespace testsupport
