#pragma once

#include <QStringView>
#include <QtGlobal>
#include <optional>

namespace platform {

// The integer reading rule used for version components and INI integers:
// leading blanks (space, tab) are skipped; an optional '+' or '-' follows; then decimal digits, or
// hexadecimal digits after "$", "x", "X", "0x" or "0X". The whole text must be consumed and the value must
// fit a signed 32-bit integer (hexadecimal included: "$80000000" does not fit, "-$80000000" does). Anything
// else, the empty text among it, gives no value.
std::optional<qint32> parseInt32(QStringView text);

// parseInt32 with a fallback for texts that are not an integer.
inline qint32 strToIntDef(QStringView text, qint32 def)
{
    return parseInt32(text).value_or(def);
}

} // namespace platform
