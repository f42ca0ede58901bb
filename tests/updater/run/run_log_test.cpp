/*
 * Pins down the log that an update run leaves on disk: its line format, the masking of passwords,
 * the size bound with one older file beside it, and the folder it lies in. Most tests build a
 * RunLogRecord with record(), whose fixed times make whole lines predictable, and hand it to
 * RunLogFile, either to format() or to append() on a path inside a Sandbox. The recorder test
 * takes the other side and lets a RunLogRecorder collect the record while it forwards the same
 * calls to a Page.
 */
#include "tests/support/sandbox.h"
#include "updater/run/run_log.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <gtest/gtest.h>

using updater::RunLogFile;
using updater::RunLogRecord;

namespace {

constexpr char kPassword[] = "pQ7#geheim";
constexpr char kProxyPassword[] = "proxy-Wort";

// The start is 14:22:05, every entry is 14:22:06 and the end is 14:22:07. As all entries share one
// time, their order in the file can only come from the list.
RunLogRecord record(const QStringList& entries, const QString& outcome)
{
    const QDateTime time(QDate(2024, 5, 3), QTime(14, 22, 5));
    RunLogRecord r;
    r.started = time;
    for (const QString& text : entries)
        r.entries.push_back({time.addSecs(1), text});
    r.ended = time.addSecs(2);
    r.outcome = outcome;
    return r;
}

// Records what reaches the progress page.
class Page : public updater::InstallationRunView
{
public:
    void appendLog(const QString& text) override { log << text; }
    void setOverallProgress(int position, int maximum) override { overall = {position, maximum}; }
    void transferBegin(qint64 expected) override { begun = expected; }
    void transferWork(qint64 received) override { worked = received; }

    QStringList log;
    QPair<int, int> overall;
    // -1 marks a call that never came, since 0 is a possible count.
    qint64 begun = -1;
    qint64 worked = -1;
};

TEST(RunLogTest, EveryLineHasDateAndTimeOrIsIndentedBelowOne)
{
    // The second entry has CRLF line ends and an empty line in its middle. The file gets LF only,
    // and further lines are indented by 20 blanks, the 19 characters of date and time plus one.
    // The empty line stays without blanks, and one more empty line closes the run.
    const RunLogRecord r =
        record({"Starte Download : a.dll", "Übertragungsfehler :\r\nHTTP 404\r\n\r\nÜberprüfen"},
               "Das Update wurde nicht fehlerfrei verarbeitet!\r\n\r\nFehler: Übertragungsfehler: 1");
    EXPECT_EQ(QString::fromUtf8(RunLogFile::format(r, {})),
              QStringLiteral("2024-05-03 14:22:05 Update gestartet\n"
                             "2024-05-03 14:22:06 Starte Download : a.dll\n"
                             "2024-05-03 14:22:06 Übertragungsfehler :\n"
                             "                    HTTP 404\n"
                             "\n"
                             "                    Überprüfen\n"
                             "2024-05-03 14:22:07 Ergebnis: Das Update wurde nicht fehlerfrei verarbeitet!\n"
                             "\n"
                             "                    Fehler: Übertragungsfehler: 1\n"
                             "\n"));
}

TEST(RunLogTest, NoPasswordReachesTheFile)
{
    Sandbox sandbox;
    const QString path = sandbox.root() + "/state/zub_zev15/update.log";
    const QString password = QString::fromUtf8(kPassword);
    const QString proxyPassword = QString::fromUtf8(kProxyPassword);
    const RunLogRecord r = record(
        {"Starte Download : a.dll",
         "Übertragungsfehler :\r\nhttp://zubupdate:" + password + "@127.0.0.1:8080/a.dll antwortet nicht",
         "Proxy 127.0.0.1 lehnt " + proxyPassword + " ab"},
        "Fehler: " + password);
    // The secret in the middle is empty. An empty text occurs at every position of a string, so it
    // must take no part in the masking, or the exact texts expected below would be torn apart.
    ASSERT_TRUE(RunLogFile(path).append(r, {password, QString(), proxyPassword}));

    const QByteArray written = Sandbox::read(path);
    EXPECT_FALSE(written.contains(kPassword)) << written.toStdString();
    EXPECT_FALSE(written.contains(kProxyPassword)) << written.toStdString();
    // The account name is not among the secrets handed over. It goes because the whole part before
    // the @ of a URL is replaced.
    EXPECT_FALSE(written.contains("zubupdate")) << written.toStdString();
    EXPECT_TRUE(written.contains("http://***@127.0.0.1:8080/a.dll antwortet nicht"));
    EXPECT_TRUE(written.contains("Proxy 127.0.0.1 lehnt *** ab"));
    EXPECT_TRUE(written.contains("Ergebnis: Fehler: ***"));
    // Only its owner may read the log.
    EXPECT_EQ(QFile::permissions(path) & ~(QFile::ReadUser | QFile::WriteUser),
              QFile::ReadOwner | QFile::WriteOwner);
    EXPECT_EQ(QFile::permissions(sandbox.root() + "/state/zub_zev15") &
                  (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther),
              QFile::Permissions());
}

TEST(RunLogTest, StaysBoundedAndKeepsTheNewestRunsWhole)
{
    Sandbox sandbox;
    const QString path = sandbox.root() + "/update.log";
    // One run takes 158 or 159 bytes, so at most 12 runs fit into a file and 24 into both. The 40
    // runs come to 6351 bytes, which forces the oldest out.
    constexpr qint64 kMax = 2000;
    const RunLogFile log(path, kMax);
    for (int run = 1; run <= 40; ++run) {
        ASSERT_TRUE(log.append(record({QStringLiteral("Starte Download : datei%1.dll").arg(run)},
                                      "Das Update wurde fehlerfrei verarbeitet."),
                               {}));
        EXPECT_LE(QFileInfo(path).size(), kMax) << run;
        // QFileInfo gives 0 for a file that does not exist, so this also holds before the first
        // change of files.
        EXPECT_LE(QFileInfo(path + ".1").size(), kMax) << run;
    }
    const QByteArray newest = Sandbox::read(path);
    EXPECT_TRUE(newest.startsWith("2024-05-03 14:22:05 Update gestartet\n"));
    EXPECT_TRUE(newest.contains("Starte Download : datei40.dll\n"));
    EXPECT_TRUE(newest.endsWith("Ergebnis: Das Update wurde fehlerfrei verarbeitet.\n\n"));
    EXPECT_TRUE(Sandbox::read(path + ".1").startsWith("2024-05-03 14:22:05 Update gestartet\n"));
    // The dot behind the 1 keeps datei11.dll and its like from matching; only the first run is
    // meant.
    EXPECT_FALSE(Sandbox::read(path + ".1").contains("datei1.dll"));
    EXPECT_FALSE(Sandbox::exists(path + ".2"));

    // A single run larger than the bound is cut short.
    ASSERT_TRUE(log.append(record({QString(3000, u'ä')}, "x"), {}));
    EXPECT_LE(QFileInfo(path).size(), kMax);
    const QByteArray cut = Sandbox::read(path);
    EXPECT_TRUE(cut.endsWith("[gekürzt]\n"));
    // ä has two bytes in UTF-8. A cut between them would leave half a character, which fromUtf8()
    // turns into the replacement character.
    EXPECT_FALSE(QString::fromUtf8(cut).contains(QChar::ReplacementCharacter));
}

TEST(RunLogTest, AFileThatCannotBeWrittenIsNoFailureOfTheRun)
{
    Sandbox sandbox;
    // A file in place of the folder stops root too, whom missing permissions would not stop.
    Sandbox::write(sandbox.root() + "/state", "a file where the folder should be");
    EXPECT_FALSE(RunLogFile(sandbox.root() + "/state/zub_zev15/update.log").append(record({}, "x"), {}));
    EXPECT_FALSE(RunLogFile(QString()).append(record({}, "x"), {}));
}

TEST(RunLogTest, LivesInTheUsersStateFolder)
{
    const QByteArray savedXdg = qgetenv("XDG_STATE_HOME");
    qunsetenv("ZUB_FOLDER_USER_STATE");
    qputenv("XDG_STATE_HOME", "/srv/state");
    EXPECT_EQ(updater::defaultRunLogPath(), QStringLiteral("/srv/state/zub_zev15/update.log"));
    qunsetenv("XDG_STATE_HOME");
    const QByteArray savedHome = qgetenv("HOME");
    qputenv("HOME", "/home/anna");
    EXPECT_EQ(updater::defaultRunLogPath(), QStringLiteral("/home/anna/.local/state/zub_zev15/update.log"));
    qputenv("HOME", savedHome);
    // qgetenv() gives an empty array for an unset variable, so one that was unset stays unset
    // instead of becoming an empty one.
    if (!savedXdg.isEmpty())
        qputenv("XDG_STATE_HOME", savedXdg);
}

TEST(RunLogTest, RecorderPassesEverythingOnAndEndsWithTheOutcome)
{
    Page page;
    updater::RunLogRecorder recorder(page);
    recorder.appendLog("Starte Download : a.dll");
    recorder.setOverallProgress(1, 2);
    recorder.transferBegin(10);
    recorder.transferWork(5);
    EXPECT_EQ(page.log, QStringList{"Starte Download : a.dll"});
    EXPECT_EQ(page.overall, (QPair<int, int>(1, 2)));
    EXPECT_EQ(page.begun, 10);
    EXPECT_EQ(page.worked, 5);

    updater::InstallationRunResult failed;
    failed.errorCount = 1;
    failed.errorText = "Übertragungsfehler: 1";
    const RunLogRecord r = recorder.finish(failed);
    ASSERT_EQ(r.entries.size(), 1u);
    EXPECT_EQ(r.entries[0].text, QStringLiteral("Starte Download : a.dll"));
    // Less or equal, because calls this close together can get the same time.
    EXPECT_LE(r.started, r.entries[0].time);
    EXPECT_LE(r.entries[0].time, r.ended);
    EXPECT_EQ(r.outcome, updater::InstallationRun::finalMessage(failed));

    updater::InstallationRunResult cancelled;
    cancelled.cancelled = true;
    EXPECT_EQ(recorder.finish(cancelled).outcome,
              QStringLiteral("Abgebrochen: Das Fenster wurde während des Laufs geschlossen."));
}

} // namespace
