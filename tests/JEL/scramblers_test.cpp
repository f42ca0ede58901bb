/*
 * Pins down the text scramblers of TJELBase: CryptString, which flips low bits and is its own
 * inverse, and the pair EncodeString and DecodeString, which add and subtract key phrase codes and
 * carry the result as hex digits. Tables of literal cases run in loops. Where an error is
 * expected, the loop body catches it and checks its message, which makes the German wording part
 * of the contract.
 */
#include "JEL/base/JELBase.h"
#include "JEL/base/JELBase_errors.h"

#include <gtest/gtest.h>

namespace {

// Stops at the first zero byte and turns invalid UTF-8 into replacement characters, so samples
// with NUL or lone surrogates are built from QChar.
QString q(const char* utf8)
{
    return QString::fromUtf8(utf8);
}

const QString kDefaultPhrase = q("5120vbn643qWErt21");

// --- CryptString ------------------------------------------------------------------------------------

TEST(CryptString, FlipsTheLowBitsOfPrintableUnitsAndUndoesItself)
{
    // The samples cover a surrogate pair, surrogates standing alone, the highest unit U+FFFF and
    // both sides of the border at 32: 0x20 is changed, 0x1F is not.
    const QString samples[] = {
        q("Rechnung 2024/17: 1.234,56 €"),
        q("Größe\tÄrger\r\nZeile"),
        QString::fromUcs4(U"\U0001F600 emoji"),
        QString(QChar(0xDC00)) + q("lone") + QString(QChar(0xD800)),
        QString(QChar(0xFFFF)) + QString(QChar(0x20)) + QString(QChar(0x1F)),
        QString(),
    };
    for (const QString& text : samples) {
        for (qint32 key = 0; key <= 31; ++key) {
            const QString once = TJELBase::CryptString(text, key);
            // Must stop the test on a mismatch, because the loop below indexes both strings by the
            // length of the first.
            ASSERT_EQ(once.size(), text.size());
            // A second pass undoes the first because both passes treat a unit alike: control
            // characters stay as they are and other units stay at 32 or above.
            EXPECT_EQ(TJELBase::CryptString(once, key), text) << key;
            for (qsizetype i = 0; i < text.size(); ++i) {
                const char16_t in = text[i].unicode();
                const char16_t out = once[i].unicode();
                if (in < 32) {
                    EXPECT_EQ(out, in) << "control character changed, key " << key;
                } else {
                    EXPECT_EQ(in & ~0x1F, out & ~0x1F) << "more than the five lowest bits changed";
                    EXPECT_GE(out, 32);
                    // With key 5, 'a' 0x61 becomes 0x64 'd'. Key 0 acts as 3 and so changes the
                    // text too.
                    EXPECT_EQ(in ^ out, key == 0 ? 3 : key);
                }
            }
        }
    }
}

TEST(CryptString, KeyZeroScramblesLikeThree)
{
    EXPECT_EQ(TJELBase::CryptString(q("abc XYZ"), 0), TJELBase::CryptString(q("abc XYZ"), 3));
    // 0x61, 0x62 and 0x63 have their lowest bit flipped and become 0x60, 0x63 and 0x62.
    EXPECT_EQ(TJELBase::CryptString(q("abc"), 1), q("`cb"));
}

TEST(CryptString, KeyOutsideItsRangeRaisesTheAssertion)
{
    const struct
    {
        // The smallest qint32 is written as a subtraction, since 2147483648 does not fit an int
        // before the minus is applied.
        qint32 key;
        const char* suffix;
    } cases[] = {{32, "32"}, {-1, "-1"}, {2147483647, "2147483647"}, {-2147483647 - 1, "-2147483648"}};
    for (const auto& c : cases) {
        try {
            TJELBase::CryptString(q("abc"), c.key);
            // ADD_FAILURE lets the loop go on to the next key, where FAIL would leave the test.
            ADD_FAILURE() << "no error for " << c.key;
        } catch (const jel::AssertionError& e) {
            EXPECT_EQ(e.message(), q("Key muss ein Integer zwischen 0 und 31 sein, ist aber ") + q(c.suffix));
        }
    }
}

// --- EncodeString / DecodeString --------------------------------------------------------------------

TEST(EncodeString, AddsTheKeyPhraseCodesAsHexPairs)
{
    const struct
    {
        const char* text;
        const char* key;
        const char* expected;
    } cases[] = {
        {"A", "", "76"},         // 'A' 0x41 + '5' 0x35
        {"AB", "", "7673"},      // 'B' 0x42 + '1' 0x31
        {"AAA", "ab", "A2A3A2"}, // the phrase starts again after its end
        {"\x01", "\x02", "03"},  // a sum below 16 keeps its leading zero
        {"", "x", ""},           {"z", "\x7f", "F9"}, {"ü", "1", "12D"}, // 0xFC + 0x31 = 0x12D: three digits
    };
    for (const auto& c : cases)
        EXPECT_EQ(TJELBase::EncodeString(q(c.text), q(c.key)), q(c.expected)) << c.text;
}

TEST(EncodeString, RoundTripsAsciiText)
{
    QString all;
    for (char16_t c = 0; c < 128; ++c)
        all += QChar(c);
    for (const QString& key : {QString(), q("k"), q("GeheimerSchluessel-123"), kDefaultPhrase}) {
        const QString encoded = TJELBase::EncodeString(all, key);
        // Two ASCII codes add up to at most 0xFE, so each character takes exactly two digits,
        // which DecodeString relies on when it reads pairs.
        EXPECT_EQ(encoded.size(), all.size() * 2);
        EXPECT_EQ(encoded, encoded.toUpper());
        EXPECT_EQ(TJELBase::DecodeString(encoded, key), all) << key.toStdString();
    }
    // The empty phrase is the default phrase.
    EXPECT_EQ(TJELBase::EncodeString(q("Rechnung"), QString()),
              TJELBase::EncodeString(q("Rechnung"), kDefaultPhrase));
}

// Digits are read two at a time and a last single one is dropped. That is why "ü" under key "1" is
// lost: it is written as 12D, only 12 is read, and 0x12 - 0x31 wraps round to U+FFE1.
TEST(DecodeString, ReadsPairsInEitherCaseAndIgnoresAnOddDigit)
{
    const struct
    {
        const char* crypted;
        const char* key;
        const char* expected;
    } cases[] = {
        {"7673", "", "AB"},      {"767", "", "A"},
        {"7", "", ""},           {"", "", ""},
        {"a2A3a2", "ab", "AAA"}, {"00", "\x01", "\xEF\xBF\xBF"}, // 0 - 1 wraps round to U+FFFF
    };
    for (const auto& c : cases)
        EXPECT_EQ(TJELBase::DecodeString(q(c.crypted), q(c.key)), q(c.expected)) << c.crypted;
    // An umlaut with a digit as key character does not come back.
    EXPECT_NE(TJELBase::DecodeString(TJELBase::EncodeString(q("ü"), q("1")), q("1")), q("ü"));
}

TEST(DecodeString, NonHexPairsRaiseTheConversionError)
{
    // A sign, a blank or a prefix is no hex digit, though lenient number parsers accept some of
    // them. A valid pair ahead of the bad one does not prevent the error.
    const struct
    {
        QString crypted;
        // The two characters the message must name, or null where just its ending is compared, as
        // for the lone surrogate.
        const char* pair;
    } cases[] = {
        {q("76ZZ"), "ZZ"},
        {q("7 "), "7 "},
        {q("-1"), "-1"},
        {q("76g0"), "g0"},
        {q("+1"), "+1"},
        {q("0x"), "0x"},
        {q("7") + QChar(0xD800), nullptr},
    };
    for (const auto& c : cases) {
        try {
            TJELBase::DecodeString(c.crypted, QString());
            ADD_FAILURE() << "no error for " << c.crypted.toStdString();
        } catch (const jel::ConvertError& e) {
            EXPECT_TRUE(e.message().endsWith(q("ist kein gültiger Integerwert")))
                << e.message().toStdString();
            if (c.pair != nullptr) {
                EXPECT_EQ(e.message(), q("'$") + q(c.pair) + q("' ist kein gültiger Integerwert"));
            }
        }
    }
}

} // namespace
