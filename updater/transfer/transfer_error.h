#pragma once

#include "platform/exception.h"

#include <chrono>
#include <optional>

namespace updater {

// A fetch from the update server failed: no connection, a refused or broken transfer, an error
// status, an untrusted certificate. The message says what happened and names the URL, never the
// credentials. A transient failure (the line, a busy server) may go away when the fetch is tried
// again; a permanent one (a refused login, a missing file, a certificate) does not.
class TransferError : public platform::Exception
{
public:
    enum class Kind { Permanent, Transient };

    explicit TransferError(QString message, Kind kind = Kind::Permanent,
                           std::optional<std::chrono::seconds> retryAfter = std::nullopt)
        : platform::Exception(std::move(message)), m_kind(kind), m_retryAfter(retryAfter)
    {}

    bool isTransient() const noexcept { return m_kind == Kind::Transient; }
    // What the server asked for with Retry-After, when it did.
    std::optional<std::chrono::seconds> retryAfter() const noexcept { return m_retryAfter; }

private:
    Kind m_kind;
    std::optional<std::chrono::seconds> m_retryAfter;
};

// The transfer was stopped on request (the window was closed during a run).
class TransferCancelled : public TransferError
{
public:
    explicit TransferCancelled(QString message) : TransferError(std::move(message)) {}
};

} // namespace updater
