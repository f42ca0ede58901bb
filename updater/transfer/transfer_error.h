#pragma once

#include "platform/exception.h"

#include <chrono>
#include <optional>

namespace updater {

// A fetch from the update server failed: no connection, a refused or broken transfer, an error
// status, an untrusted certificate. The message says what happened and names the URL, never the
// credentials. A transient failure (the line, a busy server) may go away when the fetch is tried
// again; a permanent one (a refused login, a missing file, a certificate) does not.
// The reason says what failed, for whoever in the transfer layer decides what comes next (another
// try, a fresh connection, the advice to check the address and the account): decisions go by the
// reason, never by the message, which is for people. Beyond the layer the error carries the
// platform::ErrorCode that the reason comes to (code()), as every failure of ours does.
class TransferError : public platform::Exception
{
public:
    enum class Kind { Permanent, Transient };

    enum class Reason {                        // comes to platform::ErrorCode
        Setting,      // the request cannot be made as set up: the URL, its protocol, the proxy, no server
                      // (Internal)
        Dns,          // the name of the server or of the proxy does not resolve (Dns)
        Connect,      // no connection to the server or the proxy (Connect)
        Proxy,        // the proxy refused the connection, with its status (ProxyAuth for 407, else Connect)
        TlsUntrusted, // the server's certificate is not trusted (TlsUntrusted)
        Tls,          // the TLS handshake failed, or the CA file cannot be read (Tls)
        HttpStatus,   // the server answered with an error status, status() (HttpStatus)
        NotTheFile,   // a reply that is not the file asked for: a part, an encoding (Content)
        Dropped,      // the connection broke, or the body broke off or came short (Transfer)
        StreamReset,  // the server reset the file's HTTP/2 stream (Transfer)
        Stalled,      // nothing, or too little, came over the connection for the stall time (Transfer)
        Cancelled,    // stopped on request (Cancelled)
        Internal,     // libcurl cannot carry the transfer (Internal)
    };

    // `status`: the proxy's for Reason::Proxy (ofStatus() gives the server's).
    TransferError(QString message, Reason reason, Kind kind = Kind::Permanent, int status = 0)
        : platform::Exception(std::move(message), codeOf(reason, status)), m_reason(reason), m_kind(kind),
          m_status(status)
    {}

    // An error status of the server; `statusLine` as messages show it ("HTTP/1.1 503 Service
    // Unavailable"), `retryAfter` what the server asked for with Retry-After, when it did.
    static TransferError ofStatus(QString message, int status, QString statusLine, Kind kind,
                                  std::optional<std::chrono::seconds> retryAfter = std::nullopt)
    {
        TransferError error(std::move(message), Reason::HttpStatus, kind, status);
        error.m_statusLine = std::move(statusLine);
        error.m_retryAfter = retryAfter;
        return error;
    }

    // The same failure in other words, e.g. of the retries that gave up over it: what it was stays.
    TransferError retold(QString message, Kind kind) const
    {
        TransferError error(*this, std::move(message));
        error.m_kind = kind;
        return error;
    }

    Reason reason() const noexcept { return m_reason; }
    bool isTransient() const noexcept { return m_kind == Kind::Transient; }
    // The HTTP status of a Reason::HttpStatus failure (the proxy's of a Reason::Proxy one), else 0.
    int status() const noexcept { return m_status; }
    const QString& statusLine() const noexcept { return m_statusLine; }
    // What the server asked for with Retry-After, when it did.
    std::optional<std::chrono::seconds> retryAfter() const noexcept { return m_retryAfter; }

    // Whether a wrong address or account may be behind it: a name that does not resolve, no
    // connection, a refused login or certificate, a file the server does not have. Not a line
    // that drops or falls silent, a stream the server reset, or a busy server.
    bool mayBeTheSettings() const noexcept
    {
        switch (m_reason) {
        case Reason::Setting:
        case Reason::Dns:
        case Reason::Connect:
        case Reason::Proxy:
        case Reason::TlsUntrusted:
        case Reason::Tls:
            return true;
        case Reason::HttpStatus:
            return m_status >= 400 && m_status < 500 && m_status != 408 && m_status != 429;
        default:
            return false;
        }
    }

private:
    // The code of platform's error channel that a reason comes to.
    static platform::ErrorCode codeOf(Reason reason, int status) noexcept
    {
        using platform::ErrorCode;
        switch (reason) {
        case Reason::Dns:
            return ErrorCode::Dns;
        case Reason::Connect:
            return ErrorCode::Connect;
        case Reason::Proxy:
            return status == 407 ? ErrorCode::ProxyAuth : ErrorCode::Connect;
        case Reason::TlsUntrusted:
            return ErrorCode::TlsUntrusted;
        case Reason::Tls:
            return ErrorCode::Tls;
        case Reason::HttpStatus:
            return ErrorCode::HttpStatus;
        case Reason::NotTheFile:
            return ErrorCode::Content;
        case Reason::Dropped:
        case Reason::StreamReset:
        case Reason::Stalled:
            return ErrorCode::Transfer;
        case Reason::Cancelled:
            return ErrorCode::Cancelled;
        case Reason::Setting:
        case Reason::Internal:
            break;
        }
        return ErrorCode::Internal;
    }

    TransferError(const TransferError& other, QString message)
        : platform::Exception(std::move(message), other.code()), m_reason(other.m_reason), m_kind(other.m_kind),
          m_status(other.m_status), m_statusLine(other.m_statusLine), m_retryAfter(other.m_retryAfter)
    {}

    Reason m_reason;
    Kind m_kind;
    int m_status = 0;
    QString m_statusLine{};
    std::optional<std::chrono::seconds> m_retryAfter{};
};

// The transfer was stopped on request (the window was closed during a run).
class TransferCancelled : public TransferError
{
public:
    explicit TransferCancelled(QString message) : TransferError(std::move(message), Reason::Cancelled) {}
};

} // namespace updater
