/*
 * Checks how a version text becomes one number and how that number decides whether a file is
 * offered. Both suites are tables: the first compares updater::versionKey with exact keys, the
 * second hands a file name and two version texts to updater::isOffered. The less obvious rows of
 * the second follow from the first, where different texts can share a key.
 */
#include "updater/run/update_check.h"
#include "updater/catalogue/version_key.h"

#include <gtest/gtest.h>

namespace {

struct KeyCase
{
    const char* text;
    double key;
};

// GoogleTest finds this by argument-dependent lookup to print a parameter; without it a failing
// row would show as raw bytes.
void PrintTo(const KeyCase& c, std::ostream* os)
{
    *os << '"' << c.text << '"';
}

class VersionKeyTest : public ::testing::TestWithParam<KeyCase>
{
};

TEST_P(VersionKeyTest, FoldsTextIntoKey)
{
    // Comparing doubles exactly works because the keys are whole numbers far below 2^53, which a
    // double holds without rounding.
    EXPECT_EQ(updater::versionKey(QString::fromUtf8(GetParam().text)), GetParam().key) << GetParam().text;
}

INSTANTIATE_TEST_SUITE_P(
    Examples, VersionKeyTest,
    ::testing::Values(KeyCase{"1.5.1.6", 1000500010006.0}, KeyCase{"1.5.1.16", 1000500010016.0},
                      KeyCase{"1.5", 1000000000005.0}, KeyCase{"1.5.0", 1000500000000.0},
                      KeyCase{"1.5.0.0", 1000500000000.0}, KeyCase{"1.0.1", 1000000000001.0},
                      KeyCase{"1.0.0.1", 1000000000001.0}, KeyCase{"1.0.1.0", 1000000010000.0},
                      KeyCase{"1.0.10000", 1000000010000.0}, KeyCase{"1.0", 1000000000000.0},
                      KeyCase{"2", 2.0}, KeyCase{"1.2.3.4.5", 1000200030000.0},
                      KeyCase{"1.5.1.6b", 1000500010000.0}, KeyCase{"???", 0.0}, KeyCase{"", 0.0},
                      // integer reading: blanks, signs, hexadecimal forms, garbage and overflow read 0
                      KeyCase{" 1. 5", 1000000000005.0}, KeyCase{"+1.-5", 1000000000000.0 - 5.0},
                      KeyCase{"$10.2", 16000000000002.0}, KeyCase{"0x10.2", 16000000000002.0},
                      KeyCase{"x1F", 31.0}, KeyCase{"1..2", 1000000000002.0},
                      KeyCase{"-1.5", -1000000000000.0 + 5.0}, KeyCase{"99999999999.1", 1.0},
                      KeyCase{"2147483647", 2147483647.0}, KeyCase{"2147483648", 0.0},
                      KeyCase{"1.5 ", 1000000000000.0}, KeyCase{".5", 5.0}));

struct OfferCase
{
    const char* name;
    const char* installed;
    const char* offered;
    bool isOffered;
};

void PrintTo(const OfferCase& c, std::ostream* os)
{
    *os << c.name << ' ' << c.installed << " -> " << c.offered;
}

class OfferDecisionTest : public ::testing::TestWithParam<OfferCase>
{
};

TEST_P(OfferDecisionTest, DecidesByVersionKey)
{
    const OfferCase& c = GetParam();
    EXPECT_EQ(updater::isOffered(QString::fromUtf8(c.name), QString::fromUtf8(c.installed),
                                 QString::fromUtf8(c.offered)),
              c.isOffered)
        << c.name << " " << c.installed << " -> " << c.offered;
}

INSTANTIATE_TEST_SUITE_P(DecisionTable, OfferDecisionTest,
                         ::testing::Values(OfferCase{"zub_belegix.exe", "1.5", "1.5.0.0", true},
                                           OfferCase{"zub_belegix.exe", "1.0.1", "1.0.0.1", false},
                                           OfferCase{"zub_belegix.exe", "1.5.1.6", "1.5.1.5", false},
                                           OfferCase{"zub_belegix.exe", "1.5.1.6", "1.5.1.7", true},
                                           OfferCase{"CHANGELOG_BELEGIX.HTML", "1.5.1.6", "1.5.1.5", true},
                                           OfferCase{"changelog_belegix.html", "1.5.1.6", "1.5.1.5", true},
                                           OfferCase{"CHANGELOG_BELEGIX.HTML", "1.5.1.6", "1.5.1.6", false},
                                           OfferCase{"CHANGELOG_BELEGIX.HTML", "1.5", "1.5.0.0.0", true},
                                           OfferCase{"a.dll", "???", "1.0", true},
                                           OfferCase{"a.dll", "???", "???", false},
                                           OfferCase{"", "???", "", false}));

} // namespace
