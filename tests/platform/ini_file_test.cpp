/*
 * Exercises `IniFile` and `IniSnapshot` on real files inside a temporary folder that each test
 * gets for itself. A typical test lays down exact bytes with `writeBytes`, acts through the class,
 * and then compares values, raw bytes, error texts, mode bits or the folder listing. Bytes are
 * compared rather than parsed values wherever line ends, encoding or untouched lines matter. The
 * read tests expect defaults for unusable files, while `checkReadable` and the write calls report
 * the same files through `IniReadError`. The batch tests take single writes as their reference:
 * both ways must leave identical bytes.
 */
#include "platform/ini_file.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <functional>
#include <gtest/gtest.h>

#include <csignal>
#include <grp.h>
#include <ostream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

// Readable failure output for Qt strings.
inline void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}

using platform::IniFile;
using platform::IniReadError;
using platform::IniWriteError;

namespace {

// Truncates and refills the file in place, so an existing file keeps its inode and mode. The
// ASSERT macros leave only this helper on failure: the failure is recorded, but the calling test
// runs on. The file is closed when the helper returns, so the bytes are there for the next read.
void writeBytes(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

// Returns a marker instead of an empty array when the file cannot be opened, so that a missing
// file does not pass for an empty one in a comparison.
QByteArray readBytes(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return "<unreadable>";
    return file.readAll();
}

// Copies the code units as they lie in memory, hence little-endian on a little-endian host: "K"
// gives the bytes 4B 00. No byte-order mark is added; callers that want one prepend FF FE
// themselves.
QByteArray utf16le(const QString& text)
{
    return QByteArray(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
}

// Returns the permission bits together with setuid, setgid and sticky, but without the file type.
// If `stat` fails, the zeroed struct yields 0, which matches none of the modes the tests expect.
mode_t modeOf(const QString& path)
{
    struct stat st
    {
    };
    ::stat(QFile::encodeName(path).constData(), &st);
    return st.st_mode & 07777;
}

// Expects `call` to throw IniWriteError with the message of the profile functions for `path`.
template <typename Call> void expectWriteError(const QString& path, Call call)
{
    // An exception of another type is not caught here; it reaches the test framework, which fails
    // the test. The check therefore covers the type as well as the text.
    try {
        call();
        ADD_FAILURE() << "no IniWriteError for " << path.toStdString();
    } catch (const IniWriteError& e) {
        EXPECT_EQ(e.message(), QStringLiteral("In %1 kann nicht geschrieben werden").arg(path));
    }
}

// The message of the IniReadError that `call` throws, or "<no error>".
template <typename Call> QString readErrorOf(Call call)
{
    // Catches `IniReadError` alone. A call that throws `IniWriteError` instead does not end in
    // "<no error>" but fails the test, which keeps the two kinds of error apart.
    try {
        call();
    } catch (const IniReadError& e) {
        return e.message();
    }
    return QStringLiteral("<no error>");
}

QString readError(const QString& path, const char* cause)
{
    // Both placeholders are filled in one pass, so a percent sign followed by a digit in the path
    // is not taken for a placeholder.
    return QStringLiteral("Die Datei %1 kann nicht gelesen werden: %2").arg(path, QString::fromUtf8(cause));
}

// These texts are compared in full with the messages of the class, so a change of wording there
// has to be repeated here.
constexpr char kNotAFile[] = "Dort liegt keine Datei, sondern ein Ordner, eine Pipe oder ein Gerät.";
constexpr char kNotText[] =
    "Sie enthält keinen Text (erwartet wird UTF-8, Windows-1252 oder UTF-16 mit Byte-Order-Mark).";

// The framework builds a new fixture object for each test. No test sees the files of another, and
// the folder is removed with its contents when the object is destroyed.
class IniFileTest : public ::testing::Test
{
protected:
    // Only composes a path; nothing is created. Tests rely on this to begin with a file that does
    // not exist yet.
    QString path(const QString& name = QStringLiteral("ZUB15.cfg")) const { return dir.filePath(name); }
    // Every entry of the folder, hidden ones included: a write must leave nothing but its file behind.
    QStringList entries() const
    {
        QStringList names =
            QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        // Sorting is case-sensitive, so "ZUB15.cfg" comes before "binary.ini". Expected lists have
        // to be written in that order.
        names.sort();
        return names;
    }

    QTemporaryDir dir;
};

// ---- reading --------------------------------------------------------------------------------------------

TEST_F(IniFileTest, ReadsByTheRulesOfTheProfileFunctions)
{
    // Each odd line feeds one of the expectations below. The second FILE1 and the second MAIN
    // section stand after the first ones, so a reader that lets the last occurrence win is caught.
    writeBytes(path(), "orphan=outside any section\r\n"
                       "; FILE9=commented out\r\n"
                       "[Main]\r\n"
                       "FILE1=zub_belegix.exe\r\n"
                       "  file2  =   spaced value   \r\n"
                       "FILE3=\"quoted  \"\r\n"
                       "FILE4='single'\r\n"
                       "FILE5=\"unbalanced\r\n"
                       "FILE6=\"mixed'\r\n"
                       "FILE7=a=b=c\r\n"
                       "FILE8=\r\n"
                       "FILE1=second occurrence\r\n"
                       "just some text\r\n"
                       "FILE10=\"\"\r\n"
                       "=no name\r\n"
                       "[ version ]\r\n"
                       "Zub_Belegix.EXE=1.5.1.6\r\n"
                       "[MAIN]\r\n"
                       "FILE11=in a second MAIN section\r\n");
    const IniFile ini(path());
    struct Expectation
    {
        const char* section;
        const char* key;
        QString value;
    };
    // Doubles as the sign for "not found", so no value in the file may be equal to it.
    const QString def = QStringLiteral("???");
    const Expectation expectations[] = {
        {"MAIN", "FILE1", "zub_belegix.exe"},  // case-insensitive section, first duplicate wins
        {"main", "FILE2", "spaced value"},     // blanks around key and value trimmed
        {" Main ", " file2 ", "spaced value"}, // blanks around the names asked for too
        {"Main", "FILE3", "quoted  "},         // matching double quotes removed, inner blanks kept
        {"Main", "FILE4", "single"},           // matching single quotes removed
        {"Main", "FILE5", "\"unbalanced"},     // a lone quote stays
        {"Main", "FILE6", "\"mixed'"},         // quotes must match
        {"Main", "FILE7", "a=b=c"},            // the first '=' separates
        {"Main", "FILE8", ""},                 // present but empty: not the default
        {"Main", "FILE10", ""},                // quotes around nothing
        {"Main", "FILE9", def},                // comment line
        {"Main", "just some text", def},       // line without '='
        {"Main", "FILE11", def},               // only the first section of a name counts
        {"Main", "orphan", def},               // keys before the first section belong to none
        {"VERSION", "zub_belegix.exe", "1.5.1.6"},
        {"VERSION", "FILE1", def},
        {"UPDATE", "PROXY_IP", def},
    };
    // A snapshot of the same bytes reads by the same rules (it finds its values through an index).
    const platform::IniSnapshot snapshot(readBytes(path()));
    // Presence is derived from the expected value: FILE8 expects an empty string, which differs
    // from the default, so the key must exist; FILE9 expects the default, so it must not.
    for (const Expectation& e : expectations) {
        const QString section = QString::fromUtf8(e.section);
        const QString key = QString::fromUtf8(e.key);
        EXPECT_EQ(ini.readString(section, key, def), e.value) << "[" << e.section << "] " << e.key;
        EXPECT_EQ(snapshot.readString(section, key, def), e.value) << "snapshot [" << e.section << "] " << e.key;
        EXPECT_EQ(snapshot.valueExists(section, key), e.value != def) << "snapshot [" << e.section << "] " << e.key;
    }

    EXPECT_TRUE(ini.sectionExists(u"version"));
    EXPECT_FALSE(ini.sectionExists(u"UPDATE"));
    EXPECT_TRUE(snapshot.sectionExists(u" Version "));
    EXPECT_FALSE(snapshot.sectionExists(u"UPDATE"));
    EXPECT_TRUE(ini.valueExists(u"main", u"file8"));
    EXPECT_FALSE(ini.valueExists(u"main", u"FILE9"));
    // Keys come in file order and in the spelling of the file, hence "file2" in lower case and
    // without its blanks. FILE1 is listed once despite its second occurrence, and the lines
    // without a name or without '=' do not appear.
    EXPECT_EQ(ini.readSection(u"MAIN"), QStringList({"FILE1", "file2", "FILE3", "FILE4", "FILE5", "FILE6",
                                                     "FILE7", "FILE8", "FILE10"}));
    EXPECT_TRUE(ini.readSection(u"UPDATE").isEmpty());
}

TEST_F(IniFileTest, ReadsIntegersInDecimalAndHexadecimal)
{
    writeBytes(path(),
               "[UPDATE]\nA=8080\nB=0x1F90\nC=0X1f90\nD=$1F90\nE=-1\nF=abc\nG=0x\nH=\nI= 12 \nJ=\"77\"\n");
    const IniFile ini(path());
    // The default -7 occurs nowhere in the file, so a result of -7 can only be the fallback. E=-1
    // guards against treating a stored negative number as a failure.
    const std::pair<const char16_t*, qint32> cases[] = {
        {u"A", 8080}, {u"B", 8080}, {u"C", 8080}, {u"D", 8080}, {u"E", -1},      {u"F", -7},
        {u"G", -7},   {u"H", -7},   {u"I", 12},   {u"J", 77},   {u"missing", -7}};
    for (const auto& [key, expected] : cases)
        EXPECT_EQ(ini.readInteger(u"UPDATE", key, -7), expected) << QStringView(key).toString().toStdString();
}

TEST_F(IniFileTest, LongValuesReadAsAtMost2047CharactersButAreWrittenInFull)
{
    IniFile ini(path());
    // 2047 + 4 = 2051 characters: the tail must be in the file but missing from the value read
    // back.
    const QString full = QString(2047, u'a') + QStringLiteral("TAIL");
    ini.writeString(u"S", u"Long", full);
    EXPECT_TRUE(readBytes(path()).contains(full.toUtf8()));
    EXPECT_EQ(ini.readString(u"S", u"Long", {}), QString(2047, u'a'));

    // The boundary itself: a value of exactly 2047 characters comes back whole, which would fail
    // if the limit counted a terminator too.
    ini.writeString(u"S", u"Exact", QString(2047, u'b'));
    EXPECT_EQ(ini.readString(u"S", u"Exact", {}), QString(2047, u'b'));
}

TEST_F(IniFileTest, EveryReadSeesTheFileAsItIsNow)
{
    // The same object is kept through all the changes below and is created before the file exists,
    // so anything it remembered from an earlier read would show.
    const IniFile reader(path());
    EXPECT_EQ(reader.readString(u"VERSION", u"a.exe", "???"), "???");
    writeBytes(path(), "[VERSION]\r\na.exe=1.0\r\n");
    EXPECT_EQ(reader.readString(u"VERSION", u"a.exe", "???"), "1.0");
    // The new content is as long as the old one and is written right after it into the same inode.
    // A reader that relied on size, inode or a coarse timestamp would still return 1.0.
    writeBytes(path(), "[VERSION]\r\na.exe=2.0\r\n");
    EXPECT_EQ(reader.readString(u"VERSION", u"a.exe", "???"), "2.0");
    // The change comes from a second object, so the reader cannot learn of it through its own
    // state.
    IniFile(path()).writeString(u"VERSION", u"a.exe", "3.0");
    EXPECT_EQ(reader.readString(u"VERSION", u"a.exe", "???"), "3.0");
    // Reads of other files in between do not hide a change either.
    const QString other = path() + QStringLiteral(".other");
    writeBytes(other, "[VERSION]\r\na.exe=9.9\r\n");
    EXPECT_EQ(IniFile(other).readString(u"VERSION", u"a.exe", "???"), "9.9");
    writeBytes(path(), "[VERSION]\r\na.exe=4.0\r\n");
    // Reads the other file between the change of the first file and the next read of it, so both
    // files are asked for in turn.
    EXPECT_EQ(IniFile(other).readString(u"VERSION", u"a.exe", "???"), "9.9");
    EXPECT_EQ(reader.readString(u"VERSION", u"a.exe", "???"), "4.0");
    QFile::remove(path());
    EXPECT_EQ(reader.readString(u"VERSION", u"a.exe", "???"), "???");
}

TEST_F(IniFileTest, UnusableFilesReadAsEmpty)
{
    struct Content
    {
        const char* name;
        QByteArray bytes;
    };
    QByteArray garbage;
    // Gives the same bytes on every run: 7, 138, 13 and so on. As 131 is odd, each run of 256
    // steps passes through all 256 byte values, NUL included.
    for (int i = 0; i < 4096; ++i)
        garbage.append(char((i * 131 + 7) % 256));
    // The explicit length in the first entry carries the NUL byte into the array. Without it the
    // array would end before the NUL and K=V would read as an ordinary value.
    const Content contents[] = {
        {"binary with NUL bytes", QByteArray("[S]\r\nK=V\r\n\0\x01\x02\xFF", 13)},
        {"garbage", garbage},
        {"empty", QByteArray()},
        {"only a BOM", "\xFF\xFE"},
        {"odd UTF-16", "\xFF\xFE[\0S\0]\0\n"},
    };
    for (const Content& c : contents) {
        writeBytes(path(), c.bytes);
        const IniFile ini(path());
        EXPECT_EQ(ini.readString(u"S", u"K", "def"), "def") << c.name;
        EXPECT_EQ(ini.readInteger(u"S", u"K", 5), 5) << c.name;
        EXPECT_FALSE(ini.valueExists(u"S", u"K")) << c.name;
    }

    // Folder, missing file and empty file name all give the default without an exception. A caller
    // who needs to tell them apart has to ask `checkReadable`.
    ASSERT_TRUE(QDir(dir.path()).mkdir("folder.ini"));
    EXPECT_EQ(IniFile(path("folder.ini")).readString(u"S", u"K", "def"), "def");
    EXPECT_EQ(IniFile(path("missing.ini")).readString(u"S", u"K", "def"), "def");
    EXPECT_FALSE(IniFile(path("missing.ini")).sectionExists(u"S"));
    EXPECT_EQ(IniFile(QString()).readString(u"S", u"K", "def"), "def");
}

TEST_F(IniFileTest, CheckReadableNamesTheFileAndWhyItCannotBeRead)
{
    struct Content
    {
        const char* name;
        QByteArray bytes;
        const char* cause; // nullptr: readable
    };
    // An empty file counts as readable text. UTF-16 without its mark does not: every second byte
    // of this ASCII text is NUL, just as NUL bytes occur in the binary sample.
    const Content contents[] = {
        {"UTF-8", "[S]\r\nK=V\r\n", nullptr},
        {"empty", QByteArray(), nullptr},
        {"Windows-1252", "[S]\r\nK=Gr\xFC\xDF\r\n", nullptr},
        {"UTF-16 with byte-order mark", "\xFF\xFE" + utf16le("[S]\r\nK=V\r\n"), nullptr},
        {"UTF-16 without byte-order mark", utf16le("[S]\r\nK=V\r\n"), kNotText},
        {"binary", QByteArray("MZ\x90\0\x03\0\0\0", 8), kNotText},
    };
    for (const Content& c : contents) {
        writeBytes(path(), c.bytes);
        EXPECT_EQ(readErrorOf([&] { IniFile(path()).checkReadable(); }),
                  c.cause ? readError(path(), c.cause) : QStringLiteral("<no error>"))
            << c.name;
    }

    // Larger than the limit (a sparse file: nothing is read).
    QFile large(path("large.ini"));
    ASSERT_TRUE(large.open(QIODevice::WriteOnly));
    // One byte above the limit is the smallest size that must be refused. The expected message
    // spells out 16 MB, so it does not follow a change of `MaxFileSize` by itself.
    ASSERT_TRUE(large.resize(IniFile::MaxFileSize + 1));
    large.close();
    EXPECT_EQ(readErrorOf([&] { IniFile(path("large.ini")).checkReadable(); }),
              readError(path("large.ini"), "Sie ist größer als 16 MB."));

    ASSERT_TRUE(QDir(dir.path()).mkdir("folder.ini"));
    EXPECT_EQ(readErrorOf([&] { IniFile(path("folder.ini")).checkReadable(); }),
              readError(path("folder.ini"), kNotAFile));
    // The pipe has no writer, so a plain blocking open for reading would wait forever. If the type
    // check is lost, this test may hang instead of failing.
    ASSERT_EQ(::mkfifo(QFile::encodeName(path("fifo.ini")).constData(), 0600), 0);
    EXPECT_EQ(readErrorOf([&] { IniFile(path("fifo.ini")).checkReadable(); }),
              readError(path("fifo.ini"), kNotAFile));
    // A missing file is no read error, in line with reads that return the default and writes that
    // create the file.
    EXPECT_EQ(readErrorOf([&] { IniFile(path("missing.ini")).checkReadable(); }),
              QStringLiteral("<no error>"));
}

TEST_F(IniFileTest, FileWithoutReadRightIsReportedAsSuch)
{
    writeBytes(path(), "[S]\r\nK=1\r\n");
    // Takes away the read right but leaves the write right, so the expected cause can only be the
    // missing read permission.
    ASSERT_TRUE(QFile::setPermissions(path(), QFile::WriteOwner));
    const QString expected = readError(path(), "Das Leserecht fehlt.");
    // Kept as a lambda so that the same check can run either in this process or in the child that
    // has changed its user.
    const auto message = [this] { return readErrorOf([this] { IniFile(path()).checkReadable(); }); };
    if (::geteuid() != 0) {
        EXPECT_EQ(message(), expected);
        return;
    }
    // Root reads every file, so an ordinary user tries, in a child process.
    ASSERT_TRUE(QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                                      QFile::ExeGroup | QFile::ExeOther));
    constexpr uid_t kNobody = 65534;
    // The rights are dropped in the child so that the test process stays root. Groups go first,
    // because after `setuid` the process may no longer change them. Exit code 2 means the change
    // of user failed, 1 a wrong message and 0 success. `_exit` skips destructors, so the child
    // does not clean up the folder of its parent.
    EXPECT_EXIT(
        {
            if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)
                ::_exit(2);
            ::_exit(message() == expected ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// ---- writing --------------------------------------------------------------------------------------------

TEST_F(IniFileTest, WritingCreatesFileSectionAndKeyInCrLfUtf8)
{
    IniFile ini(path());
    ini.writeInteger(u"UPDATE", u"PROXY_PORT", 3128);
    ini.writeString(u"UPDATE", u"PROXY_IP", QString());
    ini.writeString(u"VERSION", u"zub_belegix.exe", QStringLiteral("1.5.1.7 Grüße"));
    // Finds the key written first although the case differs, so the line is replaced where it
    // stands and keeps its original spelling: "PROXY_PORT=-5", not "proxy_port=-5".
    ini.writeInteger(u"update", u"proxy_port", -5);
    // The null string for PROXY_IP leaves a key with an empty value rather than no key. The
    // literal is split before the final "e" because the compiler would otherwise read it as a
    // further hex digit of \x9F.
    EXPECT_EQ(readBytes(path()), "[UPDATE]\r\nPROXY_PORT=-5\r\nPROXY_IP=\r\n"
                                 "[VERSION]\r\nzub_belegix.exe=1.5.1.7 Gr\xC3\xBC\xC3\x9F"
                                 "e\r\n");
    EXPECT_EQ(ini.readInteger(u"UPDATE", u"PROXY_PORT", 0), -5);
    EXPECT_EQ(ini.fileName(), path());
}

TEST_F(IniFileTest, WritingKeepsEveryOtherLineAsItWas)
{
    // LF line ends, comments, blank lines, odd spacing and a last line without line end.
    const QByteArray before = "; settings of the installation\n"
                              "\n"
                              "[VERSION]\n"
                              "  Zub_Belegix.exe = 1.5.1.6\n"
                              "a.dll=1.0\n"
                              "; end of versions\n"
                              "\n"
                              "\n"
                              "[UPDATE]\n"
                              "PROXY_IP =  proxy\n"
                              "PROXY_PORT=8080";
    writeBytes(path(), before);
    IniFile ini(path());

    // A rewritten line takes the key name from the file, not from the caller, but loses its
    // indentation and the blanks around '='.
    ini.writeString(u"version", u"ZUB_BELEGIX.EXE", "1.5.1.7");
    EXPECT_EQ(readBytes(path()),
              QByteArray(before).replace("  Zub_Belegix.exe = 1.5.1.6", "Zub_Belegix.exe=1.5.1.7"));

    // b.dll lands after the last line of its section that is not blank, here the comment, so the
    // blank lines still separate the sections. PROXY_USER follows a line without line end, which
    // has to be completed first. The added line ends are LF because the file uses LF.
    ini.writeString(u"VERSION", u"b.dll", "2.0");
    ini.writeString(u"UPDATE", u"PROXY_USER", "");
    ini.writeString(u"NEW", u"k", "v");
    EXPECT_EQ(readBytes(path()), "; settings of the installation\n"
                                 "\n"
                                 "[VERSION]\n"
                                 "Zub_Belegix.exe=1.5.1.7\n"
                                 "a.dll=1.0\n"
                                 "; end of versions\n"
                                 "b.dll=2.0\n"
                                 "\n"
                                 "\n"
                                 "[UPDATE]\n"
                                 "PROXY_IP =  proxy\n"
                                 "PROXY_PORT=8080\n"
                                 "PROXY_USER=\n"
                                 "[NEW]\n"
                                 "k=v\n");

    ini.deleteKey(u"version", u"A.DLL");
    // Deleting a key that is not there is no error.
    ini.deleteKey(u"VERSION", u"not there");
    EXPECT_FALSE(ini.valueExists(u"VERSION", u"a.dll"));
    EXPECT_EQ(ini.readSection(u"VERSION"), QStringList({"Zub_Belegix.exe", "b.dll"}));
}

TEST_F(IniFileTest, WritingReplacesTheFirstOfDuplicateKeysAndSections)
{
    writeBytes(path(), "[A]\r\nk=1\r\nk=2\r\n[B]\r\n[a]\r\nk=3\r\n");
    IniFile ini(path());
    // Replaces k=1 and leaves k=2 alone, since reads go by the first occurrence. For the same
    // reason the new key goes into [A] and not into the later [a], where no read would find it.
    ini.writeString(u"A", u"K", "x");
    ini.writeString(u"a", u"new", "y");
    EXPECT_EQ(readBytes(path()), "[A]\r\nk=x\r\nk=2\r\nnew=y\r\n[B]\r\n[a]\r\nk=3\r\n");
}

TEST_F(IniFileTest, WritesThatCannotBeMadeThrowAndChangeNothing)
{
    // Missing folder: neither folder nor file appear.
    const QString inMissing = dir.filePath("ZUB-Belegix/Rechnung/ZUB15.cfg");
    // The parent folders are missing, and a write must not create them on the way to its error.
    expectWriteError(inMissing, [&] { IniFile(inMissing).writeString(u"UPDATE", u"PROXY_IP", ""); });
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("ZUB-Belegix")));

    // A file whose mode has no write bit is read-only, for root too.
    const QByteArray original = "[UPDATE]\r\nPROXY_PORT=3128\r\n";
    writeBytes(path(), original);
    ASSERT_TRUE(QFile::setPermissions(path(), QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
    expectWriteError(path(), [&] { IniFile(path()).writeInteger(u"UPDATE", u"PROXY_PORT", 1); });
    EXPECT_EQ(readBytes(path()), original);
    // Gives the write right back, so that the writes of unstorable texts further down fail because
    // of their text and not because of the mode.
    ASSERT_TRUE(QFile::setPermissions(path(), QFile::ReadOwner | QFile::WriteOwner));

    // A folder in the file's place, and a binary file, which is not overwritten with text: what cannot be
    // read is reported as such.
    ASSERT_TRUE(QDir(dir.path()).mkdir("folder.ini"));
    EXPECT_EQ(readErrorOf([&] { IniFile(path("folder.ini")).writeString(u"S", u"K", "V"); }),
              readError(path("folder.ini"), kNotAFile));
    const QByteArray binary("MZ\x90\0\x03\0\0\0", 8);
    writeBytes(path("binary.ini"), binary);
    EXPECT_EQ(readErrorOf([&] { IniFile(path("binary.ini")).writeString(u"S", u"K", "V"); }),
              readError(path("binary.ini"), kNotText));
    // A deletion must refuse the file just as a write does, although the key cannot be found in it
    // anyway.
    EXPECT_EQ(readErrorOf([&] { IniFile(path("binary.ini")).deleteKey(u"S", u"K"); }),
              readError(path("binary.ini"), kNotText));
    EXPECT_EQ(readBytes(path("binary.ini")), binary);

    // Texts that would break the line structure of the file.
    const std::tuple<QString, QString, QString> unstorable[] = {
        {"S", "K", "line\r\nINJECTED=1"},
        {"S", "K", "a\nb"},
        {"S", "K=X", "v"},
        {"S", "[K]", "v"},
        {"S", ";K", "v"},
        {"S", "", "v"},
        {"S", " ", "v"},
        {"S]", "K", "v"},
        {"", "K", "v"},
        {"S\n", "K", "v"},
        {"S", "K", QString(u'\0')},
    };
    // Written as it is, key "K=X" with value "v" would give the line K=X=v, which reads back as
    // key K with value "X=v". ";K" would turn into a comment, and a line break in a value would
    // add a line that reads as another key.
    for (const auto& [section, key, value] : unstorable)
        expectWriteError(path(), [&] { IniFile(path()).writeString(section, key, value); });
    EXPECT_EQ(readBytes(path()), original);

    // Shows that none of the refused writes left a temporary file or the missing folder behind.
    EXPECT_EQ(entries(), QStringList({"ZUB15.cfg", "binary.ini", "folder.ini"}));
}

TEST_F(IniFileTest, AWriteThatChangesNoByteLeavesTheFileAlone)
{
    const QByteArray original = "[UPDATE]\r\nPROXY_PORT=3128\r\nPROXY_IP=\r\n";
    writeBytes(path(), original);
    // Without a write bit a real change throws, so the two calls below can succeed only if they
    // find nothing to write.
    ASSERT_TRUE(QFile::setPermissions(path(), QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
    struct stat before
    {
    };
    ::stat(QFile::encodeName(path()).constData(), &before);

    IniFile(path()).writeInteger(u"update", u"proxy_port", 3128);
    IniFile(path()).writeString(u"UPDATE", u"PROXY_IP", QString());

    struct stat after
    {
    };
    ::stat(QFile::encodeName(path()).constData(), &after);
    // Replacing the file would give it a new inode even if the bytes were equal.
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(readBytes(path()), original);
    // The counter-check: a change that does alter bytes still fails, so the read-only mode was in
    // force during the calls above.
    expectWriteError(path(), [&] { IniFile(path()).writeString(u"UPDATE", u"PROXY_IP", "proxy"); });
}

TEST_F(IniFileTest, UnwritableFolderFailsForOrdinaryUsers)
{
    if (::geteuid() == 0)
        GTEST_SKIP() << "root writes into any folder";
    writeBytes(path(), "[S]\r\nK=1\r\n");
    // The file itself stays writable; what is missing is the right to create an entry in the
    // folder. Replacing a file needs that right as much as creating one does.
    ASSERT_TRUE(QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::ExeOwner));
    expectWriteError(path(), [&] { IniFile(path()).writeString(u"S", u"K", "2"); });
    expectWriteError(path("new.ini"), [&] { IniFile(path("new.ini")).writeString(u"S", u"K", "2"); });
    // Restores the rights before the test ends, since the fixture could not delete the file from a
    // read-only folder.
    ASSERT_TRUE(QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    EXPECT_EQ(readBytes(path()), "[S]\r\nK=1\r\n");
}

TEST_F(IniFileTest, ReplacesTheFileAtomicallyAndKeepsItsPermissions)
{
    writeBytes(path(), "[S]\r\nK=1\r\n");
    ASSERT_EQ(::chmod(QFile::encodeName(path()).constData(), 0640), 0);
    // A second name of the old file shows whether it was rewritten in place or replaced by a new one.
    ASSERT_EQ(::link(QFile::encodeName(path()).constData(), QFile::encodeName(path("witness")).constData()),
              0);

    IniFile ini(path());
    ini.writeString(u"S", u"K", "2");
    EXPECT_EQ(readBytes(path("witness")), "[S]\r\nK=1\r\n") << "the file is replaced, not rewritten in place";
    EXPECT_EQ(readBytes(path()), "[S]\r\nK=2\r\n");
    // A newly created file gets its mode from the process settings, so 0640 survives the
    // replacement only if it is carried over.
    EXPECT_EQ(modeOf(path()), 0640u);
    // The witness has done its work and would otherwise show up in the folder listing checked
    // below.
    QFile::remove(path("witness"));

    for (int i = 0; i < 20; ++i)
        ini.writeInteger(u"S", QStringLiteral("K%1").arg(i), i);
    EXPECT_EQ(entries(), QStringList{"ZUB15.cfg"});
    // K from the first write plus K0 to K19 from the loop make 21 keys.
    EXPECT_EQ(ini.readSection(u"S").size(), 21);
    EXPECT_EQ(ini.readInteger(u"S", u"K19", -1), 19);
    EXPECT_EQ(modeOf(path()), 0640u);
}

TEST_F(IniFileTest, AFailedWriteLeavesTheOriginalAndNoTemporaryFile)
{
    // A file size limit makes the write of the temporary file fail half-way, as a full disk would.
    const QByteArray original = "[S]\r\nK=1\r\n";
    writeBytes(path(), original);
    struct rlimit saved
    {
    };
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // By default this signal ends the process when a file grows past the limit. Once it is
    // ignored, the write call returns an error that the class can report.
    auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limited = saved;
    // The new content takes 5 + 2 + 4000 + 2 = 4009 bytes, far above 512. Only the soft limit is
    // lowered, so the process may raise it again without special rights.
    limited.rlim_cur = 512;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);

    // The outcome is stored and checked later because the limit holds for the whole process,
    // including any file the test output goes to. Limit and signal handler are put back before the
    // first expectation.
    bool thrown = false;
    try {
        IniFile(path()).writeString(u"S", u"K", QString(4000, u'x'));
    } catch (const IniWriteError&) {
        thrown = true;
    }
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previousHandler);

    EXPECT_TRUE(thrown);
    EXPECT_EQ(readBytes(path()), original);
    EXPECT_EQ(entries(), QStringList{"ZUB15.cfg"});
}

TEST_F(IniFileTest, WritingThroughASymbolicLinkKeepsTheLink)
{
    writeBytes(path("real.cfg"), "[S]\r\nK=1\r\n");
    ASSERT_TRUE(QFile::link(path("real.cfg"), path("link.cfg")));
    // Renaming a new file onto the link's own name would replace the link with a regular file and
    // leave the target at its old content. The two checks below cover both effects.
    IniFile(path("link.cfg")).writeString(u"S", u"K", "2");
    EXPECT_TRUE(QFileInfo(path("link.cfg")).isSymLink());
    EXPECT_EQ(readBytes(path("real.cfg")), "[S]\r\nK=2\r\n");
}

TEST_F(IniFileTest, AFileThatRefusesLinksIsNotWrittenThroughOne)
{
    writeBytes(path("real.cfg"), "[S]\r\nK=1\r\n");
    ASSERT_TRUE(QFile::link(path("real.cfg"), path("link.cfg")));
    IniFile ini(path("link.cfg"), IniFile::Links::Refuse);
    // The refusal applies to writing; reading through the link still works.
    EXPECT_EQ(ini.readString(u"S", u"K", {}), "1");
    try {
        ini.writeString(u"S", u"K", "2");
        ADD_FAILURE() << "written through a link";
    } catch (const IniWriteError& error) {
        EXPECT_TRUE(error.message().contains(path("link.cfg"))) << error.message().toStdString();
    }
    EXPECT_EQ(readBytes(path("real.cfg")), "[S]\r\nK=1\r\n");
    EXPECT_TRUE(QFileInfo(path("link.cfg")).isSymLink());
}

// ---- encodings ------------------------------------------------------------------------------------------

TEST_F(IniFileTest, Utf16FilesWithByteOrderMarkStayUtf16)
{
    writeBytes(path(), "\xFF\xFE" + utf16le(QStringLiteral("[VERSION]\r\nmöbel.exe=1.0 Ω\r\n")));
    IniFile ini(path());
    // Upper and lower case are matched beyond ASCII too: the file says "möbel.exe".
    EXPECT_EQ(ini.readString(u"version", u"MÖBEL.EXE", {}), QStringLiteral("1.0 Ω"));

    ini.writeString(u"VERSION", u"möbel.exe", QStringLiteral("2.0 €"));
    // Adds a section to a UTF-16 file, so header, key and line ends must all be written in
    // two-byte units.
    ini.writeString(u"UPDATE", u"PROXY_IP", "");
    EXPECT_EQ(readBytes(path()),
              "\xFF\xFE" +
                  utf16le(QStringLiteral("[VERSION]\r\nmöbel.exe=2.0 €\r\n[UPDATE]\r\nPROXY_IP=\r\n")));

    // Big-endian files are read too.
    writeBytes(path("be.ini"), QByteArray("\xFE\xFF\0[\0S\0]\0\n\0K\0=\x03\xA9", 16));
    // After the mark FE FF the high byte comes first, so the last pair 03 A9 is U+03A9, the Ω.
    EXPECT_EQ(IniFile(path("be.ini")).readString(u"S", u"K", {}), QStringLiteral("Ω"));
}

TEST_F(IniFileTest, Windows1252FilesStayWindows1252WhileTheTextFits)
{
    const QByteArray cp1252 = "[VERSION]\r\nM\xFC"
                              "ller.exe=\x80 1.0\r\n";
    writeBytes(path(), cp1252);
    IniFile ini(path());
    EXPECT_EQ(ini.readString(u"VERSION", u"MÜLLER.EXE", {}), QStringLiteral("€ 1.0"));

    ini.writeString(u"VERSION", u"Straße.dll", QStringLiteral("„2.0“"));
    // In Windows-1252 the quotation marks are the single bytes 84 and 93, so the new line fits the
    // encoding and the old bytes stay as they were. The literals are split where a following "e"
    // or digit would be read as part of the hex escape.
    EXPECT_EQ(readBytes(path()), cp1252 + "Stra\xDF"
                                          "e.dll=\x84"
                                          "2.0\x93\r\n");

    // A character that Windows-1252 lacks turns the whole file into UTF-8.
    ini.writeString(u"VERSION", u"x", QStringLiteral("Ω"));
    // The untouched lines are re-encoded as well, since one file cannot hold two encodings: the €
    // that was the byte 80 becomes E2 82 AC.
    EXPECT_EQ(readBytes(path()),
              QStringLiteral("[VERSION]\r\nMüller.exe=€ 1.0\r\nStraße.dll=„2.0“\r\nx=Ω\r\n").toUtf8());
    EXPECT_EQ(ini.readString(u"VERSION", u"müller.exe", {}), QStringLiteral("€ 1.0"));

    // A snapshot finds the names that are not ASCII without regard to case just the same.
    const platform::IniSnapshot snapshot(readBytes(path()));
    for (const char16_t* name : {u"Müller.exe", u"MÜLLER.EXE", u"müller.EXE", u" mÜller.exe "})
        EXPECT_EQ(snapshot.readString(u"version", name, {}), QStringLiteral("€ 1.0")) << QString::fromUtf16(name).toStdString();
    // The ß is the same character in both spellings, so this lookup does not depend on ß being
    // equal to SS.
    EXPECT_EQ(snapshot.readString(u"Version", u"STRAßE.DLL", {}), QStringLiteral("„2.0“"));
    EXPECT_EQ(snapshot.readString(u"VERSION", u"X", {}), QStringLiteral("Ω"));
}

// The bytes "\xC3\xA4" mean "Ã¤" in Windows-1252 and "ä" in UTF-8; while another line holds a byte
// that is no UTF-8, the file reads as Windows-1252. A change of that other line must not change them.
TEST_F(IniFileTest, AChangedLineNeverChangesWhatTheOtherLinesMean)
{
    // FC cannot occur in UTF-8, so this one byte makes the whole file read as Windows-1252. Once
    // its line is rewritten or deleted, the remaining bytes C3 A4 would pass as UTF-8 and X would
    // turn from "Ã¤" into "ä".
    const QByteArray cp1252 = "[VERSION]\r\nX=\xC3\xA4\r\na.bin=1.0 \xFC\r\n";
    struct Case
    {
        const char* what;
        std::function<void(IniFile&)> change;
        QString after;
    };
    const Case cases[] = {
        {"rewritten", [](IniFile& ini) { ini.writeString(u"VERSION", u"a.bin", "2.0"); },
         QStringLiteral("[VERSION]\r\nX=Ã¤\r\na.bin=2.0\r\n")},
        {"deleted", [](IniFile& ini) { ini.deleteKey(u"VERSION", u"a.bin"); },
         QStringLiteral("[VERSION]\r\nX=Ã¤\r\n")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        writeBytes(path(), cp1252);
        IniFile ini(path());
        // Makes sure of the starting point: if the file did not read as Windows-1252 to begin
        // with, the checks after the change would prove nothing.
        ASSERT_EQ(ini.readString(u"VERSION", u"X", {}), QStringLiteral("Ã¤"));
        c.change(ini);
        EXPECT_EQ(ini.readString(u"VERSION", u"X", {}), QStringLiteral("Ã¤"));
        // Marked as UTF-8, the one form in which these bytes cannot be read otherwise.
        EXPECT_EQ(readBytes(path()), "\xEF\xBB\xBF" + c.after.toUtf8());
        EXPECT_EQ(entries(), QStringList{"ZUB15.cfg"});
    }
}

TEST_F(IniFileTest, Utf8ByteOrderMarkIsKept)
{
    writeBytes(path(), "\xEF\xBB\xBF[S]\nK=\xC3\xA4\n");
    IniFile ini(path());
    // The mark stands directly before the first section header and must not be taken for part of
    // it, or [S] would not be found.
    EXPECT_EQ(ini.readString(u"S", u"K", {}), QStringLiteral("ä"));
    ini.writeString(u"S", u"K", QStringLiteral("ö"));
    EXPECT_EQ(readBytes(path()), "\xEF\xBB\xBF[S]\nK=\xC3\xB6\n");
}

} // namespace

// Several keys in one write: as one write after the other, and all or nothing.
TEST_F(IniFileTest, SeveralKeysInOneWrite)
{
    writeBytes(path(), "[VERSION]\r\nA.dll=1.0\r\n\r\n[UPDATE]\r\nPROXY_PORT=3128\r\n");
    // The second b.dll finds the line that the first one has added and overwrites it, so one line
    // with 2.1 remains. A.dll keeps the spelling of the file.
    IniFile(path()).writeStrings(u"VERSION", {{"a.DLL", "1.1"}, {"b.dll", "2.0"}, {"b.dll", "2.1"}});
    EXPECT_EQ(readBytes(path()), "[VERSION]\r\nA.dll=1.1\r\nb.dll=2.1\r\n\r\n[UPDATE]\r\nPROXY_PORT=3128\r\n");

    const QByteArray before = readBytes(path());
    // c.dll could be stored and comes first, yet it must not reach the file, because the name
    // "d=e" makes the whole call fail.
    expectWriteError(path(), [&] {
        IniFile(path()).writeStrings(u"VERSION", {{"c.dll", "1.0"}, {"d=e", "1.0"}});
    });
    EXPECT_EQ(readBytes(path()), before);
}

// One write of several keys leaves the very bytes that one write per key leaves, whatever the
// section looks like.
TEST_F(IniFileTest, SeveralKeysInOneWriteAreWrittenAsOneWriteEach)
{
    // Mixes existing keys in another case, a new key given twice in different case, and a name
    // with blanks around it. A batch that looked up its keys just once at the start would add
    // NEU.so twice.
    const QList<std::pair<QString, QString>> keys = {
        {"a.dll", "2.0"}, {"NEU.so", "1.0"}, {"B.DLL", "3.0"}, {"neu.SO", "1.1"}, {" c.dll ", "4.0"}};
    // Covers an empty file, a missing section, a last line without line end, LF line ends with
    // blank lines, duplicate keys and sections, and a section without keys.
    const QByteArray documents[] = {
        "",
        "[UPDATE]\r\nPROXY_PORT=3128",
        "[VERSION]\r\nA.dll=1.0\r\nb.dll=1.0",
        "[VERSION]\nA.dll=1.0\n\n\n[UPDATE]\nX=1\n",
        "; comment\r\n[version]\r\nb.dll=1.0\r\nb.dll=0.9\r\n\r\n[VERSION]\r\na.dll=0.1\r\n",
        "[VERSION]\r\n\r\n[UPDATE]\r\n",
    };
    const QString each = path() + QStringLiteral(".each");
    for (const QByteArray& document : documents) {
        SCOPED_TRACE(document.toStdString());
        writeBytes(path(), document);
        // Both files start from the same bytes in each round, so any difference at the end comes
        // from batching alone.
        writeBytes(each, document);
        IniFile(path()).writeStrings(u"VERSION", keys);
        for (const auto& [key, value] : keys)
            IniFile(each).writeString(u"VERSION", key, value);
        EXPECT_EQ(readBytes(path()), readBytes(each));
    }
}

namespace {

// Changes of several sections, keys set and deleted, in one write leave the very bytes that one
// write per change leaves, and a write that cannot be made writes nothing.
TEST_F(IniFileTest, ChangesOfManySectionsInOneWriteAreWrittenAsOneWriteEach)
{
    // The order of the list matters: FILE3 SIZE is set and then deleted, so it must be gone, while
    // FILE2 DUP is deleted and then set, so it must end up as "neu". A change without a value is a
    // deletion. Sections are visited several times and in mixed case, so sorting or merging
    // changes must not alter the outcome.
    const QList<IniFile::Change> changes = {
        {"FILE2", "SHA256", "aa"},       {"MAIN", "FORMAT", "2"},       {"file1", "sha256", "bb"},
        {"FILE1", "PATCH1_FROM", std::nullopt}, {"FILE1", "SIZE", "7"}, {"FILE3", "SIZE", "9"},
        {"FILE3", "SIZE", std::nullopt}, {"FILE3", "VERSION", "1.0"},   {"FILE2", "DUP", std::nullopt},
        {"FILE2", "dup", "neu"},         {"FILE4", "GONE", std::nullopt}, {" file2 ", " NEW ", "1"},
        {"MAIN", "FILE9", std::nullopt},
    };
    // The third and fourth documents hold duplicate keys or a section name that occurs twice, so
    // edits have to settle on the same occurrence as single writes do. Others end without a line
    // end, one of them right after a section header.
    const QByteArray documents[] = {
        "",
        "[MAIN]\r\nFILE1=a.dll\r\nFILE9=b.dll",
        "[MAIN]\nFILE1=a.dll\n\n[FILE1]\nsha256=00\nPATCH1_FROM=1.0\nPATCH1_FILE=x\n\n\n[FILE2]\nDUP=1\nDup=2\n; note\n",
        "; head\r\n[file2]\r\n\r\n[FILE1]\r\nPATCH1_FROM=1.0\r\n[FILE2]\r\nSHA256=second section\r\n[FILE3]",
        "[FILE1]\r\nPATCH1_FROM=1.0",
    };
    const QString each = path() + QStringLiteral(".each");
    for (const QByteArray& document : documents) {
        SCOPED_TRACE(document.toStdString());
        writeBytes(path(), document);
        writeBytes(each, document);
        IniFile(path()).apply(changes);
        for (const IniFile::Change& change : changes)
            IniFile(each).apply({change});
        EXPECT_EQ(readBytes(path()), readBytes(each));
    }

    // Only deletions of what is not there: no file is made.
    QFile::remove(path());
    // "a=b" could not be written as a key, but deleting it is no error, as no line can hold such a
    // key.
    IniFile(path()).apply({{"MAIN", "FORMAT", std::nullopt}, {"MAIN", "a=b", std::nullopt}});
    EXPECT_FALSE(QFile::exists(path()));

    writeBytes(path(), documents[2]);
    // In both calls the first change could be stored by itself. The file must still keep its
    // bytes, whether the second change fails for its section name or for the line break in its
    // value.
    expectWriteError(path(), [&] { IniFile(path()).apply({{"FILE1", "SIZE", "7"}, {"FILE]2", "SIZE", "1"}}); });
    expectWriteError(path(), [&] { IniFile(path()).apply({{"FILE1", "SIZE", "7"}, {"FILE2", "SIZE", "1\n2"}}); });
    EXPECT_EQ(readBytes(path()), documents[2]);
}

} // namespace
