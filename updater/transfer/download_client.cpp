#include "updater/transfer/download_client.h"

#include "updater/catalogue/file_names.h"
#include "updater/transfer/cancel_token.h"
#include "updater/transfer/curl_handle.h"
#include "updater/transfer/download_sink.h"
#include "updater/transfer/transfer_error.h"
#include "updater/transfer/transfer_line.h"

#include <QDateTime>
#include <QLocale>
#include <QTimeZone>
#include <QFile>
#include <QUrl>
#include <algorithm>
#include <exception>
#include <optional>

namespace updater {

namespace {

constexpr long kReceiveBufferSize = 512 * 1024;
constexpr qsizetype kMaxQuotedLength = 200;

// A URL as it may appear in a message: without user or password.
QString displayUrl(const QString& url)
{
    const QUrl parsed(url);
    return parsed.isValid() ? parsed.toString(QUrl::RemoveUserInfo) : url;
}

// Text that the server chose, made safe to show: printable ASCII only, of bounded length.
QString quoted(const QByteArray& text)
{
    QString result;
    for (const char c : text.left(kMaxQuotedLength))
        result.append(c >= 0x20 && c < 0x7f ? QChar(c) : QChar(u'?'));
    return result;
}

// The state of one fetch, shared with libcurl's callbacks.
struct Transfer
{
    curl::EasyHandle& easy;
    DownloadSink& sink;
    const ProgressHandlers& handlers;
    const CancelToken* cancel;
    const RangeRequest* range = nullptr; // a request for the rest of a body
    std::atomic<int>* protocol = nullptr; // the client's: set by the first reply of each kind
    const ConditionalRequest* conditional = nullptr; // a request only for a changed file
    QByteArray statusLine{};
    QByteArray location{};         // of a redirect, which is not followed
    QByteArray contentEncoding{};  // "Content-Encoding" of the reply, empty when none
    QByteArray transferEncoding{}; // "Transfer-Encoding" of the reply, empty when none
    QByteArray contentRange{};     // "Content-Range" of the reply
    QByteArray retryAfter{};       // "Retry-After" of the reply
    bool statusRefused = false;
    QString refusal{};        // why a 2xx reply is not the whole file, empty when it is
    bool brokenBody = false;  // the refusal is a body that ended early: worth another try
    qint64 offset = 0;        // where this reply's body starts in the file (a 206's start)
    ReplyFacts facts{};
    std::exception_ptr failure{}; // thrown by the sink or a handler

    bool cancelled() const { return cancel && cancel->isCancelled(); }
    qint64 received() const { return offset + facts.bodyBytes; }
};

// Why a 206 is not the rest we asked for; empty when it is. Only "bytes <from>-<total - 1>/<total>".
QString notTheRestAskedFor(const Transfer& transfer)
{
    const RangeRequest& range = *transfer.range;
    const QByteArray value = transfer.contentRange.trimmed();
    const QString expected = QStringLiteral("bytes %1-%2/%3").arg(range.from).arg(range.total - 1).arg(range.total);
    if (QString::fromLatin1(value) == expected)
        return {};
    return QStringLiteral("Der Server schickte einen anderen Teil der Datei als angefordert: Content-Range: %1 "
                          "statt %2")
        .arg(quoted(value), expected);
}

// Seconds that a Retry-After value asks for: a number of seconds, or an HTTP date.
std::optional<std::chrono::seconds> retryAfterOf(const QByteArray& value)
{
    const QByteArray text = value.trimmed();
    if (text.isEmpty())
        return std::nullopt;
    bool number = false;
    const qlonglong seconds = text.toLongLong(&number);
    if (number)
        return std::chrono::seconds(std::max<qlonglong>(seconds, 0));
    // An HTTP date (RFC 9110): the standard form "Sun, 06 Nov 1994 08:49:37 GMT", and the two obsolete
    // ones a server may still send; always in English and in GMT.
    QDateTime when;
    const QLocale c = QLocale::c();
    for (const char* format : {"ddd, dd MMM yyyy HH:mm:ss 'GMT'", "dddd, dd-MMM-yy HH:mm:ss 'GMT'",
                               "ddd MMM d HH:mm:ss yyyy"}) {
        when = c.toDateTime(QString::fromLatin1(text).simplified(), QString::fromLatin1(format));
        if (when.isValid())
            break;
    }
    if (!when.isValid())
        when = QDateTime::fromString(QString::fromLatin1(text), Qt::RFC2822Date);
    if (!when.isValid())
        return std::nullopt;
    when.setTimeZone(QTimeZone::utc());
    return std::chrono::seconds(std::max<qint64>(QDateTime::currentDateTimeUtc().secsTo(when), 0));
}

// The newest TLS version that TLS_MAX allows; none for a value that names none. TLS 1.2 is the
// floor whatever it says.
enum class TlsCeiling { Tls13, Tls12 };
std::optional<TlsCeiling> tlsCeilingOf(const TransferSettings& settings)
{
    const QString value = settings.tlsMax.trimmed();
    if (value.isEmpty() || value == QLatin1String("1.3"))
        return TlsCeiling::Tls13;
    if (value == QLatin1String("1.2"))
        return TlsCeiling::Tls12;
    return std::nullopt;
}

// The TLS versions a connection may use. A value of TLS_MAX that names none is refused, never taken
// as the default: a mistyped limit must not widen what the administrator allowed.
long tlsVersionsOf(const TransferSettings& settings)
{
    const std::optional<TlsCeiling> ceiling = tlsCeilingOf(settings);
    if (!ceiling) {
        throw TransferError(
            QStringLiteral("Der Wert TLS_MAX=%1 in %2 (Abschnitt SERVER) ist ungültig: erlaubt sind 1.3 (TLS 1.3, wo "
                           "der Server es anbietet, sonst TLS 1.2; die Vorgabe) und 1.2 (nur TLS 1.2).")
                .arg(quoted(settings.tlsMax.trimmed().toUtf8()), QString::fromUtf16(names::kServerConf)),
            TransferError::Reason::Setting);
    }
    return long(CURL_SSLVERSION_TLSv1_2) |
           (*ceiling == TlsCeiling::Tls12 ? long(CURL_SSLVERSION_MAX_TLSv1_2) : long(CURL_SSLVERSION_MAX_TLSv1_3));
}

// The reason phrase a status line of HTTP/2, which has none, is shown with (RFC 9110).
QByteArray reasonPhraseOf(int status)
{
    switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 410: return "Gone";
    case 416: return "Range Not Satisfiable";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return {};
    }
}

// A status line as messages show it: "HTTP/2 404" gains the reason phrase that HTTP/1.1 would send.
QByteArray statusLineOf(const QByteArray& line)
{
    const QList<QByteArray> words = line.simplified().split(' ');
    if (words.size() != 2)
        return line;
    const QByteArray reason = reasonPhraseOf(words[1].toInt());
    return reason.isEmpty() ? line : line + ' ' + reason;
}

bool isTransientStatus(long status)
{
    return status == 408 || status == 429 || status == 500 || status == 502 || status == 503 || status == 504;
}

// The reply's status line as messages show it.
QString shownStatusLine(const Transfer& transfer, long status)
{
    return transfer.statusLine.isEmpty() ? QStringLiteral("HTTP-Status %1").arg(status) : quoted(transfer.statusLine);
}

// Why a 2xx reply does not carry the whole file as it lies on the server; empty when it does.
// We never ask for a part or for an encoding, so a reply that brings one is refused rather than
// saved as the file.
QString notTheWholeFile(const Transfer& transfer, long status)
{
    const QString statusLine = shownStatusLine(transfer, status);
    if (status == 206)
        return QStringLiteral("Der Server schickte nur einen Teil der Datei, der nicht angefordert wurde: %1")
            .arg(statusLine);
    if (status != 200)
        return QStringLiteral("Der Server schickte keine Datei: %1").arg(statusLine);
    const QByteArray contentEncoding = transfer.contentEncoding.toLower();
    if (!contentEncoding.isEmpty() && contentEncoding != "identity")
        return QStringLiteral(
                   "Der Server schickte die Datei in einer Kodierung, die nicht angefordert wurde: "
                   "Content-Encoding: %1")
            .arg(quoted(transfer.contentEncoding));
    const QByteArray transferEncoding = transfer.transferEncoding.toLower();
    if (!transferEncoding.isEmpty() && transferEncoding != "chunked")
        return QStringLiteral(
                   "Der Server schickte die Datei in einer Kodierung, die nicht angefordert wurde: "
                   "Transfer-Encoding: %1")
            .arg(quoted(transfer.transferEncoding));
    return {};
}

size_t onHeader(char* data, size_t size, size_t count, void* user)
{
    auto& transfer = *static_cast<Transfer*>(user);
    const size_t length = size * count;
    try {
        const QByteArray line = QByteArray(data, qsizetype(length)).trimmed();
        const QByteArray lower = line.toLower();
        if (line.startsWith("HTTP/")) {
            transfer.statusLine = statusLineOf(line);
            // Known as soon as a reply begins, so that a run puts more files on the line at once.
            if (transfer.protocol)
                transfer.protocol->store(line.startsWith("HTTP/2") ? 2 : 1, std::memory_order_relaxed);
            transfer.location.clear();
            transfer.contentEncoding.clear();
            transfer.transferEncoding.clear();
            transfer.contentRange.clear();
            transfer.retryAfter.clear();
            transfer.facts.etag.clear();
            transfer.facts.lastModified.clear();
        } else if (lower.startsWith("location:")) {
            transfer.location = line.mid(9).trimmed();
        } else if (lower.startsWith("content-encoding:")) {
            transfer.contentEncoding = line.mid(17).trimmed();
        } else if (lower.startsWith("transfer-encoding:")) {
            transfer.transferEncoding = line.mid(18).trimmed();
        } else if (lower.startsWith("content-range:")) {
            transfer.contentRange = line.mid(14).trimmed();
        } else if (lower.startsWith("retry-after:")) {
            transfer.retryAfter = line.mid(12).trimmed();
        } else if (lower.startsWith("etag:")) {
            transfer.facts.etag = line.mid(5).trimmed().left(kMaxQuotedLength);
        } else if (lower.startsWith("last-modified:")) {
            transfer.facts.lastModified = line.mid(14).trimmed().left(kMaxQuotedLength);
        }
        if (!line.isEmpty())
            return length;
        // The empty line closes the headers of one reply.
        const long status = transfer.easy.info<long>(CURLINFO_RESPONSE_CODE);
        if (status >= 100 && status < 200)
            return length; // an interim reply; the real one follows
        if (status == 304 && transfer.conditional) {
            // Unchanged since the copy we named: nothing comes, and the copy stays.
            transfer.facts.notModified = true;
            return length;
        }
        if (status < 200 || status >= 300) {
            transfer.statusRefused = true;
            return 0; // stops the transfer; nothing of the error page reaches the sink
        }
        const curl_off_t expected = transfer.easy.info<curl_off_t>(CURLINFO_CONTENT_LENGTH_DOWNLOAD_T);
        if (status == 206 && transfer.range) {
            // The rest of the body we asked for, and nothing else.
            transfer.refusal = notTheRestAskedFor(transfer);
            transfer.facts.otherPart = !transfer.refusal.isEmpty();
            if (transfer.facts.otherPart)
                return 0;
            // The rest of the same file only: a reply of another version is never spliced on.
            const QByteArray validator = transfer.facts.validator();
            if (!transfer.range->validator.isEmpty() && !validator.isEmpty() &&
                validator != transfer.range->validator.trimmed()) {
                transfer.facts.changedOnServer = true;
                transfer.brokenBody = true;
                transfer.refusal =
                    QStringLiteral("Die Datei hat sich auf dem Server geändert (%1 statt %2); der Download beginnt "
                                   "von vorn")
                        .arg(quoted(validator), quoted(transfer.range->validator));
                return 0;
            }
            transfer.sink.resume(transfer.range->from, transfer.range->total);
            transfer.offset = transfer.range->from;
            transfer.facts.resumed = true;
            transfer.facts.started = true;
            transfer.facts.total = transfer.range->total;
            if (transfer.handlers.onBegin)
                transfer.handlers.onBegin(transfer.range->total);
            if (transfer.handlers.onWork)
                transfer.handlers.onWork(transfer.offset);
            return length;
        }
        transfer.refusal = notTheWholeFile(transfer, status);
        if (!transfer.refusal.isEmpty())
            return 0;
        // A whole file in answer to a request for the rest: the file changed, or the server does not
        // do ranges; the body starts over.
        if (transfer.range)
            transfer.sink.restart();
        transfer.facts.started = true;
        transfer.facts.total = std::max<curl_off_t>(expected, -1);
        transfer.sink.begin(std::max<curl_off_t>(expected, -1));
        if (transfer.handlers.onBegin)
            transfer.handlers.onBegin(std::max<curl_off_t>(expected, 0));
    } catch (...) {
        transfer.failure = std::current_exception();
        return 0;
    }
    return length;
}

size_t onBody(char* data, size_t size, size_t count, void* user)
{
    auto& transfer = *static_cast<Transfer*>(user);
    const size_t length = size * count;
    if (transfer.cancelled())
        return CURL_WRITEFUNC_ERROR;
    try {
        transfer.sink.write(data, qsizetype(length));
        transfer.facts.bodyBytes += qint64(length);
        if (transfer.handlers.onWork)
            transfer.handlers.onWork(transfer.received());
    } catch (...) {
        transfer.failure = std::current_exception();
        return CURL_WRITEFUNC_ERROR;
    }
    return length;
}

// Called by libcurl at least once a second, also while the server is silent.
int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    return static_cast<Transfer*>(user)->cancelled() ? 1 : 0;
}

// What failed, by libcurl's code, and how messages say it.
struct CurlFailure
{
    TransferError::Reason reason;
    QString text;

    // A failure of the line or the server's moment, not of the request.
    bool isTransient() const
    {
        using Reason = TransferError::Reason;
        return reason == Reason::Dns || reason == Reason::Connect || reason == Reason::Dropped ||
               reason == Reason::StreamReset || reason == Reason::Stalled;
    }
};

CurlFailure failureOf(CURLcode code)
{
    using Reason = TransferError::Reason;
    switch (code) {
    case CURLE_UNSUPPORTED_PROTOCOL:
        return {Reason::Setting, QStringLiteral("Das Protokoll wird nicht unterstützt (nur http und https)")};
    case CURLE_URL_MALFORMAT:
        return {Reason::Setting, QStringLiteral("Die URL ist ungültig")};
    case CURLE_COULDNT_RESOLVE_PROXY:
        return {Reason::Dns, QStringLiteral("Der Name des Proxy-Servers kann nicht aufgelöst werden")};
    case CURLE_COULDNT_RESOLVE_HOST:
        return {Reason::Dns, QStringLiteral("Der Name des Servers kann nicht aufgelöst werden")};
    case CURLE_COULDNT_CONNECT:
        return {Reason::Connect, QStringLiteral("Keine Verbindung zum Server möglich")};
    case CURLE_OPERATION_TIMEDOUT: // before the connection stood; after it, the low-speed limit
        return {Reason::Connect, QStringLiteral("Zeitüberschreitung: Der Server antwortet nicht")};
    case CURLE_PARTIAL_FILE:
        return {Reason::Dropped, QStringLiteral("Die Datei kam nicht vollständig an")};
    case CURLE_PEER_FAILED_VERIFICATION:
        return {Reason::TlsUntrusted, QStringLiteral("Das Zertifikat des Servers ist nicht vertrauenswürdig")};
    case CURLE_SSL_CACERT_BADFILE:
        return {Reason::Tls, QStringLiteral("Die CA-Datei kann nicht gelesen werden")};
    case CURLE_SSL_CONNECT_ERROR: // also a server that offers no version we accept (see curlFailure)
        return {Reason::Tls, QStringLiteral("Der TLS-Verbindungsaufbau ist gescheitert")};
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_HTTP2: // the HTTP/2 connection broke (a GOAWAY with an error, a bad frame)
        return {Reason::Dropped, QStringLiteral("Die Verbindung zum Server brach ab")};
    case CURLE_HTTP2_STREAM: // the server reset the stream of this one file
        return {Reason::StreamReset, QStringLiteral("Der Server brach die Übertragung der Datei ab")};
    default:
        return {Reason::Internal, QStringLiteral("Die Übertragung ist gescheitert")};
    }
}

TransferError curlFailure(const Transfer& transfer, const TransferSettings& settings, CURLcode code,
                          const char* errorBuffer, const QString& url)
{
    const CurlFailure failure = failureOf(code);
    auto [what, reason] = failure;
    if (code == CURLE_SSL_CONNECT_ERROR) {
        reason += tlsCeilingOf(settings) == TlsCeiling::Tls12
                      ? QStringLiteral(" (der Server muss TLS 1.2 anbieten; TLS_MAX=1.2)")
                      : QStringLiteral(" (der Server muss TLS 1.2 oder TLS 1.3 anbieten)");
    }
    if (code == CURLE_OPERATION_TIMEDOUT && transfer.easy.info<curl_off_t>(CURLINFO_CONNECT_TIME_T) > 0) {
        what = TransferError::Reason::Stalled;
        reason = QStringLiteral("Zeitüberschreitung: Der Server sendet weniger als %1 Bytes pro Sekunde "
                                "(gemessen über %2 Sekunden)")
                     .arg(std::max(settings.lowSpeedBytesPerSecond, 1))
                     .arg(settings.stallTimeoutSeconds);
    }
    const long proxyStatus = transfer.easy.info<long>(CURLINFO_HTTP_CONNECTCODE);
    if (proxyStatus >= 300) {
        reason = QStringLiteral("Der Proxy-Server lehnt die Verbindung ab (Status %1)").arg(proxyStatus);
        what = TransferError::Reason::Proxy;
    }
    const QString detail =
        quoted(QByteArray(*errorBuffer ? errorBuffer : curl::library().easy_strerror(code)).trimmed());
    return TransferError(QStringLiteral("%1: %2 (URL: %3)").arg(reason, detail, displayUrl(url)), what,
                         failure.isTransient() ? TransferError::Kind::Transient : TransferError::Kind::Permanent,
                         what == TransferError::Reason::Proxy ? int(proxyStatus) : 0);
}

// A validator is the server's text: no line break may reach the request.
QByteArray headerValue(QByteArray value)
{
    return value.replace('\r', ' ').replace('\n', ' ').trimmed();
}

QString statusFailure(const Transfer& transfer, const QString& url)
{
    const long status = transfer.easy.info<long>(CURLINFO_RESPONSE_CODE);
    const QString statusLine = shownStatusLine(transfer, status);
    QString message = QStringLiteral("%1 (URL: %2)").arg(statusLine, displayUrl(url));
    if (status >= 300 && status < 400 && !transfer.location.isEmpty())
        message += QStringLiteral("; der Weiterleitung nach %1 wird nicht gefolgt")
                       .arg(displayUrl(quoted(transfer.location)));
    return message;
}

void configure(curl::EasyHandle& easy, const TransferSettings& settings)
{
    easy.set(CURLOPT_NOSIGNAL, 1L);
    easy.set(CURLOPT_PROTOCOLS_STR, "http,https");
    easy.set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    easy.set(CURLOPT_FOLLOWLOCATION, 0L);
    // HTTP/2 over https where the server offers it, so that many files share one connection;
    // a transfer waits for that connection rather than opening one of its own.
    easy.set(CURLOPT_HTTP_VERSION, long(settings.multiplex ? CURL_HTTP_VERSION_2TLS : CURL_HTTP_VERSION_1_1));
    easy.set(CURLOPT_PIPEWAIT, settings.multiplex ? 1L : 0L);
    easy.set(CURLOPT_USERAGENT, "zub_zev15");
    easy.set(CURLOPT_BUFFERSIZE, kReceiveBufferSize);
    easy.set(CURLOPT_CONNECTTIMEOUT, long(settings.connectTimeoutSeconds));
    easy.set(CURLOPT_LOW_SPEED_LIMIT, long(std::max(settings.lowSpeedBytesPerSecond, 1)));
    easy.set(CURLOPT_LOW_SPEED_TIME, long(settings.stallTimeoutSeconds));
    // No Accept-Encoding, no Range, no TE: the reply must be the file as it lies on the server.
    easy.set(CURLOPT_ACCEPT_ENCODING, static_cast<const char*>(nullptr));
    easy.set(CURLOPT_HTTP_CONTENT_DECODING, 0L);
    easy.set(CURLOPT_HTTP_TRANSFER_DECODING, 1L);

    easy.set(CURLOPT_SSLVERSION, tlsVersionsOf(settings));
    easy.set(CURLOPT_SSL_VERIFYPEER, 1L);
    easy.set(CURLOPT_SSL_VERIFYHOST, 2L);
    if (!settings.caFile.isEmpty())
        easy.set(CURLOPT_CAINFO, QFile::encodeName(settings.caFile).constData());

    if (!settings.user.isEmpty() || !settings.password.isEmpty()) {
        easy.set(CURLOPT_HTTPAUTH, long(CURLAUTH_BASIC)); // sent with the first request
        easy.set(CURLOPT_USERNAME, settings.user.toUtf8().constData());
        easy.set(CURLOPT_PASSWORD, settings.password.toUtf8().constData());
    }

    // An empty proxy also keeps libcurl from taking one from the environment.
    easy.set(CURLOPT_PROXY, settings.proxyHost.toUtf8().constData());
    easy.set(CURLOPT_NOPROXY, "");
    if (settings.proxyHost.isEmpty())
        return;
    if (settings.proxyHost.contains(QLatin1String("://")) &&
        !settings.proxyHost.startsWith(QLatin1String("http://"), Qt::CaseInsensitive))
        throw TransferError(QStringLiteral("Die Proxy-Adresse %1 wird nicht unterstützt (nur HTTP-Proxys).")
                                .arg(displayUrl(settings.proxyHost)),
                            TransferError::Reason::Setting);
    if (settings.proxyPort < 1 || settings.proxyPort > 65535)
        throw TransferError(QStringLiteral("Der Proxy-Port %1 ist ungültig.").arg(settings.proxyPort),
                            TransferError::Reason::Setting);
    easy.set(CURLOPT_PROXYTYPE, long(CURLPROXY_HTTP));
    easy.set(CURLOPT_PROXYPORT, long(settings.proxyPort));
    easy.set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    if (!settings.proxyUser.isEmpty() || !settings.proxyPassword.isEmpty()) {
        easy.set(CURLOPT_PROXYAUTH, long(CURLAUTH_BASIC));
        easy.set(CURLOPT_PROXYUSERNAME, settings.proxyUser.toUtf8().constData());
        easy.set(CURLOPT_PROXYPASSWORD, settings.proxyPassword.toUtf8().constData());
    }
}

} // namespace

DownloadClient::DownloadClient(TransferSettings settings) : m_settings(std::move(settings))
{
    curl::ensureGlobalInit(); // on the creating thread, before any transfer thread starts
}

DownloadClient::~DownloadClient() = default;

TransferLine& DownloadClient::line() const
{
    std::call_once(m_lineMade, [this] {
        m_line = std::make_unique<TransferLine>(m_settings.maxConnections, std::chrono::seconds(silenceSeconds()));
    });
    return *m_line;
}

int DownloadClient::silenceSeconds() const
{
    return std::max(std::min(m_settings.silentConnectionSeconds, m_settings.stallTimeoutSeconds + 1), 1);
}

bool DownloadClient::wantsFreshConnection(const QString& url) const
{
    const std::lock_guard lock(m_resetsMutex);
    return m_resets.value(url) >= 2;
}

void DownloadClient::rememberReset(const QString& url, bool reset) const
{
    const std::lock_guard lock(m_resetsMutex);
    if (reset)
        ++m_resets[url];
    else
        m_resets.remove(url);
}

int DownloadClient::fetchesAtOnce(int most, const QString& baseUrl) const
{
    // Before the first reply: an https server may offer HTTP/2. Should it answer over HTTP/1.1, the
    // files beyond maxConnections wait on the line for a free connection, never on a timer of theirs.
    int protocol = m_protocol.load(std::memory_order_relaxed);
    if (protocol == 0)
        protocol = baseUrl.startsWith(QLatin1String("https:"), Qt::CaseInsensitive) ? 2 : 1;
    return std::max(1, protocol == 2 ? most : std::min(most, m_settings.maxConnections));
}

void DownloadClient::fetch(const QString& url, DownloadSink& sink, const ProgressHandlers& handlers,
                           const CancelToken* cancel, const RangeRequest* range, ReplyFacts* facts,
                           const ConditionalRequest* conditional) const
{
    // A handle of its own for every fetch: the line keeps the connections, and no option or state of
    // an earlier transfer (one that failed, say) reaches this one.
    curl::EasyHandle easy;
    Transfer transfer{easy, sink, handlers, cancel, range, &m_protocol, conditional};
    // The reply's facts reach the caller however the fetch ends.
    struct TellFacts
    {
        const Transfer& transfer;
        ReplyFacts* facts;
        ~TellFacts()
        {
            if (facts)
                *facts = transfer.facts;
        }
    } tell{transfer, facts};
    char errorBuffer[CURL_ERROR_SIZE] = {};
    // The If-Range and the conditional headers live until the transfer is done.
    std::unique_ptr<curl_slist, void (*)(curl_slist*)> headers(nullptr, [](curl_slist* list) {
        if (list)
            curl::library().slist_free_all(list);
    });
    try {
        configure(easy, m_settings);
        easy.set(CURLOPT_URL, url.toUtf8().constData());
        easy.set(CURLOPT_ERRORBUFFER, errorBuffer);
        easy.set(CURLOPT_HEADERFUNCTION, &onHeader);
        easy.set(CURLOPT_HEADERDATA, static_cast<void*>(&transfer));
        easy.set(CURLOPT_WRITEFUNCTION, &onBody);
        easy.set(CURLOPT_WRITEDATA, static_cast<void*>(&transfer));
        easy.set(CURLOPT_XFERINFOFUNCTION, &onProgress);
        easy.set(CURLOPT_XFERINFODATA, static_cast<void*>(&transfer));
        easy.set(CURLOPT_NOPROGRESS, 0L);
        QList<QByteArray> extraHeaders;
        if (range) {
            easy.set(CURLOPT_RANGE, QByteArray::number(range->from).append('-').constData());
            if (!range->validator.isEmpty())
                extraHeaders << "If-Range: " + headerValue(range->validator);
        }
        if (conditional) {
            if (!headerValue(conditional->etag).isEmpty())
                extraHeaders << "If-None-Match: " + headerValue(conditional->etag);
            if (!headerValue(conditional->lastModified).isEmpty())
                extraHeaders << "If-Modified-Since: " + headerValue(conditional->lastModified);
        }
        for (const QByteArray& header : extraHeaders) {
            curl_slist* list = curl::library().slist_append(headers.get(), header.constData());
            if (!list)
                throw TransferError(QStringLiteral("libcurl kann die Anfrage nicht anlegen."),
                                    TransferError::Reason::Internal);
            headers.release();
            headers.reset(list);
        }
        if (headers)
            easy.set(CURLOPT_HTTPHEADER, headers.get());
        // A file whose stream was reset again and again may meet a connection the server gave up on
        // in part: it goes on a connection of its own.
        if (wantsFreshConnection(url))
            easy.set(CURLOPT_FRESH_CONNECT, 1L);
    } catch (...) {
        sink.discard();
        throw;
    }

    TransferLine::Ended ended;
    try {
        ended = line().perform(easy.get());
    } catch (...) {
        sink.discard();
        throw;
    }
    const CURLcode code = ended.code;
    if (code == CURLE_OK && transfer.facts.notModified) {
        sink.discard(); // it got nothing: the caller keeps its copy
        return;
    }
    if (code == CURLE_OK) {
        const long status = easy.info<long>(CURLINFO_RESPONSE_CODE);
        const curl_off_t announced = easy.info<curl_off_t>(CURLINFO_CONTENT_LENGTH_DOWNLOAD_T);
        if (status < 200 || status >= 300)
            transfer.statusRefused = true;
        else if (transfer.refusal.isEmpty() && !transfer.facts.resumed)
            transfer.refusal = notTheWholeFile(transfer, status);
        if (transfer.refusal.isEmpty() && announced >= 0 && announced != transfer.facts.bodyBytes) {
            transfer.refusal = QStringLiteral("Die Datei kam nicht vollständig an: %1 von %2 Bytes")
                                   .arg(transfer.received())
                                   .arg(transfer.offset + qint64(announced));
            transfer.brokenBody = true;
        }
        // Without a length and without chunks, the end of the body is only the end of the
        // connection, which a cut-off line looks like as well: such a body counts only when the
        // catalogue's SIZE says it is whole.
        const bool chunked = transfer.transferEncoding.toLower() == "chunked";
        if (transfer.refusal.isEmpty() && !transfer.statusRefused && announced < 0 && !chunked &&
            !sink.isWholeBody(transfer.received())) {
            transfer.refusal =
                QStringLiteral("Die Datei kam möglicherweise nicht vollständig an: der Server nannte "
                               "ihre Länge nicht und beendete die Verbindung nach %1 Bytes")
                    .arg(transfer.received());
            transfer.brokenBody = true;
        }
        if (!transfer.statusRefused && transfer.refusal.isEmpty()) {
            try {
                sink.end();
            } catch (...) {
                sink.discard();
                throw;
            }
            rememberReset(url, false);
            return;
        }
    }

    sink.discard();
    if (transfer.failure)
        std::rethrow_exception(transfer.failure);
    if (transfer.cancelled())
        throw TransferCancelled(
            QStringLiteral("Die Übertragung wurde abgebrochen (URL: %1)").arg(displayUrl(url)));
    using Kind = TransferError::Kind;
    using Reason = TransferError::Reason;
    if (transfer.statusRefused) {
        const long status = easy.info<long>(CURLINFO_RESPONSE_CODE);
        throw TransferError::ofStatus(statusFailure(transfer, url), int(status), shownStatusLine(transfer, status),
                                      isTransientStatus(status) ? Kind::Transient : Kind::Permanent,
                                      isTransientStatus(status) ? retryAfterOf(transfer.retryAfter) : std::nullopt);
    }
    if (!transfer.refusal.isEmpty())
        throw TransferError(QStringLiteral("%1 (URL: %2)").arg(transfer.refusal, displayUrl(url)),
                            transfer.brokenBody ? Reason::Dropped : Reason::NotTheFile,
                            transfer.brokenBody ? Kind::Transient : Kind::Permanent);
    if (ended.silentConnection)
        throw TransferError(QStringLiteral("Zeitüberschreitung: Über die Verbindung zum Server kam %1 Sekunden lang "
                                           "kein Byte; sie wird geschlossen (URL: %2)")
                                .arg(silenceSeconds())
                                .arg(displayUrl(url)),
                            Reason::Stalled, Kind::Transient);
    TransferError failure = curlFailure(transfer, m_settings, code, errorBuffer, url);
    if (failure.reason() == Reason::StreamReset)
        rememberReset(url, true);
    throw failure;
}

QString joinUrl(const QString& baseUrl, const QString& fileName)
{
    return baseUrl + QString::fromLatin1(QUrl::toPercentEncoding(fileName));
}

TransferSettings transferSettingsFor(const ServerSettings& server, const ProxySettings& proxy)
{
    TransferSettings settings{server.user,   server.password, proxy.host,    proxy.port,
                              proxy.user,    proxy.password,  server.caFile};
    settings.maxConnections = server.maxConnections;
    settings.silentConnectionSeconds = server.stallSeconds;
    settings.tlsMax = server.tlsMax;
    return settings;
}

} // namespace updater
