/*
 * Feeds a table of argument lists to parseCommandLine and compares the command and the option
 * flags it returns with those each row expects. A row that expects Invalid is checked for an error
 * text instead of its flags.
 */
#include "updater/cli/command_line.h"

#include <gtest/gtest.h>

using updater::cli::CommandLine;
using Command = CommandLine::Command;

namespace {

struct ParseCase
{
    QStringList arguments; // without the program's name
    Command command;
    // Rows fill these by position, json, all, fetch, so their order matters; a row that stops
    // early leaves the rest false.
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
        // The program's name is put in front, as in argv, so the row without arguments still
        // passes a list of one.
        const CommandLine line = updater::cli::parseCommandLine(QStringList{"zub_zev15"} + c.arguments);
        const std::string shown = c.arguments.join(u' ').toStdString();
        EXPECT_EQ(line.command, c.command) << shown;
        // Flags of a refused line are left unchecked, so no caller should rely on them.
        if (c.command == Command::Invalid) {
            EXPECT_FALSE(line.error.isEmpty()) << shown;
            continue;
        }
        EXPECT_EQ(line.json, c.json) << shown;
        EXPECT_EQ(line.all, c.all) << shown;
        EXPECT_EQ(line.fetchCatalogue, c.fetch) << shown;
    }
    // The message has to name the option that was not understood.
    EXPECT_TRUE(updater::cli::parseCommandLine({"zub_zev15", "--no-such"}).error.contains(u"no-such"));
}
