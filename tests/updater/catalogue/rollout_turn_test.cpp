/*
 * Checks how a staged rollout decides when one seat may take a release. The machine id is read
 * from a file; id, file name and version give a place from 0 to 99; the catalogue's stages then
 * turn that place and a given time into Now, Waiting or Halted. The time is passed in, so no
 * result depends on the clock. The tests that read the shared machine id file write it first, so
 * each of them can also run alone.
 */
#include "tests/updater/catalogue/test_machine_id.h"
#include "platform/ini_file.h"
#include "updater/catalogue/rollout_turn.h"

#include <QTemporaryDir>
#include <QTimeZone>
#include <gtest/gtest.h>

#include <array>
#include <set>

namespace {

using updater::RolloutTurn;
using State = RolloutTurn::State;

QDateTime utc(const char* text)
{
    QDateTime at = QDateTime::fromString(QString::fromLatin1(text), Qt::ISODate);
    // Sets the zone without moving the clock reading, so a text without "Z" would count as UTC too
    // and not as local time.
    at.setTimeZone(QTimeZone::utc());
    return at;
}

// The places of the fixed test id: pinned, so that a seat keeps its place from one build to the next.
TEST(RolloutPlace, ComesFromTheMachineIdTheNameAndTheVersion)
{
    ASSERT_TRUE(testsupport::writeTestMachineId());
    const std::optional<QByteArray> id = updater::readMachineId(testsupport::testMachineIdFile());
    ASSERT_EQ(id, QByteArray(testsupport::kTestMachineId)) << "the line break is not part of the id";
    EXPECT_EQ(updater::machineIdFile(), testsupport::testMachineIdFile());

    // The numbers are results of the hash and cannot be worked out by eye. If one changes, seats
    // in the field would change their place in a running rollout; the stage cases further down
    // also build on the 94.
    EXPECT_EQ(updater::rolloutPlace(id, "a.dll", "2.0"), 94);
    EXPECT_EQ(updater::rolloutPlace(id, "A.DLL", "2.0"), 94) << "names count without regard to case";
    EXPECT_EQ(updater::rolloutPlace(id, "a.dll", "1.0"), 77) << "another release, another place";
    EXPECT_EQ(updater::rolloutPlace(id, "b.dll", "2.0"), 44);
    EXPECT_EQ(updater::rolloutPlace(id, "neu.so", "1.0"), 8);
    // No machine id to read: the seat takes part last.
    EXPECT_EQ(updater::rolloutPlace(std::nullopt, "neu.so", "1.0"), 99);

    QTemporaryDir folder;
    const QString empty = folder.filePath("machine-id");
    QFile out(empty);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    // A file with nothing but a line break must give no id at all. An empty id would otherwise
    // yield an ordinary place, shared by every seat with such a file.
    out.write("\n");
    out.close();
    EXPECT_EQ(updater::readMachineId(empty), std::nullopt);
    EXPECT_EQ(updater::readMachineId(folder.filePath("missing")), std::nullopt);
    EXPECT_EQ(updater::readMachineId(folder.path()), std::nullopt) << "a folder is no machine id";
}

// 10,000 seats spread evenly over the places: each tenth of them holds about a thousand.
TEST(RolloutPlace, SpreadsTenThousandSeatsEvenlyOverTheDeciles)
{
    std::array<int, 10> deciles{};
    for (int seat = 0; seat < 10000; ++seat) {
        // Each seat gets a different id: the number is written in hexadecimal and padded with
        // zeros to 32 digits. The largest, 9999 * 7919 + 1 = 79182082, still fits an int. The ids
        // are the same in every run, so the counts are too.
        const QByteArray id = QByteArray::number(seat * 7919 + 1, 16).rightJustified(32, '0');
        // Integer division maps places 0..9 to tenth 0 and 90..99 to tenth 9; place 94 lands in 9.
        // A place of 100 would fall outside the array.
        ++deciles[size_t(updater::rolloutPlace(id, "zub_belegix.exe", "1.5.1.7") / 10)];
    }
    for (size_t decile = 0; decile < deciles.size(); ++decile) {
        EXPECT_GE(deciles[decile], 850) << "places " << decile * 10 << ".." << decile * 10 + 9;
        EXPECT_LE(deciles[decile], 1150) << "places " << decile * 10 << ".." << decile * 10 + 9;
    }
    // One seat is early for one release and late for another.
    const QByteArray id(testsupport::kTestMachineId);
    // The set keeps each place once, so its size is the number of different places among 20
    // versions. Some may coincide by chance, hence the demand for 10 and not 20.
    std::set<int> places;
    for (int minor = 0; minor < 20; ++minor)
        places.insert(updater::rolloutPlace(id, "zub_belegix.exe", QStringLiteral("1.5.%1").arg(minor)));
    EXPECT_GE(places.size(), 10u);
}

// The catalogue's keys for a.dll 2.0, whose place on the test seat is 94: with ROLLOUT_HOURS=100
// its turn comes 94 hours after ROLLOUT_START.
TEST(RolloutTurn, FollowsTheCataloguesStagesForTheSeatsPlace)
{
    ASSERT_TRUE(testsupport::writeTestMachineId());
    const std::optional<QByteArray> id = updater::readMachineId(testsupport::testMachineIdFile());
    struct Case
    {
        const char* name;
        QByteArray main;  // lines of [MAIN] beside FILE1
        QByteArray file;  // lines of [FILE1] beside VERSION
        const char* now;
        State state;
        const char* at; // Waiting: the turn
        bool problem = false;
    };
    // The seat waits place * hours / 100 after the start: 94 * 100 / 100 = 94 hours, or 3 days and
    // 22 hours, from 5 January 08:00 to 9 January 06:00.
    const QByteArray start = "ROLLOUT_START=2027-01-05T08:00:00Z\r\nROLLOUT_HOURS=100\r\n";
    // With ROLLOUT_HOURS=5 the wait is 94 * 5 / 100 = 4.7 hours, so 08:00 becomes 12:42. A percent
    // lets in the places below it: 94 still halts place 94, 95 admits it. One malformed value
    // drops all stages, which is why the bad date gives Now although ROLLOUT_PERCENT=0 stands
    // beside it.
    const Case cases[] = {
        {"no stages", "", "", "2027-01-01T00:00:00Z", State::Now, ""},
        {"before the start", start, "", "2027-01-05T07:00:00Z", State::Waiting, "2027-01-09T06:00:00Z"},
        {"just before the turn", start, "", "2027-01-09T05:59:59Z", State::Waiting, "2027-01-09T06:00:00Z"},
        {"at the turn", start, "", "2027-01-09T06:00:00Z", State::Now, ""},
        {"after the turn", start, "", "2027-02-01T00:00:00Z", State::Now, ""},
        {"spread in fractions of an hour", "ROLLOUT_START=2027-01-05T08:00:00Z\r\nROLLOUT_HOURS=5\r\n", "",
         "2027-01-05T12:00:00Z", State::Waiting, "2027-01-05T12:42:00Z"},
        {"no spread: all at the start", "ROLLOUT_START=2027-01-05T08:00Z\r\n", "", "2027-01-05T07:59:59Z",
         State::Waiting, "2027-01-05T08:00:00Z"},
        {"percent 0 halts", start + "ROLLOUT_PERCENT=0\r\n", "", "2027-02-01T00:00:00Z", State::Halted, ""},
        {"percent 0 without a start", "ROLLOUT_PERCENT=0\r\n", "", "2027-02-01T00:00:00Z", State::Halted, ""},
        {"percent at the place", start + "ROLLOUT_PERCENT=94\r\n", "", "2027-02-01T00:00:00Z", State::Halted, ""},
        {"percent above the place", start + "ROLLOUT_PERCENT=95\r\n", "", "2027-02-01T00:00:00Z", State::Now, ""},
        {"percent 100", start + "ROLLOUT_PERCENT=100\r\n", "", "2027-01-09T05:00:00Z", State::Waiting,
         "2027-01-09T06:00:00Z"},
        {"urgent skips the stages", start + "ROLLOUT_PERCENT=0\r\n", "URGENT=1\r\n", "2027-01-05T07:00:00Z",
         State::Now, ""},
        {"urgent only in [MAIN] counts not", start + "URGENT=1\r\n", "", "2027-01-05T07:00:00Z", State::Waiting,
         "2027-01-09T06:00:00Z"},
        {"the file's start wins", start, "ROLLOUT_START=2027-01-01T00:00:00Z\r\n", "2027-01-04T21:59:00Z",
         State::Waiting, "2027-01-04T22:00:00Z"},
        {"the file's hours win", start, "ROLLOUT_HOURS=0\r\n", "2027-01-05T08:00:00Z", State::Now, ""},
        {"the file's percent wins", start + "ROLLOUT_PERCENT=0\r\n", "ROLLOUT_PERCENT=100\r\n",
         "2027-02-01T00:00:00Z", State::Now, ""},
        {"an empty value in the file takes [MAIN]'s away", "ROLLOUT_PERCENT=0\r\n", "ROLLOUT_PERCENT=\r\n",
         "2027-02-01T00:00:00Z", State::Now, ""},
        {"a bad date", "ROLLOUT_START=05.01.2027 08:00\r\nROLLOUT_PERCENT=0\r\n", "", "2027-01-01T00:00:00Z",
         State::Now, "", true},
        {"a date with an offset", "ROLLOUT_START=2027-01-05T08:00:00+01:00\r\n", "", "2027-01-01T00:00:00Z",
         State::Now, "", true},
        {"no such day", "ROLLOUT_START=2027-02-30T08:00:00Z\r\n", "", "2027-01-01T00:00:00Z", State::Now, "", true},
        {"negative hours", start, "ROLLOUT_HOURS=-4\r\n", "2027-01-01T00:00:00Z", State::Now, "", true},
        {"more than a year", start, "ROLLOUT_HOURS=8761\r\n", "2027-01-01T00:00:00Z", State::Now, "", true},
        {"a percent above 100", start, "ROLLOUT_PERCENT=101\r\n", "2027-01-01T00:00:00Z", State::Now, "", true},
        {"a percent with a sign", start, "ROLLOUT_PERCENT=50%\r\n", "2027-01-01T00:00:00Z", State::Now, "", true},
    };
    for (const Case& c : cases) {
        // The order matters: lines before the [FILE1] header belong to [MAIN], those after it to
        // the file. That is how a case sets a general value and overrides it for the one file.
        const QByteArray text = "[MAIN]\r\nFILE1=a.dll\r\n" + c.main + "[FILE1]\r\nVERSION=2.0\r\n" + c.file;
        const platform::IniSnapshot catalogue(text);
        const updater::RolloutStages stages = updater::readRolloutStages(catalogue, "FILE1", "a.dll");
        EXPECT_EQ(!stages.problem.isEmpty(), c.problem) << c.name << ": " << stages.problem.toStdString();
        if (c.problem) {
            EXPECT_TRUE(stages.problem.startsWith(u"a.dll: der Wert ROLLOUT_")) << stages.problem.toStdString();
            EXPECT_TRUE(stages.problem.contains(u"ohne Stufen")) << stages.problem.toStdString();
        }
        const RolloutTurn turn = updater::rolloutTurn(id, "a.dll", "2.0", stages, utc(c.now));
        // The place is expected in every case, even where the stages are halted, skipped or
        // dropped, so it must not depend on them.
        EXPECT_EQ(turn.place, 94) << c.name;
        EXPECT_EQ(int(turn.state), int(c.state)) << c.name;
        if (c.state == State::Waiting) {
            EXPECT_EQ(turn.at, utc(c.at)) << c.name << ": " << turn.at.toString(Qt::ISODate).toStdString();
        }
    }
}

// The same stages as a pure function: place 8 (neu.so 1.0) comes early, a seat without an id last.
TEST(RolloutTurn, ASeatWithoutMachineIdTakesPartLast)
{
    const QByteArray id(testsupport::kTestMachineId);
    const std::optional<QDateTime> start = utc("2027-01-05T08:00:00Z");
    // Nine hours after the start. Place 8 had its turn after 8 hours, at 16:00, and may go ahead;
    // place 99 waits 99 hours, until 9 January 11:00.
    const QDateTime now = utc("2027-01-05T17:00:00Z");
    EXPECT_EQ(int(updater::rolloutTurn(id, "neu.so", "1.0", start, 100, 100, false, now).state), int(State::Now));
    const RolloutTurn last = updater::rolloutTurn(std::nullopt, "neu.so", "1.0", start, 100, 100, false, now);
    EXPECT_EQ(int(last.state), int(State::Waiting));
    EXPECT_EQ(last.at, utc("2027-01-09T11:00:00Z"));
    // Place 99 is not below 99, so the seat is halted here and not merely waiting; only 100
    // percent lets it in.
    EXPECT_EQ(int(updater::rolloutTurn(std::nullopt, "neu.so", "1.0", start, 100, 99, false, now).state),
              int(State::Halted))
        << "until every place takes part, the seat without an id does not";
}

} // namespace
