/*
 * Checks HexEncodeString against a table of fixed results: each UTF-16 code of the text is added
 * to the matching key code, the key starting over when it runs out, and the sums are written as
 * hex without padding.
 */
#include "zub/zub_functions.h"

#include <gtest/gtest.h>

namespace {

struct HexCase
{
    const char* what;
    QString value;
    // A null key selects the default phrase.
    QString key;
    QString expected;
};

// The scrambled form is read by the product's other programs, so the exact digits matter.
TEST(HexEncodeString, GivesTheSumsOfTextAndKeyCodesInUpperCaseHex)
{
    const QString defaultPhrase = QStringLiteral("5120vbn643qWErt21");
    // 'a' (0x61) plus the default phrase's first character '5' (0x35) gives 96. Without padding,
    // 0x01+0x01 and 0x0F+0x01 become 2 and 10, joined to "210", so the digits alone do not show
    // where a sum ends.
    const HexCase cases[] = {
        {"empty text", QString(), QString(), QString()},
        {"empty text with a key", QString(), QStringLiteral("k"), QString()},
        {"one character, default phrase", QStringLiteral("a"), QString(), QStringLiteral("96")},
        {"a password, default phrase", QStringLiteral("geheim"), QString(), QStringLiteral("9C969A95DFCF")},
        {"an explicit phrase repeats", QStringLiteral("ab"), QStringLiteral("x"), QStringLiteral("D9DA")},
        {"no leading zero", QStringLiteral("\x01\x0f"), QStringLiteral("\x01"), QStringLiteral("210")},
        {"a sum above 0xFF takes three digits", QStringLiteral("ü"), QString(), QStringLiteral("131")},
        {"each UTF-16 code unit counts", QStringLiteral("😀"), QString(), QStringLiteral("D872DE31")},
        {"the default phrase starts again after 17 characters", QString(18, u'A'), QString(),
         QStringLiteral("767273"
                        "71B7A3"
                        "AF7775"
                        "74B298"
                        "86B3B5"
                        "7372"
                        "76")},
        {"the default phrase given explicitly", QStringLiteral("geheim"), defaultPhrase,
         QStringLiteral("9C969A95DFCF")},
    };
    for (const HexCase& c : cases)
        EXPECT_EQ(HexEncodeString(c.value, c.key), c.expected) << c.what;
}

} // namespace
