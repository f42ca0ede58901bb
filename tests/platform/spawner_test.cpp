/*
 * Starts real programs through platform::spawn and compares what they saw and left behind with
 * what SpawnOptions asked for. Three tables feed parameterized tests: successful starts, starts
 * that fail in the child, and groups with a process left over. Each row sets up its options in the
 * test, from a function or from plain fields; run then spawns, feeds the input, collects the
 * output and waits. Expected texts hold placeholders that expand fills in after the run, because
 * the process id is not known earlier. Most tests end by checking that no zombie child remains.
 */
#include "platform/spawner.h"

#include "platform/system_info.h"
#include "tests/support/process_state.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <pthread.h>
#include <thread>
#include <unistd.h>

using platform::Grouping;
using platform::ProcessEnd;
using platform::SpawnError;
using platform::SpawnOptions;
using platform::StandardStream;

namespace {

bool isRoot()
{
    return ::geteuid() == 0;
}

// If the account is missing the test is marked as failed and goes on with a default identity, so
// callers need no check of their own.
platform::ProcessIdentity nobody()
{
    const std::optional<platform::UserAccount> account = platform::findUserAccount(QStringLiteral("nobody"));
    EXPECT_TRUE(account.has_value());
    return account ? account->identity : platform::ProcessIdentity{};
}

// A folder open to everybody (so also to "nobody") for the programs' working folder and files.
class SpawnFolder
{
public:
    // QTemporaryDir makes its folder for the owner alone, and a program running as nobody could
    // not enter it. Mode 0755 lets others enter and read, but not write.
    SpawnFolder()
    {
        EXPECT_TRUE(m_dir.isValid());
        ::chmod(QFile::encodeName(m_dir.path()).constData(), 0755);
    }

    // Canonical, since /bin/pwd prints the path without symbolic links and the two texts are
    // compared.
    QString path() const { return QFileInfo(m_dir.path()).canonicalFilePath(); }

private:
    QTemporaryDir m_dir;
};

// What a started program gave: its streams as the pipes carried them, and its end.
struct Ran
{
    QByteArray out;
    QByteArray err;
    ProcessEnd end;
    // Kept after the end of the program, when the process object is gone: expand needs it for %p,
    // and the leftover test uses it as the group id.
    pid_t pid = -1;
};

// The whole input is written before any output is read, so it must be small. With more than the
// pipes can hold, cat would block on its full output while this function still blocks on writing.
Ran run(const QStringList& arguments, const SpawnOptions& options, const QByteArray& input = {})
{
    platform::Process process = platform::spawn(arguments, options);
    Ran ran;
    ran.pid = process.pid();
    if (process.input().isOpen()) {
        EXPECT_EQ(platform::fs::writeAllTo(process.input().fd(), input.constData(), size_t(input.size())), 0);
        // Replacing the file closes our end of the pipe. Otherwise cat would never see the end of
        // its input and the wait below would not return.
        process.input() = platform::fs::File();
    }
    // Output and error are told apart by descriptor number. If the error stream was sent to the
    // output, its text arrives as output and err stays empty.
    ran.end = process.wait([&ran](int stream, QByteArrayView bytes) {
        (stream == STDOUT_FILENO ? ran.out : ran.err).append(bytes.data(), bytes.size());
    });
    return ran;
}

// `text` with %d for the folder, %p for the program's process id, %s for our session, %u and %g for
// nobody's user and group id.
QByteArray expand(const char* text, const QString& folder, pid_t pid)
{
    QByteArray result(text);
    // Without root the ids are placeholders only: the rows that use %u or %g are skipped then.
    const platform::ProcessIdentity user = isRoot() ? nobody() : platform::ProcessIdentity{};
    result.replace("%d", QFile::encodeName(folder));
    result.replace("%p", QByteArray::number(pid));
    result.replace("%s", QByteArray::number(::getsid(0)));
    result.replace("%u", QByteArray::number(user.uid));
    result.replace("%g", QByteArray::number(user.gid));
    return result;
}

// Prints the process id, process group and session of the shell: "pid pgrp session".
const QStringList kIds{QStringLiteral("/bin/sh"), QStringLiteral("-c"),
                       QStringLiteral("read -r l < /proc/$$/stat; set -- $l; echo \"$1 $5 $6\"")};

// One start and what it gives.
struct Start
{
    const char* name;
    QStringList arguments;
    // Called inside the test and not while the table is built, so it can use the test's folder and
    // look up nobody.
    std::function<void(SpawnOptions&, const QString& folder)> configure;
    const char* input; // written to a pipe on standard input and closed; null: no pipe
    const char* out;   // what the pipe on standard output carried (see expand)
    const char* err;   // what the pipe on standard error carried
    int code;
    // Rows with this set are skipped for other users, who may not change their identity.
    bool asRoot; // only root can do it
};

// GoogleTest finds this by argument type and prints the row's name in place of its raw bytes.
void PrintTo(const Start& start, std::ostream* out)
{
    *out << start.name;
}

// Two separate pipes keep the streams apart but lose the order between them; rows that check the
// order send the error stream to the output.
void pipes(SpawnOptions& options)
{
    options.output = StandardStream::pipe();
    options.error = StandardStream::pipe();
}

const Start kStarts[] = {
    {"RunsInItsFolder", {"/bin/pwd"},
     [](SpawnOptions& o, const QString& folder) {
         pipes(o);
         o.folder = folder;
     },
     nullptr, "%d\n", "", 0, false},
    {"InputFromAPipeOutputAndErrorApart", {"/bin/sh", "-c", "cat; echo fehler >&2; exit 3"},
     [](SpawnOptions& o, const QString&) {
         pipes(o);
         // cat ends only when run closes the pipe, so exit code 3 also shows that the end of the
         // input got through.
         o.input = StandardStream::pipe();
     },
     "hallo\n", "hallo\n", "fehler\n", 3, false},
    {"ErrorWhereOutputGoesInOrder", {"/bin/sh", "-c", "echo eins; echo zwei >&2; echo drei"},
     [](SpawnOptions& o, const QString&) {
         o.output = StandardStream::pipe();
         // Both streams share one pipe, so the three lines arrive in the order they were written.
         o.error = StandardStream::toOutput();
     },
     nullptr, "eins\nzwei\ndrei\n", "", 0, false},
    {"NullInputReadsNothing", {"/bin/cat"},
     [](SpawnOptions& o, const QString&) {
         pipes(o);
         // cat reads the end of the input at once and prints nothing.
         o.input = StandardStream::null();
     },
     nullptr, "", "", 0, false},
    {"NoOtherDescriptorIsInherited", {"/bin/sh", "-c", "ls /proc/$$/fd"},
     [](SpawnOptions& o, const QString&) {
         o.input = StandardStream::null();
         o.output = StandardStream::pipe();
         // The shell may hold 0, 1 and 2 alone. The descriptor the test opens without
         // close-on-exec must not show up, nor must our ends of the pipes.
         o.error = StandardStream::toOutput();
     },
     nullptr, "0\n1\n2\n", "", 0, false},
    {"ASessionOfItsOwn", kIds,
     [](SpawnOptions& o, const QString&) {
         pipes(o);
         // As leader of a new session the shell also leads its group, so all three numbers are its
         // own process id.
         o.grouping = Grouping::Session;
     },
     nullptr, "%p %p %p\n", "", 0, false},
    {"AProcessGroupOfItsOwnInOurSession", kIds,
     [](SpawnOptions& o, const QString&) {
         pipes(o);
         // The group number is the program's own id, but the session is still the one the test
         // runs in.
         o.grouping = Grouping::ProcessGroup;
     },
     nullptr, "%p %p %s\n", "", 0, false},
    // The test blocks SIGUSR1 and ignores SIGUSR2 and SIGPIPE around every start.
    {"SignalsBlockedOrIgnoredHereAreDefaultThere", {"/bin/grep", "-E", "^Sig(Blk|Ign)", "/proc/self/status"},
     [](SpawnOptions& o, const QString&) { pipes(o); }, nullptr,
     "SigBlk:\t0000000000000000\nSigIgn:\t0000000000000000\n", "", 0, false},
    {"TheEnvironmentAsGiven", {"/usr/bin/env"},
     [](SpawnOptions& o, const QString&) {
         pipes(o);
         // The program prints these two entries and nothing else, so nothing of our own
         // environment may be added.
         o.environment = std::vector<QByteArray>{"EINS=1", "ZWEI=zwei Wörter"};
     },
     nullptr, "EINS=1\nZWEI=zwei Wörter\n", "", 0, false},
    {"ABareNameIsLookedUpInTheSearchPath", {"env"},
     [](SpawnOptions& o, const QString& folder) {
         pipes(o);
         // The lookup has to get past a folder without env, a missing folder and an empty entry
         // before it reaches /usr/bin. The search path is separate from the program's environment,
         // which prints GEFUNDEN=ja alone.
         o.searchPath = QFile::encodeName(folder) + ":/nicht/vorhanden::/usr/bin";
         o.environment = std::vector<QByteArray>{"GEFUNDEN=ja"};
     },
     nullptr, "GEFUNDEN=ja\n", "", 0, false},
    {"AsNobodyWithoutGroups", {"/bin/sh", "-c", "id -u; id -g; id -G; id -ru; id -rg"},
     [](SpawnOptions& o, const QString&) {
         pipes(o);
         o.identity = nobody();
         // With no further groups id -G prints just the main group; any group kept from root would
         // appear there. The last two commands check that the real ids change too, not only the
         // effective ones.
         o.identity->groups.clear();
     },
     nullptr, "%u\n%g\n%g\n%u\n%g\n", "", 0, true},
    {"AsNobodyWithTheGroupsGiven", {"/usr/bin/id", "-G"},
     [](SpawnOptions& o, const QString&) {
         pipes(o);
         o.identity = nobody();
         // id -G names the main group once although it is also in the list, hence "%g 100".
         o.identity->groups = {o.identity->gid, 100};
     },
     nullptr, "%g 100\n", "", 0, true},
};

class SpawnStartTest : public ::testing::TestWithParam<Start>
{};

// Signals blocked and ignored here for the time of a start, as a thread of ours may have them.
class SignalState
{
public:
    // A child inherits the blocked mask, and ignored signals stay ignored even across exec. A
    // program would start with both unless spawn resets them, which the row reading
    // /proc/self/status checks.
    SignalState()
    {
        sigset_t blocked;
        sigemptyset(&blocked);
        sigaddset(&blocked, SIGUSR1);
        pthread_sigmask(SIG_BLOCK, &blocked, &m_mask);
        struct sigaction ignore = {};
        ignore.sa_handler = SIG_IGN;
        sigaction(SIGUSR2, &ignore, &m_usr2);
        sigaction(SIGPIPE, &ignore, &m_pipe);
    }
    // Ignoring a signal holds for the whole process, so without this the later tests would run
    // with SIGUSR2 and SIGPIPE ignored.
    ~SignalState()
    {
        sigaction(SIGPIPE, &m_pipe, nullptr);
        sigaction(SIGUSR2, &m_usr2, nullptr);
        pthread_sigmask(SIG_SETMASK, &m_mask, nullptr);
    }

private:
    sigset_t m_mask{};
    struct sigaction m_usr2 = {};
    struct sigaction m_pipe = {};
};

TEST_P(SpawnStartTest, GivesTheProgramWhatTheOptionsSay)
{
    const Start& start = GetParam();
    if (start.asRoot && !isRoot())
        GTEST_SKIP() << "only root can start a program as another user";
    SpawnFolder folder;
    SpawnOptions options;
    start.configure(options, folder.path());
    // Opened without close-on-exec, as a careless library might.
    const int leaky = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(leaky, 0);

    // The inner block ends the changed signal state as soon as the program is done, before
    // anything is checked.
    Ran ran;
    {
        const SignalState signals;
        ran = run(start.arguments, options, start.input);
    }
    ::close(leaky);

    // Expanded only now, because %p needs the process id of the finished run.
    EXPECT_EQ(ran.out.toStdString(), expand(start.out, folder.path(), ran.pid).toStdString());
    EXPECT_EQ(ran.err.toStdString(), expand(start.err, folder.path(), ran.pid).toStdString());
    EXPECT_FALSE(ran.end.timedOut);
    EXPECT_EQ(ran.end.code(), start.code);
    EXPECT_FALSE(testsupport::hasZombieChild());
}

// The row's name becomes part of the test name, so it has to be unique in its table and made of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Starts, SpawnStartTest, ::testing::ValuesIn(kStarts),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SpawnTest, AGivenDescriptorTakesTheOutputAndStaysTheCallers)
{
    SpawnFolder folder;
    const QString path = folder.path() + QStringLiteral("/ausgabe");
    // Opened close-on-exec, and still the program's output has to arrive in it.
    const int file = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(file, 0);
    SpawnOptions options;
    options.output = StandardStream::descriptor(file);
    options.error = StandardStream::toOutput();

    const Ran ran = run({"/bin/sh", "-c", "echo in die Datei; echo auch das >&2"}, options);

    EXPECT_EQ(ran.end.code(), 0);
    EXPECT_NE(::fcntl(file, F_GETFD), -1); // still open, still ours
    // The write lands behind the program's lines because both sides share one file position; a
    // position of our own would still be 0 and overwrite them.
    EXPECT_EQ(::write(file, "und wir\n", 8), 8);
    ::close(file);
    QFile written(path);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_EQ(written.readAll().toStdString(), "in die Datei\nauch das\nund wir\n");
}

// The peak memory and CPU are the program's own, not ours: a shell that holds 32 MB in a variable
// shows them, one that does nothing does not.
TEST(SpawnTest, TheEndCarriesTheProgramsOwnPeakMemoryAndCpu)
{
    const Ran small = run({"/bin/sh", "-c", "exit 0"}, SpawnOptions());
    // tr turns the zero bytes into letters, since a shell variable cannot hold zeros.
    const Ran big = run({"/bin/sh", "-c", "x=$(head -c 32000000 /dev/zero | tr '\\0' a); exit 0"}, SpawnOptions());

    ASSERT_EQ(small.end.code(), 0);
    ASSERT_EQ(big.end.code(), 0);
    EXPECT_GT(small.end.peakResidentKb, 0);
    EXPECT_GE(small.end.cpuMs, 0);
    // 32,000,000 bytes are 31,250 kB, a little above the limit. Taking the difference removes what
    // the shell needs for itself.
    EXPECT_GT(big.end.peakResidentKb - small.end.peakResidentKb, 30000)
        << small.end.peakResidentKb << " kB, " << big.end.peakResidentKb << " kB";
    EXPECT_GT(big.end.cpuMs, small.end.cpuMs);
}

TEST(SpawnTest, ADetachedProgramIsNotOursAndLeadsNoSession)
{
    SpawnOptions options;
    options.output = StandardStream::pipe();
    options.grouping = Grouping::Detached;
    // Prints the process id, the parent's id and the session, the fields 1, 4 and 6 of the stat
    // line.
    platform::Process process = platform::spawn(
        {"/bin/sh", "-c", "read -r l < /proc/$$/stat; set -- $l; echo \"$1 $4 $6\""}, options);
    // A detached program has no id to give: it is not our child, so we could neither wait for it
    // nor reap it.
    EXPECT_EQ(process.pid(), -1);

    QByteArray out;
    char buffer[256];
    // The end of the pipe is the only sign here that the program is done, so this reads until read
    // returns 0.
    for (ssize_t got; (got = ::read(process.output().fd(), buffer, sizeof buffer)) != 0;) {
        // An interrupted read is tried again; any other error ends the test at the assertion.
        if (got < 0 && errno == EINTR)
            continue;
        ASSERT_GT(got, 0);
        out.append(buffer, got);
    }
    const QList<QByteArray> ids = out.trimmed().split(' ');
    ASSERT_EQ(ids.size(), 3) << out.toStdString();
    EXPECT_NE(ids[1].toInt(), ::getpid());  // its parent is not us
    EXPECT_NE(ids[2].toInt(), ::getsid(0)); // a session of its own
    // On Linux only a session leader can gain a controlling terminal by opening one, so this
    // program cannot.
    EXPECT_NE(ids[2], ids[0]);              // which it does not lead
    // Waiting returns an end that is marked as not known, in place of an exit code.
    EXPECT_FALSE(process.wait().known());
    EXPECT_FALSE(testsupport::hasZombieChild());
}

TEST(SpawnTest, AProgramLeftRunningIsReapedInTheBackground)
{
    SpawnOptions options;
    options.grouping = Grouping::ProcessGroup;
    platform::Process process = platform::spawn({"/bin/sleep", "30"}, options);
    // Copied now, because the process object gives the id up when it is handed to the background.
    const pid_t pid = process.pid();
    ASSERT_GT(pid, 0);

    // An empty result means that the time ran out. The program is not stopped by it.
    EXPECT_FALSE(process.waitUntil(std::chrono::steady_clock::now() + std::chrono::milliseconds(50)).has_value());
    EXPECT_EQ(::kill(pid, 0), 0); // still running, still ours
    process.reapInBackground();
    EXPECT_EQ(process.pid(), -1);
    ::kill(pid, SIGKILL);

    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Signal 0 only asks whether the process exists, and that holds for a zombie too. The loop
    // therefore ends before its deadline only once the program has been reaped.
    while (::kill(pid, 0) == 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_NE(::kill(pid, 0), 0); // not even a zombie: reaped
}

// A start that fails in the child: the step, its errno, and nothing left of the child.
struct Failure
{
    const char* name;
    QStringList arguments; // %d stands for the folder
    std::function<void(SpawnOptions&, const QString& folder)> configure;
    SpawnError::Step step;
    int error;     // errno
    // Needed where root gets past the check that stops other users and fails at a later one.
    int rootError; // errno when we are root (0: the same)
    bool asRoot;
};

void PrintTo(const Failure& failure, std::ostream* out)
{
    *out << failure.name;
}

const Failure kFailures[] = {
    {"AMissingProgram", {"/nicht/vorhanden", "--kurz"}, [](SpawnOptions&, const QString&) {},
     SpawnError::Step::Exec, ENOENT, 0, false},
    {"ABareNameNowhereOnTheSearchPath", {"zub-zev15-gibt-es-nicht"},
     [](SpawnOptions& o, const QString&) { o.searchPath = QByteArray("/nicht/vorhanden:/usr/bin"); },
     SpawnError::Step::Exec, ENOENT, 0, false},
    {"AFileWithoutTheRightToRunIt", {"%d/daten"}, [](SpawnOptions&, const QString&) {},
     SpawnError::Step::Exec, EACCES, 0, false},
    {"AMissingFolder", {"/bin/true"},
     [](SpawnOptions& o, const QString& folder) { o.folder = folder + QStringLiteral("/fehlt"); },
     SpawnError::Step::Folder, ENOENT, 0, false},
    // Too many groups for setgroups as root; any other user may not set groups at all.
    {"AnIdentityThatCannotBeTaken", {"/bin/true"},
     [](SpawnOptions& o, const QString&) {
         o.identity = nobody();
         // Linux allows 65,536 groups, so 70,000 give EINVAL for root; other users already fail
         // with EPERM.
         o.identity->groups.assign(70000, o.identity->gid);
     },
     SpawnError::Step::Identity, EPERM, EINVAL, false},
    // The identity is taken first: the folder is entered as nobody.
    {"AFolderOnlyRootMayEnter", {"/bin/true"},
     [](SpawnOptions& o, const QString& folder) {
         const QString closed = folder + QStringLiteral("/geschlossen");
         QDir().mkdir(closed);
         ::chmod(QFile::encodeName(closed).constData(), 0700);
         // Root could enter this folder, so a start that changed the folder before the identity
         // would succeed and the row would fail.
         o.folder = closed;
         o.identity = nobody();
         o.identity->groups.clear();
     },
     SpawnError::Step::Folder, EACCES, 0, true},
};

class SpawnFailureTest : public ::testing::TestWithParam<Failure>
{};

TEST_P(SpawnFailureTest, ReportsTheStepAndItsErrnoAndLeavesNoZombie)
{
    const Failure& failure = GetParam();
    if (failure.asRoot && !isRoot())
        GTEST_SKIP() << "only root can start a program as another user";
    SpawnFolder folder;
    // Made without an execute bit; the row that runs %d/daten expects EACCES, as root too.
    QFile data(folder.path() + QStringLiteral("/daten"));
    ASSERT_TRUE(data.open(QIODevice::WriteOnly));
    data.close();
    SpawnOptions options;
    options.output = StandardStream::pipe();
    failure.configure(options, folder.path());
    QStringList arguments = failure.arguments;
    // Works on a copy, as the table is constant and shared by the rows.
    arguments.replaceInStrings(QStringLiteral("%d"), folder.path());

    // A failure in the child, even a failed exec, has to reach the caller as an exception from
    // spawn itself, not as an exit code.
    try {
        platform::spawn(arguments, options);
        ADD_FAILURE() << "started";
    } catch (const SpawnError& error) {
        EXPECT_EQ(error.step(), failure.step);
        // For example, the identity row expects EINVAL as root and EPERM otherwise; a rootError of
        // 0 means that both are the same.
        EXPECT_EQ(error.error(), isRoot() && failure.rootError != 0 ? failure.rootError : failure.error)
            << error.message().toStdString();
        // The message names the program as it was given, with the folder already filled in.
        EXPECT_TRUE(error.message().startsWith(QStringLiteral("Das Programm „%1“ ließ sich nicht ").arg(arguments[0])))
            << error.message().toStdString();
        EXPECT_TRUE(error.message().endsWith(platform::systemErrorText(error.error()))) << error.message().toStdString();
    }
    // The child existed although the start failed, so spawn must have reaped it before throwing.
    EXPECT_FALSE(testsupport::hasZombieChild());
}

INSTANTIATE_TEST_SUITE_P(Failures, SpawnFailureTest, ::testing::ValuesIn(kFailures),
                         [](const auto& info) { return std::string(info.param.name); });

// A program that leaves a grandchild behind, which ignores SIGTERM: what is left of its group.
struct Leftover
{
    const char* name;
    const char* script; // prints the grandchild's process id first
    // Without a value there is no limit, and the run ends when the shell does.
    std::optional<std::chrono::milliseconds> timeLimit;
    bool killGroupAtEnd;
    bool timedOut;
};

void PrintTo(const Leftover& leftover, std::ostream* out)
{
    *out << leftover.name;
}

// The ignored SIGTERM is inherited by the sleeps, so only SIGKILL ends them. In the first row the
// shell itself sleeps on until the limit of 300 ms; in the second it exits at once and leaves the
// background sleep behind, which still holds the output pipe open.
const Leftover kLeftovers[] = {
    {"TheTimeLimitKillsTheWholeGroup", "trap '' TERM; sleep 30 & echo $!; sleep 30", std::chrono::milliseconds(300),
     false, true},
    {"AtTheEndWhatIsLeftOfTheGroupIsKilled", "trap '' TERM; sleep 30 & echo $!", std::nullopt, true, false},
};

class SpawnLeftoverTest : public ::testing::TestWithParam<Leftover>
{};

TEST_P(SpawnLeftoverTest, IsGoneAndReaped)
{
    const Leftover& leftover = GetParam();
    SpawnOptions options;
    options.input = StandardStream::null();
    options.output = StandardStream::pipe();
    // The shell leads the new session and its group, so its process id is also the group id that
    // is checked below.
    options.grouping = Grouping::Session;
    options.timeLimit = leftover.timeLimit;
    options.killGroupAtEnd = leftover.killGroupAtEnd;

    const auto started = std::chrono::steady_clock::now();
    const Ran ran = run({"/bin/sh", "-c", leftover.script}, options);
    const auto took = std::chrono::steady_clock::now() - started;

    EXPECT_EQ(ran.end.timedOut, leftover.timedOut);
    // Killed at the limit gives 128 + 9 = 137. In the other row the shell ended by itself with 0,
    // and killing the rest of its group must not change that.
    EXPECT_EQ(ran.end.code(), leftover.timedOut ? 128 + SIGKILL : 0);
    EXPECT_LT(took, std::chrono::seconds(10)); // not the grandchild's 30 s
    bool isNumber = false;
    // The id is the only thing the script prints, so the whole output must be a number.
    const int grandchild = ran.out.trimmed().toInt(&isNumber);
    ASSERT_TRUE(isNumber) << ran.out.toStdString();
    EXPECT_TRUE(testsupport::groupGoneSoon(ran.pid));
    // And the grandchild was one of the group.
    const QList<QByteArray> stat = testsupport::processStat(QString::number(grandchild));
    // No stat entry means the process is gone. Z means it is dead and waits to be reaped by its
    // new parent, which is not in our hands.
    EXPECT_TRUE(stat.isEmpty() || stat[0] == "Z") << stat.join(' ').toStdString();
    EXPECT_FALSE(testsupport::hasZombieChild());
}

INSTANTIATE_TEST_SUITE_P(Leftovers, SpawnLeftoverTest, ::testing::ValuesIn(kLeftovers),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
