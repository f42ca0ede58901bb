/*
 * Checks TJELBase::GetFileInfo and TJELBase::SetApplicationTitle from the outside, through the
 * files they read and the text they produce. Most tests change a VersionInfoSpec, have the test
 * support turn it into a resource inside a PE or ELF image, write that image to a temporary folder
 * and compare the TJELFileInfo read back from its path. The expected records start from
 * releaseInfo() or from a default record, and the wording of FileType is left open throughout. The
 * last two tests use the resource embedded in the running test program instead, so they depend on
 * how the build made it.
 */
#include "JEL/base/JELBase.h"
#include "tests/support/pe_elf_writer.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QWidget>

#include <gtest/gtest.h>

namespace v = platform::verres;
namespace ts = testsupport;

// The build embeds a version resource made from the project version into this test program as well.
#ifndef ZUB_PROJECT_VERSION
#error "the build passes the project version"
#endif

// Readable failure messages: found by argument-dependent lookup in QString's namespace.
static void PrintTo(const QString& s, std::ostream* os)
{
    *os << '"' << s.toStdString() << '"';
}

namespace {

// Gives each test its own temporary folder, which is removed with the fixture.
class FileInfo : public testing::Test
{
protected:
    // A fatal failure here makes GoogleTest skip the test body, so no test writes into a folder
    // that could not be created.
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }

    // Calls without a name all share one path, so a file must be read before the next such call.
    // Files that have to exist side by side need names of their own.
    QString write(const QByteArray& image, const QString& name = QStringLiteral("program.exe"))
    {
        const QString path = m_dir.filePath(name);
        EXPECT_TRUE(ts::writeFile(path, image));
        return path;
    }
    TJELFileInfo infoOfPe(const v::VersionInfoSpec& spec)
    {
        return TJELBase::GetFileInfo(write(ts::peImage(ts::versionBlob(spec))));
    }

    // Copies the reported type into an otherwise default record and compares the two. The type
    // must therefore be present, but its wording is free, while any other text or flag that is set
    // fails the test.
    static void expectOnlyFileType(const TJELFileInfo& info)
    {
        EXPECT_FALSE(info.FileType.isEmpty());
        TJELFileInfo onlyType;
        onlyType.FileType = info.FileType;
        expectSame(info, onlyType);
    }
    // Compares field by field, so one run reports all differences. The number in a message is the
    // position in the arrays: "string field 10" is ProductBuild, "flag 4" is Patched. Both arrays
    // of a pair must keep the same order and length, and a field added to TJELFileInfo goes
    // unchecked until it is listed in both. A null and an empty QString count as equal.
    static void expectSame(const TJELFileInfo& a, const TJELFileInfo& b)
    {
        const QString as[] = {a.FileType,        a.CompanyName,     a.FileDescription, a.FileVersion,
                              a.InternalName,    a.LegalCopyRight,  a.LegalTradeMarks, a.OriginalFileName,
                              a.ProductName,     a.ProductVersion,  a.ProductBuild,    a.Comments,
                              a.SpecialBuildStr, a.PrivateBuildStr, a.FileFunction};
        const QString bs[] = {b.FileType,        b.CompanyName,     b.FileDescription, b.FileVersion,
                              b.InternalName,    b.LegalCopyRight,  b.LegalTradeMarks, b.OriginalFileName,
                              b.ProductName,     b.ProductVersion,  b.ProductBuild,    b.Comments,
                              b.SpecialBuildStr, b.PrivateBuildStr, b.FileFunction};
        for (size_t i = 0; i < std::size(as); ++i)
            EXPECT_EQ(as[i], bs[i]) << "string field " << i;
        const bool af[] = {a.DebugBuild,   a.TestVersion, a.SpecialBuild,
                           a.PrivateBuild, a.Patched,     a.InfoInferred};
        const bool bf[] = {b.DebugBuild,   b.TestVersion, b.SpecialBuild,
                           b.PrivateBuild, b.Patched,     b.InfoInferred};
        for (size_t i = 0; i < std::size(af); ++i)
            EXPECT_EQ(af[i], bf[i]) << "flag " << i;
    }

    QTemporaryDir m_dir;
};

// The record expected for an unchanged ts::releaseSpec(). FileType stays empty for the caller to
// fill in, and the flags keep their defaults. ProductBuild and FileFunction stem from the fixed
// block, the other texts from the string table.
TJELFileInfo releaseInfo()
{
    TJELFileInfo e;
    e.CompanyName = QStringLiteral("JEL Software");
    e.FileDescription = QStringLiteral("ZUB-Belegix Onlineupdate");
    e.FileVersion = QStringLiteral("1.5.1.6");
    e.InternalName = QStringLiteral("zub_zev15");
    e.LegalCopyRight = QStringLiteral("(c) JEL Software");
    e.LegalTradeMarks = QString::fromUtf8("ZUB®");
    e.OriginalFileName = QStringLiteral("zub_zev15.exe");
    e.ProductName = QStringLiteral("ZUB-Belegix");
    e.ProductVersion = QStringLiteral("1.5.1.6");
    e.ProductBuild = QStringLiteral("1.5.1.6");
    e.Comments = QString::fromUtf8("Onlineupdate für Version 1.5");
    e.SpecialBuildStr = QStringLiteral("special");
    e.PrivateBuildStr = QStringLiteral("private");
    e.FileFunction = QStringLiteral("Application");
    return e;
}

} // namespace

TEST_F(FileInfo, ReleaseBuildInPeAndElf)
{
    const QByteArray resource = ts::versionBlob(ts::releaseSpec());
    // Both files are written before the loop body runs for the first time, so the ELF file needs a
    // name different from the default one.
    for (const QString& path :
         {write(ts::peImage(resource)), write(ts::elfImage(resource), QStringLiteral("zub_zev15"))}) {
        SCOPED_TRACE(path.toStdString());
        const TJELFileInfo info = TJELBase::GetFileInfo(path);
        TJELFileInfo expected = releaseInfo();
        // Taken over from the result so that expectSame passes on this field; the two checks below
        // are what tests it.
        expected.FileType = info.FileType;
        EXPECT_FALSE(info.FileType.isEmpty());
        EXPECT_LE(info.FileType.size(), 80);
        expectSame(info, expected);
    }
}

TEST_F(FileInfo, FlagsAndBuildSuffix)
{
    struct Case
    {
        // A flag counts when its bit is set in both values: mask 0x1F with flags 0x3F leaves 0x1F,
        // which drops FlagSpecialBuild (0x20).
        quint32 mask, flags;
        const char* suffix;
        // The order of these columns differs from the order of the bits: special is 0x20, privat
        // 0x08, patched 0x04 and inferred 0x10.
        bool debug, test, special, privat, patched, inferred;
    };
    // The rows also fix which suffix wins. Debug beats the rest; special together with prerelease
    // (0x22) gives DEMO, special alone (0x20) BETA; private with patched (0x0C) gives TEST, while
    // patched with inferred (0x14) gives none.
    const Case cases[] = {
        {0x3F, 0x00, "", false, false, false, false, false, false},
        {0x3F, 0x01, " DEBUG", true, false, false, false, false, false},
        {0x3F, 0x03, " DEBUG", true, true, false, false, false, false},
        {0x3F, 0x22, " DEMO", false, true, true, false, false, false},
        {0x3F, 0x20, " BETA", false, false, true, false, false, false},
        {0x3F, 0x0C, " TEST", false, false, false, true, true, false},
        {0x3F, 0x14, "", false, false, false, false, true, true},
        {0x3E, 0x01, "", false, false, false, false, false, false}, // set, but outside the mask
        {0x1F, 0x3F, " DEBUG", true, true, false, true, true, true},
        {0x00, 0x3F, "", false, false, false, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "mask " << c.mask << " flags " << c.flags);
        v::VersionInfoSpec spec = ts::releaseSpec(2, 0, 3, 17);
        spec.fixed->fileFlagsMask = c.mask;
        spec.fixed->fileFlags = c.flags;
        const TJELFileInfo info = infoOfPe(spec);
        EXPECT_EQ(info.ProductBuild, QStringLiteral("2.0.3.17") + QLatin1String(c.suffix));
        EXPECT_EQ(info.DebugBuild, c.debug);
        EXPECT_EQ(info.TestVersion, c.test);
        EXPECT_EQ(info.SpecialBuild, c.special);
        EXPECT_EQ(info.PrivateBuild, c.privat);
        EXPECT_EQ(info.Patched, c.patched);
        EXPECT_EQ(info.InfoInferred, c.inferred);
    }
}

TEST_F(FileInfo, FileFunctionTable)
{
    struct Case
    {
        quint32 type, subtype;
        const char* function;
    };
    // Types 3 and 4 are split by subtype, and a subtype without an entry gives an empty text, as
    // does an unlisted type. For type 1 the subtype makes no difference. Type 5 prints it as eight
    // upper-case hex digits padded with zeros, so 0x2A ends up as 0000002A.
    const Case cases[] = {
        {0, 5, "Unknown"},
        {1, 0, "Application"},
        {1, 9, "Application"},
        {2, 0, "DLL"},
        {3, 0, "Unknown Driver"},
        {3, 1, "Printer Driver"},
        {3, 2, "Keyboard Driver"},
        {3, 3, "Language Driver"},
        {3, 4, "Display Driver"},
        {3, 5, "Mouse Driver"},
        {3, 6, "Network Driver"},
        {3, 7, "System Driver"},
        {3, 8, "InstallableDriver"},
        {3, 9, "Sound Driver"},
        {3, 10, "Communications Driver"},
        {3, 11, ""},
        {3, 12, ""},
        {4, 0, "Unknown Font"},
        {4, 1, "Raster Font"},
        {4, 2, "Vector Font"},
        {4, 3, "Truetype Font"},
        {4, 4, ""},
        {5, 0x2A, "Virtual Defice Identifier = 0000002A"},
        {5, 0xABCDEF01, "Virtual Defice Identifier = ABCDEF01"},
        {6, 0, ""},
        {7, 3, "Static-link Library"},
        {8, 0, ""},
        {0xFFFFFFFF, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << c.type << " subtype " << c.subtype);
        v::VersionInfoSpec spec = ts::releaseSpec();
        spec.fixed->fileType = c.type;
        spec.fixed->fileSubtype = c.subtype;
        const TJELFileInfo info = infoOfPe(spec);
        EXPECT_EQ(info.FileFunction, QString::fromLatin1(c.function));
        // Proves that the fixed block was read. Without this check, the rows expecting an empty
        // function would also pass if the whole resource had been missed.
        EXPECT_EQ(info.ProductBuild, QStringLiteral("1.5.1.6"));
    }
}

TEST_F(FileInfo, StringsComeFromTheTableOfTheFirstTranslation)
{
    struct Case
    {
        const char16_t* table;
        std::vector<std::uint32_t> translations;
        bool found;
    };
    // The table name is the language followed by the code page in hex: language 0x0409 with code
    // page 0x04E4 leads to 040904E4, in either letter case. The last two rows hold the same two
    // translations in opposite order, and the strings are found just when the matching one comes
    // first.
    const Case cases[] = {
        {u"040904e4", {v::translation(0x0409, 0x04E4)}, true},
        {u"040904E4", {v::translation(0x0409, 0x04E4)}, true},
        {u"040704e4", {v::translation(0x0409, 0x04E4)}, false},
        {u"040704e4", {v::translation(0x0409, 0x04E4), v::translation(0x0407, 0x04E4)}, false},
        {u"040704e4", {v::translation(0x0407, 0x04E4), v::translation(0x0409, 0x04E4)}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(QString::fromUtf16(c.table).toStdString());
        v::VersionInfoSpec spec = ts::releaseSpec();
        spec.stringTable = c.table;
        spec.translations = c.translations;
        const TJELFileInfo info = infoOfPe(spec);
        EXPECT_EQ(info.CompanyName, c.found ? QStringLiteral("JEL Software") : QString());
        EXPECT_EQ(info.PrivateBuildStr, c.found ? QStringLiteral("private") : QString());
        // The build number comes from the fixed block, so it must survive a failed table lookup.
        EXPECT_EQ(info.ProductBuild, QStringLiteral("1.5.1.6"));
    }
}

TEST_F(FileInfo, PartialResources)
{
    // Only some strings: the others stay empty.
    v::VersionInfoSpec spec = ts::releaseSpec();
    // Replaces the whole list. The unusual letter case of the keys checks that names are matched
    // without regard to case.
    spec.strings = {{u"productname", u"ZUB-Belegix"}, {u"LEGALTRADEMARKS", u"TM"}};
    TJELFileInfo expected;
    expected.ProductName = QStringLiteral("ZUB-Belegix");
    expected.LegalTradeMarks = QStringLiteral("TM");
    expected.ProductBuild = QStringLiteral("1.5.1.6");
    expected.FileFunction = QStringLiteral("Application");
    TJELFileInfo info = infoOfPe(spec);
    expected.FileType = info.FileType;
    expectSame(info, expected);

    // No translation: no string can be looked up, the fixed block still counts.
    spec = ts::releaseSpec();
    // The string table is still in the file, but nothing names it any more.
    spec.translations.reset();
    info = infoOfPe(spec);
    EXPECT_TRUE(info.CompanyName.isEmpty());
    EXPECT_TRUE(info.ProductName.isEmpty());
    EXPECT_EQ(info.ProductBuild, QStringLiteral("1.5.1.6"));

    // No fixed block, or one without its signature: strings only.
    for (bool withBadFixedBlock : {false, true}) {
        // The spec is made anew in each round, because the first round removes the fixed block and
        // the next line needs it to be there.
        spec = ts::releaseSpec();
        // All flags are set, yet the expected record has none: with a wrong signature the bits are
        // in the file and must still be ignored.
        spec.fixed->fileFlags = 0x3F;
        if (withBadFixedBlock)
            spec.fixed->signature = 0;
        else
            spec.fixed.reset();
        info = infoOfPe(spec);
        expected = releaseInfo();
        expected.FileType = info.FileType;
        expected.ProductBuild.clear();
        expected.FileFunction.clear();
        expectSame(info, expected);
    }
}

TEST_F(FileInfo, FilesWithoutReadableVersionGiveTheTypeOnly)
{
    const QByteArray resource = ts::versionBlob(ts::releaseSpec());
    const QByteArray pe = ts::peImage(resource);

    // The resource is present here, but a DLL is expected to yield its type alone.
    expectOnlyFileType(
        TJELBase::GetFileInfo(write(ts::peImage(resource, {.dll = true}), QStringLiteral("lib.dll"))));
    expectOnlyFileType(TJELBase::GetFileInfo(write(ts::peImage(resource, {.withVersion = false}))));
    expectOnlyFileType(TJELBase::GetFileInfo(write(pe.left(0x280), QStringLiteral("cut.exe"))));
    // Without an interpreter the ELF image counts as a shared library rather than a program, the
    // counterpart of the DLL case above.
    expectOnlyFileType(TJELBase::GetFileInfo(
        write(ts::elfImage(resource, {.interpreter = false}), QStringLiteral("libshared.so"))));
    expectOnlyFileType(TJELBase::GetFileInfo(write(QByteArray(4096, '\xA5'), QStringLiteral("garbage.exe"))));
    expectOnlyFileType(TJELBase::GetFileInfo(write("Hallo", QStringLiteral("text.txt"))));
    // A folder exists and so has a type, unlike the missing path in the next test.
    expectOnlyFileType(TJELBase::GetFileInfo(m_dir.path()));
}

TEST_F(FileInfo, MissingPathGivesAnEmptyRecord)
{
    for (const QString& path : {QString(), m_dir.filePath(QStringLiteral("missing.exe"))}) {
        SCOPED_TRACE(path.toStdString());
        // Here even FileType must be empty, which sets a missing file apart from one without a
        // version.
        expectSame(TJELBase::GetFileInfo(path), TJELFileInfo());
    }
}

// This program carries the version resource the build makes from the project version, like zub_zev15.
TEST(FileInfoOfThisProgram, CarriesTheBuildVersion)
{
    // Needs a living QCoreApplication, without which Qt cannot tell the path.
    const TJELFileInfo info = TJELBase::GetFileInfo(QCoreApplication::applicationFilePath());
    EXPECT_EQ(info.ProductBuild, QStringLiteral(ZUB_PROJECT_VERSION));
    EXPECT_EQ(info.FileVersion, QStringLiteral(ZUB_PROJECT_VERSION));
    EXPECT_EQ(info.FileFunction, QStringLiteral("Application"));
    EXPECT_EQ(info.ProductName, QStringLiteral("ZUB-Belegix"));
    EXPECT_EQ(info.FileDescription, QStringLiteral("ZUB-Belegix Onlineupdate"));
    // Names this test program, so it changes if the build target's internal name does.
    EXPECT_EQ(info.InternalName, QStringLiteral("jel_file_info_test"));
    EXPECT_FALSE(info.CompanyName.isEmpty());
    EXPECT_EQ(info.LegalCopyRight, QStringLiteral("(c) ") + info.CompanyName);
    EXPECT_FALSE(info.DebugBuild || info.TestVersion || info.SpecialBuild || info.PrivateBuild ||
                 info.Patched || info.InfoInferred);
}

TEST(SetApplicationTitle, BuildsTheCaptionFromTitleAndBuild)
{
    // The application name is shared by the whole process, so it is put back at the end for tests
    // that run later.
    const QString savedName = QCoreApplication::applicationName();
    QWidget form;
    for (const QString& title : {QStringLiteral("Demo"), QStringLiteral("ZUB-Belegix Onlineupdate")}) {
        QCoreApplication::setApplicationName(title);
        TJELBase::SetApplicationTitle(&form, QStringLiteral("Kunden"));
        EXPECT_EQ(form.windowTitle(), title + QStringLiteral(" 32Bit (" ZUB_PROJECT_VERSION ") Kunden"));
    }
    // The name set in the last round still applies. An empty text leaves the blank after the
    // bracket in place.
    TJELBase::SetApplicationTitle(&form, QString());
    EXPECT_EQ(form.windowTitle(),
              QStringLiteral("ZUB-Belegix Onlineupdate 32Bit (" ZUB_PROJECT_VERSION ") "));
    TJELBase::SetApplicationTitle(nullptr, QStringLiteral("Kunden")); // no form: nothing to do
    // Reached even after a failed check, since EXPECT macros do not leave the test.
    QCoreApplication::setApplicationName(savedName);
}
