/*
 * Runs real commands through the health check and compares whether they pass, the exact failure
 * sentence and the output that is kept. Scripts go into a folder other users can enter, because
 * the check started by root runs as "nobody". Three tables drive parameterised suites for command
 * outcomes, refused users and the settings read from zub_zev15.conf, while single tests cover
 * timeouts, processes left behind, the output limit, descriptors and the environment. The
 * effective user decides what is exercised: some tests skip without root, and one restarts the
 * test program as "nobody".
 */
#include "updater/steps/health_check.h"

#include "platform/system_info.h"
#include "tests/support/sandbox.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <pwd.h>
#include <thread>
#include <unistd.h>

using updater::HealthCheckResult;
using updater::HealthCheckSettings;

namespace {

// A folder for check scripts and as the check's working folder, open to "nobody" (whom the check runs
// as when the tests run as root).
class CheckFolder
{
public:
    CheckFolder()
    {
        EXPECT_TRUE(m_dir.isValid());
        // QTemporaryDir makes a folder for its owner alone. Without the execute right for others,
        // "nobody" could neither enter it nor start a script in it.
        QFile::setPermissions(m_dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                                QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther |
                                                QFile::ExeOther);
    }

    // Resolved, because one test compares it with what pwd prints; a temporary folder reached
    // through a link would differ.
    QString path() const { return QFileInfo(m_dir.path()).canonicalFilePath(); }

    // A /bin/sh script in the folder; `executable` false leaves it readable only.
    QString script(const QString& name, const QByteArray& body, bool executable = true) const
    {
        const QString file = path() + u'/' + name;
        Sandbox::write(file, "#!/bin/sh\n" + body);
        // Read rights for others are needed even for an executable script, since the shell that
        // interprets it has to open the file as the check's user.
        QFile::Permissions permissions = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther;
        if (executable)
            permissions |= QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther;
        QFile::setPermissions(file, permissions);
        return file;
    }

private:
    QTemporaryDir m_dir;
};

// Leaves the user at the default of the settings, and returns once the check has ended or run into
// its timeout.
HealthCheckResult check(const QString& command, const QString& folder, int timeoutSeconds = 60)
{
    HealthCheckSettings settings;
    settings.command = command;
    settings.timeoutSeconds = timeoutSeconds;
    return updater::runHealthCheck(settings, folder);
}

// Failure sentences begin with the command in these quotation marks.
QString quoted(const QString& command)
{
    return u'„' + command + u'“';
}

// Whether the process `pid` is gone (or only a zombie waiting for its parent), waiting up to 10 s.
bool goneSoon(pid_t pid)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    do {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            return true;
        const QByteArray line = stat.readAll();
        // The program name stands in parentheses and may itself contain spaces or a parenthesis,
        // so the state is looked for behind the last one: in "123 (sleep) S 1" it is the character
        // two places after it.
        const qsizetype end = line.lastIndexOf(')');
        // No parenthesis means that the process vanished between open and read. A zombie counts as
        // gone because only its parent can remove it.
        if (end < 0 || line.mid(end + 2, 1) == "Z")
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    } while (std::chrono::steady_clock::now() < until);
    return false;
}

bool isRoot()
{
    return ::geteuid() == 0;
}

// `text` with "%1" standing for `folder`.
QString withFolder(const char* text, const QString& folder)
{
    const QString result = QString::fromUtf8(text);
    // arg() prints a warning when the text has no marker, hence the test before it.
    return result.contains(QStringLiteral("%1")) ? result.arg(folder) : result;
}

// One check and how it ends. "%1" in the command and in the output stands for the check folder.
struct Outcome
{
    // Becomes part of the test's name, so it must be unique and made of letters, digits or
    // underscores.
    const char* name;
    const char* command;
    bool passed;
    const char* failure; // what follows „<command>“; for error != 0 followed by that errno's text
    // 0 if the sentence is complete as it stands.
    int error;
    const char* output;
};

// A command that cannot be started fails with the system's reason, one that started fails with its
// exit code or signal. The row on splitting expects "x\"y\z" to become x"y\z, since inside double
// quotes the backslash escapes the quote but stays before z; '' is an empty argument, and ; and >
// are plain text. With input left open, cat would run into the timeout.
const Outcome kOutcomes[] = {
    {"ExitZeroPasses", "sh -c 'exit 0'", true, "", 0, ""},
    {"NoCommandPasses", "", true, "", 0, ""},
    {"ExitOneFailsNamingTheCode", "sh -c 'echo kaputt; exit 1'", false, " endete mit dem Rückgabewert 1", 0,
     "kaputt\n"},
    {"ASignalFailsNamingIt", "sh -c 'kill -9 $$'", false, " wurde durch das Signal 9 beendet", 0, ""},
    {"AMissingProgramFailsWithTheReason", "/nicht/vorhanden/pruefe --kurz", false, " ließ sich nicht starten: ",
     ENOENT, ""},
    {"AMissingBareNameFailsWithTheReason", "zub-zev15-keine-solche-pruefung", false,
     " ließ sich nicht starten: ", ENOENT, ""},
    {"AProgramWithoutTheRightToRunFailsWithTheReason", "%1/nicht-ausfuehrbar.sh", false,
     " ließ sich nicht starten: ", EACCES, ""},
    {"BothStreamsLandInOrder", "sh -c 'echo eins; echo zwei >&2; echo drei'", true, "", 0, "eins\nzwei\ndrei\n"},
    {"WordsAreSplitAsByAShellButNotExpanded",
     "%1/argumente.sh \"zwei Wörter\"  'ein $HOME' * a\\ b \"x\\\"y\\z\" '' ; >datei", true, "", 0,
     "[zwei Wörter]\n[ein $HOME]\n[*]\n[a b]\n[x\"y\\z]\n[]\n[;]\n[>datei]\n"},
    {"AQuoteLeftOpenFails", "sh -c 'exit 0", false,
     " ließ sich nicht starten: Ein Anführungszeichen ist nicht geschlossen oder die Zeile endet mit einem \\", 0,
     ""},
    {"RunsInTheWorkingFolder", "pwd", true, "", 0, "%1\n"},
    {"ReadsNothingFromStandardInput", "cat", true, "", 0, ""},
};

// Lets GoogleTest name the row in its messages instead of dumping the bytes of the struct.
void PrintTo(const Outcome& outcome, std::ostream* out)
{
    *out << outcome.name;
}

class HealthCheckOutcomeTest : public ::testing::TestWithParam<Outcome>
{};

// The run calls the check on a worker thread with no event loop: so do these tests.
TEST_P(HealthCheckOutcomeTest, EndsAsTheCommandEnds)
{
    const Outcome& outcome = GetParam();
    CheckFolder folder;
    folder.script(QStringLiteral("nicht-ausfuehrbar.sh"), "exit 0\n", false);
    // printf repeats its format for each argument, so every word gets a line of its own and an
    // empty one shows as [].
    folder.script(QStringLiteral("argumente.sh"), "printf '[%s]\\n' \"$@\"\n");
    const QString command = withFolder(outcome.command, folder.path());

    HealthCheckResult result;
    std::thread worker([&] { result = check(command, folder.path()); });
    // The thread writes to a local variable through a reference, so it has to be finished before
    // the result is read.
    worker.join();

    EXPECT_EQ(result.passed, outcome.passed) << result.failure.toStdString();
    // Built as the check builds it: quoted command, then the text of the row, then the system's
    // wording for the errno if there is one. A passed check must leave the sentence empty.
    QString failure = outcome.passed ? QString() : quoted(command) + QString::fromUtf8(outcome.failure);
    if (outcome.error != 0)
        failure += platform::systemErrorText(outcome.error);
    EXPECT_EQ(result.failure.toStdString(), failure.toStdString());
    EXPECT_EQ(result.output.toStdString(), withFolder(outcome.output, folder.path()).toStdString());
}

INSTANTIATE_TEST_SUITE_P(Commands, HealthCheckOutcomeTest, ::testing::ValuesIn(kOutcomes),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(HealthCheckTest, AtTheTimeoutTheWholeProcessGroupIsKilledAndWhatItWroteIsKept)
{
    CheckFolder folder;
    // The shell prints the process id of a background sleep and then sleeps itself, so two
    // processes are alive when the one-second limit is reached.
    const QString command = QStringLiteral("sh -c 'sleep 30 & echo $!; sleep 30'");

    const auto started = std::chrono::steady_clock::now();
    const HealthCheckResult result = check(command, folder.path(), 1);
    const auto took = std::chrono::steady_clock::now() - started;

    EXPECT_FALSE(result.passed);
    // A timeout of 1 is worded in the singular.
    EXPECT_EQ(result.failure.toStdString(),
              (quoted(command) + QStringLiteral(" antwortete nicht innerhalb von einer Sekunde und wurde beendet"))
                  .toStdString());
    // Far above the limit of 1 s yet below the 30 s of the sleeps, so a check that waited for
    // either of them would be noticed.
    EXPECT_LT(took, std::chrono::seconds(15));
    bool isNumber = false;
    const pid_t grandchild = result.output.trimmed().toInt(&isNumber);
    // Has to stop the test: a failed conversion gives 0, and as /proc/0 does not exist, goneSoon()
    // would report success.
    ASSERT_TRUE(isNumber) << result.output.toStdString();
    EXPECT_TRUE(goneSoon(grandchild));
}

TEST(HealthCheckTest, WhatACheckLeavesRunningEndsWithItAndIsNotWaitedFor)
{
    CheckFolder folder;
    const auto started = std::chrono::steady_clock::now();
    // The shell ends at once, but the background sleep has inherited its output. Reading until
    // that output closes would take 30 s.
    const HealthCheckResult result = check(QStringLiteral("sh -c 'sleep 30 & echo $!'"), folder.path());
    const auto took = std::chrono::steady_clock::now() - started;

    EXPECT_TRUE(result.passed) << result.failure.toStdString();
    EXPECT_LT(took, std::chrono::seconds(15));
    bool isNumber = false;
    const pid_t grandchild = result.output.trimmed().toInt(&isNumber);
    ASSERT_TRUE(isNumber) << result.output.toStdString();
    // Ending normally must clear up the group just as the timeout does.
    EXPECT_TRUE(goneSoon(grandchild));
}

TEST(HealthCheckTest, AChattyCheckLeavesOnlyTheLast64KilobytesOfItsOutput)
{
    CheckFolder folder;
    // Writes 300000 times x and a newline to standard output, then a last line to standard error,
    // well over four times what is kept.
    const QString script = folder.script(
        QStringLiteral("viel.sh"), "head -c 300000 /dev/zero | tr '\\0' x\necho\necho 'Prüfung zu Ende' >&2\n");

    const HealthCheckResult result = check(script, folder.path());

    EXPECT_TRUE(result.passed) << result.failure.toStdString();
    EXPECT_LE(result.output.toUtf8().size(), 64 * 1024);
    // The lower bound leaves room for a cut slightly inside the limit while ruling out that much
    // more is dropped than necessary.
    EXPECT_GT(result.output.toUtf8().size(), 60 * 1024);
    // The cut falls within the run of x, and nothing is put in front of what remains.
    EXPECT_TRUE(result.output.startsWith(u'x'));
    EXPECT_TRUE(result.output.endsWith(QStringLiteral("x\nPrüfung zu Ende\n")));
}

TEST(HealthCheckTest, TheCheckGetsNoDescriptorOfOursBeyondTheStandardThree)
{
    CheckFolder folder;
    // Opened without close-on-exec, as a careless library might.
    const int leaky = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(leaky, 0);

    // The closing "true" keeps the shell alive as a process of its own. If ls took its place, $$
    // would mean ls, and the descriptor it opens to read the folder would appear in the list.
    const HealthCheckResult result = check(QStringLiteral("sh -c 'ls /proc/$$/fd; true'"), folder.path());
    ::close(leaky);

    EXPECT_TRUE(result.passed) << result.failure.toStdString();
    EXPECT_EQ(result.output.toStdString(), "0\n1\n2\n");
}

TEST(HealthCheckTest, AsRootTheCheckRunsAsItsUserWithAnEnvironmentOfItsOwn)
{
    if (!isRoot())
        GTEST_SKIP() << "only root can run the check as another user";
    CheckFolder folder;
    // Set in the test's own environment, to show that the check does not inherit it.
    qputenv("ZUB_ZEV15_GEHEIM", "nicht-weitergeben");

    const HealthCheckResult ids = check(QStringLiteral("sh -c 'id -u; id -g'"), folder.path());
    const HealthCheckResult environment = check(QStringLiteral("env"), folder.path());
    // Removed before the assertions, since a failing one leaves the test at once.
    qunsetenv("ZUB_ZEV15_GEHEIM");

    const passwd* nobody = ::getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    EXPECT_TRUE(ids.passed) << ids.failure.toStdString();
    EXPECT_EQ(ids.output.toStdString(), QStringLiteral("%1\n%2\n").arg(nobody->pw_uid).arg(nobody->pw_gid).toStdString());
    QStringList variables = environment.output.split(u'\n', Qt::SkipEmptyParts);
    // env prints in no fixed order. The sorted list is compared as a whole, so one variable too
    // many fails the test as surely as one missing.
    variables.sort();
    EXPECT_EQ(variables.join(u' ').toStdString(),
              QStringLiteral("HOME=%1 LANG=C.UTF-8 LOGNAME=nobody "
                             "PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin USER=nobody")
                  .arg(QString::fromUtf8(nobody->pw_dir))
                  .toStdString());
}

TEST(HealthCheckTest, AsAnyOtherUserTheCheckRunsAsThatUserWithItsEnvironmentAndPath)
{
    if (isRoot()) {
        // This test once more as "nobody", who runs the check as it is.
        QProcess again;
        QProcessEnvironment environment;
        environment.insert(QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin"));
        again.setProcessEnvironment(environment);
        again.setProcessChannelMode(QProcess::MergedChannels);
        // setpriv changes the user before the test program starts, so the second run finds
        // isRoot() false and goes on below instead of starting itself again.
        again.start(QStringLiteral("/usr/bin/setpriv"),
                    {QStringLiteral("--reuid=nobody"), QStringLiteral("--regid=nogroup"),
                     QStringLiteral("--clear-groups"), QStringLiteral("--"), platform::executablePath(),
                     QStringLiteral("--gtest_filter=HealthCheckTest.AsAnyOtherUser*")});
        ASSERT_TRUE(again.waitForFinished(120000));
        const QString output = QString::fromUtf8(again.readAll());
        EXPECT_EQ(again.exitCode(), 0) << output.toStdString();
        // Exit code 0 is not proof enough: a filter that matches nothing and a skipped test also
        // end with it.
        EXPECT_TRUE(output.contains(QStringLiteral("[  PASSED  ] 1 test"))) << output.toStdString();
        EXPECT_FALSE(output.contains(QStringLiteral("SKIPPED"))) << output.toStdString();
        return;
    }
    CheckFolder folder;
    folder.script(QStringLiteral("eigene-pruefung"), "id -u\necho \"$ZUB_ZEV15_MITGEGEBEN\"\n");
    const QByteArray path = qgetenv("PATH");
    // The script is called by its bare name, so it is found only if the check searches the
    // caller's PATH.
    qputenv("PATH", folder.path().toUtf8() + ":/usr/bin:/bin");
    qputenv("ZUB_ZEV15_MITGEGEBEN", "ja");
    HealthCheckSettings settings;
    settings.command = QStringLiteral("eigene-pruefung");
    // For root this name would be refused; here the check must pass in spite of it.
    settings.user = QStringLiteral("root"); // only for root's runs

    const HealthCheckResult result = updater::runHealthCheck(settings, folder.path());
    // Put back before the expectations, so later tests find the old search path whatever the
    // outcome.
    qputenv("PATH", path);
    qunsetenv("ZUB_ZEV15_MITGEGEBEN");

    EXPECT_TRUE(result.passed) << result.failure.toStdString();
    EXPECT_EQ(result.output.toStdString(), QStringLiteral("%1\nja\n").arg(::geteuid()).toStdString());
}

struct Refusal
{
    const char* name;
    const char* user;
    // The whole sentence: a refusal names the user and not the command, so nothing is put in front
    // of it.
    const char* failure;
};

const Refusal kRefusals[] = {
    {"Root", "root", "Der Benutzer root für die Prüfung nach dem Update darf nicht root sein"},
    {"UnknownUser", "zub-zev15-niemand", "Der Benutzer zub-zev15-niemand für die Prüfung nach dem Update ist unbekannt"},
};

void PrintTo(const Refusal& refusal, std::ostream* out)
{
    *out << refusal.name;
}

class HealthCheckRefusalTest : public ::testing::TestWithParam<Refusal>
{};

TEST_P(HealthCheckRefusalTest, AsRootTheCheckIsRefusedAndNotRun)
{
    if (!isRoot())
        GTEST_SKIP() << "the check's user only counts for root";
    CheckFolder folder;
    HealthCheckSettings settings;
    // Run as root, this would leave a file behind, which the last expectation looks for.
    settings.command = QStringLiteral("touch %1/gelaufen").arg(folder.path());
    settings.user = QString::fromUtf8(GetParam().user);

    const HealthCheckResult result = updater::runHealthCheck(settings, folder.path());

    EXPECT_FALSE(result.passed);
    EXPECT_EQ(result.failure.toStdString(), GetParam().failure);
    EXPECT_FALSE(QFile::exists(folder.path() + QStringLiteral("/gelaufen")));
}

INSTANTIATE_TEST_SUITE_P(Users, HealthCheckRefusalTest, ::testing::ValuesIn(kRefusals),
                         [](const auto& info) { return std::string(info.param.name); });

// The administrator's settings in zub_zev15.conf.
struct Conf
{
    const char* name;
    const char* content; // null: no file
    // False passes the folder without its final slash, so the loader has to join folder and file
    // name correctly in both forms.
    bool trailingSeparator;
    const char* command;
    int timeoutSeconds;
    const char* user;
};

// A timeout of 0, -5 or "zehn" gives the default of 60 rather than the nearest permitted value,
// and an empty user counts like a missing one. Both line endings occur.
const Conf kConfs[] = {
    {"NoFileGivesTheDefaults", nullptr, true, "", 60, "nobody"},
    {"AllThreeKeys",
     "[INSTALL]\r\nHEALTH_CHECK=/usr/local/bin/pruefe --kurz \"mit Leerzeichen\"\r\nHEALTH_TIMEOUT=15\r\n"
     "HEALTH_USER=belegix\r\n",
     false, "/usr/local/bin/pruefe --kurz \"mit Leerzeichen\"", 15, "belegix"},
    {"ZeroTimeoutGivesTheDefault", "[INSTALL]\nHEALTH_CHECK=true\nHEALTH_TIMEOUT=0\n", true, "true", 60, "nobody"},
    {"NegativeTimeoutGivesTheDefault", "[INSTALL]\nHEALTH_TIMEOUT=-5\n", false, "", 60, "nobody"},
    {"TimeoutNoNumberGivesTheDefault", "[INSTALL]\nHEALTH_TIMEOUT=zehn\n", true, "", 60, "nobody"},
    {"EmptyUserGivesNobody", "[INSTALL]\nHEALTH_USER=\n", true, "", 60, "nobody"},
    {"KeysOfAnotherSectionDoNotCount", "[UPDATE]\nHEALTH_CHECK=true\nHEALTH_TIMEOUT=5\nHEALTH_USER=belegix\n",
     true, "", 60, "nobody"},
};

void PrintTo(const Conf& conf, std::ostream* out)
{
    *out << conf.name;
}

class HealthCheckSettingsTest : public ::testing::TestWithParam<Conf>
{};

TEST_P(HealthCheckSettingsTest, ReadsTheInstallSection)
{
    const Conf& conf = GetParam();
    Sandbox sandbox;
    // The folder exists in the row without a file too, so what that row tests is the missing file
    // alone.
    QDir().mkpath(sandbox.updaterFolder());
    if (conf.content != nullptr)
        Sandbox::write(sandbox.updaterFolder() + QStringLiteral("zub_zev15.conf"), conf.content);
    QString folder = sandbox.updaterFolder();
    // Relies on updaterFolder() ending in a separator.
    if (!conf.trailingSeparator)
        folder.chop(1);

    const HealthCheckSettings settings = updater::loadHealthCheckSettings(folder);

    EXPECT_EQ(settings.command.toStdString(), conf.command);
    EXPECT_EQ(settings.timeoutSeconds, conf.timeoutSeconds);
    EXPECT_EQ(settings.user.toStdString(), conf.user);
}

INSTANTIATE_TEST_SUITE_P(Confs, HealthCheckSettingsTest, ::testing::ValuesIn(kConfs),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
