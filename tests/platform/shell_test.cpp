/*
 * Runs real scripts to pin down platform::splitArguments, shellExecute, shellOpen and
 * startAndWait: the words a command line falls into, the return and exit codes, and what is left
 * running. The fixture writes the scripts into a temporary folder. A started script leaves its
 * trace in a file there, and waitForLines polls for that file, since a detached program gives the
 * test no other sign. Tests about default applications first swap PATH through useOpener; TearDown
 * puts it back, because PATH belongs to the whole process.
 */
#include "platform/shell.h"

#include "tests/support/process_state.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

#include <csignal>
#include <unistd.h>

namespace {

QString q(const char* utf8)
{
    return QString::fromUtf8(utf8);
}

// A temporary folder with small programs written into it.
class ShellTest : public ::testing::Test
{
protected:
    QString path(const QString& name) const { return QDir(m_dir.path()).filePath(name); }

    // A step that fails is reported through EXPECT, so the path comes back even then and the test
    // goes on.
    QString writeFile(const QString& name, const QByteArray& content, bool executable)
    {
        const QString file = path(name);
        QFile f(file);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(content);
        // Closing flushes the buffered bytes, and Linux may refuse to run a file that is still
        // open for writing (ETXTBSY).
        f.close();
        QFile::Permissions permissions = QFile::ReadOwner | QFile::WriteOwner;
        // With no execute bit at all, running the file fails even for root, so the cases with
        // plain data hold whoever runs the tests.
        if (executable)
            permissions |= QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther;
        EXPECT_TRUE(QFile::setPermissions(file, permissions));
        return file;
    }

    // A shell script that records its working folder and its arguments, one per line, in the file $OUT.
    QString recorder(const QString& name, const QString& out)
    {
        // The lines go to a .part file that mv renames at the end, so the final name appears with
        // its whole content. Written directly, the file would exist right after pwd, and
        // waitForLines could read it before the arguments are in. The paths stand in single quotes
        // and so must not contain one.
        return writeFile(name,
                         "#!/bin/sh\npwd > '" + out.toUtf8() +
                             ".part'\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '" + out.toUtf8() +
                             ".part'; done\nmv '" + out.toUtf8() + ".part' '" + out.toUtf8() + "'\n",
                         true);
    }

    // Waits until a file appears (a detached program writes it), up to ten seconds.
    static QStringList waitForLines(const QString& file)
    {
        QElapsedTimer timer;
        timer.start();
        // When the time is up the open below fails and the list is empty, so a program that never
        // ran shows as a failed comparison and not as a hang.
        while (!QFileInfo::exists(file) && timer.elapsed() < 10000)
            QThread::msleep(20);
        QFile f(file);
        if (!f.open(QIODevice::ReadOnly))
            return {};
        QStringList lines = QString::fromUtf8(f.readAll()).split(u'\n');
        // The final newline leaves an empty last piece: "a\nb\n" splits into "a", "b" and "". Only
        // that piece goes, so empty lines in between stay, and an empty file gives an empty list.
        if (!lines.isEmpty() && lines.back().isEmpty())
            lines.removeLast();
        return lines;
    }

    // Puts a fake xdg-open (or none) first on PATH for the duration of a test.
    void useOpener(const QByteArray& script)
    {
        const QString bin = path(QStringLiteral("bin"));
        QDir().mkpath(bin);
        // With an empty script the folder stays without xdg-open, which stands for a system that
        // has no default application.
        if (!script.isEmpty())
            writeFile(QStringLiteral("bin/xdg-open"), script, true);
        // Call this at most once per test: a second call would save the fake PATH as the old one.
        m_oldPath = qgetenv("PATH");
        m_pathChanged = true;
        // Only our folder and the system's basic tools (for /bin/sh scripts), where no xdg-open lives.
        qputenv("PATH", QFile::encodeName(bin) + ":/nonexistent-zub-bin");
    }

    void TearDown() override
    {
        if (m_pathChanged)
            qputenv("PATH", m_oldPath);
    }

    QTemporaryDir m_dir;
    QByteArray m_oldPath;
    // Set by useOpener alone. Without it TearDown would overwrite PATH with the empty m_oldPath
    // after tests that never changed it.
    bool m_pathChanged = false;
};

using testsupport::hasZombieChild;

// Quotes group and vanish, even inside a word: x'y z'w becomes "xy zw", and '' gives an empty
// word. A backslash outside quotes takes the next character as it is, so C:\Daten loses its
// backslash, while single quotes keep it. Inside double quotes it escapes the quote, the backslash
// and $, but stays before x. A backslash before a line break removes both. An open quote ends with
// the text, and a lone backslash at the end is kept.
TEST(SplitArguments, SplitsAsAShellWithoutExpanding)
{
    const struct
    {
        const char* text;
        QStringList words;
    } cases[] = {
        {"", {}},
        {"   \t\n ", {}},
        {"-q", {"-q"}},
        {"a  b\tc\nd", {"a", "b", "c", "d"}},
        {"'a b' \"c d\"", {"a b", "c d"}},
        {"x'y z'w", {"xy zw"}},
        {"'' \"\"", {"", ""}},
        {"a\\ b", {"a b"}},
        {"\"a\\\"b\\\\c\\$d\\x\"", {"a\"b\\c$d\\x"}},
        {"'a\\b'", {"a\\b"}},
        {"$HOME `id` $(id) ~ *", {"$HOME", "`id`", "$(id)", "~", "*"}},
        {"a;b | c && d > e", {"a;b", "|", "c", "&&", "d", ">", "e"}},
        {"'offen", {"offen"}},
        {"\"offen \\\"x", {"offen \"x"}},
        {"ende\\", {"ende\\"}},
        {"zei\\\nle", {"zeile"}},
        {"C:\\Daten", {"C:Daten"}},
        {"'C:\\Daten'", {"C:\\Daten"}},
        {"Größe 'ä ö'", {"Größe", "ä ö"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(platform::splitArguments(q(c.text)), c.words) << c.text;
}

TEST_F(ShellTest, StartsAProgramDetachedInItsFolderWithLiteralArguments)
{
    const QString out = path(QStringLiteral("out.txt"));
    const QString script = recorder(QStringLiteral("prog.sh"), out);
    const QString work = path(QStringLiteral("arbeit"));
    ASSERT_TRUE(QDir().mkpath(work));
    const int rc =
        platform::shellExecute(script, q("'erstes wort' b;touch\\ pwned $(touch pwned) \"ä\""), work);
    // As with ShellExecute on Windows, values above 32 mean success and smaller ones are error
    // codes.
    EXPECT_GT(rc, 32);
    const QStringList lines = waitForLines(out);
    // One line for the working folder and five for the arguments.
    ASSERT_EQ(lines.size(), 6) << lines.join(u'|').toStdString();
    // Both sides are made canonical because pwd and the temporary path may differ by a symbolic
    // link.
    EXPECT_EQ(QFileInfo(lines[0]).canonicalFilePath(), QFileInfo(work).canonicalFilePath());
    // Shell syntax stays text: the escaped blank keeps "b;touch pwned" together, while $(touch
    // pwned) simply splits at its blank into two words.
    EXPECT_EQ(lines.mid(1),
              (QStringList{q("erstes wort"), q("b;touch pwned"), q("$(touch"), q("pwned)"), q("ä")}));
    // Had a shell run the text, touch would have left this file in one of the two folders.
    EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("pwned"))));
    EXPECT_FALSE(QFileInfo::exists(QDir(work).filePath(QStringLiteral("pwned"))));
    EXPECT_FALSE(hasZombieChild());
}

TEST_F(ShellTest, ReportsWindowsStyleErrorCodes)
{
    useOpener({}); // no default application
    const QString script = writeFile(QStringLiteral("ok.sh"), "#!/bin/sh\nexit 0\n", true);
    const QString data = writeFile(QStringLiteral("daten.bin"), "nur Daten\n", false);
    const QString garbage = writeFile(QStringLiteral("kaputt"), "kein Programm\n", true);
    // The length is given because the bytes contain zeros: as a plain C string the content would
    // end after three bytes. Without the execute bit this file gives 5 (access denied) and not the
    // 31 that daten.bin gets.
    const QString peNoExec =
        writeFile(QStringLiteral("zub_belegix.exe"), QByteArray("MZ\x90\0\3\0\0\0", 8), false);
    const QString peExec = writeFile(QStringLiteral("prog.exe"), QByteArray("MZ\x90\0\3\0\0\0", 8), true);
    const struct
    {
        QString file;
        QString directory;
        // The numbers follow Windows: 2 file not found, 3 folder not found, 5 access denied, 11
        // not a runnable format, 31 no application for it. A folder that is really a file also
        // counts as 3.
        int expected;
    } cases[] = {
        {path(QStringLiteral("fehlt.exe")), QString(), 2},
        {QString(), QString(), 2},
        {script, path(QStringLiteral("fehlt")), 3},
        {script, data, 3},
        {data, QString(), 31},
        {q("https://127.0.0.1/"), QString(), 31},
        {garbage, QString(), 11},
        {peNoExec, m_dir.path(), 5},
        {peExec, m_dir.path(), 11},
    };
    for (const auto& c : cases)
        EXPECT_EQ(platform::shellExecute(c.file, QString(), c.directory), c.expected) << c.file.toStdString();
    EXPECT_FALSE(hasZombieChild());
}

TEST_F(ShellTest, RelativeNamesAreFoundInTheWorkingFolder)
{
    const QString out = path(QStringLiteral("rel.txt"));
    recorder(QStringLiteral("rel.sh"), out);
    EXPECT_GT(platform::shellExecute(q("rel.sh"), q("x"), m_dir.path()), 32);
    // The first line is the working folder, so mid(1) leaves just the arguments.
    EXPECT_EQ(waitForLines(out).mid(1), QStringList{q("x")});
}

TEST_F(ShellTest, OpensDocumentsWithTheDefaultApplication)
{
    const QString seen = path(QStringLiteral("geoeffnet.txt"));
    useOpener("#!/bin/sh\nprintf '%s\\n' \"$1\" > '" + seen.toUtf8() + "'\nexit 0\n");
    const QString data = writeFile(QStringLiteral("rechnung.pdf"), "%PDF-1.4\n", false);
    EXPECT_TRUE(platform::shellOpen(data));
    EXPECT_EQ(waitForLines(seen), QStringList{data});
    // Without this the next waitForLines would return at once with the lines of the first call.
    QFile::remove(seen);
    EXPECT_TRUE(platform::shellOpen(q("https://127.0.0.1/hilfe")));
    EXPECT_EQ(waitForLines(seen), QStringList{q("https://127.0.0.1/hilfe")});
    // The fake opener exits with 0 whatever it is given, so this false comes from the missing file
    // and not from the opener.
    EXPECT_FALSE(platform::shellOpen(path(QStringLiteral("fehlt.pdf"))));
    EXPECT_FALSE(hasZombieChild());
}

TEST_F(ShellTest, AFailingOpenerMeansNotAccepted)
{
    useOpener("#!/bin/sh\nexit 4\n");
    const QString data = writeFile(QStringLiteral("x.unbekannt"), "?", false);
    EXPECT_FALSE(platform::shellOpen(data));
    // An opener that fails gives the same code as having none.
    EXPECT_EQ(platform::shellExecute(data, QString(), QString()), 31);
}

TEST_F(ShellTest, StartAndWaitReturnsTheExitCode)
{
    const QString script = writeFile(QStringLiteral("exit7.sh"), "#!/bin/sh\nexit \"$1\"\n", true);
    // A start value that none of the calls should return, so an untouched code would show.
    quint32 code = 99;
    EXPECT_TRUE(platform::startAndWait(script, {q("7")}, m_dir.path(), 10000, code));
    EXPECT_EQ(code, 7u);
    EXPECT_TRUE(platform::startAndWait(script, {q("0")}, QString(), 10000, code));
    EXPECT_EQ(code, 0u);
    // A negative wait returns once the program has started, without waiting for its end.
    EXPECT_TRUE(platform::startAndWait(script, {q("3")}, QString(), -10000, code));
    // The script's 3 must not appear here: the program may still be running, and the code says so.
    EXPECT_EQ(code, platform::kStillActive);

    const QString selfKill = writeFile(QStringLiteral("term.sh"), "#!/bin/sh\nkill -TERM $$\n", true);
    EXPECT_TRUE(platform::startAndWait(selfKill, {}, QString(), 10000, code));
    // Death by a signal is reported the way a shell does it, as 128 plus the signal number: 128 +
    // 15 = 143 for SIGTERM.
    EXPECT_EQ(code, 128u + SIGTERM);
}

TEST_F(ShellTest, StartAndWaitFailures)
{
    const QString script = writeFile(QStringLiteral("ok.sh"), "#!/bin/sh\nexit 5\n", true);
    const QString garbage = writeFile(QStringLiteral("kaputt"), "kein Programm\n", true);
    const struct
    {
        QString program;
        QString folder;
    } cases[] = {
        {path(QStringLiteral("fehlt")), QString()},
        {q("zub-gibt-es-nicht-4711"), QString()},
        {script, path(QStringLiteral("fehlt"))},
        {garbage, QString()},
        {QString(), QString()},
    };
    for (const auto& c : cases) {
        quint32 code = 99;
        EXPECT_FALSE(platform::startAndWait(c.program, {}, c.folder, 5000, code)) << c.program.toStdString();
        // A program that could not be started leaves 0, whereas one stopped at the time limit
        // leaves 1 (see the time-out test). The return value has to be read first, as 0 is also a
        // good exit code.
        EXPECT_EQ(code, 0u);
    }
}

TEST_F(ShellTest, TimeOutKillsTheProgramAndWhatItStarted)
{
    const QString pidFile = path(QStringLiteral("kind.pid"));
    // The script writes down the process id of its background sleep and then waits, so both are
    // running when the 500 ms are over.
    const QString script =
        writeFile(QStringLiteral("lang.sh"),
                  "#!/bin/sh\nsleep 30 &\necho $! > '" + pidFile.toUtf8() + "'\nwait\n", true);
    QElapsedTimer timer;
    timer.start();
    quint32 code = 99;
    EXPECT_FALSE(platform::startAndWait(script, {}, QString(), 500, code));
    EXPECT_EQ(code, 1u);
    // Far below the 30 seconds of the sleep: the call must not wait for the grandchild.
    EXPECT_LT(timer.elapsed(), 10000);
    const QStringList pid = waitForLines(pidFile);
    ASSERT_EQ(pid.size(), 1);
    // The sleeping grandchild is gone (or a zombie waiting for init), not running.
    QElapsedTimer gone;
    gone.start();
    bool running = true;
    while (running && gone.elapsed() < 5000) {
        QFile stat(q("/proc/") + pid[0] + q("/stat"));
        // Once the process is gone its stat file cannot be opened; a zombie still has one, with Z
        // as the state after the name in brackets.
        running = stat.open(QIODevice::ReadOnly) && !QString::fromUtf8(stat.readAll()).contains(q(") Z "));
        if (running)
            QThread::msleep(20);
    }
    EXPECT_FALSE(running);
    EXPECT_FALSE(hasZombieChild());
}

TEST_F(ShellTest, NoWaitAndStartUpWaitDoNotTerminate)
{
    const QString marker = path(QStringLiteral("fertig"));
    const QString script = writeFile(QStringLiteral("spaet.sh"),
                                     "#!/bin/sh\nsleep 0.5\ntouch '" + marker.toUtf8() + "'\nexit 9\n", true);
    quint32 code = 99;
    EXPECT_TRUE(platform::startAndWait(script, {}, QString(), 0, code));
    // A wait of 0 also returns without an exit code but leaves 0, where a negative wait gives
    // kStillActive.
    EXPECT_EQ(code, 0u);
    // The marker is empty, so the lines say nothing; the call serves only to wait until the file
    // is there.
    waitForLines(marker);
    EXPECT_TRUE(QFileInfo::exists(marker)); // it ran, and no exit code was waited for
    // The second start must make the marker anew, or the check after it would pass on the old
    // file.
    QFile::remove(marker);

    EXPECT_TRUE(platform::startAndWait(script, {}, QString(), -100, code));
    EXPECT_EQ(code, platform::kStillActive);
    waitForLines(marker);
    EXPECT_TRUE(QFileInfo::exists(marker)); // it ran to its end
    // The marker appears just before the script exits, so its end and the reaping get a moment.
    QThread::msleep(200);
    EXPECT_FALSE(hasZombieChild()); // and was reaped
}

} // namespace
