/*
 * Fixes the results of TJELBase's text and number helpers: joining paths, cutting strings, picking
 * a condition out of SQL, rounding, unquoting, program arguments, umlauts, GUIDs and the
 * conversion of RTF to plain text. Most tests run a table of input and expected output, with the
 * input printed on failure. The tables also record odd results on purpose, such as keywords found
 * inside other words, so a changed row means changed behaviour for callers. Errors are checked by
 * kind, and in several tests by message too.
 */
#include "JEL/base/JELBase.h"
#include "JEL/base/JELBase_errors.h"

#include <QRegularExpression>
#include <QSet>
#include <QStringList>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

// The literals are read as UTF-8 up to the first zero byte. Text with NUL or a lone surrogate
// therefore has to be put together from QChar.
QString q(const char* utf8)
{
    return QString::fromUtf8(utf8);
}

// --- CombinePaths -----------------------------------------------------------------------------------

TEST(CombinePaths, JoinsByThePathRule)
{
    // A part that begins with a separator or a drive letter discards all before it. "C:" gets no
    // separator, because "C:Daten" is relative to the current folder of that drive. Empty parts
    // add nothing. The joining character is a backslash, except for paths written with "/" alone:
    // "C:\Daten/x" holds both and is still joined with a backslash.
    const struct
    {
        QStringList parts;
        // Asks for a separator at the end of the result; one that is already there is not doubled.
        bool trailing;
        const char* expected;
    } cases[] = {
        {{"C:\\Daten", "Belege", "2024"}, false, "C:\\Daten\\Belege\\2024"},
        {{"C:\\Daten", "Belege", "2024"}, true, "C:\\Daten\\Belege\\2024\\"},
        {{"C:\\Daten", "\\Archiv"}, false, "\\Archiv"},
        {{"C:\\Daten\\", "Belege"}, false, "C:\\Daten\\Belege"},
        {{"C:\\Daten\\", "Belege\\"}, true, "C:\\Daten\\Belege\\"},
        {{"C:", "Daten"}, false, "C:Daten"},
        {{"C:\\Daten", "D:Belege"}, false, "D:Belege"},
        {{"C:\\Daten", "\\\\?\\C:\\lang"}, false, "\\\\?\\C:\\lang"},
        {{"C:\\Daten", "*.txt"}, false, "C:\\Daten\\*.txt"},
        {{"", "Belege"}, false, "Belege"},
        {{"C:\\Daten", ""}, false, "C:\\Daten"},
        {{"", ""}, true, "\\"},
        {{"a"}, false, "a"},
        {{"a|b"}, false, "a|b"}, // a single part is not checked
        // Paths written with "/" keep that separator; a "/" part is rooted.
        {{"/opt/zub", "belege", "2024"}, true, "/opt/zub/belege/2024/"},
        {{"/opt/zub/", "belege"}, false, "/opt/zub/belege"},
        {{"/opt/zub", "/var/tmp"}, false, "/var/tmp"},
        {{"C:\\Daten/x", "y"}, false, "C:\\Daten/x\\y"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TJELBase::CombinePaths(c.parts, c.trailing), q(c.expected))
            << c.parts.join(u',').toStdString();
}

TEST(CombinePaths, EmptyListRaisesTheGeneralError)
{
    try {
        TJELBase::CombinePaths({});
        // Fails the test if the narrower kind arrives. An ArgumentError is kept for invalid
        // characters, so callers can tell the two cases apart.
        FAIL() << "no error";
    } catch (const jel::ArgumentError&) {
        FAIL() << "wrong kind";
    } catch (const platform::Exception& e) {
        EXPECT_EQ(e.message(), q("Keine Pfade angegeben."));
    }
}

TEST(CombinePaths, InvalidCharactersRaiseAnArgumentErrorNamingThePart)
{
    // Besides the characters | < > and the double quote, control characters are refused too. The
    // position of the bad part does not matter: the last row has it third, behind an empty part.
    const QStringList bad[] = {
        {"C:\\Daten", "a|b"},
        {"C:\\Da<ten", "x"},
        {"C:\\Daten", "x>y"},
        {"C:\\Daten", "\"x\""},
        {"C:\\Daten", QString(QChar(0)) + "x"},
        {"C:\\Daten", "zeile\numbruch"},
        {"C:\\Daten", "", "tab\tx"},
    };
    for (const QStringList& parts : bad) {
        try {
            TJELBase::CombinePaths(parts);
            ADD_FAILURE() << "no error for " << parts.join(u',').toStdString();
        } catch (const jel::ArgumentError& e) {
            EXPECT_TRUE(e.message().startsWith(q("Ungültige Zeichen im Pfad"))) << e.message().toStdString();
        }
    }
}

// --- CopyStr ----------------------------------------------------------------------------------------

TEST(CopyStr, CutsAndAddsTheEllipsisByItsRule)
{
    // Start counts from 1, and lower values read from the first character. The dots come when
    // length minus start is greater than count, which is not the same as text being cut off. For
    // "abcdef" from 1, count 4 gives 5 > 4 and "abcd...", while count 5 gives 5 > 5, which is
    // false, and "abcde" without dots although the "f" is missing. A negative count takes no text
    // but can still bring the dots.
    const struct
    {
        const char* value;
        qint32 start;
        qint32 count;
        bool elipsis;
        const char* expected;
    } cases[] = {
        {"abcdef", 1, 4, true, "abcd..."},
        {"abcdef", 1, 5, true, "abcde"},
        {"abcdef", 0, 5, true, "abcde..."},
        {"abcdef", 1, 4, false, "abcd"},
        {"abcdef", 3, 2, true, "cd..."},
        {"abcdef", 3, 3, true, "cde"},
        {"abcdef", 5, 100, true, "ef"},
        {"abcdef", 7, 3, true, ""},
        {"abcdef", 2, 0, false, ""},
        {"abcdef", 2, -5, false, ""},
        {"abcdef", 2, -5, true, "..."},
        {"abcdef", -10, 3, true, "abc..."},
        {"", 1, 5, true, ""},
        {"", 1, 0, true, ""},
        {"abc", std::numeric_limits<qint32>::max(), std::numeric_limits<qint32>::max(), true, ""},
        // Length minus start is taken without 32-bit overflow.
        {"abc", std::numeric_limits<qint32>::min(), std::numeric_limits<qint32>::max(), true, "abc..."},
        {"abc", 1, std::numeric_limits<qint32>::min(), true, "..."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TJELBase::CopyStr(q(c.value), c.start, c.count, c.elipsis), q(c.expected))
            << c.value << " " << c.start << " " << c.count;
}

TEST(CopyStr, CountsUtf16CodeUnits)
{
    const QString value = QString::fromUcs4(U"\U0001F600xy");          // one emoji = two code units
    EXPECT_EQ(TJELBase::CopyStr(value, 2, 2, false), value.mid(1, 2)); // may cut a pair in half
    // The value has four units, so from 1 the difference is 3: greater than count 2, which brings
    // the dots, but not greater than count 3 on the next line.
    EXPECT_EQ(TJELBase::CopyStr(value, 1, 2, true), value.left(2) + q("..."));
    EXPECT_EQ(TJELBase::CopyStr(value, 1, 3, true), value.left(3));
}

// --- GetWhere ---------------------------------------------------------------------------------------

TEST(GetWhere, TakesTheConditionUpToTheEndKeyword)
{
    // The search ignores case, but the result keeps the spelling of the input, trimmed at both
    // ends. In the GROUPNAME row the end keyword is found ahead of WHERE, so nothing is left. The
    // rows with "ß" and "ö" guard the positions: upper-casing "ß" to "SS" would make the text one
    // longer and shift the cut.
    const struct
    {
        const char* sql;
        const char* expected;
    } cases[] = {
        {"SELECT A FROM T WHERE A=1 ORDER BY X", "A=1"},
        {"select a from t where a=1", "a=1"},
        {"SELECT A FROM T", ""},
        {"SELECT A FROM T WHERE A=1 GROUP BY B ORDER BY C", "A=1"},
        {"SELECT A FROM T WHERE A=1 HAVING B ORDER BY C", "A=1"},
        {"SELECT A FROM T WHERE\r\n\tA = 'x' \r\n", "A = 'x'"},
        {"SELECT A FROM T WHERE", ""},
        {"SELECT A FROM T WHERE ", ""},
        {"", ""},
        // Keywords are plain substrings, found from the start.
        {"SELECT GROUPNAME FROM T WHERE A=1", ""},
        {"SELECT A FROM T WHERE ORDERNR=1", ""},
        {"SELECT A FROM T WHERE NAME='Straße' ORDER BY A", "NAME='Straße'"},
        {"SELECT A FROM T where größe=1 order by a", "größe=1"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TJELBase::GetWhere(q(c.sql)), q(c.expected)) << c.sql;
}

// --- Round ------------------------------------------------------------------------------------------

TEST(Round, HalfAwayFromZeroWithTolerance)
{
    // The rows fit a sum of value, a half and a tolerance of 0.000000001, cut to a whole number,
    // and mirrored for negatives. 0.4999999995 gives 1.0000000005 and so 1; 0.4999999985 gives
    // 0.9999999995 and so 0. The literal 9007199254740993.0 has no exact double and is already
    // 9007199254740992 when passed. 9223372036854774784 is the largest double below the end of the
    // qint64 range.
    const struct
    {
        double value;
        qint64 expected;
    } cases[] = {
        {2.5, 3},
        {-2.5, -3},
        {0.5, 1},
        {-0.5, -1},
        {0.0, 0},
        {-0.0, 0},
        {0.4999999995, 1},
        {0.4999999985, 0},
        {-0.4999999995, -1},
        {-0.4999999985, 0},
        {0.499999999, 0}, // the sum lies just below 1 in extended precision (double would give 1)
        {-0.499999999, 0},
        {1.4999999999, 2},
        {2.4, 2},
        {-2.6, -3},
        {9007199254740993.0, 9007199254740992},
        {9223372036854774784.0, 9223372036854774784},
        {-9223372036854774784.0, -9223372036854774784},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TJELBase::Round(c.value), c.expected) << c.value;
}

TEST(Round, BeyondTheSignedRangeRaisesInvalidOperation)
{
    // The first value is 2 to the power of 63, one more than a qint64 can hold. Infinities and NaN
    // have no whole number and take the same error.
    const double bad[] = {9223372036854775808.0,
                          -9223372036854775808.0, // minus a half lies below the range
                          1e300,
                          -1e300,
                          std::numeric_limits<double>::infinity(),
                          -std::numeric_limits<double>::infinity(),
                          std::numeric_limits<double>::quiet_NaN()};
    for (const double value : bad) {
        try {
            TJELBase::Round(value);
            ADD_FAILURE() << "no error for " << value;
        } catch (const jel::InvalidOperation& e) {
            EXPECT_EQ(e.message(), q("Ungültige Gleitkommaoperation"));
        }
    }
}

TEST(Round, ToDecimalPlaces)
{
    // The double nearest to 1.005 lies slightly below it, so times 100 it is just under 100.5. The
    // tolerance lifts it over the half, to 101 and 1.01. In the same way 0.1234567895 with 9
    // places becomes 123456789.5, then 123456790, and 0.12345679.
    const struct
    {
        double value;
        quint16 komma;
        double expected;
    } cases[] = {
        {1.005, 2, 1.01},
        {2.675, 2, 2.68},
        {-1.005, 2, -1.01},
        {1.15, 1, 1.2},
        {123.456, 0, 123.0},
        {-123.5, 0, -124.0},
        {0.0, 3, 0.0},
        {1.23456789, 9, 1.23456789},
        {0.1234567895, 9, 0.12345679},
        {-2.5, 1, -2.5},
        {1e-12, 5, 0.0},
    };
    // A few units in the last place may differ, since most decimal fractions have no exact double.
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(TJELBase::Round(c.value, c.komma), c.expected) << c.value << " " << c.komma;
}

TEST(Round, KommaOfTenAndMoreIsRefused)
{
    // The largest number of places accepted is 9. The casts give the list one element type, so the
    // loop passes a quint16 as the function expects.
    for (const quint16 komma : {quint16(10), quint16(17), quint16(65535)})
        EXPECT_THROW(TJELBase::Round(1.5, komma), jel::ArgumentError) << komma;
    // An allowed number of places does not lift the range limit: a value too large for a qint64
    // still raises the floating point error.
    EXPECT_THROW(TJELBase::Round(1e300, 2), jel::InvalidOperation);
}

// --- UnQuote, GetParameterValue, ReplaceUmlaut ------------------------------------------------------

TEST(UnQuote, RemovesOnePairOfAnyQuotes)
{
    // The two ends need not be the same kind of quote, but both must be quotes. Just one pair
    // goes, so doubled quotes leave an inner pair. A single quote character counts as both ends
    // and leaves nothing. A blank in front keeps the text as it is.
    const struct
    {
        const char* value;
        const char* expected;
    } cases[] = {
        {"\"abc\"", "abc"}, {"'abc'", "abc"}, {"'abc\"", "abc"}, {"\"\"abc\"\"", "\"abc\""},
        {"\"", ""},         {"'", ""},        {"\"\"", ""},      {"\"abc", "\"abc"},
        {"abc\"", "abc\""}, {"", ""},         {"abc", "abc"},    {" \"abc\"", " \"abc\""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TJELBase::UnQuote(q(c.value)), q(c.expected)) << c.value;
}

TEST(GetParameterValue, FirstMatchingNameWins)
{
    // "mode=" stands before "MODE=fast", so asking for either spelling gives the empty value of
    // the first. The name ends at the first "=", so the path keeps its own. "-v" has no "=" and
    // never matches, and "mod" shows that the whole name must agree.
    const QStringList arguments = {"-v", "mode=", "MODE=fast", "Pfad=C:\\a=b", "=leer", "Straße=1"};
    const struct
    {
        const char* name;
        const char* expected;
    } cases[] = {
        {"MODE", ""}, {"mode", ""},    {"pfad", "C:\\a=b"}, {"", "leer"}, {"fehlt", ""},
        {"-v", ""},   {"STRASSE", ""}, {"STRAßE", "1"},     {"mod", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TJELBase::GetParameterValue(q(c.name), arguments), q(c.expected)) << c.name;
    // Only A to Z fold: a German umlaut must match in its own case.
    EXPECT_EQ(TJELBase::GetParameterValue(q("ÄNDERUNG"), {q("änderung=x")}), QString());
}

TEST(GetParameterValue, ReadsTheProgramsOwnArguments)
{
    // The test program is started without name=value arguments (gtest flags hold no "=" name we ask for).
    EXPECT_EQ(TJELBase::GetParameterValue(q("ZUB_NICHT_GESETZT")), QString());
}

TEST(ReplaceUmlaut, SpellsOutUmlautsAndSharpS)
{
    // Capital umlauts become two capitals even before small letters, so "Ärger" turns into
    // "AErger". The capital sharp s and accented letters that are not German umlauts stay.
    const struct
    {
        const char* value;
        const char* expected;
    } cases[] = {
        {"Größe Ärger", "Groesse AErger"},
        {"üöäÜÖÄß", "ueoeaeUEOEAEss"},
        {"", ""},
        {"Strasse", "Strasse"},
        {"éèÿ ẞ", "éèÿ ẞ"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TJELBase::ReplaceUmlaut(q(c.value)), q(c.expected)) << c.value;
    // A decomposed umlaut (u + combining diaeresis) is no umlaut character and stays.
    const QString decomposed = QString::fromUtf8("u\u0308");
    EXPECT_EQ(TJELBase::ReplaceUmlaut(decomposed), decomposed);
}

// --- GUIDs ------------------------------------------------------------------------------------------

TEST(Guid, FormsAndUniqueness)
{
    // The patterns accept capital hex digits only and are anchored at both ends, so braces or
    // blanks around the GUID fail as well. They are static, so each is built once.
    static const QRegularExpression withHyphens(
        q("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"));
    static const QRegularExpression clean(q("^[0-9A-F]{32}$"));
    QSet<QString> seen;
    for (int i = 0; i < 200; ++i) {
        const QString a = TJELBase::Guid2String(false);
        const QString b = TJELBase::GetCleanGUID();
        EXPECT_TRUE(withHyphens.match(a).hasMatch()) << a.toStdString();
        EXPECT_TRUE(clean.match(b).hasMatch()) << b.toStdString();
        // The flag chooses the form without hyphens, which is 36 - 4 = 32 characters long.
        EXPECT_EQ(TJELBase::Guid2String(true).size(), 32);
        seen.insert(a);
        seen.insert(b);
    }
    // Each of the 200 rounds adds two values, so a single repeated GUID would make the set smaller
    // than 400.
    EXPECT_EQ(seen.size(), 400);
}

// --- RtfToPlainText ---------------------------------------------------------------------------------

TEST(RtfToPlainText, ReadsTheTextOfADocument)
{
    // Tables, pictures, headers, footers and unknown groups marked with \* give no text. The one
    // blank after a control word only ends that word, so "\b0  normal" with two blanks keeps one.
    // Line breaks in the source itself are ignored; \par and \line make them. The last \par of a
    // document is dropped, but just one: two at the end leave one CR LF.
    const struct
    {
        const char* rtf;
        const char* expected;
    } cases[] = {
        {"", ""},
        {"{\\rtf1\\ansi Hallo}", "Hallo"},
        {"{\\rtf1\\ansi Hallo\\par Welt\\par}", "Hallo\r\nWelt"},
        {"{\\rtf1\\ansi Hallo\\par\\par}", "Hallo\r\n"},
        {"{\\rtf1 a\\line b\\tab c}", "a\r\nb\tc"},
        {"{\\rtf1 \\\\ \\{x\\} }", "\\ {x} "},
        {"{\\rtf1\r\nein\r\nText}", "einText"},
        {"{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0\\fswiss Arial;}{\\f1 Courier;}}"
         "{\\colortbl ;\\red255\\green0\\blue0;}{\\stylesheet{\\s0 Normal;}}"
         "{\\info{\\title Titel}{\\author Autor}}"
         "\\viewkind4\\uc1\\pard\\f0\\fs20 Rechnung\\par}",
         "Rechnung"},
        {"{\\rtf1 vor{\\*\\generator Riched20 10.0;}nach}", "vornach"},
        {"{\\rtf1 a{\\*\\unbekannt {verschachtelt} text}b}", "ab"},
        {"{\\rtf1 Bild{\\pict\\wmetafile8 0102ABCDEF}Ende}", "BildEnde"},
        {"{\\rtf1\\ansi Gr\\'f6\\'dfe \\'80}", "Größe €"},
        {"{\\rtf1\\ansi\\ansicpg1252 \\'e4\\'c4}", "äÄ"},
        {"{\\rtf1 \\u8364?\\u-4064?x}", "€\xEF\x80\xA0x"},
        {"{\\rtf1\\uc2 \\u8364 ab c}", "€ c"},
        {"{\\rtf1\\uc0 \\u228 a}", "äa"},
        {"{\\rtf1 \\u228\\'e4 x}", "ä x"},
        {"{\\rtf1{\\uc3 \\u228 abcd}\\u246 xy}", "äd\xC3\xB6y"},
        {"{\\rtf1 a\\~b\\emdash c\\endash d\\bullet\\lquote\\rquote\\ldblquote\\rdblquote}",
         "a\xC2\xA0"
         "b\xE2\x80\x94"
         "c\xE2\x80\x93"
         "d\xE2\x80\xA2\xE2\x80\x98\xE2\x80\x99\xE2\x80\x9C\xE2\x80\x9D"},
        {"{\\rtf1 {\\field{\\*\\fldinst HYPERLINK \"x\"}{\\fldrslt Link}}}", "Link"},
        {"{\\rtf1 x\\bin3 {}}y}", "xy"},
        {"{\\rtf1 \\b fett\\b0  normal}", "fett normal"},
        {"{\\rtf1 wert\\fs-20 x}", "wertx"},
        {"{\\rtf1 A}nicht mehr", "A"},
        {"{\\rtf1 {\\header Kopf}Text{\\footer Fuss}}", "Text"},
        {"{\\rtf1 ä roh}", "ä roh"},
        {"{\\rtf1 1\\cell 2\\cell\\row 3}", "1\t2\t\r\n3"},
        // Not RTF: the text itself, with CR LF line breaks.
        {"Nur Text", "Nur Text"},
        {"Zeile1\nZeile2\rZeile3\r\nZeile4\n", "Zeile1\r\nZeile2\r\nZeile3\r\nZeile4\r\n"},
        {" {\\rtf1 x}", " {\\rtf1 x}"},
        // Truncated or malformed documents give what was read.
        {"{\\rtf1 abgeschnitt", "abgeschnitt"},
        {"{\\rtf1 {{{x", "x"},
        {"{\\rtf1 a\\", "a"},
        {"{\\rtf1 a\\'4", "a"},
        {"{\\rtf1 a\\'zz b}", "azz b"},
        {"{\\rtf1 a\\bin999999999", "a"},
        {"{\\rtf1 a\\u", "a"},
        {"{\\rtf1 a\\u99999999999999999999 b}", "a"},
        {"{\\rtf1 a\\u65536 bc}", "ac"},
        {"{\\rtf", ""},
        {"{\\rtf1}}}}x", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TJELBase::RtfToPlainText(q(c.rtf)), q(c.expected)) << c.rtf;
}

// The code page decides what a hex escape means: byte C0 is a Cyrillic letter in 1251 and "À" in
// 1252. C3 B6 is a single "ö" in UTF-8, so neighbouring escapes must be gathered before they are
// decoded.
TEST(RtfToPlainText, DecodesTheDocumentsCodePage)
{
    // 1251 (Cyrillic) where Qt knows it, else the default Windows-1252.
    const QString text = TJELBase::RtfToPlainText(q("{\\rtf1\\ansi\\ansicpg1251 \\'c0\\'e1}"));
    EXPECT_TRUE(text == q("Аб") || text == q("Àá")) << text.toStdString();
    // Bytes of a multi-byte code page are decoded together.
    EXPECT_EQ(TJELBase::RtfToPlainText(q("{\\rtf1\\ansicpg65001 \\'c3\\'b6}")), q("ö"));
}

TEST(RtfToPlainText, DeepNestingAndHugeDocumentsEndInTime)
{
    const int depth = 10000;
    // The blank before "ende" follows a brace, not a control word, so it is text and stays in the
    // result.
    const QString deep =
        q("{\\rtf1 ") + QString(depth, u'{') + q("tief") + QString(depth, u'}') + q(" ende}");
    EXPECT_EQ(TJELBase::RtfToPlainText(deep), q("tief ende"));

    // At 300000 levels, a reader that called itself once for each open group would risk running
    // out of stack. The "y" shows that the closing braces were counted correctly.
    const QString deeper = q("{\\rtf1 ") + QString(300000, u'{') + q("x") + QString(300000, u'}') + q("y}");
    EXPECT_EQ(TJELBase::RtfToPlainText(deeper), q("xy"));

    // Here the groups are never closed, and the text read so far must still come back.
    const QString unclosed = q("{\\rtf1 ") + QString(200000, u'{') + q("offen");
    EXPECT_EQ(TJELBase::RtfToPlainText(unclosed), q("offen"));

    QString big = q("{\\rtf1\\ansi ");
    // With this many paragraphs the work has to grow in step with the length; going over the whole
    // text again for each one would mean 100000 passes.
    for (int i = 0; i < 100000; ++i)
        big += q("Zeile \\'e4\\par ");
    big += u'}';
    const QString plain = TJELBase::RtfToPlainText(big);
    // 100000 paragraph ends give 99999 line breaks, because the last \par is dropped.
    EXPECT_EQ(plain.count(q("\r\n")), 99999);
    EXPECT_TRUE(plain.startsWith(q("Zeile ä\r\nZeile ä\r\n")));
}

TEST(RtfToPlainText, UnpairedSurrogatesPassThrough)
{
    const QString lone = QString(QChar(0xD800));
    EXPECT_EQ(TJELBase::RtfToPlainText(q("{\\rtf1 a") + lone + q("b}")), q("a") + lone + q("b"));
    // -10240 + 65536 = 55296, which is U+D800, so an escape can yield half of a pair. It is passed
    // on, not replaced.
    EXPECT_EQ(TJELBase::RtfToPlainText(q("{\\rtf1 \\u-10240?}")), lone);
    EXPECT_EQ(TJELBase::RtfToPlainText(lone), lone);
}

} // namespace
