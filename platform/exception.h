#pragma once

#include <QByteArray>
#include <QString>
#include <exception>

namespace platform {

// What went wrong, beside the German text for the user: callers decide on this, never on the text.
// Each code has a stable English word (errorCodeWord) that scripts may rely on; new codes may be added,
// none is renamed.
enum class ErrorCode {
    Internal,           // anything not named below
    DiskFull,           // the file system has no room (ENOSPC, EDQUOT)
    NoRights,           // the process may not (EACCES, EPERM, EROFS)
    FileSystem,         // another error of a file step (EIO and the like)
    Locked,             // another update holds the installation
    Cancelled,          // stopped on request
    CatalogueMissing,   // there is no catalogue copy, or the server has none
    CatalogueInvalid,   // a catalogue copy that cannot be used as it is (a value of the wrong form)
    CatalogueSignature, // not validly signed by a trusted key
    CatalogueExpired,   // past its EXPIRES
    CatalogueOlder,     // its SERIAL is below the floor
    Product,            // a catalogue of another product
    Dns,                // a server's or proxy's name does not resolve
    Connect,            // no connection
    ProxyAuth,          // the proxy wants an account it did not get
    TlsUntrusted,       // the server's certificate is not trusted
    Tls,                // another TLS failure
    HttpStatus,         // the server answered with an error status
    Transfer,           // a transfer broke off (reset, stalled, cut short)
    Content,            // bytes that are not what the catalogue says
};

// The stable English word of a code ("disk_full", "no_rights", ...).
const char* errorCodeWord(ErrorCode code) noexcept;

// The code of a failed system call's errno: DiskFull, NoRights or FileSystem.
ErrorCode errorCodeOfErrno(int error) noexcept;

// The failure type of every unit of ours: an exception that carries a message text for the user and
// what went wrong. Units derive their own kinds from it where a caller must tell them apart.
class Exception : public std::exception
{
public:
    explicit Exception(QString message, ErrorCode code = ErrorCode::Internal)
        : m_message(std::move(message)), m_utf8(m_message.toUtf8()), m_code(code)
    {}

    const QString& message() const noexcept { return m_message; }
    const char* what() const noexcept override { return m_utf8.constData(); }
    ErrorCode code() const noexcept { return m_code; }

private:
    QString m_message;
    QByteArray m_utf8;
    ErrorCode m_code;
};

// The message of any exception: ours carry a text for the user, others their what().
inline QString messageOf(const std::exception& error)
{
    if (const auto* known = dynamic_cast<const Exception*>(&error))
        return known->message();
    return QString::fromLocal8Bit(error.what());
}

// The code of any exception: ours carry one, others are Internal.
inline ErrorCode errorCodeOf(const std::exception& error)
{
    if (const auto* known = dynamic_cast<const Exception*>(&error))
        return known->code();
    return ErrorCode::Internal;
}

} // namespace platform
