/*
 * Two stateless lookups, one from an error code to its fixed English word and one from an errno
 * value to one of three codes; neither allocates or throws.
 */
#include "platform/exception.h"

#include <cerrno>

namespace platform {

const char* errorCodeWord(ErrorCode code) noexcept
{
    // Without a default label, compilers that warn about unhandled enumerators can point out a
    // newly added code that has no word here.
    switch (code) {
    case ErrorCode::Internal:
        return "internal";
    case ErrorCode::DiskFull:
        return "disk_full";
    case ErrorCode::NoRights:
        return "no_rights";
    case ErrorCode::FileSystem:
        return "file_system";
    case ErrorCode::Locked:
        return "locked";
    case ErrorCode::Cancelled:
        return "cancelled";
    case ErrorCode::CatalogueMissing:
        return "catalogue_missing";
    case ErrorCode::CatalogueInvalid:
        return "catalogue_invalid";
    case ErrorCode::CatalogueSignature:
        return "catalogue_signature";
    case ErrorCode::CatalogueExpired:
        return "catalogue_expired";
    case ErrorCode::CatalogueOlder:
        return "catalogue_older";
    case ErrorCode::Product:
        return "product";
    case ErrorCode::Dns:
        return "dns";
    case ErrorCode::Connect:
        return "connect";
    case ErrorCode::ProxyAuth:
        return "proxy_auth";
    case ErrorCode::TlsUntrusted:
        return "tls_untrusted";
    case ErrorCode::Tls:
        return "tls";
    case ErrorCode::HttpStatus:
        return "http_status";
    case ErrorCode::Transfer:
        return "transfer";
    case ErrorCode::Content:
        return "content";
    }
    // Reached only by a value outside the enumerators, such as a cast integer, so the result is
    // never null.
    return "internal";
}

ErrorCode errorCodeOfErrno(int error) noexcept
{
    // FileError's constructor passes its errno through here: EDQUOT becomes DiskFull, hence
    // "disk_full", while error() still returns EDQUOT.
    switch (error) {
    case ENOSPC:
    case EDQUOT:
        return ErrorCode::DiskFull;
    case EACCES:
    case EPERM:
    case EROFS:
        return ErrorCode::NoRights;
    // Also takes 0 and ENOENT, so a missing file has no code of its own.
    default:
        return ErrorCode::FileSystem;
    }
}

} // namespace platform
