/*
 * Turns catalogue texts into typed values by strict matching: one wrong character or length gives
 * nullopt, never a partial value, so callers must trim beforehand.
 */
#include "updater/catalogue/catalogue_keys.h"

#include "JEL/base/hex_digit.h"

#include <limits>

namespace updater::catalogue {

namespace {
// ASCII digits only; QChar::isDigit would also accept digits of other scripts.
bool isDigit(QChar c)
{
    return c.unicode() >= u'0' && c.unicode() <= u'9';
}
} // namespace

std::optional<quint64> parseDecimal(QStringView text)
{
    if (text.isEmpty())
        return std::nullopt;
    quint64 value = 0;
    for (QChar c : text) {
        if (!isDigit(c))
            return std::nullopt;
        const quint64 digit = c.unicode() - u'0';
        // Tests before multiplying, so value never wraps: after 1844674407370955161 a digit 5
        // still fits (exactly the maximum), a 6 is refused.
        if (value > (std::numeric_limits<quint64>::max() - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

std::optional<QByteArray> parseSha256(QStringView text)
{
    if (text.size() != 64)
        return std::nullopt;
    QByteArray digest(32, Qt::Uninitialized);
    for (qsizetype i = 0; i < 32; ++i) {
        const int high = jel::hexDigitValue(text[2 * i]);
        const int low = jel::hexDigitValue(text[2 * i + 1]);
        if (high < 0 || low < 0)
            return std::nullopt;
        digest[i] = char(high * 16 + low);
    }
    return digest;
}

std::optional<QDate> parseDate(QStringView text)
{
    if (text.size() != 10 || text[4] != u'-' || text[7] != u'-')
        return std::nullopt;
    // toInt would also accept a sign or blanks, as in "+123", so each position is checked first.
    for (qsizetype i : {0, 1, 2, 3, 5, 6, 8, 9}) {
        if (!isDigit(text[i]))
            return std::nullopt;
    }
    const QDate date(text.first(4).toInt(), text.sliced(5, 2).toInt(), text.sliced(8, 2).toInt());
    // Catches well-formed texts that are no calendar day, such as 2023-02-29.
    if (!date.isValid())
        return std::nullopt;
    return date;
}

} // namespace updater::catalogue
