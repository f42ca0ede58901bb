/*
 * Scrambles texts and turns them back by simple arithmetic on UTF-16 code units. CryptString is
 * its own inverse, while EncodeString and DecodeString form a pair that must be given the same
 * key. Both of these start at the first character of the phrase and wrap at its end.
 */
#include "JEL/base/JELBase.h"
#include "JEL/base/hex_digit.h"

#include "JEL/base/JELBase_errors.h"

namespace {

// The phrase both scramblers use when the caller passes none.
const QString kDefaultKeyPhrase = QStringLiteral("5120vbn643qWErt21");

} // namespace

QString TJELBase::CryptString(const QString& Value, qint32 Key)
{
    if (Key < 0 || Key > 31)
        throw jel::AssertionError(
            QStringLiteral("Key muss ein Integer zwischen 0 und 31 sein, ist aber %1").arg(Key));
    const char16_t key = static_cast<char16_t>(Key == 0 ? 3 : Key);
    QString result = Value;
    for (QChar& c : result) {
        // A key of at most 31 changes only the low five bits, so a unit of 32 or more stays there
        // and the second pass meets the same units. With key 3, 65 becomes 66 and then 65 again.
        if (c.unicode() >= 32)
            c = QChar(char16_t(c.unicode() ^ key));
    }
    return result;
}

QString TJELBase::EncodeString(const QString& StrValue, const QString& Key)
{
    if (StrValue.isEmpty())
        return {};
    // The phrase is never empty from here on, which the index and the modulo below rely on.
    const QString& phrase = Key.isEmpty() ? kDefaultKeyPhrase : Key;
    QString result;
    result.reserve(StrValue.size() * 2);
    qsizetype k = 0;
    for (const QChar c : StrValue) {
        const uint sum = uint(c.unicode()) + uint(phrase[k].unicode());
        // With the key "B", the letter A gives 0x41 + 0x42 = 0x83, written as "83".
        result += QStringLiteral("%1").arg(sum, 2, 16, QChar(u'0')).toUpper();
        k = (k + 1) % phrase.size();
    }
    return result;
}

QString TJELBase::DecodeString(const QString& CryptedString, const QString& Key)
{
    if (CryptedString.isEmpty())
        return {};
    const QString& phrase = Key.isEmpty() ? kDefaultKeyPhrase : Key;
    QString result;
    result.reserve(CryptedString.size() / 2);
    qsizetype k = 0;
    // A single digit left over at the end is ignored.
    for (qsizetype pos = 0; pos + 1 < CryptedString.size(); pos += 2) {
        const int high = jel::hexDigitValue(CryptedString[pos]);
        const int low = jel::hexDigitValue(CryptedString[pos + 1]);
        if (high < 0 || low < 0)
            throw jel::ConvertError(QStringLiteral("'$%1' ist kein gültiger Integerwert")
                                        .arg(QStringView(CryptedString).mid(pos, 2)));
        const int value = high * 16 + low;
        // The mask wraps a negative difference into 16 bits: 0x10 - 0x42 becomes 0xFFCE.
        result += QChar(char16_t((value - int(phrase[k].unicode())) & 0xFFFF));
        k = (k + 1) % phrase.size();
    }
    return result;
}
