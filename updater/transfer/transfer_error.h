#pragma once

#include "platform/exception.h"

namespace updater {

// A fetch from the update server failed: no connection, a refused or broken transfer, an error
// status, an untrusted certificate. The message says what happened and names the URL, never the
// credentials.
class TransferError : public platform::Exception
{
public:
    using platform::Exception::Exception;
};

// The transfer was stopped on request (the window was closed during a run).
class TransferCancelled : public TransferError
{
public:
    using TransferError::TransferError;
};

} // namespace updater
