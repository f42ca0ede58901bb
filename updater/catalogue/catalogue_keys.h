#pragma once

#include <QByteArray>
#include <QDate>
#include <QString>
#include <QStringView>
#include <optional>

// The values of the catalogue keys that let the updater check what it installs:
//   [MAIN]   SERIAL=  a decimal number the publisher raises with every release
//            EXPIRES= a date YYYY-MM-DD after which the catalogue is stale
//            PRODUCT= the product (and channel) the catalogue is for
//   [FILEn]  SHA256=  64 hexadecimal digits (either case) of the file's bytes
//            SIZE=    the file's length in bytes (decimal)
//            MIN_VERSION= the lowest version a restore or rollback may leave
// (The list of files itself, FORMAT and FILEn, is the catalogue model's: catalogue_model.h.)
// Each parser gives no value for a text that is not exactly of its form.
namespace updater::catalogue {

inline constexpr char16_t kSerialKey[] = u"SERIAL";
inline constexpr char16_t kFormatKey[] = u"FORMAT"; // [MAIN]: how far the list goes (catalogue_model.h)
inline constexpr char16_t kExpiresKey[] = u"EXPIRES";
inline constexpr char16_t kProductKey[] = u"PRODUCT";
inline constexpr char16_t kSha256Key[] = u"SHA256";
inline constexpr char16_t kSizeKey[] = u"SIZE";
inline constexpr char16_t kMinVersionKey[] = u"MIN_VERSION";

// Decimal digits only, at most 64 bits.
std::optional<quint64> parseDecimal(QStringView text);
// 64 hexadecimal digits: the 32 bytes of the digest.
std::optional<QByteArray> parseSha256(QStringView text);
// YYYY-MM-DD, a date of the calendar.
std::optional<QDate> parseDate(QStringView text);

} // namespace updater::catalogue
