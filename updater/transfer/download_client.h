#pragma once

#include <QString>
#include <functional>
#include <memory>
#include <mutex>

namespace updater {

class CancelToken;
class DownloadSink;

namespace curl {
class EasyHandle;
}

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
};

// Progress of one transfer: onBegin once the reply's headers are in, with the announced length
// (0 when the server announces none); onWork with the bytes received so far.
struct ProgressHandlers
{
    std::function<void(qint64 expected)> onBegin{};
    std::function<void(qint64 received)> onWork{};
};

// Fetches files over HTTP or HTTPS with libcurl: basic authentication sent with the first
// request, an optional HTTP proxy with basic authentication, TLS 1.2 only with a verified
// server certificate, no redirects. Only a whole file counts as success: a "200 OK" whose body is
// neither encoded (no encoding is asked for) nor shorter than its announced length. Every other
// reply fails, an error status as much as a "206 Partial Content" or a "204 No Content".
// The client keeps the connection of its last transfer open, so that the files of one run travel
// over one connection with one TLS handshake, as long as the server keeps it alive.
class DownloadClient
{
public:
    explicit DownloadClient(TransferSettings settings);
    ~DownloadClient();
    DownloadClient(const DownloadClient&) = delete;
    DownloadClient& operator=(const DownloadClient&) = delete;

    const TransferSettings& settings() const noexcept { return m_settings; }

    // GETs url and writes the body into sink; blocks the calling thread and calls the handlers
    // on it. Throws TransferError (TransferCancelled when cancel was set), or what the sink threw;
    // in every failure the sink has been told to discard what it got. Fetches may run on several
    // threads at once; only one of them reuses the kept connection.
    void fetch(const QString& url, DownloadSink& sink, const ProgressHandlers& handlers = {},
               const CancelToken* cancel = nullptr) const;

private:
    std::unique_ptr<curl::EasyHandle> takeHandle() const;
    void keepHandle(std::unique_ptr<curl::EasyHandle> handle) const noexcept;

    TransferSettings m_settings;
    mutable std::mutex m_idleMutex;
    mutable std::unique_ptr<curl::EasyHandle> m_idle; // the handle of the last transfer, with its connection
};

// baseUrl followed by fileName, the file name percent-encoded (the base URL is taken as given).
QString joinUrl(const QString& baseUrl, const QString& fileName);

} // namespace updater
