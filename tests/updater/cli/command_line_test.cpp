/*
 * Checks how argument lists become a CommandLine and how the terminal's progress line is laid out.
 * The first test feeds a table of argument lists to parseCommandLine and compares the command and
 * flags; the second calls TerminalProgress::line with fixed amounts and widths and examines the
 * text. Both work on returned values, so no program is started.
 */
#include "updater/cli/command_line.h"
#include "updater/cli/terminal_progress.h"

#include <gtest/gtest.h>

using updater::cli::CommandLine;
using Command = CommandLine::Command;

namespace {

struct ParseCase
{
    QStringList arguments; // without the program's name
    Command command;
    // A row that leaves out a flag expects false, so a flag set by mistake fails as well.
    bool json = false;
    bool all = false;
    bool fetch = false;
};

} // namespace

TEST(CommandLineTest, ReadsEachCommandAndRefusesWhatMeansNothing)
{
    const ParseCase cases[] = {
        {{}, Command::Window},
        {{"--fetch-catalogue"}, Command::Window, false, false, true}, // the menu's start
        {{"--check"}, Command::Check},
        {{"--check", "--json", "--all"}, Command::Check, true, true},
        {{"--fetch-catalogue", "--check"}, Command::Check, false, false, true},
        {{"--install"}, Command::Install},
        {{"--fetch-catalogue", "--install"}, Command::Install, false, false, true},
        {{"-h"}, Command::Help},
        {{"--help", "--check"}, Command::Help},
        {{"--version"}, Command::Version},
        {{"--bogus"}, Command::Invalid},             // unknown: an error, never the window
        {{"--check", "--install"}, Command::Invalid}, // one or the other
        {{"--json"}, Command::Invalid},               // only with --check
        {{"--install", "--all"}, Command::Invalid},
        {{"--check", "extra"}, Command::Invalid}, // no positional arguments
        {{"-platform", "offscreen"}, Command::Invalid},
    };
    for (const ParseCase& c : cases) {
        const CommandLine line = updater::cli::parseCommandLine(QStringList{"zub_zev15"} + c.arguments);
        const std::string shown = c.arguments.join(u' ').toStdString();
        EXPECT_EQ(line.command, c.command) << shown;
        // A refused line has to give a reason; its flags are not compared.
        if (c.command == Command::Invalid) {
            EXPECT_FALSE(line.error.isEmpty()) << shown;
            continue;
        }
        EXPECT_EQ(line.json, c.json) << shown;
        EXPECT_EQ(line.all, c.all) << shown;
        EXPECT_EQ(line.fetchCatalogue, c.fetch) << shown;
    }
    EXPECT_TRUE(updater::cli::parseCommandLine({"zub_zev15", "--no-such"}).error.contains(u"no-such"));
}

TEST(CommandLineTest, TheProgressLineFitsTheTerminalAndSaysHowFar)
{
    for (int columns : {200, 80, 50}) {
        // The name has 38 characters, the amounts 19 and the speed 8, so at 50 columns they cannot
        // all fit: the name must give way, not the figures.
        const QString line = updater::cli::TerminalProgress::line(
            QStringLiteral("kunden_verwaltung_mit_langem_namen.dll"), 2048 * 1024, 1024 * 1024, 1.5 * 1024 * 1024,
            columns);
        EXPECT_LT(line.size(), columns) << line.toStdString();
        EXPECT_TRUE(line.contains(QStringLiteral("1024 kB von 2048 kB"))) << line.toStdString();
        EXPECT_TRUE(line.contains(QStringLiteral("1,5 MB/s"))) << line.toStdString();
    }
    EXPECT_LT(updater::cli::TerminalProgress::line(QStringLiteral("a.dll"), 100, 50, 10, 20).size(), 20);
    // The bar is as full as the file is.
    const QString half = updater::cli::TerminalProgress::line(QStringLiteral("a.dll"), 100, 50, 10, 80);
    const qsizetype open = half.indexOf(u'['), close = half.indexOf(u']');
    // With neither bracket in the line both indexes are -1, and the test stops here before it
    // divides by the bar's length.
    ASSERT_GT(close, open);
    const QString bar = half.mid(open + 1, close - open - 1);
    // The tolerance allows for whole cells: 5 of 11 filled gives 0.45, still within 0.05 of one
    // half.
    EXPECT_NEAR(double(bar.count(u'#')) / double(bar.size()), 0.5, 0.05) << half.toStdString();
}
