/*
 * Runs a table of texts through the 32-bit integer parser and through its variant with a default.
 * A row holds a text and the expected number, or no value where the text must be rejected. The
 * parameterised test gives one row at a time to both functions, which holds them to the same rule.
 */
#include "platform/str_to_int.h"

#include <QString>

#include <gtest/gtest.h>

#include <limits>
#include <optional>

namespace {

struct Case
{
    const char16_t* text;
    std::optional<qint32> expected;
};

constexpr qint32 Max = std::numeric_limits<qint32>::max();
constexpr qint32 Min = std::numeric_limits<qint32>::min();

// The sign counts before the range check: $80000000 is 2147483648, one above Max, and is refused,
// while -$80000000 is exactly Min.
const Case Cases[] = {
    // decimal, signs, blanks
    {u"0", 0},
    {u"123", 123},
    {u"007", 7},
    {u"000000000000000000012", 12},
    {u"+5", 5},
    {u"-5", -5},
    {u"-0", 0},
    {u"  42", 42},
    {u"\t 42", 42},
    {u"   -17", -17},
    // hexadecimal forms
    {u"$1F", 31},
    {u"$1f", 31},
    {u"x1F", 31},
    {u"X1F", 31},
    {u"0x1F90", 8080},
    {u"0X1f90", 8080},
    {u"-$10", -16},
    {u"+0x10", 16},
    {u" $FF", 255},
    // the 32-bit edges
    {u"2147483647", Max},
    {u"2147483648", std::nullopt},
    {u"-2147483648", Min},
    {u"-2147483649", std::nullopt},
    {u"$7FFFFFFF", Max},
    {u"$80000000", std::nullopt},
    {u"-$80000000", Min},
    {u"-0x80000001", std::nullopt},
    {u"$FFFFFFFF", std::nullopt},
    {u"99999999999999999999999999", std::nullopt},
    // not integers
    {u"", std::nullopt},
    {u"   ", std::nullopt},
    {u"+", std::nullopt},
    {u"-", std::nullopt},
    {u"$", std::nullopt},
    {u"x", std::nullopt},
    {u"0x", std::nullopt},
    {u"-$", std::nullopt},
    {u"1..2", std::nullopt},
    {u"1.5", std::nullopt},
    {u"???", std::nullopt},
    {u"12a", std::nullopt},
    {u"12 ", std::nullopt},
    {u"1 2", std::nullopt},
    {u"- 5", std::nullopt},
    {u"+-5", std::nullopt},
    {u"$-5", std::nullopt},
    {u"0x-5", std::nullopt},
    {u"$G", std::nullopt},
    {u"00x5", std::nullopt},
    {u"1e3", std::nullopt},
    {u"0b101", std::nullopt},
    {u"\uFF11\uFF12", std::nullopt}, // fullwidth digits are no digits here
};

class ParseInt32 : public ::testing::TestWithParam<Case>
{
};

TEST_P(ParseInt32, ReadsTheTextByTheIntegerRule)
{
    const Case& c = GetParam();
    // The view takes its length from the terminating zero, so a row can't contain a zero
    // character.
    const QStringView text(c.text);
    EXPECT_EQ(platform::parseInt32(text), c.expected) << "text: \"" << text.toString().toStdString() << '"';
    // -99 is no expected value in the table, so a fallback can't be mistaken for a parsed number.
    EXPECT_EQ(platform::strToIntDef(text, -99), c.expected.value_or(-99));
}

INSTANTIATE_TEST_SUITE_P(Table, ParseInt32, ::testing::ValuesIn(Cases));

} // namespace
