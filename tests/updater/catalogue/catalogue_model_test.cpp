#include "platform/path_case.h"
#include "updater/catalogue/catalogue_model.h"
#include "updater/catalogue/version_key.h"

#include <QElapsedTimer>
#include <gtest/gtest.h>

using updater::CatalogueModel;
using updater::CatalogueRefused;

namespace {

CatalogueModel model(const QByteArray& text, CatalogueModel::Extent extent = CatalogueModel::Extent::ByFormat)
{
    return CatalogueModel(platform::IniSnapshot(text), QStringLiteral("/srv/zub_zev15.ini"), extent);
}

QList<int> numbers(const CatalogueModel& catalogue)
{
    QList<int> listed;
    for (const CatalogueModel::Entry& entry : catalogue.entries())
        listed << entry.number;
    return listed;
}

// [MAIN] lines FILE<n>=f<n>.dll for every n in `listed`.
QByteArray listing(std::initializer_list<std::pair<int, int>> ranges)
{
    QByteArray lines;
    for (const auto& [first, last] : ranges) {
        for (int n = first; n <= last; ++n)
            lines += "FILE" + QByteArray::number(n) + "=f" + QByteArray::number(n) + ".dll\r\n";
    }
    return lines;
}

// How far the list goes and what is said of the rest: FORMAT decides, gaps are skipped, and the
// keys not read are named as ranges.
TEST(CatalogueModelTest, FormatDecidesHowFarTheListIsReadAndTheRestIsNamed)
{
    struct Case
    {
        const char* name;
        QByteArray main;
        QList<int> read; // first and last number read, and how many
        const char* note;
    };
    const Case cases[] = {
        {"no FORMAT, 150 entries", listing({{1, 150}}), {1, 100, 100},
         "Hinweis: FILE101 bis FILE150 werden nicht gelesen (der Katalog gibt FORMAT=2 nicht an)."},
        {"FORMAT=1 as none", "FORMAT=1\r\n" + listing({{1, 101}}), {1, 100, 100},
         "Hinweis: FILE101 wird nicht gelesen (der Katalog gibt FORMAT=2 nicht an)."},
        {"FORMAT=2, 150 entries", "FORMAT=2\r\n" + listing({{1, 150}}), {1, 150, 150}, ""},
        {"FORMAT=2 to the last number read", "format = 2\r\n" + listing({{99999, 100001}}), {99999, 100000, 2},
         "Hinweis: FILE100001 wird nicht gelesen (mehr als FILE100000 liest das Onlineupdate nicht)."},
        {"gaps and ranges", listing({{7, 7}, {99, 103}, {110, 110}, {200, 202}}), {7, 100, 3},
         "Hinweis: FILE101 bis FILE103, FILE110 und FILE200 bis FILE202 werden nicht gelesen (der Katalog gibt "
         "FORMAT=2 nicht an)."},
        {"many ranges", listing({{101, 101}, {103, 103}, {105, 105}, {107, 107}, {109, 109}, {111, 111},
                                 {113, 113}, {115, 115}, {117, 120}}),
         {}, "Hinweis: FILE101, FILE103, FILE105, FILE107, FILE109, FILE111, FILE113, FILE115 und 4 weitere werden "
             "nicht gelesen (der Katalog gibt FORMAT=2 nicht an)."},
        // An empty name, a number with a leading zero and a key of another form are no entries.
        {"no entries", "FILE5=\r\nFILE0101=a.dll\r\nFILE=b.dll\r\nFILE1x=c.dll\r\nFILE0=d.dll\r\nFILE101=\r\n", {}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CatalogueModel catalogue = model("[MAIN]\r\n" + c.main);
        const QList<int> listed = numbers(catalogue);
        if (c.read.isEmpty()) {
            EXPECT_TRUE(listed.isEmpty()) << listed.size();
        } else {
            ASSERT_FALSE(listed.isEmpty());
            EXPECT_EQ((QList<int>{listed.front(), listed.back(), int(listed.size())}), c.read);
        }
        EXPECT_EQ(catalogue.unreadNote(), QString::fromUtf8(c.note));
    }
}

// A FORMAT this updater does not know is refused before anything is read: a catalogue it cannot
// read must not be half-read. The publisher's reading takes every entry, whatever FORMAT says.
TEST(CatalogueModelTest, AnotherFormatIsRefusedAndThePublisherReadsEveryEntry)
{
    for (const QByteArray& format : {QByteArray("3"), QByteArray("0"), QByteArray(""), QByteArray("2.0"),
                                     QByteArray("zwei"), QByteArray("-2")}) {
        SCOPED_TRACE(format.toStdString());
        try {
            model("[MAIN]\r\nFORMAT=" + format + "\r\nFILE1=a.dll\r\n");
            ADD_FAILURE() << "taken";
        } catch (const CatalogueRefused& refused) {
            EXPECT_TRUE(refused.message().contains(QStringLiteral("/srv/zub_zev15.ini gibt FORMAT=%1 an")
                                                       .arg(QString::fromLatin1(format))))
                << refused.message().toStdString();
            EXPECT_EQ(refused.code(), platform::ErrorCode::CatalogueInvalid);
        }
    }
    EXPECT_EQ(numbers(model("[MAIN]\r\nFORMAT=02\r\n" + listing({{150, 150}}))), QList<int>{150});

    const CatalogueModel all = model("[MAIN]\r\n" + listing({{1, 3}, {4999, 5000}}), CatalogueModel::Extent::AllListed);
    EXPECT_EQ(numbers(all), (QList<int>{1, 2, 3, 4999, 5000}));
    EXPECT_TRUE(all.unreadNote().isEmpty());
    EXPECT_EQ(all.format(), 1);
}

// What the entries carry, found by number and by name (the first number listing a name wins), and
// PFAD: of any section the copy reads, listed or not; one it does not read names no folder.
TEST(CatalogueModelTest, EntriesAreFoundByNumberAndNameAndCarryTheirKeys)
{
    const CatalogueModel catalogue = model(
        "[MAIN]\r\nFILE2=Kunden.dll\r\nFILE9=kunden.DLL\r\nFILE4=neu.so\r\nFILE150=spaet.dll\r\n"
        "[FILE2]\r\nVERSION=1.0.0.2\r\nPFAD=$WINSYS\r\nMIN_VERSION= 1.0 \r\nSHA256=" +
        QByteArray(64, 'a') + "\r\nSIZE=12\r\nURGENT=1\r\nCOMPRESSED_FILE=Kunden.dll.zst\r\nCOMPRESSED_SHA256=" +
        QByteArray(64, 'b') + "\r\nCOMPRESSED_SIZE=7\r\n"
        "[FILE4]\r\nSIZE=zwölf\r\n[FILE7]\r\nPFAD=/opt/sieben\r\n[FILE150]\r\nPFAD=/opt/spaet\r\n");
    EXPECT_EQ(numbers(catalogue), (QList<int>{2, 4, 9}));
    const CatalogueModel::Entry* kunden = catalogue.entry(2);
    ASSERT_TRUE(kunden);
    EXPECT_EQ(kunden->version, "1.0.0.2");
    EXPECT_EQ(catalogue.entryNamed(u"KUNDEN.dll"), kunden);
    EXPECT_EQ(catalogue.entry(3), nullptr);
    EXPECT_EQ(catalogue.entry(150), nullptr);
    EXPECT_EQ(catalogue.entryNamed(u"spaet.dll"), nullptr);

    EXPECT_EQ(catalogue.minVersion(*kunden), "1.0");
    const updater::ExpectedContent expected = catalogue.expectedContent(*kunden);
    EXPECT_EQ(expected.size, 12u);
    EXPECT_EQ(expected.sha256, QByteArray(32, char(0xaa)));
    EXPECT_TRUE(catalogue.rolloutStages(*kunden).urgent);
    ASSERT_TRUE(catalogue.deliveries(*kunden).compressed);
    EXPECT_EQ(catalogue.deliveries(*kunden).compressed->file, "Kunden.dll.zst");
    EXPECT_TRUE(catalogue.expectedContent(*catalogue.entry(4)).problem.contains(u"SIZE=zwölf"));

    EXPECT_EQ(catalogue.pfad(2), QStringLiteral("$WINSYS"));
    EXPECT_EQ(catalogue.pfad(7), QStringLiteral("/opt/sieben"));
    EXPECT_EQ(catalogue.pfad(4), std::nullopt);
    EXPECT_THROW(catalogue.pfad(150), CatalogueRefused);
    EXPECT_EQ(model("[MAIN]\r\nFORMAT=2\r\n[FILE150]\r\nPFAD=/opt/spaet\r\n").pfad(150), QStringLiteral("/opt/spaet"));
}

// File names match without regard to letter case in ASCII only: a letter that Unicode folding
// would take for another never matches it, and nothing but A-Z folds.
TEST(CatalogueModelTest, FileNamesMatchWithoutLetterCaseInAsciiOnly)
{
    struct Case
    {
        const char16_t* listed;
        const char16_t* asked;
        bool same;
    };
    const Case cases[] = {
        {u"Kunden.DLL", u"kunden.dll", true},
        {u"ZUB_BELEGIX.EXE", u"zub_belegix.exe", true},
        {u"Kunden.dll", u"\u212Aunden.dll", false}, // the Kelvin sign
        {u"kunden.dll", u"\u212Aunden.dll", false},
        {u"\u00e4rger.dll", u"\u00c4rger.dll", false}, // ä / Ä are no ASCII letters
        {u"\u00e4rger.dll", u"\u00e4rger.dll", true},
        {u"stra\u00dfe.txt", u"STRASSE.TXT", false}, // ß is no SS
        {u"stra\u00dfe.txt", u"stra\u1e9ee.txt", false}, // nor the capital sharp s
        {u"datei.txt", u"dat\u0131.txt", false}, // the dotless i
        {u"long.s", u"long.\u017f", false},    // the long s
        {u"a@[.dll", u"A`{.DLL", false},       // the neighbours of the letters do not fold
        {u"kunden.dll", u"kunden.dll ", false},
    };
    for (const Case& c : cases) {
        const QString listed = QString::fromUtf16(c.listed);
        const QString asked = QString::fromUtf16(c.asked);
        SCOPED_TRACE(listed.toStdString() + " / " + asked.toStdString());
        EXPECT_EQ(platform::sameNameIgnoringCase(listed, asked), c.same);
        const CatalogueModel catalogue = model("[MAIN]\r\nFILE1=" + listed.toUtf8() + "\r\n");
        EXPECT_EQ(catalogue.entryNamed(asked) != nullptr, c.same);
        EXPECT_EQ(updater::downloadNameOf(listed), listed + ".dat");
    }
    // The change-log file, offered whenever its version differs, and never backed up.
    EXPECT_TRUE(updater::isChangeLog(u"changelog_belegix.html"));
    EXPECT_FALSE(updater::isChangeLog(u"CHANGELOG_BELEGI\u212A.HTML"));
    EXPECT_TRUE(updater::isOffered(QStringLiteral("Changelog_Belegix.Html"), "2.0", "1.0"));
    EXPECT_FALSE(updater::isOffered(QStringLiteral("CHANGELOG_BELEGI\u212A.HTML"), "2.0", "1.0"));
    EXPECT_EQ(updater::backupNameOf("changelog_belegix.HTML", "1.0"), QString());
    EXPECT_EQ(updater::backupNameOf("a.dll", "1.0"), "a.dll1.0.old");
    EXPECT_EQ(updater::backupNameOf("a.dll", "???"), "a.dll.old");
}

// A list of the largest size is read in one pass: no lookup of every number that could be listed,
// nothing that grows with the square of the entries.
TEST(CatalogueModelTest, AListOfTheLargestSizeIsReadInOnePass)
{
    QByteArray text = "[MAIN]\r\nFORMAT=2\r\n";
    QByteArray sections;
    for (int n = 1; n <= CatalogueModel::kMaxFiles; ++n) {
        text += "FILE" + QByteArray::number(n) + "=f" + QByteArray::number(n) + ".dll\r\n";
        sections += "[FILE" + QByteArray::number(n) + "]\r\nVERSION=1." + QByteArray::number(n) + "\r\n";
    }
    const platform::IniSnapshot content(text + sections);
    QElapsedTimer timer;
    timer.start();
    const CatalogueModel catalogue(content);
    ASSERT_EQ(catalogue.entries().size(), size_t(CatalogueModel::kMaxFiles));
    EXPECT_EQ(catalogue.entryNamed(u"F77777.DLL")->version, "1.77777");
    EXPECT_EQ(catalogue.entry(CatalogueModel::kMaxFiles)->name, "f100000.dll");
    // A generous bound, to prove that it does not hang.
    EXPECT_LT(timer.elapsed(), 20000);
}

} // namespace
