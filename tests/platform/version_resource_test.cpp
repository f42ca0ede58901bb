/*
 * Tests the reading of version resources, first as bare blocks and then inside PE and ELF images.
 * Builders from the test support produce a known resource; it is queried directly, or wrapped in
 * an image from which the same bytes must come back, both from memory and from a file. Further
 * tests shorten and corrupt these inputs to show that reading stays within bounds. The image tests
 * are driven by a table of small factory functions, one per case.
 */
#include "platform/version_resource.h"
#include "tests/support/pe_elf_writer.h"

#include <QDir>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

using platform::ImageKind;
using platform::VersionInfo;
namespace v = platform::verres;
namespace ts = testsupport;

namespace {

// Runs every query GetFileInfo makes, so that a damaged resource is walked through completely.
void queryEverything(const QByteArray& resource)
{
    // The results are dropped because a damaged resource may still give some answer; what counts
    // is that reading it stays in bounds.
    const VersionInfo info(resource);
    (void)info.fixedFileInfo();
    (void)info.firstTranslation();
    for (const char* key : {"CompanyName", "LegalCopyRight", "PrivateBuild", "Nothing"})
        (void)info.queryString(QStringLiteral("\\StringFileInfo\\040704E4\\") + QLatin1String(key));
}

// Sets the 16-bit little-endian value at `at`.
void poke16(QByteArray& d, qsizetype at, quint16 value)
{
    // For 0x1234 this stores 0x34, then 0x12. Both positions must lie within the array.
    d[at] = char(value & 0xFF);
    d[at + 1] = char(value >> 8);
}

} // namespace

TEST(VersionInfo, ReadsStringsFixedBlockAndTranslation)
{
    const VersionInfo info(ts::versionBlob(ts::releaseSpec()));

    EXPECT_EQ(info.firstTranslation(), v::translation(0x0407, 0x04E4));
    // Keys and the table name match without regard to case.
    EXPECT_EQ(info.queryString(u"\\StringFileInfo\\040704E4\\CompanyName"), QStringLiteral("JEL Software"));
    EXPECT_EQ(info.queryString(u"\\stringfileinfo\\040704e4\\LegalCopyRight"),
              QStringLiteral("(c) JEL Software"));
    EXPECT_EQ(info.queryString(u"\\StringFileInfo\\040704E4\\Comments"),
              QString::fromUtf8("Onlineupdate für Version 1.5"));
    EXPECT_EQ(info.queryString(u"\\StringFileInfo\\040704E4\\Missing"), std::nullopt);
    // Asking for table 040904E4 must not fall back to 040704E4.
    EXPECT_EQ(info.queryString(u"\\StringFileInfo\\040904E4\\CompanyName"), std::nullopt);

    const auto fixed = info.fixedFileInfo();
    ASSERT_TRUE(fixed.has_value());
    // Each half holds two 16-bit numbers, the higher first: 0x00010005 and 0x00010006 together are
    // version 1.5.1.6.
    EXPECT_EQ(fixed->fileVersionMS, 0x00010005u);
    EXPECT_EQ(fixed->fileVersionLS, 0x00010006u);
    EXPECT_EQ(fixed->fileFlagsMask, 0x3Fu);
    EXPECT_EQ(fixed->fileType, v::FileTypeApp);
}

TEST(VersionInfo, AbsentPartsGiveNothing)
{
    v::VersionInfoSpec spec = ts::releaseSpec();
    spec.fixed.reset();
    spec.translations.reset();
    const VersionInfo bare(ts::versionBlob(spec));
    EXPECT_EQ(bare.fixedFileInfo(), std::nullopt);
    EXPECT_EQ(bare.firstTranslation(), std::nullopt);
    // The strings must be found even with the fixed block and the translation list gone, so this
    // query can't depend on either.
    EXPECT_EQ(bare.queryString(u"\\StringFileInfo\\040704e4\\ProductName"), QStringLiteral("ZUB-Belegix"));

    spec = ts::releaseSpec();
    // The block is still present, but with a wrong signature it counts as absent.
    spec.fixed->signature = 0x12345678;
    EXPECT_EQ(VersionInfo(ts::versionBlob(spec)).fixedFileInfo(), std::nullopt);

    EXPECT_EQ(VersionInfo(QByteArray()).queryValue(u"\\"), std::nullopt);
}

TEST(VersionInfo, HostileLengthsStayInsideTheData)
{
    const QByteArray good = ts::versionBlob(ts::releaseSpec());

    // A block length beyond the data is cut at the end of the data.
    QByteArray longer = good;
    // Offset 0 holds the length of the outermost block, which now claims 65535 bytes.
    poke16(longer, 0, 0xFFFF);
    EXPECT_EQ(VersionInfo(longer).queryString(u"\\StringFileInfo\\040704e4\\CompanyName"),
              QStringLiteral("JEL Software"));

    // A length below the block header ends the walk instead of looping on the same spot.
    for (quint16 bad : {0, 1, 5}) {
        // A block starts with three 16-bit fields, six bytes, so 5 is the largest length too short
        // for them.
        QByteArray stuck = good;
        poke16(stuck, 0, bad);
        EXPECT_EQ(VersionInfo(stuck).fixedFileInfo(), std::nullopt);
    }

    // A text without terminator at the very end of the data stops there.
    v::VersionInfoSpec spec;
    spec.stringTable = u"040704e4";
    spec.strings = {{u"CompanyName", u"ABCD"}};
    QByteArray open = ts::versionBlob(spec);
    open.chop(2); // drop the terminator of the last text
    // Just the outer length is adjusted to the shortened data; the lengths of the blocks inside
    // stay as built, so the reader itself must stop at the end.
    poke16(open, 0, quint16(open.size()));
    EXPECT_EQ(VersionInfo(open).queryString(u"\\StringFileInfo\\040704e4\\CompanyName"),
              QStringLiteral("ABCD"));

    // Every single-byte corruption and every truncation is walked without reading outside the data
    // (checked under the sanitizer build).
    for (qsizetype at = 0; at < good.size(); ++at) {
        // Zero, all bits set, a small number and the top bit alone turn length fields into very
        // different sizes.
        for (char value : {char(0x00), char(0xFF), char(0x03), char(0x80)}) {
            QByteArray bad = good;
            bad[at] = value;
            queryEverything(bad);
        }
        queryEverything(good.left(at));
    }
}

TEST(VersionResourceBuilder, RefusesResourcesBeyond64KiB)
{
    v::VersionInfoSpec spec = ts::releaseSpec();
    // 40000 UTF-16 characters take 80000 bytes, more than a 16-bit block length can state, so the
    // builder must return nothing rather than a wrapped length.
    spec.strings.push_back({u"Comments", std::u16string(40000, u'x')});
    EXPECT_TRUE(v::buildVersionInfo(spec).empty());
}

struct ImageCase
{
    const char* name;
    // Builds the image around the resource bytes it is given. A case may leave them out or store
    // them where they don't count; carriesResource is then false and an empty result is expected.
    std::function<QByteArray(const QByteArray&)> make;
    ImageKind kind;
    bool carriesResource;
};

// Test names and failure messages show the case's name, not its bytes.
void PrintTo(const ImageCase& c, std::ostream* os)
{
    *os << c.name;
}

class VersionResourceImage : public testing::TestWithParam<ImageCase>
{
};

TEST_P(VersionResourceImage, FindsTheResourceAndTheKind)
{
    const ImageCase& c = GetParam();
    const QByteArray resource = ts::versionBlob(ts::releaseSpec());
    const QByteArray image = c.make(resource);

    EXPECT_EQ(platform::imageKindOfImage(image), c.kind);
    EXPECT_EQ(platform::versionResourceOfImage(image), c.carriesResource ? resource : QByteArray());

    // The same through a file.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("image"));
    ASSERT_TRUE(ts::writeFile(path, image));
    EXPECT_EQ(platform::imageKindOfFile(path), c.kind);
    EXPECT_EQ(platform::versionResourceOfFile(path), c.carriesResource ? resource : QByteArray());
}

TEST_P(VersionResourceImage, DamagedImagesGiveTheWholeResourceOrNothing)
{
    const QByteArray resource = ts::versionBlob(ts::releaseSpec());
    const QByteArray image = GetParam().make(resource);

    for (qsizetype length = 0; length < image.size(); ++length) {
        const QByteArray cut = image.left(length);
        (void)platform::imageKindOfImage(cut);
        const QByteArray found = platform::versionResourceOfImage(cut);
        // A shortened resource would be a wrong answer, so a cut image must give the full bytes or
        // none. The assertion ends the test at the first bad length.
        ASSERT_TRUE(found.isEmpty() || found == resource) << "cut at " << length;
    }
    // Corrupt every byte of the headers and directories (damaged resources are checked above).
    const qsizetype resourceAt = image.indexOf(resource);
    for (qsizetype at = 0; at < image.size(); ++at) {
        // resourceAt is -1 where the image doesn't contain the resource, and then no byte is
        // skipped.
        if (resourceAt >= 0 && at >= resourceAt && at < resourceAt + resource.size())
            continue;
        for (char value : {char(0x00), char(0xFF), char(0x7F)}) {
            QByteArray bad = image;
            bad[at] = value;
            (void)platform::imageKindOfImage(bad);
            // A corrupt header may point at other bytes, so the result isn't compared; whatever
            // comes back is walked like a resource.
            queryEverything(platform::versionResourceOfImage(bad));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Images, VersionResourceImage,
    testing::Values(
        ImageCase{"Pe32Program", [](const QByteArray& r) { return ts::peImage(r); }, ImageKind::PeProgram,
                  true},
        ImageCase{"Pe32PlusProgram", [](const QByteArray& r) { return ts::peImage(r, {.pe32plus = true}); },
                  ImageKind::PeProgram, true},
        ImageCase{"PeDll", [](const QByteArray& r) { return ts::peImage(r, {.dll = true}); },
                  ImageKind::PeLibrary, true},
        ImageCase{"PeWithoutVersion",
                  [](const QByteArray& r) { return ts::peImage(r, {.withVersion = false}); },
                  ImageKind::PeProgram, false},
        ImageCase{"Elf64Pie", [](const QByteArray& r) { return ts::elfImage(r); }, ImageKind::ElfProgram,
                  true},
        ImageCase{"Elf32Exec",
                  [](const QByteArray& r) {
                      // Type 2 is a fixed-address executable, which counts as a program even
                      // without an interpreter.
                      return ts::elfImage(r, {.is64 = false, .type = 2, .interpreter = false});
                  },
                  ImageKind::ElfProgram, true},
        ImageCase{"Elf64BigEndian", [](const QByteArray& r) { return ts::elfImage(r, {.bigEndian = true}); },
                  ImageKind::ElfProgram, true},
        ImageCase{"Elf32BigEndianSharedLibrary",
                  [](const QByteArray& r) {
                      // The default type with an interpreter, as in Elf64Pie, is a program;
                      // without one it counts as other.
                      return ts::elfImage(r, {.is64 = false, .bigEndian = true, .interpreter = false});
                  },
                  ImageKind::ElfOther, true},
        ImageCase{"ElfObject",
                  [](const QByteArray& r) { return ts::elfImage(r, {.type = 1, .interpreter = false}); },
                  ImageKind::ElfOther, true},
        ImageCase{"ElfOtherSection",
                  [](const QByteArray& r) { return ts::elfImage(r, {.sectionName = ".version_infox"}); },
                  ImageKind::ElfProgram, false},
        ImageCase{"PlainText",
                  [](const QByteArray&) {
                      // The literal is split because a hex escape takes in the hex digits that
                      // follow it: written in one piece, the E would become part of the escape.
                      return QByteArray("MZ is not enough, nor is \x7F"
                                        "ELF");
                  },
                  ImageKind::None, false}),
    [](const testing::TestParamInfo<ImageCase>& info) { return std::string(info.param.name); });

TEST(VersionResourceFile, UnreadablePathsGiveNothing)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString empty = dir.filePath(QStringLiteral("empty.exe"));
    ASSERT_TRUE(ts::writeFile(empty, QByteArray()));

    // A fixed seed gives the same bytes on each run, so a failure can be repeated.
    QRandomGenerator random(20240611);
    QByteArray noise(8192, Qt::Uninitialized);
    for (char& c : noise)
        c = char(random.bounded(256));
    const QString garbage = dir.filePath(QStringLiteral("garbage.exe"));
    ASSERT_TRUE(ts::writeFile(garbage, noise));

    for (const QString& path :
         {QString(), dir.path(), dir.filePath(QStringLiteral("missing.exe")), empty, garbage}) {
        SCOPED_TRACE(path.toStdString());
        EXPECT_EQ(platform::imageKindOfFile(path), ImageKind::None);
        EXPECT_TRUE(platform::versionResourceOfFile(path).isEmpty());
    }
}
