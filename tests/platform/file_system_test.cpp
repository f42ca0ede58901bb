#include "platform/file_system.h"
#include "platform/file_system_faults.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <climits>
#include <csignal>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = platform::fs;
namespace faults = platform::fs::faults;

namespace {

class FileSystemTest : public ::testing::Test
{
protected:
    // Also runs after a failed ASSERT has left a test early, so an armed fault cannot spill into
    // the next test.
    void TearDown() override { faults::reset(); }

    QString path(const QString& name) const { return m_dir.filePath(name); }
    void write(const QString& name, const QByteArray& bytes) const
    {
        QFile file(path(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
    }
    // The marker keeps a file that cannot be opened apart from an empty one, which a plain empty
    // result would not.
    QByteArray read(const QString& name) const
    {
        QFile file(path(name));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
    }
    // Hidden entries are listed because temporary names start with a dot; sorting by name lets the
    // tests compare with a fixed list.
    QStringList entries() const
    {
        return QDir(m_dir.path())
            .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    }
    // Gives the error number carried by the FileError that the step throws, or 0 if the step
    // returns normally.
    int errorOf(const std::function<void()>& step) const
    {
        try {
            step();
        } catch (const fs::FileError& error) {
            return error.error();
        }
        return 0;
    }

    // Must stay declared before m_folder: members are initialised in this order, and m_folder
    // opens the path of this folder.
    QTemporaryDir m_dir;
    fs::Folder m_folder = fs::Folder::open(m_dir.path());
};

TEST_F(FileSystemTest, TemporaryNamesAreRecognisedAndNothingElse)
{
    for (const auto kind : {fs::TemporaryKind::Download, fs::TemporaryKind::Backup}) {
        const QString name = fs::temporaryName(kind);
        EXPECT_TRUE(fs::isTemporaryName(name)) << name.toStdString();
    }
    EXPECT_TRUE(fs::isTemporaryName(fs::temporaryName(fs::TemporaryKind::Replacement, "ZUB15.cfg")));
    // Ordinary names and near misses, such as a known prefix with another middle part or a full
    // temporary name with an ending added. A false match matters because callers may delete what
    // is recognised, as the backup test below does.
    for (const char* name :
         {"ZUB15.cfg", "a.bin.dat", "a.bin1.0.old", ".zub-download-xyz.part", ".hidden",
          ".zub-backup-0123456789abcdef.part.old", "a.tmp", ".ZUB15.cfg.tmp", ".x.A-B.tmp"})
        EXPECT_FALSE(fs::isTemporaryName(QString::fromUtf8(name))) << name;
}

TEST_F(FileSystemTest, StepsNeverFollowALinkAtTheNameTheyAreGiven)
{
    write("elsewhere", "keep me");
    ASSERT_EQ(::symlink(QFile::encodeName(path("elsewhere")).constData(),
                        QFile::encodeName(path("link")).constData()),
              0);
    // The code tells which step stopped: exclusive creation finds the name taken (EEXIST), an open
    // that does not follow links stops at the link (ELOOP), and replaceContent turns the link down
    // with EINVAL.
    EXPECT_EQ(errorOf([&] { m_folder.createNew("link", 0600); }), EEXIST);
    EXPECT_EQ(errorOf([&] { m_folder.createOrTruncate("link", 0600); }), ELOOP);
    EXPECT_EQ(errorOf([&] { m_folder.openForReading("link", fs::Links::NoFollow); }), ELOOP);
    EXPECT_EQ(errorOf([&] { fs::replaceContent(m_folder, "link", "new"); }), EINVAL);

    // A link is linked and replaced itself; what it points to stays as it was.
    ASSERT_EQ(m_folder.link("link", "second"), fs::Folder::LinkResult::Linked);
    EXPECT_TRUE(QFileInfo(path("second")).isSymLink());
    write("new", "new");
    m_folder.rename("new", "link");
    EXPECT_FALSE(QFileInfo(path("link")).isSymLink());
    EXPECT_EQ(read("elsewhere"), "keep me");
    ASSERT_TRUE(QDir(m_dir.path()).mkdir("sub"));
    ASSERT_EQ(::symlink("sub", QFile::encodeName(path("sublink")).constData()), 0);
    // Only the failure is checked, as opening a link as a folder without following it can end in
    // ELOOP or ENOTDIR.
    EXPECT_NE(errorOf([&] { m_folder.openFolder("sublink", fs::Links::NoFollow); }), 0);
    EXPECT_EQ(errorOf([&] { m_folder.openFolder("sublink", fs::Links::Follow); }), 0);
}

TEST_F(FileSystemTest, ReplacedContentKeepsModeAndOwnerAndLeavesNoTemporaryFile)
{
    write("ZUB15.cfg", "old");
    const QByteArray native = QFile::encodeName(path("ZUB15.cfg"));
    ASSERT_EQ(::chmod(native.constData(), 0640), 0);
    const bool root = ::geteuid() == 0;
    // Only root may give a file away. The foreign owner shows that the new file, which root
    // creates, gets its owner from the old one.
    if (root) {
        ASSERT_EQ(::chown(native.constData(), 65534, 65534), 0);
    }

    fs::replaceContent(m_folder, "ZUB15.cfg", "new");
    EXPECT_EQ(read("ZUB15.cfg"), "new");
    struct stat st
    {
    };
    ASSERT_EQ(::stat(native.constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    if (root) {
        EXPECT_EQ(st.st_uid, 65534u);
        EXPECT_EQ(st.st_gid, 65534u);
    }
    EXPECT_EQ(entries(), QStringList{"ZUB15.cfg"});
}

// Every changing step of a replacement, made to fail: the old content stays whole, the failure is
// reported, nothing is left behind. A failed flush of the folder is a failure like any other.
TEST_F(FileSystemTest, EveryFailedStepOfAReplacementIsReportedAndKeepsTheOldFile)
{
    write("ZUB15.cfg", "old");
    // A crash point that is never reached, so the run completes while its steps are counted.
    faults::crashAt(LONG_MAX);
    fs::replaceContent(m_folder, "ZUB15.cfg", "counted");
    const long calls = faults::calls();
    ASSERT_GE(calls, 5); // create, write, flush, close, rename, flush folder
    for (long k = 1; k <= calls; ++k) {
        // Starts every round from the old content, so that what is read afterwards stems from this
        // round alone.
        write("ZUB15.cfg", "old");
        faults::failAt(k, EIO);
        EXPECT_EQ(errorOf([&] { fs::replaceContent(m_folder, "ZUB15.cfg", "new"); }), EIO) << k;
        faults::reset();
        const QByteArray now = read("ZUB15.cfg");
        // Only the folder flush comes after the rename.
        EXPECT_EQ(now, k == calls ? QByteArray("new") : QByteArray("old")) << k;
        EXPECT_EQ(entries(), QStringList{"ZUB15.cfg"}) << k;
    }
}

TEST_F(FileSystemTest, ASimulatedCrashLeavesTheDiskAsItIs)
{
    write("a", "a");
    // Step 1 is the creation of the temporary file and passes; step 2 is the write, which throws.
    faults::crashAt(2);
    QString temporary;
    fs::File file = m_folder.createTemporary(fs::TemporaryKind::Backup, 0600, temporary);
    EXPECT_THROW(file.write("x", 1), faults::SimulatedCrash);
    // Unwinding code cannot clean up: deletes do nothing, other steps stop again.
    m_folder.removeQuietly(temporary);
    EXPECT_THROW(m_folder.remove("a"), faults::SimulatedCrash);
    EXPECT_TRUE(faults::fired());
    faults::reset();
    // The temporary file is still listed because its quiet removal did nothing after the crash,
    // just as a killed process would leave it.
    EXPECT_EQ(entries(), (QStringList{temporary, "a"}));
}

// A backup of version v, made while it is installed, and only then.
TEST_F(FileSystemTest, LinkOrCopyMakesAWholeBackupOrNoneAndKeepsAnExistingOne)
{
    struct Case
    {
        const char* what;
        bool linksUnsupported;
    };
    // The second round refuses hard links with EPERM, as file systems without them do, which
    // forces the way through a copy.
    for (const Case c : {Case{"hard link", false}, Case{"copy", true}}) {
        SCOPED_TRACE(c.what);
        for (const QString& name : entries())
            QFile::remove(path(name));
        write("a.bin", QByteArray(100000, '1'));
        ASSERT_EQ(::chmod(QFile::encodeName(path("a.bin")).constData(), 0750), 0);
        if (c.linksUnsupported)
            faults::failAlways(faults::Operation::Link, EPERM);

        EXPECT_TRUE(fs::linkOrCopy(m_folder, "a.bin", "a.bin1.0.old", fs::Existing::Keep));
        EXPECT_EQ(read("a.bin1.0.old"), QByteArray(100000, '1'));
        // With a hard link both names share one mode anyway; a copy has to carry 0750 over.
        EXPECT_EQ(QFile::permissions(path("a.bin1.0.old")), QFile::permissions(path("a.bin")));

        // An existing backup stays; a replaceable one is replaced in one step.
        QFile::remove(path("a.bin"));
        // The old name had to be removed first: after a hard link both names are one file, and
        // truncating it in place would have changed the backup too.
        write("a.bin", "2.0");
        // False means that nothing was made: the backup of 1.0 stays although a.bin now holds
        // other content.
        EXPECT_FALSE(fs::linkOrCopy(m_folder, "a.bin", "a.bin1.0.old", fs::Existing::Keep));
        EXPECT_EQ(read("a.bin1.0.old"), QByteArray(100000, '1'));
        EXPECT_TRUE(fs::linkOrCopy(m_folder, "a.bin", "a.bin.old", fs::Existing::Replace));
        EXPECT_EQ(read("a.bin.old"), "2.0");
        EXPECT_EQ(entries(), (QStringList{"a.bin", "a.bin.old", "a.bin1.0.old"}));

        // Stopped anywhere while it is made, the backup is whole or missing.
        QFile::remove(path("a.bin"));
        write("a.bin", QByteArray(100000, '1'));
        QFile::remove(path("a.bin1.0.old"));
        faults::crashAt(LONG_MAX);
        fs::linkOrCopy(m_folder, "a.bin", "a.bin1.0.old", fs::Existing::Keep);
        const long calls = faults::calls();
        for (long k = 1; k <= calls; ++k) {
            QFile::remove(path("a.bin1.0.old"));
            // After a crash has fired, further steps stop as well, so each round clears it. That
            // also clears the refusal of links, which is armed again below.
            faults::reset();
            if (c.linksUnsupported)
                faults::failAlways(faults::Operation::Link, EPERM);
            faults::crashAt(k);
            EXPECT_THROW(fs::linkOrCopy(m_folder, "a.bin", "a.bin1.0.old", fs::Existing::Keep),
                         faults::SimulatedCrash);
            // A cut-off file under the final name would be the worst outcome, since Existing::Keep
            // would hold on to it from then on.
            const QByteArray backup = read("a.bin1.0.old");
            EXPECT_TRUE(backup == "<missing>" || backup == QByteArray(100000, '1')) << k;
        }
        faults::reset();
        for (const QString& name : entries()) {
            // Temporary files may remain after a crash, but they must be recognisable by name so
            // that they can be cleared away.
            if (fs::isTemporaryName(name))
                QFile::remove(path(name));
        }
    }
}

TEST_F(FileSystemTest, SameContentComparesBytesNotNames)
{
    write("a", "same");
    write("b", "same");
    // Same length with one byte changed, while the next file agrees in the first four bytes and is
    // longer: neither the length nor a common start is enough.
    write("c", "sane");
    write("d", "same!");
    EXPECT_TRUE(fs::sameContent(m_folder, "a", m_folder, "b"));
    EXPECT_FALSE(fs::sameContent(m_folder, "a", m_folder, "c"));
    EXPECT_FALSE(fs::sameContent(m_folder, "a", m_folder, "d"));
    EXPECT_FALSE(fs::sameContent(m_folder, "a", m_folder, "missing"));
    ASSERT_EQ(::symlink("a", QFile::encodeName(path("link")).constData()), 0);
    // The link leads to "a" itself, yet it does not count as the same content because links are
    // not followed.
    EXPECT_FALSE(fs::sameContent(m_folder, "a", m_folder, "link"));
}

TEST_F(FileSystemTest, WriteAllWritesEverythingToAPipe)
{
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const QByteArray bytes(1000, 'x');
    // The bytes must fit into the pipe's buffer, as nobody reads until the write has returned.
    EXPECT_EQ(fs::writeAllTo(fds[1], bytes.constData(), size_t(bytes.size())), 0);
    ::close(fds[1]);
    fs::File reader(fds[0], "pipe");
    EXPECT_EQ(reader.readAll(4096), bytes);
    EXPECT_EQ(reader.readAll(4096), QByteArray());

    int closed[2];
    ASSERT_EQ(::pipe(closed), 0);
    ::close(closed[0]);
    // By default SIGPIPE would end the test process before the write could return EPIPE.
    const auto previous = std::signal(SIGPIPE, SIG_IGN);
    EXPECT_EQ(fs::writeAllTo(closed[1], "x", 1), EPIPE);
    std::signal(SIGPIPE, previous);
    ::close(closed[1]);
}

// A small file is read whole up to its limit and not a byte beyond; anything but a regular file is
// never read, however it is reached, and the reason names it.
TEST_F(FileSystemTest, ASmallFileIsReadOnlyAsARegularFileWithinItsLimit)
{
    write("exact", QByteArray(16, 'x'));
    write("over", QByteArray(17, 'x'));
    ASSERT_EQ(::symlink(QFile::encodeName(path("exact")).constData(), QFile::encodeName(path("link")).constData()), 0);
    ASSERT_EQ(::symlink("/dev/zero", QFile::encodeName(path("device")).constData()), 0);
    struct Case
    {
        const char* name;
        fs::Links links;
        fs::SmallFileRead found;
        const char* noted; // a part of the note
    };
    const Case cases[] = {
        {"exact", fs::Links::NoFollow, fs::SmallFileRead::Ok, ""},
        {"over", fs::Links::NoFollow, fs::SmallFileRead::TooLarge, "größer als 16 Byte"},
        {"missing", fs::Links::NoFollow, fs::SmallFileRead::Missing, ""},
        {"link", fs::Links::NoFollow, fs::SmallFileRead::NotAFile, "symbolischer Verweis"},
        {"link", fs::Links::Follow, fs::SmallFileRead::Ok, ""},
        // An endless device, reached through a link that is followed.
        {"device", fs::Links::Follow, fs::SmallFileRead::NotAFile, "keine gewöhnliche Datei"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + (c.links == fs::Links::Follow ? " (followed)" : ""));
        const fs::SmallFile read = fs::readSmallFile(m_folder, QString::fromLatin1(c.name), 16, c.links);
        EXPECT_EQ(read.found, c.found);
        EXPECT_EQ(read.ok() ? read.bytes : QByteArray(), c.found == fs::SmallFileRead::Ok ? QByteArray(16, 'x') : "");
        EXPECT_TRUE(read.note.contains(QString::fromUtf8(c.noted))) << read.note.toStdString();
        if (!read.note.isEmpty()) {
            EXPECT_TRUE(read.note.contains(QString::fromLatin1(c.name))) << read.note.toStdString();
        }
        // By path the same.
        EXPECT_EQ(fs::readSmallFileAt(path(QString::fromLatin1(c.name)), 16, c.links).found, c.found);
    }
    // A path through a file or to nothing is missing, as is an empty one.
    EXPECT_EQ(fs::readSmallFileAt(path("exact/inner"), 16).found, fs::SmallFileRead::Missing);
    EXPECT_EQ(fs::readSmallFileAt(path("gone/inner"), 16).found, fs::SmallFileRead::Missing);
    EXPECT_EQ(fs::readSmallFileAt(QString(), 16).found, fs::SmallFileRead::Missing);
}

TEST_F(FileSystemTest, CaseInsensitiveMatchesListTheExactNameFirst)
{
    write("A.BIN", "1");
    write("a.bin", "2");
    write("b.bin", "3");
    // Plain sorting would put "A.BIN" first, so the order shows that the exact name is preferred.
    EXPECT_EQ(m_folder.entriesMatchingCase("a.bin"), (QStringList{"a.bin", "A.BIN"}));
    EXPECT_EQ(m_folder.entriesMatchingCase("B.BIN"), QStringList{"b.bin"});
    EXPECT_TRUE(m_folder.entriesMatchingCase("c.bin").isEmpty());
}

} // namespace

namespace {

// The scratch room: nameless, its content kept across pages let go, refused where it would cost
// memory or where the disk cannot hold it, and gone with the object.
TEST_F(FileSystemTest, AScratchRoomKeepsItsContentOnTheDiskAndLeavesNothingBehind)
{
    // Not a multiple of the page size, so the last page is only partly used.
    constexpr qint64 kSize = 3 * 1024 * 1024 + 123;
    {
        const fs::ScratchMapping room = fs::ScratchMapping::create(m_folder, kSize);
        ASSERT_TRUE(room.isOpen());
        EXPECT_EQ(room.size(), kSize);
        EXPECT_TRUE(entries().isEmpty()) << entries().join(u' ').toStdString();
        room.preparePages(0, kSize);
        // The term i * 7 repeats every 256 bytes and would make all pages alike; i / 4096 shifts
        // each page by one. Offset 0 holds 0 and offset 4096 holds 1, so swapped pages show.
        for (qint64 i = 0; i < kSize; ++i)
            room.data()[i] = char(i * 7 + i / 4096);
        room.releasePages(0, kSize);
        // With pages of 4096 bytes, only the bytes 4096 to 8191 form a whole page inside this
        // range.
        room.releasePages(5, 9000); // not page-aligned: only the whole pages inside go
        bool same = true;
        for (qint64 i = 0; i < kSize && same; ++i)
            same = room.data()[i] == char(i * 7 + i / 4096);
        EXPECT_TRUE(same) << "content lost after its pages were let go";
    }
    EXPECT_TRUE(entries().isEmpty());

    const fs::MappedFile none;
    none.releasePages(0, 100); // an empty mapping lets go of nothing

    // The blocks are allocated up front, so a full disk shows here and not at a write through the
    // mapping.
    faults::failAlways(faults::Operation::Write, ENOSPC);
    EXPECT_EQ(errorOf([&] { fs::ScratchMapping::create(m_folder, kSize); }), ENOSPC);
    faults::reset();
    faults::failAlways(faults::Operation::Create, EACCES);
    EXPECT_EQ(errorOf([&] { fs::ScratchMapping::create(m_folder, kSize); }), EACCES);
    faults::reset();
    EXPECT_TRUE(entries().isEmpty());

    // A folder in memory would spend the memory the room is meant to save.
    if (QFileInfo(QStringLiteral("/dev/shm")).isWritable()) {
        QTemporaryDir inMemory(QStringLiteral("/dev/shm/zub-test-XXXXXX"));
        ASSERT_TRUE(inMemory.isValid());
        EXPECT_EQ(errorOf([&] { fs::ScratchMapping::create(fs::Folder::open(inMemory.path()), kSize); }), EXDEV);
    }
}

// A file made without a name shows in its folder only once it is linked in, whole, and never takes
// the place of a name that exists.
TEST_F(FileSystemTest, AnUnnamedFileGetsANameOnlyWhenLinkedInAndNeverReplacesOne)
{
    write("a.bin.dat", "left alone");
    QString name;
    // The name stays empty if the file could be made without one, which the rest of this test
    // depends on.
    fs::File file = m_folder.createUnnamed(0600, name);
    ASSERT_TRUE(name.isEmpty()) << "the test folder's file system makes files without a name";
    file.write("the new body");
    EXPECT_EQ(entries(), QStringList{"a.bin.dat"});

    EXPECT_EQ(errorOf([&] { m_folder.linkIn(file, "a.bin.dat"); }), EEXIST);
    EXPECT_EQ(read("a.bin.dat"), "left alone");
    ASSERT_EQ(::symlink("nowhere", QFile::encodeName(path("link")).constData()), 0);
    EXPECT_EQ(errorOf([&] { m_folder.linkIn(file, "link"); }), EEXIST);
    EXPECT_EQ(entries(), (QStringList{"a.bin.dat", "link"}));

    // The two refusals above left the open file usable, so the same one can still be linked under
    // a free name.
    m_folder.linkIn(file, "b.bin.dat");
    EXPECT_EQ(read("b.bin.dat"), "the new body");
    EXPECT_EQ(file.status().st_mode & 07777, 0600u);

    // Dropped unlinked, it leaves nothing.
    m_folder.createUnnamed(0600, name).write("dropped");
    EXPECT_EQ(entries(), (QStringList{"a.bin.dat", "b.bin.dat", "link"}));
}

// Letting go of the pages of a mapped file loses none of its bytes.
TEST_F(FileSystemTest, AMappedFileReadsTheSameAfterItsPagesWereLetGo)
{
    QByteArray bytes(2 * 1024 * 1024 + 17, Qt::Uninitialized);
    // 253 does not divide the page size, so neighbouring pages differ: offset 0 holds 0 and offset
    // 4096 holds 48.
    for (qsizetype i = 0; i < bytes.size(); ++i)
        bytes[i] = char(i % 253);
    write("kunden.dll", bytes);
    const fs::MappedFile mapped = fs::MappedFile::map(m_folder, "kunden.dll", bytes.size());
    ASSERT_EQ(mapped.bytes(), QByteArrayView(bytes));
    mapped.releasePages(0, bytes.size());
    EXPECT_EQ(mapped.bytes(), QByteArrayView(bytes));
}

} // namespace
