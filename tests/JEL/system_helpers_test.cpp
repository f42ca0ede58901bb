/*
 * Checks how TJELBase deals with the system on a Unix host: names of folder, machine and user,
 * writable folders, temporary files, MD5 sums, started programs and windows. Tests that touch
 * files use a fixture with a fresh temporary folder. Started programs are small shell scripts that
 * leave files there, and the tests read those files to learn what ran, with which arguments and
 * whether it finished. Where a call does not wait for its program, the test polls for such a file
 * up to a time limit. The scripts need /bin/sh, some checks need /proc, and the widget test needs
 * a running Qt GUI application.
 */
#include "JEL/base/JELBase.h"
#include "platform/system_info.h"

#include "JEL/base/JELBase_errors.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>
#include <QWidget>
#include <QWindow>
#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

TEST(InstallPathName, IsTheLastFolderNameOfTheExecutable)
{
    const QString folder = QFileInfo(QFileInfo(platform::executablePath()).absolutePath()).fileName();
    // An empty name here would let the comparison below pass for a function that finds nothing.
    ASSERT_FALSE(folder.isEmpty());
    EXPECT_EQ(TJELBase::GetInstallPathName(), folder);
}

TEST(InstallPathName, FolderNameOfATable)
{
    // Both separators count, whatever the host system. A program directly under the root or a
    // drive has no folder name, and in "/a/b/" the file name after the last slash is empty, so the
    // folder is "b".
    const struct
    {
        const char* executable;
        const char* folder;
    } cases[] = {
        {"/opt/ZUB-Belegix/zub_zev15", "ZUB-Belegix"},
        {"C:\\Programme\\ZUB-Belegix\\zub_zev15.exe", "ZUB-Belegix"},
        {"/prog", ""},
        {"C:\\prog.exe", ""},
        {"prog", ""},
        {"", ""},
        {"/a/b/", "b"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(platform::folderNameOf(QString::fromUtf8(c.executable)), QString::fromUtf8(c.folder))
            << c.executable;
}

TEST(MachineName, IsTheHostNameWhenItFitsFifteenCharacters)
{
    char host[256] = {};
    // One byte less than the buffer is offered, because gethostname need not terminate a name it
    // cuts off; the zeroed last byte then ends the string.
    ASSERT_EQ(::gethostname(host, sizeof host - 1), 0);
    // A longer name is expected to give an empty string, not its first fifteen characters.
    const QString expected = qstrlen(host) <= 15 ? QString::fromLocal8Bit(host) : QString();
    EXPECT_EQ(TJELBase::GetMachineName(), expected);
}

TEST(WinUserName, IsTheEffectiveUser)
{
    // The expected name comes from the effective user id, so neither the real user nor an
    // environment variable such as USER counts.
    const passwd* entry = ::getpwuid(::geteuid());
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(TJELBase::GetWinUserName(), QString::fromLocal8Bit(entry->pw_name));
}

// --- IsDirectoryWritable ----------------------------------------------------------------------------

class FolderTest : public ::testing::Test
{
protected:
    // Gives the full path of a name in the test's folder. Nothing is created, so it serves for
    // missing files as well.
    QString path(const QString& name) const { return QDir(m_dir.path()).filePath(name); }
    // Creates or empties a file in the folder and returns its full path. A subfolder in the name
    // must exist already. Scripts need executable set, or they cannot be started by path.
    QString writeFile(const QString& name, const QByteArray& content, bool executable = false)
    {
        QFile f(path(name));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(content);
        // Closed before anything can start it: Linux refuses to execute a file that is still open
        // for writing.
        f.close();
        if (executable)
            f.setPermissions(f.permissions() | QFile::ExeOwner);
        return path(name);
    }
    // A new QDir is made at each call, so the list shows the folder as it is at that moment.
    QStringList entries() const
    {
        return QDir(m_dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    }

    // GoogleTest builds a new fixture for each test, so each starts with an empty folder, which is
    // deleted with its content when the fixture goes.
    QTemporaryDir m_dir;
};

TEST_F(FolderTest, IsDirectoryWritable)
{
    // This file has two uses: it must survive the write probes untouched, and further down it is
    // the path that exists but is no folder.
    writeFile(QStringLiteral("datei.txt"), "x");
    EXPECT_TRUE(TJELBase::IsDirectoryWritable(m_dir.path()));
    EXPECT_TRUE(TJELBase::IsDirectoryWritable(m_dir.path() + u'/'));
    EXPECT_EQ(entries(), QStringList{QStringLiteral("datei.txt")}); // nothing left behind
    EXPECT_FALSE(TJELBase::IsDirectoryWritable(path(QStringLiteral("fehlt"))));
    EXPECT_FALSE(TJELBase::IsDirectoryWritable(path(QStringLiteral("datei.txt"))));
    EXPECT_FALSE(TJELBase::IsDirectoryWritable(QString()));
    EXPECT_FALSE(
        TJELBase::IsDirectoryWritable(QStringLiteral("/proc/self"))); // root cannot write there either
}

// --- CreateTempFileWithAutoDelete -------------------------------------------------------------------

TEST_F(FolderTest, TempFileOfAGivenNameIsEmptiedAndRemoved)
{
    const QString name = writeFile(QStringLiteral("alt.dat"), "alter Inhalt");
    // The returned handle is used as a Unix file descriptor, which the caller owns and has to
    // close.
    const int fd = static_cast<int>(TJELBase::CreateTempFileWithAutoDelete(name));
    struct stat st
    {
    };
    // The descriptor must be valid before its size means anything.
    ASSERT_EQ(::fstat(fd, &st), 0);
    EXPECT_EQ(st.st_size, 0);
    // The name is gone while the file is still open. Unix keeps the content until the last
    // descriptor is closed, so nothing has to be deleted later, even if the program dies.
    EXPECT_FALSE(QFileInfo::exists(name));
    ASSERT_EQ(::write(fd, "neu", 3), 3);
    char back[4] = {};
    // Reads from offset 0, since the write has moved the file position to 3. The fourth byte of
    // the buffer stays zero and ends the string.
    ASSERT_EQ(::pread(fd, back, 3, 0), 3);
    EXPECT_STREQ(back, "neu");
    ::close(fd);
    EXPECT_TRUE(entries().isEmpty());
}

TEST_F(FolderTest, TempFileWithoutANameLivesInTheTemporaryFolder)
{
    // The environment belongs to the whole process, so the old value is kept here and put back at
    // the end for the tests that follow.
    const QByteArray oldTmp = qgetenv("TMPDIR");
    qputenv("TMPDIR", QFile::encodeName(m_dir.path()));
    const int fd = static_cast<int>(TJELBase::CreateTempFileWithAutoDelete(QString()));
    EXPECT_GE(fd, 0);
    EXPECT_TRUE(entries().isEmpty());
    // The file has no name in the folder any more, but the link under /proc/self/fd still tells
    // the path it was opened with. Linux adds a note after a deleted name, so only the start is
    // compared.
    const QString link = QFileInfo(QStringLiteral("/proc/self/fd/%1").arg(fd)).symLinkTarget();
    EXPECT_TRUE(QFileInfo(link).fileName().startsWith(QStringLiteral("TMP"))) << link.toStdString();
    ::close(fd);

    // With a temporary folder that does not exist, the call must fail with its own message before
    // it gets to a file.
    qputenv("TMPDIR", QFile::encodeName(path(QStringLiteral("fehlt"))));
    try {
        TJELBase::CreateTempFileWithAutoDelete();
        ADD_FAILURE() << "no error";
    } catch (const platform::Exception& e) {
        EXPECT_EQ(e.message(), QString::fromUtf8("Konnte kein temporäres Verzeichnis abrufen."));
    }
    qputenv("TMPDIR", oldTmp);
    // qgetenv gives an empty array for an unset variable, so an empty old value is turned back
    // into an unset one.
    if (oldTmp.isEmpty())
        qunsetenv("TMPDIR");
}

TEST_F(FolderTest, TempFileThatCannotBeCreatedNamesTheSystemMessage)
{
    // One path lies in a missing folder, the other is itself a folder; neither can be opened as a
    // file.
    for (const QString& bad : {path(QStringLiteral("fehlt/x.tmp")), m_dir.path()}) {
        try {
            TJELBase::CreateTempFileWithAutoDelete(bad);
            ADD_FAILURE() << "no error for " << bad.toStdString();
        } catch (const platform::Exception& e) {
            EXPECT_TRUE(
                e.message().startsWith(QString::fromUtf8("Konnte temporäre Datei nicht erstellen: ")));
            // The prefix is 40 characters long, so this asks for at least two characters of system
            // text behind it.
            EXPECT_GT(e.message().size(), 41);
        }
    }
}

// --- GetFileMD5 -------------------------------------------------------------------------------------

TEST_F(FolderTest, FileMD5)
{
    // The 17 extra bytes give a length that is no multiple of a usual block size, so reading in
    // blocks has to handle a short last one.
    QByteArray big(3 * 1024 * 1024 + 17, '\0');
    // The first term repeats every 256 bytes; the second adds one more every 2048 bytes, so
    // neighbouring pieces of that size differ and a piece read twice changes the sum.
    for (qsizetype i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>(i * 7 + (i >> 11));
    const struct
    {
        const char* name;
        QByteArray content;
        // Null means the sum is worked out by QCryptographicHash over the whole content at once.
        const char* expected;
    } cases[] = {
        {"leer", QByteArray(), "d41d8cd98f00b204e9800998ecf8427e"},
        {"abc", "abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"gross", big, nullptr},
    };
    for (const auto& c : cases) {
        const QString file = writeFile(QString::fromUtf8(c.name), c.content);
        const QString expected =
            c.expected != nullptr
                ? QString::fromLatin1(c.expected)
                : QString::fromLatin1(QCryptographicHash::hash(c.content, QCryptographicHash::Md5).toHex());
        EXPECT_EQ(TJELBase::GetFileMD5(file), expected) << c.name;
    }
    ASSERT_TRUE(QFile::link(path(QStringLiteral("abc")), path(QStringLiteral("verweis"))));
    EXPECT_EQ(TJELBase::GetFileMD5(path(QStringLiteral("verweis"))),
              QStringLiteral("900150983cd24fb0d6963f7d28e17f72"));
    // A link can be made to a missing target. Reading through it fails like a missing file, and
    // the answer is an empty string, not an exception.
    ASSERT_TRUE(QFile::link(path(QStringLiteral("fehlt")), path(QStringLiteral("tot"))));
    EXPECT_EQ(TJELBase::GetFileMD5(path(QStringLiteral("tot"))), QString());
    EXPECT_EQ(TJELBase::GetFileMD5(path(QStringLiteral("fehlt"))), QString());
    EXPECT_EQ(TJELBase::GetFileMD5(m_dir.path()), QString());
    EXPECT_EQ(TJELBase::GetFileMD5(QString()), QString());
}

// --- ShellOpen and ShellExecuteAndWait --------------------------------------------------------------

TEST_F(FolderTest, ShellExecuteAndWaitRunsInTheProgramsFolder)
{
    const QString out = path(QStringLiteral("aufruf.txt"));
    QDir().mkpath(path(QStringLiteral("mit leer")));
    // The script writes its working folder on the first line and then each argument on a line of
    // its own, so the report shows how the parameter string was split. Exit code 4 can be told
    // from both 0 and 1.
    const QByteArray body = "#!/bin/sh\npwd > '" + out.toUtf8() + "'\nfor a in \"$@\"; do echo \"$a\" >> '" +
                            out.toUtf8() + "'; done\nexit 4\n";
    const QString tool = writeFile(QStringLiteral("mit leer/tool.sh"), body, true);
    // Reads the report and deletes it. Without the deletion a later step could take an old report
    // for a new one, and the wait for the file further down would end at once.
    auto lines = [&] {
        QFile f(out);
        f.open(QIODevice::ReadOnly);
        QStringList l = QString::fromUtf8(f.readAll()).split(u'\n', Qt::SkipEmptyParts);
        f.close();
        QFile::remove(out);
        return l;
    };
    // Links are resolved here so that the path can be compared with the one the script's pwd
    // prints.
    const QString folder = QFileInfo(path(QStringLiteral("mit leer"))).canonicalFilePath();

    // Preset to a value that no expected outcome has, so an exit code left unset is noticed.
    quint32 code = 99;
    EXPECT_TRUE(TJELBase::ShellExecuteAndWait(tool, QStringLiteral("-q 'a b'"), 10000, code));
    EXPECT_EQ(code, 4u);
    EXPECT_EQ(lines(), (QStringList{folder, QStringLiteral("-q"), QStringLiteral("a b")}));

    // A name that begins with a quote is used as it is: its first word is the program.
    EXPECT_TRUE(TJELBase::ShellExecuteAndWait(u'"' + tool + QStringLiteral("\" -v"), QString(), 10000, code));
    EXPECT_EQ(lines(), (QStringList{folder, QStringLiteral("-v")}));

    // No wait: true at once with exit code 0.
    EXPECT_TRUE(TJELBase::ShellExecuteAndWait(tool, QString(), 0, code));
    EXPECT_EQ(code, 0u);
    QElapsedTimer timer;
    timer.start();
    while (!QFileInfo::exists(out) && timer.elapsed() < 10000)
        QThread::msleep(20);
    // The file appears as soon as the script writes its first line, so this gives the script time
    // to finish before the report is removed.
    QThread::msleep(100);
    lines();

    code = 99;
    EXPECT_FALSE(TJELBase::ShellExecuteAndWait(path(QStringLiteral("fehlt.sh")), QString(), 1000, code));
    EXPECT_EQ(code, 0u);
    // exec puts sleep in the place of the shell, so ending the started process ends the sleep too.
    const QString sleeper = writeFile(QStringLiteral("schlaf.sh"), "#!/bin/sh\nexec sleep 30\n", true);
    // When the wait runs out, the result is false with code 1; a program that could not be started
    // gives false with code 0.
    EXPECT_FALSE(TJELBase::ShellExecuteAndWait(sleeper, QString(), 300, code));
    EXPECT_EQ(code, 1u);
}

TEST_F(FolderTest, NegativeWaitReturnsOnceTheProgramHasStarted)
{
    // The program runs until the test lets it go (at most about 20 seconds), then leaves a mark.
    const QString go = path(QStringLiteral("los"));
    const QString done = path(QStringLiteral("fertig"));
    // The loop looks for the release file every 0.05 seconds and gives up after 400 rounds, so a
    // failed test leaves no endless process behind.
    const QByteArray body = "#!/bin/sh\ni=0\nwhile [ ! -e '" + go.toUtf8() +
                            "' ] && [ $i -lt 400 ]; do sleep 0.05; i=$((i+1)); done\ntouch '" +
                            done.toUtf8() + "'\nexit 7\n";
    const QString program = writeFile(QStringLiteral("wartet.sh"), body, true);

    quint32 code = 99;
    EXPECT_TRUE(TJELBase::ShellExecuteAndWait(program, QString(), -600000, code));
    EXPECT_EQ(code, 259u); // still active: the call did not wait for the end
    // The mark is written last, so its absence shows that the script was still in its loop when
    // the call returned.
    EXPECT_FALSE(QFileInfo::exists(done));

    // It was not terminated: let go, it runs to its end.
    writeFile(QStringLiteral("los"), "", false);
    QElapsedTimer timer;
    timer.start();
    while (!QFileInfo::exists(done) && timer.elapsed() < 20000)
        QThread::msleep(20);
    EXPECT_TRUE(QFileInfo::exists(done));

    // A program that cannot be started still answers false at once.
    EXPECT_FALSE(TJELBase::ShellExecuteAndWait(path(QStringLiteral("fehlt.sh")), QString(), -600000, code));
    EXPECT_EQ(code, 0u);
}

TEST_F(FolderTest, ShellOpenRefusesWhatCannotBeOpened)
{
    EXPECT_FALSE(TJELBase::ShellOpen(path(QStringLiteral("fehlt.pdf"))));
    EXPECT_FALSE(TJELBase::ShellOpen(QString()));
    const QString marker = path(QStringLiteral("gestartet"));
    const QString program =
        writeFile(QStringLiteral("prog.sh"), "#!/bin/sh\ntouch '" + marker.toUtf8() + "'\n", true);
    // True tells only that the program was started. The marker file proves that it ran, and it may
    // come later, hence the polling below.
    EXPECT_TRUE(TJELBase::ShellOpen(program)); // an executable file is started
    QElapsedTimer timer;
    timer.start();
    while (!QFileInfo::exists(marker) && timer.elapsed() < 10000)
        QThread::msleep(20);
    EXPECT_TRUE(QFileInfo::exists(marker));
}

// --- BringToFront -----------------------------------------------------------------------------------

TEST(BringToFront, RestoresAMinimisedWindowAndIgnoresWhatIsNoWindow)
{
    // Null pointers of both static types and an object that is neither widget nor window must
    // simply be ignored.
    TJELBase::BringToFront(static_cast<QObject*>(nullptr));
    TJELBase::BringToFront(static_cast<QWidget*>(nullptr));
    QObject plain;
    TJELBase::BringToFront(&plain);

    QWidget form;
    form.resize(200, 100);
    // A widget with a parent is embedded in it and is no window of its own.
    QWidget child(&form);
    form.showMinimized();
    // If the platform did not minimise the window, the checks after it would prove nothing, so the
    // test stops here.
    ASSERT_TRUE(form.isMinimized());
    TJELBase::BringToFront(&child); // not a window: nothing happens
    EXPECT_TRUE(form.isMinimized());
    TJELBase::BringToFront(&form);
    EXPECT_FALSE(form.isMinimized());
    EXPECT_TRUE(form.isVisible());

    QWindow window;
    window.resize(200, 100);
    window.showMinimized();
    ASSERT_EQ(window.visibility(), QWindow::Minimized);
    // A QWindow is no widget, so it is passed as a QObject and has to be recognised by its real
    // type.
    TJELBase::BringToFront(static_cast<QObject*>(&window));
    EXPECT_NE(window.visibility(), QWindow::Minimized);
}

} // namespace
