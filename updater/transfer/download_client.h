#pragma once

#include "updater/catalogue/server_settings.h"
#include "updater/catalogue/settings_file.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <functional>
#include <memory>
#include <atomic>
#include <mutex>

namespace updater {

class CancelToken;
class DownloadSink;

class TransferLine;

// How the client reaches the update server.
struct TransferSettings
{
    QString user{};      // sent as basic authentication with the first request; empty: none
    QString password{};  // never logged or shown
    QString proxyHost{}; // empty: a direct connection, whatever the other proxy fields hold
    int proxyPort = -1;
    QString proxyUser{};
    QString proxyPassword{};
    QString caFile{}; // CA bundle that verifies https servers; empty: the system's store
    int connectTimeoutSeconds = 30;
    // A transfer that receives less than lowSpeedBytesPerSecond on average over stallTimeoutSeconds
    // fails: a silent server as much as one that trickles a few bytes at a time.
    int stallTimeoutSeconds = 60;
    int lowSpeedBytesPerSecond = 1024;
    int maxConnections = 4; // to one server over HTTP/1.1; over HTTP/2 one carries every transfer
    // HTTP/2 where an https server offers it: worth it when several files share the line; a single
    // large body costs less CPU over HTTP/1.1.
    bool multiplex = true;
    // A connection on which no transfer moved a byte for this long is closed, and its transfers fail
    // as stalled, to go on over a new one (transfer_line.h). STALL_SECONDS of the server settings.
    // No longer than a second beyond stallTimeoutSeconds: by then every transfer that waited on the
    // connection as long failed its own limit (which speaks first), and their retries must not go
    // back to it.
    int silentConnectionSeconds = 30;
    // The newest TLS version of an https connection, TLS_MAX of the server settings: empty or "1.3",
    // TLS 1.3 where the server offers it (one round trip less for each connection than TLS 1.2);
    // "1.2", TLS 1.2 alone. TLS 1.2 is the floor either way (BSI TR-02102-2). A fetch refuses any
    // other value before it sends anything, naming the key.
    QString tlsMax{};
};

// How to reach `server` through `proxy`, as its settings say (account, CA, connections, STALL_SECONDS,
// TLS_MAX); the rest as the defaults above. Every transfer of the updater and the installer takes its
// settings from here.
TransferSettings transferSettingsFor(const ServerSettings& server, const ProxySettings& proxy);

// Progress of one transfer: onBegin once the reply's headers are in, with the announced length
// (0 when the server announces none); onWork with the bytes received so far.
struct ProgressHandlers
{
    std::function<void(qint64 expected)> onBegin{};
    std::function<void(qint64 received)> onWork{};
};

// A request for the rest of a body that broke off: the bytes from `from` on ("Range: bytes=N-"),
// as long as the file on the server is still the one whose reply carried `validator` ("If-Range";
// none: no condition, for a file whose digest the catalogue gives). Only a "206 Partial Content"
// whose Content-Range starts at `from` and whose total is `total` continues the body; a "200"
// starts it over.
struct RangeRequest
{
    qint64 from = 0;
    QByteArray validator{}; // an ETag, or a Last-Modified date
    qint64 total = -1;
};

// A request for a file only when it changed since the copy kept (RFC 9110): the validators of the
// reply that brought that copy, sent as "If-None-Match" and "If-Modified-Since". An empty one is not
// sent. A "304 Not Modified" then is no failure: the sink gets nothing, and ReplyFacts::notModified
// tells the caller to keep its copy.
struct ConditionalRequest
{
    QByteArray etag{};         // the ETag of that reply
    QByteArray lastModified{}; // its Last-Modified date
};

// What the last reply of a fetch said about the file, for a later request of the rest; filled in
// success and failure.
struct ReplyFacts
{
    QByteArray etag{};
    QByteArray lastModified{};
    qint64 total = -1;     // the whole file's length: a 200's Content-Length, a 206's total
    bool resumed = false;  // a 206 continued the body
    bool started = false;  // a reply's body began (a 200 or a 206 was accepted)
    qint64 bodyBytes = 0;  // bytes of this reply's body that the sink took
    // A 206 came with another validator than the one our If-Range named: the file changed on the
    // server (or the server ignores If-Range), so the kept bytes do not belong to it.
    bool changedOnServer = false;
    // A 206 brought another part of the file than the rest asked for (its Content-Range).
    bool otherPart = false;
    // A "304 Not Modified" answered our ConditionalRequest: the copy kept is the file on the server.
    bool notModified = false;

    // The validator a request for the rest names: the ETag, else the Last-Modified date.
    QByteArray validator() const { return etag.isEmpty() ? lastModified : etag; }
};

// Fetches files over HTTP or HTTPS with libcurl: basic authentication sent with the first
// request, an optional HTTP proxy with basic authentication, TLS 1.3 where the server offers it and
// TLS 1.2 at the least (TransferSettings::tlsMax), with a verified server certificate, no
// redirects. Only a whole file counts as success: a "200 OK" whose body is neither encoded (no
// encoding is asked for) nor shorter than its announced length. Every other
// reply fails, an error status as much as a "204 No Content", or a "206 Partial Content" that was
// not the answer to our own RangeRequest. A failure that may pass when tried again (the line, a
// busy server: 408, 429, 500, 502, 503, 504, with its Retry-After) is a transient TransferError.
// All fetches of one client travel on one line (transfer_line.h), from as many threads at once as
// they are made on: HTTP/2 where the server offers it (https, by ALPN), multiplexed on one
// connection with one TLS handshake; else HTTP/1.1 on at most maxConnections connections to a
// server. The line keeps its connections open between fetches, as long as the server keeps them.
// A reset HTTP/2 stream and a connection that fell silent are transient failures like a dropped
// connection: a URL whose stream was reset twice in a row goes on a connection of its own next time,
// and a silent connection is closed by the line, so every later fetch takes a new one.
class DownloadClient
{
public:
    explicit DownloadClient(TransferSettings settings);
    ~DownloadClient();
    DownloadClient(const DownloadClient&) = delete;
    DownloadClient& operator=(const DownloadClient&) = delete;

    const TransferSettings& settings() const noexcept { return m_settings; }

    // GETs url and writes the body into sink; blocks the calling thread meanwhile. The sink and the
    // handlers are called on the line's thread, one call at a time, and never after fetch returned.
    // Throws TransferError (TransferCancelled when cancel was set), or what the sink threw; in every
    // failure the sink has been told to discard what it got. Fetches may run on several threads at
    // once and then share the line.
    // With `range`, asks for the rest of a body (see RangeRequest); progress then counts the whole
    // file. `facts`, when given, receives what the reply said. With `conditional`, asks for the
    // file only when it changed (see ConditionalRequest); a 304 then returns with facts->notModified.
    void fetch(const QString& url, DownloadSink& sink, const ProgressHandlers& handlers = {},
               const CancelToken* cancel = nullptr, const RangeRequest* range = nullptr,
               ReplyFacts* facts = nullptr, const ConditionalRequest* conditional = nullptr) const;

    // How many fetches of files under baseUrl are worth having on the line at once, at most `most`:
    // as many over HTTP/2 (the last reply's protocol; before any reply, for an https URL), else
    // maxConnections.
    int fetchesAtOnce(int most, const QString& baseUrl) const;

private:
    TransferLine& line() const;
    int silenceSeconds() const; // after which the line gives a connection up
    // Whether the stream of url was reset twice or more since it was last fetched whole: then the
    // next fetch takes a fresh connection.
    bool wantsFreshConnection(const QString& url) const;
    // A fetch of url had its stream reset (true) or brought the file (false).
    void rememberReset(const QString& url, bool reset) const;

    TransferSettings m_settings;
    mutable std::once_flag m_lineMade;
    mutable std::unique_ptr<TransferLine> m_line; // made with the first fetch
    mutable std::atomic<int> m_protocol{0}; // of the last reply: 0 none yet, 1 HTTP/1.x, 2 HTTP/2
    mutable std::mutex m_resetsMutex;
    mutable QHash<QString, int> m_resets; // URL: its resets since it was last fetched whole
};

// baseUrl followed by fileName, the file name percent-encoded (the base URL is taken as given).
QString joinUrl(const QString& baseUrl, const QString& fileName);

} // namespace updater
