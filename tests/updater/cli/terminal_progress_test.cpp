#include "updater/cli/terminal_progress.h"

#include <QByteArray>
#include <gtest/gtest.h>

#include <cstdio>

using updater::TransferTally;
using updater::cli::TerminalProgress;

namespace {

constexpr qint64 kMiB = 1024 * 1024;

QString bar(int filled, int width)
{
    return QStringLiteral("[") + QString(filled, u'#') + QString(width - filled, u'.') + QStringLiteral("]");
}

// What a progress wrote to its stream.
class Written
{
public:
    Written() : m_file(std::tmpfile()) {}
    ~Written() { std::fclose(m_file); }
    std::FILE* stream() const { return m_file; }
    QByteArray text() const
    {
        std::fflush(m_file);
        const long size = std::ftell(m_file);
        QByteArray bytes(size, '\0');
        std::rewind(m_file);
        const size_t read = std::fread(bytes.data(), 1, size_t(size), m_file);
        bytes.truncate(qsizetype(read));
        std::fseek(m_file, 0, SEEK_END);
        return bytes;
    }

private:
    std::FILE* m_file;
};

} // namespace

TEST(TerminalProgressTest, WithoutATallyTheFilesLineFitsTheTerminalAndSaysHowFar)
{
    for (int columns : {200, 80, 50}) {
        const QString line = TerminalProgress::line(QStringLiteral("kunden_verwaltung_mit_langem_namen.dll"),
                                                    2048 * 1024, 1024 * 1024, 1.5 * 1024 * 1024, columns);
        EXPECT_LT(line.size(), columns) << line.toStdString();
        EXPECT_TRUE(line.contains(QStringLiteral("1024 kB von 2048 kB"))) << line.toStdString();
        EXPECT_TRUE(line.contains(QStringLiteral("1,5 MB/s"))) << line.toStdString();
    }
    EXPECT_LT(TerminalProgress::line(QStringLiteral("a.dll"), 100, 50, 10, 20).size(), 20);
    // The bar is as full as the file is.
    const QString half = TerminalProgress::line(QStringLiteral("a.dll"), 100, 50, 10, 80);
    const qsizetype open = half.indexOf(u'['), close = half.indexOf(u']');
    ASSERT_GT(close, open);
    const QString bar = half.mid(open + 1, close - open - 1);
    EXPECT_NEAR(double(bar.count(u'#')) / double(bar.size()), 0.5, 0.05) << half.toStdString();
}

// With the run's tally the line tells the run as a whole beside the current file: files done, in
// flight and waiting, the bytes of all and their rate; a narrow terminal loses the bar, then the
// name's end, then the rate, then the name.
TEST(TerminalProgressTest, TheRunsLineCountsTheFilesAndTheBytesOfAllAndFitsTheTerminal)
{
    struct Case
    {
        const char* name;
        TransferTally tally;
        double bytesPerSecond;
        int columns;
        QString line;
    };
    const QString counts = QStringLiteral("3 fertig, 4 unterwegs, 93 wartend; 1024 kB von 4096 kB");
    const Case cases[] = {
        {"kunden.dll",
         {3, 4, 93, 1 * kMiB, 4 * kMiB},
         1.5 * kMiB,
         100,
         "kunden.dll " + bar(5, 21) + " " + counts + ", 1,5 MB/s"},
        // A large run in megabytes; all done, the bar full.
        {"kunden.dll",
         {10, 0, 0, 200 * kMiB, 200 * kMiB},
         0,
         100,
         "kunden.dll " + bar(21, 21) + " 10 fertig, 0 unterwegs, 0 wartend; 200,0 MB von 200,0 MB, 0 kB/s"},
        // Nothing announced yet: what has arrived, the bar empty.
        {"neu.so",
         {0, 1, 0, 5000, 0},
         12 * 1024,
         80,
         "neu.so " + bar(0, 12) + " 0 fertig, 1 unterwegs, 0 wartend; 4 kB empfangen, 12 kB/s"},
        {"kunden_verwaltung_mit_langem_namen.dll",
         {3, 4, 93, 1 * kMiB, 4 * kMiB},
         1.5 * kMiB,
         80,
         QStringLiteral("kunden_verwal\u2026 ") + counts + ", 1,5 MB/s"},
        {"kunden.dll", {3, 4, 93, 1 * kMiB, 4 * kMiB}, 1.5 * kMiB, 60, counts},
        {"kunden.dll", {3, 4, 93, 1 * kMiB, 4 * kMiB}, 1.5 * kMiB, 40, counts.left(39)},
    };
    for (const Case& c : cases) {
        const QString line =
            TerminalProgress::line(QString::fromUtf8(c.name), c.tally, c.bytesPerSecond, c.columns);
        EXPECT_EQ(line, c.line) << line.toStdString();
        EXPECT_LT(line.size(), c.columns) << line.toStdString();
    }
}

// A wait before a retry is a line of its own, the progress drawn again below it; once the run
// reports its tally the line is the run's and stays one line from file to file.
TEST(TerminalProgressTest, AWaitBeforeARetryGetsALineOfItsOwnAndTheProgressIsDrawnBelow)
{
    Written written;
    {
        TerminalProgress progress(written.stream(), true, 100);
        progress.fileBegin(QStringLiteral("a.dll"));
        progress.transferBegin(4 * kMiB);
        progress.transferTally({0, 2, 3, 0, 8 * kMiB});
        const qsizetype drawn = written.text().size();
        progress.appendLog(QStringLiteral("Zeitüberschreitung, neuer Versuch in 2 s \u2026"));
        progress.retryWait(QStringLiteral("Zeitüberschreitung, neuer Versuch in 2 s \u2026"));
        const QByteArray after = written.text().mid(drawn);
        // Over the progress line, the note ending in a line break, then the progress line again.
        const QByteArray note =
            QStringLiteral("\r\033[KZeitüberschreitung, neuer Versuch in 2 s \u2026\n").toLocal8Bit();
        ASSERT_TRUE(after.startsWith(note)) << after.toStdString();
        const QByteArray redrawn = after.mid(note.size());
        EXPECT_TRUE(redrawn.startsWith("\ra.dll [")) << redrawn.toStdString();
        EXPECT_TRUE(redrawn.contains("0 fertig, 2 unterwegs, 3 wartend; 0 kB von 8192 kB"))
            << redrawn.toStdString();
        EXPECT_FALSE(redrawn.contains('\n'));

        progress.fileBegin(QStringLiteral("b.dll"));
        progress.transferTally({5, 0, 0, 8 * kMiB, 8 * kMiB});
        progress.finish();
    }
    const QByteArray all = written.text();
    // One line break for the note and one at the end: the next file did not end the line.
    EXPECT_EQ(all.count('\n'), 2) << all.toStdString();
    // The last drawing: the current file beside the finished tally, then the line's end.
    const QByteArray last = all.mid(all.lastIndexOf('\r'));
    EXPECT_TRUE(last.startsWith("\rb.dll [")) << last.toStdString();
    EXPECT_TRUE(last.contains("5 fertig, 0 unterwegs, 0 wartend; 8192 kB von 8192 kB, "))
        << last.toStdString();
    EXPECT_TRUE(last.endsWith("\033[K\n")) << last.toStdString();

    // What the run says is shown, never obeyed: control characters do not reach the terminal.
    Written hostile;
    TerminalProgress progress(hostile.stream(), true, 100);
    progress.retryWait(QStringLiteral("Fehler \033]0;x\a, neuer Versuch in 1 s"));
    EXPECT_EQ(hostile.text(), QByteArray("\r\033[KFehler  ]0;x , neuer Versuch in 1 s\n"));
}

// A run that reports no tally (and no waits) keeps the line per file: ended when the next begins.
TEST(TerminalProgressTest, WithoutATallyEachFileHasALineOfItsOwn)
{
    Written written;
    {
        TerminalProgress progress(written.stream(), true, 80);
        for (const char* name : {"a.dll", "b.dll"}) {
            progress.fileBegin(QString::fromUtf8(name));
            progress.transferBegin(2048);
            progress.transferWork(2048);
        }
    }
    const QList<QByteArray> lines = written.text().split('\n');
    ASSERT_EQ(lines.size(), 3) << written.text().toStdString();
    EXPECT_TRUE(lines[0].contains("\ra.dll [")) << lines[0].toStdString();
    EXPECT_TRUE(lines[0].contains(" 2 kB von 2 kB, ")) << lines[0].toStdString();
    EXPECT_TRUE(lines[1].contains("\rb.dll [")) << lines[1].toStdString();
    EXPECT_FALSE(lines[1].contains("fertig"));
    EXPECT_TRUE(lines[2].isEmpty());
}

// Without a terminal nothing at all: not the progress, not the waits; the outcome is printed by
// the command.
TEST(TerminalProgressTest, WithoutATerminalNothingIsShown)
{
    Written written;
    {
        TerminalProgress progress(written.stream(), false, 80);
        progress.fileBegin(QStringLiteral("a.dll"));
        progress.transferBegin(2048);
        progress.transferTally({0, 1, 0, 1024, 2048});
        progress.retryWait(QStringLiteral("Zeitüberschreitung, neuer Versuch in 2 s"));
        progress.transferWork(2048);
        progress.transferTally({1, 0, 0, 2048, 2048});
        progress.finish();
        EXPECT_EQ(progress.logOfLastFile(), QStringList());
    }
    EXPECT_EQ(written.text(), QByteArray());
}
