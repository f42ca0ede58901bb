// zub_bench: the updater's benchmarks, side by side with their yardsticks.
//
// Starts nginx on 127.0.0.1 (plain HTTP and HTTPS with TLS 1.2 and 1.3 and HTTP/2, both with basic authentication)
// in a work folder of its own, makes the files it serves, and measures in rounds, each figure
// and its yardstick one after the other within the same round, alternating which goes first:
//   - downloads through our client (zub_bench_fetch) against the curl command-line tool,
//   - the whole installation run of one file against the download alone,
//   - runs of many files (100 x 10 kB, 20 x 1 MiB) through the window, from "Update starten" to
//     the final box, against curl fetching the same URLs in one process,
//   - the window during a run: peak memory, longest stall of its event loop, CPU of the display,
//   - the program's start until the filled list is shown, against a bare Qt dialog,
//   - the update check alone,
//   - the restore of a run of many files (100 x 10 kB, 20 x 1 MiB) against putting that same run in
//     place, both without the network,
//   - runs of many files over a line with a 50 ms round trip (the latency proxy), against curl
//     fetching the same URLs in parallel and one after another,
//   - the body bytes a daily --fetch-catalogue --check costs the server when nothing changed,
//   - the run's journal alone for runs of 100, 1,000 and 5,000 files: time and bytes per file,
//   - runs of 100, 1,000 and 5,000 files of 10 kB without a window, on loopback and over a line with a
//     50 ms round trip, against curl --parallel: what each further file costs, and its memory.
// The machine may be shared and noisy: every figure gives minimum, median and maximum, and the
// goals are ratios of medians. Prints one table and writes all samples as JSON.

#include "bench/figures.h"
#include "bench/probe_support.h"
#include "platform/spawner.h"
#include "tests/support/fault_server.h"
#include "tests/support/latency_proxy.h"
#include "tests/support/nginx_server.h"
#include "tests/support/server_process.h"
#include "tests/support/test_certificates.h"

#include <QCommandLineParser>
#include <QCryptographicHash>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QThread>
#include <QLocale>
#include <QUrl>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>
#include <stdexcept>
#include <unistd.h>
#include <vector>

namespace {

using bench::Figure;
using bench::medianFigure;
using bench::monotonicNs;
using bench::msBetween;
using bench::peakMemoryFigure;
using bench::ratioFigure;
using bench::Series;

// Measures the updater by running helper programs, the updater itself and curl as child processes,
// and turns the samples into figures with goals. main fills Options and hands them to Bench, whose
// run() makes the served files, starts the servers, calls the wanted groups in turn, then prints
// the table and writes the JSON. A group builds a throwaway installation, times a child process,
// checks what landed on disk and keeps the samples in Series. The groups share the served folder,
// the servers, the password and curl's config file, so run() has to set these up before the first
// group starts.
constexpr qint64 kMiB = 1024 * 1024;
// 900,000 ms, the limit for one child process, not for a round or a group. The largest single run
// on the slowest machine has to fit into it, because exceeding it in probe() ends the whole
// benchmark.
constexpr int kProbeTimeoutMs = 15 * 60 * 1000;
// The account name goes into nginx's options, into the updater's settings and into curl's config
// file. The three have to agree, or the server refuses the requests of one side.
constexpr char kUser[] = "zubbench";
// 10,240 bytes, although the titles say 10 kB. The exact number shows up in figure ids such as
// many_100x10240, so changing it renames figures in the results.
constexpr qint64 kManySmallSize = 10 * 1024;
constexpr qint64 kManyBigSize = kMiB;

// The served files of one many-files run.
QStringList manyFileNames(const QString& kind, int count)
{
    // The file names are the link between the served folder and the installations: run() and
    // scale() create the files under these names, and the groups list them again with the same
    // kind and count. Padding is to at least three digits, so number 7 of kind "small" gives
    // many-small-007.bin, while number 5000 of kind "scale" simply has four digits.
    QStringList names;
    for (int n = 1; n <= count; ++n)
        names << QStringLiteral("many-%1-%2.bin").arg(kind).arg(n, 3, 10, QLatin1Char('0'));
    return names;
}

// The defaults describe the full run; main() overwrites them for --tiny first and then for the
// options given one by one. Bench takes its copy once and does not change it afterwards.
struct Options
{
    // Besides the smaller sizes that main() sets, this shrinks the file in patches(), holds that
    // group to one round, and is passed on to the printed table.
    bool tiny = false;
    int rounds = 5;
    int startupRounds = 15;
    int checkIterations = 30;
    qint64 bigSize = 1024 * kMiB;
    qint64 midSize = 100 * kMiB;
    qint64 smallSize = 1 * kMiB;
    int manySmallCount = 100;
    int manyBigCount = 20;
    // Needs at least two counts in rising order. scale() makes as many files as the last count
    // says, takes the smaller runs from the front of that list, and divides by the difference
    // between neighbouring counts.
    std::vector<int> scaleCounts = {100, 1000, 5000};
    QString work;
    QString output;
    QString binDir;
    // Empty means that all groups run; see wanted().
    QStringList groups;
};

// Ends the whole benchmark, not just one group: the exception passes through Bench::run() up to
// main(), which prints the text and returns 1. No table and no JSON are written then, and figures
// already collected are lost. Unwinding destroys the Bench object and with it the servers it owns.
[[noreturn]] void fail(const QString& text)
{
    throw std::runtime_error(text.toStdString());
}

// Progress goes to stderr, so that the results printed on stdout can be redirected on their own.
void note(const QString& text)
{
    std::fprintf(stderr, "%s\n", qPrintable(text));
}

// Uses the largest unit that divides the size without a remainder, so a label never rounds: 1024
// MiB gives "1 GiB", 100 MiB gives "100 MiB", 10,240 bytes gives "10240 B". A size of zero passes
// the second test and reads "0 MiB".
QString sizeText(qint64 bytes)
{
    if (bytes >= 1024 * kMiB && bytes % (1024 * kMiB) == 0)
        return QStringLiteral("%1 GiB").arg(bytes / (1024 * kMiB));
    if (bytes % kMiB == 0)
        return QStringLiteral("%1 MiB").arg(bytes / kMiB);
    return QStringLiteral("%1 B").arg(bytes);
}

QByteArray readFile(const QString& path)
{
    // A file that cannot be opened gives the same empty result as an empty file. Callers compare
    // the content with what they expect, so a missing file shows up there.
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeFile(const QString& path, const QByteArray& content)
{
    // Creates the missing parent folders first; the installation builders rely on this and never
    // make their "Rechnung" or "appdata" folders themselves.
    QDir().mkpath(QFileInfo(path).absolutePath());
    testsupport::writeTextFile(path, content);
}

// A file of pseudo-random bytes (nothing compresses or deduplicates it), flushed to disk so that
// its write-back does not run during the measurements.
void writeServedFile(const QString& path, qint64 size)
{
    // A file of the right size is kept as it is, without looking at its content. This saves
    // rewriting a gigabyte when the work folder is used again or when two of the configured sizes
    // are equal.
    QFile file(path);
    if (file.exists() && file.size() == size)
        return;
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        fail(QStringLiteral("cannot create %1").arg(path));
    // The buffer is left uninitialised because the loop below fills all of it before each write.
    // Its size, 1 MiB, is a multiple of eight, so the 64-bit words cover it exactly.
    QByteArray block(kMiB, Qt::Uninitialized);
    // A fixed starting value makes the bytes the same on each run of the benchmark. It must not be
    // zero: shifts and exclusive-ors of zero stay zero, and the file would compress to nothing.
    quint64 state = 0x9E3779B97F4A7C15ull;
    for (qint64 written = 0; written < size;) {
        auto* words = reinterpret_cast<quint64*>(block.data());
        for (qsizetype i = 0; i < block.size() / 8; ++i) {
            // One xorshift step; the three shifts must stay in this order to keep the sequence.
            // The state runs on from block to block, so the second mebibyte of a file differs from
            // the first.
            state ^= state << 13;
            state ^= state >> 7;
            state ^= state << 17;
            words[i] = state;
        }
        // The last block may be cut short. For 10,240 bytes the loop runs once and writes 10,240
        // of the 1,048,576 bytes prepared.
        const qint64 part = std::min<qint64>(block.size(), size - written);
        if (file.write(block.constData(), part) != part)
            fail(QStringLiteral("cannot write %1").arg(path));
        written += part;
    }
    // QFile keeps a buffer of its own. flush() hands it to the kernel first, since fsync() on the
    // handle can force out only what the kernel already has.
    file.flush();
    ::fsync(file.handle());
}

// Lets the disk finish what earlier measurements and set-ups left to write, so that their write-back
// does not run during the next measurement.
void settle()
{
    ::sync();
}

// Empties a folder (the downloads of one measurement), keeping the folder.
void emptyFolder(const QString& path)
{
    // Hidden and system entries are listed on purpose, as a leftover dot file would otherwise stay
    // behind for the next measurement. "." and ".." have to be excluded, or the removal would
    // reach the folder itself and its parent.
    QDir dir(path);
    for (const QFileInfo& entry :
         dir.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
        // A symbolic link to a folder also counts as a folder for isDir(). It is removed as a
        // link, so that the folder it points to keeps its content.
        if (entry.isDir() && !entry.isSymLink())
            QDir(entry.filePath()).removeRecursively();
        else
            QFile::remove(entry.filePath());
    }
}

// The update server: nginx on two loopback ports of its own, plain HTTP and HTTPS (TLS 1.2 and 1.3, HTTP/2), both
// behind basic authentication and serving one folder. Its folders lie in the work folder, where
// bench/run finds their pid files should this program be killed.
class UpdateServers
{
public:
    // The initialisers run in the order of the member declarations, so the certificates exist
    // before the HTTPS server is given a pointer to them. The plain server gets a null pointer,
    // which options() reads as "no TLS".
    UpdateServers(const QString& work, const QString& served, const QString& password)
        : m_certificates(work), m_http(options(work, served, password, nullptr)),
          m_https(options(work, served, password, &m_certificates))
    {}

    QString url(bool tls) const { return tls ? m_https.baseUrl() : m_http.baseUrl(); }
    QString caFile() const { return m_certificates.caFile(); }

private:
    // Static because it is called while the members are still being constructed and must not touch
    // any of them.
    static testsupport::NginxOptions options(const QString& work, const QString& served,
                                             const QString& password,
                                             const testsupport::TestCertificates* certificates)
    {
        testsupport::NginxOptions options;
        options.root = served;
        options.tls = certificates != nullptr;
        options.tlsProtocols = "TLSv1.2 TLSv1.3"; // as a production server offers them
        options.certificates = certificates;
        options.basicAuthUser = QString::fromLatin1(kUser);
        options.basicAuthPassword = password;
        options.parentFolder = work;
        return options;
    }

    // Has to stay declared before the two servers: members are destroyed in reverse order, so the
    // certificates outlive the HTTPS server that points to them.
    testsupport::TestCertificates m_certificates;
    testsupport::NginxServer m_http;
    testsupport::NginxServer m_https;
};

// One finished probe: its JSON line and the moments around it.
struct ProbeRun
{
    // The last line of the program's standard output, parsed. It stays empty when probe() was told
    // not to expect JSON, as for curl.
    QJsonObject result;
    QByteArray output;
    // Taken just before the process is started, so process creation counts. The groups also
    // subtract it from moments the child reports, which requires that parent and child read the
    // same clock.
    qint64 startNs = 0;
    qint64 endNs = 0;
};

// Holds what the groups share and the figures they add. A group may run only between the set-up
// and the tear-down in run(), because outside it m_servers is null and the password and curl's
// config are empty. Groups do not depend on one another's results, which is what lets --only pick
// some of them.
class Bench
{
public:
    // m_work is built from the member m_options, not from the parameter, which has been moved from
    // by then. This needs m_options to be declared before m_work.
    explicit Bench(Options options) : m_options(std::move(options)), m_work(m_options.work) {}

    int run();

private:
    QString bin(const char* name) const { return QDir(m_options.binDir).filePath(QString::fromLatin1(name)); }
    QString workPath(const QString& relative) const { return m_work.filePath(relative); }
    // An empty list wants all groups. A misspelt name in --only matches no group and raises no
    // error; the run then simply lacks that group.
    bool wanted(const char* group) const
    {
        return m_options.groups.isEmpty() || m_options.groups.contains(QString::fromLatin1(group));
    }

    ProbeRun probe(const QString& program, const QStringList& arguments, bool needJson = true);
    QByteArray serverConf(bool tls) const;
    QString clientFolder(bool tls);
    QString makeInstallation(const QString& folder, const QString& fileName, bool tls);
    QString makeStartupInstallation(const QString& folder, int entries);
    QString makeManyInstallation(const QString& folder, const QStringList& files, qint64 installedSize);
    QString copyProgram(const QString& updater) const;

    void downloads();
    void installation();
    void manyFiles();
    void window();
    void startup();
    void updateCheck();
    void resumedDownload();
    void patches();
    void restores();
    void latency();
    void unchangedCatalogue();
    void journals();
    void scale();

    void writeResults() const;

    Options m_options;
    QDir m_work;
    QString m_password;
    // A pointer because the servers need the password and the served folder, which exist only once
    // run() has made them. run() also resets it before printing, so nginx is gone by then.
    std::unique_ptr<UpdateServers> m_servers;
    QString m_curl;
    std::vector<Figure> m_figures;
    QJsonObject m_details;
    QString m_curlConfig; // user and password for curl, kept out of its command line
};

ProbeRun Bench::probe(const QString& program, const QStringList& arguments, bool needJson)
{
    // Runs one child process to its end and collects its output. A program that does not start,
    // exceeds the time limit, crashes or exits with a code other than zero ends the benchmark
    // through fail(), so callers can use the result without checking it again.
    QProcess process;
    ProbeRun run;
    run.startNs = monotonicNs();
    process.start(program, arguments);
    if (!process.waitForStarted())
        fail(QStringLiteral("%1 does not start").arg(program));
    // The return value is ignored because the state is examined below. Waiting also lets QProcess
    // take in the child's output as it comes, so a talkative child does not block on a full pipe.
    process.waitForFinished(kProbeTimeoutMs);
    run.endNs = monotonicNs();
    const QByteArray output = process.readAllStandardOutput();
    run.output = output;
    const QByteArray errors = process.readAllStandardError();
    // Still running here means that the time limit passed. The process is killed and waited for
    // before the exception is thrown, so that it is gone when the QProcess object is destroyed.
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished();
        fail(QStringLiteral("%1 did not finish in time").arg(QFileInfo(program).fileName()));
    }
    // A crash and a non-zero exit are treated alike. The message holds the first argument, which
    // for the helper programs is the mode, and both output streams, since the reason may stand in
    // either.
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        fail(QStringLiteral("%1 %2 failed (exit %3): %4%5")
                 .arg(QFileInfo(program).fileName(), arguments.value(0))
                 .arg(process.exitCode())
                 .arg(QString::fromLocal8Bit(errors.trimmed()), QString::fromUtf8(output.trimmed())));
    if (needJson) {
        // Just the last line is parsed, so a program may print other text before its result.
        // Splitting an empty output still gives one empty element, which parses to an empty object
        // and is reported below.
        const QList<QByteArray> lines = output.trimmed().split('\n');
        run.result = QJsonDocument::fromJson(lines.last()).object();
        if (run.result.isEmpty())
            fail(QStringLiteral("%1 printed no result: %2")
                     .arg(QFileInfo(program).fileName(), QString::fromUtf8(output)));
    }
    return run;
}

// The administrator's server settings as the updater reads them from zub_zev15.conf.
QByteArray Bench::serverConf(bool tls) const
{
    // The four values are put in by a single arg() call, which replaces all markers in one pass,
    // so a percent sign inside a URL or path is not taken for a marker.
    return QStringLiteral("[SERVER]\r\nURL=%1\r\nHTTP_USER=%2\r\nHTTP_PASS=%3\r\nCA_FILE=%4\r\n")
        .arg(m_servers->url(tls), QString::fromLatin1(kUser), m_password, m_servers->caFile())
        .toUtf8();
}

// A folder holding only the server settings, as the updater's folder would.
QString Bench::clientFolder(bool tls)
{
    // Each protocol has its own folder, so switching between HTTP and HTTPS within a round never
    // mixes their settings. The file is rewritten on each call with the same content.
    const QString folder = workPath(tls ? QStringLiteral("client-https") : QStringLiteral("client-http"));
    writeFile(folder + QStringLiteral("/zub_zev15.conf"), serverConf(tls));
    return folder;
}

// An installation with one installed file at version 1.0 that the catalogue offers as 2.0. Returns
// the updater folder; the local application data folder is "appdata" beside it.
QString Bench::makeInstallation(const QString& folder, const QString& fileName, bool tls)
{
    // Starts from nothing, so that no backup, record or partly loaded file of an earlier turn
    // affects this one. The previous content of the folder is lost, which is why each group uses a
    // folder name of its own.
    QDir(folder).removeRecursively();
    const QString updater = folder + QStringLiteral("/Rechnung/");
    writeFile(updater + QStringLiteral("zub_zev15.conf"), serverConf(tls));
    writeFile(updater + QStringLiteral("ZUB15.cfg"),
              "[VERSION]\r\n" + fileName.toUtf8() +
                  "=1.0\r\n[UPDATE]\r\nPROXY_PORT=3128\r\nPROXY_IP=\r\nPROXY_USER=\r\nPROXY_PASS=\r\n");
    writeFile(updater + QStringLiteral("zub_zev15.ini"), "[FILE1]\r\n");
    // The new version has another size than these 64 KiB. The run therefore has an existing file
    // to back up and replace, as it would at a user's.
    writeFile(updater + fileName, QByteArray(64 * 1024, 'o')); // the installed copy
    // The offered version 2.0 against the recorded 1.0 makes the file due for an update. The
    // catalogue is written in place beforehand, so the run does not have to fetch it.
    writeFile(folder + QStringLiteral("/appdata/ZUB-BELEGIX/zub_zev15.ini"),
              "[MAIN]\r\nFILE1=" + fileName.toUtf8() + "\r\n[FILE1]\r\nVERSION=2.0\r\n");
    return updater;
}

// An installation whose catalogue offers newer versions of `entries` files.
QString Bench::makeStartupInstallation(const QString& folder, int entries)
{
    // Builds the catalogue, its sections and the installed versions in one loop, so the three
    // lists cannot disagree about an entry. The files themselves are not created; just their
    // versions are recorded.
    QDir(folder).removeRecursively();
    const QString updater = folder + QStringLiteral("/Rechnung/");
    QByteArray catalogue = "[MAIN]\r\n";
    QByteArray sections;
    QByteArray installed = "[VERSION]\r\n";
    for (int n = 1; n <= entries; ++n) {
        const QByteArray name = QStringLiteral("datei%1.bin").arg(n, 3, 10, QLatin1Char('0')).toUtf8();
        catalogue += "FILE" + QByteArray::number(n) + '=' + name + "\r\n";
        sections += "[FILE" + QByteArray::number(n) + "]\r\nVERSION=1.5.1." + QByteArray::number(n) + "\r\n";
        installed += name + "=1.5.0." + QByteArray::number(n) + "\r\n";
    }
    writeFile(updater + QStringLiteral("zub_zev15.conf"), "[SERVER]\r\nURL=http://127.0.0.1:9/\r\n");
    writeFile(updater + QStringLiteral("ZUB15.cfg"),
              installed + "[UPDATE]\r\nPROXY_PORT=3128\r\nPROXY_IP=\r\nPROXY_USER=\r\nPROXY_PASS=\r\n");
    writeFile(updater + QStringLiteral("zub_zev15.ini"), sections);
    // The catalogue needs its [MAIN] list followed by the sections, while the copy in the updater
    // folder above holds the sections alone.
    writeFile(folder + QStringLiteral("/appdata/ZUB-BELEGIX/zub_zev15.ini"), catalogue + sections);
    return updater;
}

// An installation with `files` installed at version 1.0 (each `installedSize` bytes) that the
// catalogue offers as 2.0, all in the updater folder, fetched over HTTPS. The catalogue says FORMAT=2,
// which lets it list more than 100 files.
QString Bench::makeManyInstallation(const QString& folder, const QStringList& files, qint64 installedSize)
{
    // Each call wipes the folder, so the installed copies are back at version 1.0 even if an
    // earlier run replaced them. Callers that need other server settings overwrite zub_zev15.conf
    // after this returns, not before.
    QDir(folder).removeRecursively();
    const QString updater = folder + QStringLiteral("/Rechnung/");
    QByteArray catalogue = "[MAIN]\r\nFORMAT=2\r\n";
    QByteArray sections;
    QByteArray installed = "[VERSION]\r\n";
    // Counts from 1 because the catalogue's keys do (FILE1, FILE2, ...), while the list is read at
    // n - 1.
    for (int n = 1; n <= files.size(); ++n) {
        const QByteArray name = files[n - 1].toUtf8();
        catalogue += "FILE" + QByteArray::number(n) + '=' + name + "\r\n";
        sections += "[FILE" + QByteArray::number(n) + "]\r\nVERSION=2.0\r\n";
        installed += name + "=1.0\r\n";
        // The callers pass half the size of the new file, for example 5,120 bytes for a file of
        // 10,240. This lets them tell by size alone whether the new version was really installed.
        writeFile(updater + files[n - 1], QByteArray(installedSize, 'o'));
    }
    writeFile(updater + QStringLiteral("zub_zev15.conf"), serverConf(true));
    writeFile(updater + QStringLiteral("ZUB15.cfg"),
              installed + "[UPDATE]\r\nPROXY_PORT=3128\r\nPROXY_IP=\r\nPROXY_USER=\r\nPROXY_PASS=\r\n");
    writeFile(updater + QStringLiteral("zub_zev15.ini"), sections);
    writeFile(folder + QStringLiteral("/appdata/ZUB-BELEGIX/zub_zev15.ini"), catalogue + sections);
    settle(); // the set-up's own write-back is not part of the measurement
    return updater;
}


// The shipped program copied into an updater folder (it finds its installation beside its own file).
QString Bench::copyProgram(const QString& updater) const
{
    // QFile::copy() does not overwrite, so the updater folder must not hold the program yet when
    // this is called.
    const QString program = updater + QStringLiteral("zub_zev15");
    if (!QFile::copy(bin("zub_zev15"), program))
        fail(QStringLiteral("%1 is not built").arg(bin("zub_zev15")));
    // Adds the owner's right to execute to whatever rights the copy has, because the copy is
    // started directly.
    QFile::setPermissions(program, QFile::permissions(program) | QFileDevice::ExeOwner);
    return program;
}

// The environment of a run as a timer starts it: a home of its own and nothing of a desktop; the
// local application data folder is `appData`.
QProcessEnvironment programEnvironment(const QString& home, const QString& appData)
{
    // Starts empty instead of from the system environment, so settings of the person running the
    // benchmark, such as a proxy or a display, do not reach the program. What is not inserted here
    // is missing for the child.
    QProcessEnvironment environment;
    environment.insert(QStringLiteral("PATH"), qEnvironmentVariable("PATH"));
    environment.insert(QStringLiteral("HOME"), home);
    environment.insert(QStringLiteral("XDG_DATA_HOME"), appData);
    environment.insert(QStringLiteral("XDG_STATE_HOME"), home + QStringLiteral("/state"));
    environment.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
    return environment;
}

// ---------------------------------------------------------------------------------------------
// Downloads: our client against curl, each pair back to back, alternating which goes first.

void Bench::downloads()
{
    // One size over one protocol. Each round adds one sample to each Series, so the samples at the
    // same position in ours and curl belong together and ratio holds their quotient.
    struct Case
    {
        qint64 size;
        bool tls;
        double goal;
        QString file;
        Series ours, curl, ratio, oursWall, curlWall, progressCalls, hwm;
    };
    std::vector<Case> cases;
    // The file name is derived from the size, in the way run() names the served files. A size that
    // run() did not prepare would not be found on the server.
    const auto add = [&](qint64 size, bool tls, double goal) {
        cases.push_back(
            {size, tls, goal, QStringLiteral("file-%1.bin").arg(size), {}, {}, {}, {}, {}, {}, {}});
    };
    // The goals are upper limits for our time over curl's: with 0.65, a download that takes curl
    // 2,000 ms may take ours at most 1,300 ms.
    add(m_options.bigSize, true, 0.65);
    add(m_options.bigSize, false, 0.30);
    // With --tiny both sizes are 1 MiB. Without this test the same downloads would be measured
    // twice and two figures would carry the same id.
    if (m_options.midSize != m_options.bigSize) {
        add(m_options.midSize, true, 1.0);
        add(m_options.midSize, false, 1.0);
    }

    const QString target = workPath(QStringLiteral("target"));
    QDir().mkpath(target);
    const QString& curlConfig = m_curlConfig;

    for (int round = 0; round < m_options.rounds; ++round) {
        for (Case& c : cases) {
            const QString folder = clientFolder(c.tls);
            double oursMs = 0, curlMs = 0, oursWallMs = 0, curlWallMs = 0;
            for (int turn = 0; turn < 2; ++turn) {
                emptyFolder(target);
                settle();
                // In round 0 ours goes first, in round 1 curl does, and so on. Whatever the first
                // of a pair leaves warm in the page cache or on the machine thus helps each side
                // in turn.
                const bool oursNow = (turn == 0) == (round % 2 == 0);
                if (oursNow) {
                    const ProbeRun run =
                        probe(bin("zub_bench_fetch"),
                              {QStringLiteral("download"), QStringLiteral("--folder"), folder,
                               QStringLiteral("--name"), c.file, QStringLiteral("--target"), target});
                    // The size is checked before the time is used: a transfer that broke off early
                    // would otherwise look like a fast one.
                    if (run.result.value(QStringLiteral("bytes")).toInteger() != c.size)
                        fail(QStringLiteral("our download of %1 is incomplete").arg(c.file));
                    oursMs = run.result.value(QStringLiteral("downloadMs")).toDouble();
                    // From the start of the process to the moment the helper says the download was
                    // done, so its start-up counts and its shutdown does not. curl reports no such
                    // moment, so its counterpart below includes the process's end.
                    oursWallMs =
                        msBetween(run.startNs, run.result.value(QStringLiteral("doneNs")).toInteger());
                    c.progressCalls.add(run.result.value(QStringLiteral("progressCalls")).toDouble());
                    // The helper gives its peak resident memory in kB; dividing by 1024 makes it
                    // MiB.
                    c.hwm.add(run.result.value(QStringLiteral("vmHwmKb")).toDouble() / 1024);
                } else {
                    const QString out = QDir(target).filePath(c.file);
                    // --fail makes curl exit with an error on an HTTP error status instead of
                    // saving the error page, and probe() turns that exit into a failure. --silent
                    // and --write-out leave the transfer time in seconds as the sole text on
                    // stdout.
                    QStringList arguments = {QStringLiteral("--silent"),
                                             QStringLiteral("--show-error"),
                                             QStringLiteral("--fail"),
                                             QStringLiteral("--config"),
                                             curlConfig,
                                             QStringLiteral("--write-out"),
                                             QStringLiteral("%{time_total}"),
                                             QStringLiteral("--output"),
                                             out};
                    // TLS 1.2 at the least, as ours: both take TLS 1.3, which the server offers.
                    if (c.tls)
                        arguments << QStringLiteral("--tlsv1.2") << QStringLiteral("--cacert") << m_servers->caFile();
                    // The base URL and the file name are joined without a separator, so the base
                    // URL has to end in a slash.
                    arguments << m_servers->url(c.tls) + c.file;
                    const ProbeRun run = probe(m_curl, arguments, false);
                    // QFileInfo gives size 0 for a file that does not exist, so this catches a
                    // missing file as well as a short one.
                    if (QFileInfo(out).size() != c.size)
                        fail(QStringLiteral("curl's download of %1 is incomplete").arg(c.file));
                    curlMs = run.output.trimmed().toDouble() * 1000; // curl's own time of the transfer
                    curlWallMs = msBetween(run.startNs, run.endNs);
                }
            }
            emptyFolder(target);
            c.ours.add(oursMs);
            c.curl.add(curlMs);
            // The quotient of two neighbouring measurements. A slow spell of the machine tends to
            // hit both, so the spread of these ratios says more than the spread of the times.
            c.ratio.add(oursMs / curlMs);
            c.oursWall.add(oursWallMs);
            c.curlWall.add(curlWallMs);
            note(QStringLiteral(
                     "round %1/%2  download %3 %4: ours %5 ms, curl %6 ms (process start to end: %7, %8 ms)")
                     .arg(round + 1)
                     .arg(m_options.rounds)
                     .arg(sizeText(c.size), c.tls ? QStringLiteral("https") : QStringLiteral("http"))
                     .arg(oursMs, 0, 'f', 1)
                     .arg(curlMs, 0, 'f', 1)
                     .arg(oursWallMs, 0, 'f', 1)
                     .arg(curlWallMs, 0, 'f', 1));
        }
    }

    QJsonArray details;
    for (const Case& c : cases) {
        Figure figure = ratioFigure(
            QStringLiteral("download_%1_%2").arg(c.tls ? QStringLiteral("https") : QStringLiteral("http")).arg(c.size),
            QStringLiteral("download %1 over %2")
                .arg(sizeText(c.size), c.tls ? QStringLiteral("HTTPS") : QStringLiteral("HTTP")),
            c.ours, QStringLiteral("curl"), c.curl, c.goal);
        // arg() fills the lowest marker still open, so the values are given in the order of their
        // numbers and not in reading order: %6 to %8 stand early in the sentence but come last
        // here. The rate is MiB over seconds, so 1,024 MiB in 2,000 ms gives 512 MiB/s.
        figure.remark =
            QStringLiteral("paired ratios %1..%2; with process start-up %6 ms vs %7 ms (ratio %8); "
                           "%3 MiB/s; progress calls %4; peak %5 MiB")
                .arg(c.ratio.min(), 0, 'f', 2)
                .arg(c.ratio.max(), 0, 'f', 2)
                .arg(double(c.size) / kMiB / (c.ours.median() / 1000), 0, 'f', 0)
                .arg(c.progressCalls.median(), 0, 'f', 0)
                .arg(c.hwm.median(), 0, 'f', 1)
                .arg(c.oursWall.median(), 0, 'f', 0)
                .arg(c.curlWall.median(), 0, 'f', 0)
                .arg(c.oursWall.median() / c.curlWall.median(), 0, 'f', 2);
        m_figures.push_back(figure);
        // The details carry what the figure has no place for, under the same id, so that a reader
        // of the JSON can match the two.
        details.append(QJsonObject{{QStringLiteral("id"), figure.id},
                                   {QStringLiteral("pairedRatio"), c.ratio.json()},
                                   {QStringLiteral("oursWithProcessStartMs"), c.oursWall.json()},
                                   {QStringLiteral("curlWithProcessStartMs"), c.curlWall.json()},
                                   {QStringLiteral("progressCallsReachingCaller"), c.progressCalls.json()},
                                   {QStringLiteral("probePeakMiB"), c.hwm.json()}});
    }
    m_details.insert(QStringLiteral("downloads"), details);
}

// ---------------------------------------------------------------------------------------------
// The whole installation run of one file against the download alone (both measured inside the
// probe, on HTTPS); the download-alone probe then times the file steps one by one.

void Bench::installation()
{
    const qint64 size = m_options.bigSize;
    const QString file = QStringLiteral("file-%1.bin").arg(size);
    // The last five Series split up the time around the transfer. afterTransfer comes from the
    // full run, the other four from the step-by-step timing of the second probe, so their sum need
    // not equal it.
    Series run, alone, ratio, afterTransfer, flushRename, backup, replace, record;
    for (int round = 0; round < m_options.rounds; ++round) {
        double runMs = 0, aloneMs = 0;
        for (int turn = 0; turn < 2; ++turn) {
            // Rebuilt before each turn, not once per round: both probes work on this updater
            // folder, and the second would otherwise find the file already replaced by the first.
            const QString updater = makeInstallation(workPath(QStringLiteral("install")), file, true);
            settle();
            if ((turn == 0) == (round % 2 == 0)) {
                const ProbeRun p =
                    probe(bin("zub_bench_fetch"), {QStringLiteral("install"), QStringLiteral("--folder"),
                                                   updater, QStringLiteral("--name"), file});
                runMs = p.result.value(QStringLiteral("runMs")).toDouble();
                afterTransfer.add(p.result.value(QStringLiteral("afterTransferMs")).toDouble());
            } else {
                // The target is the updater folder itself, so the file lands on the same file
                // system and in the same place as in the full run. With --steps the file steps are
                // timed after the download, so downloadMs stays comparable.
                const ProbeRun p = probe(bin("zub_bench_fetch"),
                                         {QStringLiteral("download"), QStringLiteral("--folder"), updater,
                                          QStringLiteral("--name"), file, QStringLiteral("--target"), updater,
                                          QStringLiteral("--steps")});
                aloneMs = p.result.value(QStringLiteral("downloadMs")).toDouble();
                flushRename.add(p.result.value(QStringLiteral("flushRenameMs")).toDouble());
                backup.add(p.result.value(QStringLiteral("backupMs")).toDouble());
                replace.add(p.result.value(QStringLiteral("replaceMs")).toDouble());
                record.add(p.result.value(QStringLiteral("recordMs")).toDouble());
            }
            // Removed at once because each turn can leave a big file and its backup behind, which
            // adds up to gigabytes at the default size.
            QDir(workPath(QStringLiteral("install"))).removeRecursively();
        }
        run.add(runMs);
        alone.add(aloneMs);
        ratio.add(runMs / aloneMs);
        note(QStringLiteral("round %1/%2  installation run %3: run %4 ms, download alone %5 ms")
                 .arg(round + 1)
                 .arg(m_options.rounds)
                 .arg(sizeText(size))
                 .arg(runMs, 0, 'f', 1)
                 .arg(aloneMs, 0, 'f', 1));
    }
    // The goal 1.15 allows the backup, replacement and recording to add 15 percent to the bare
    // transfer: with a download of 4,000 ms the run may take 4,600 ms.
    Figure figure =
        ratioFigure(QStringLiteral("installation_run"),
                    QStringLiteral("installation run of %1 (HTTPS)").arg(sizeText(size)), run,
                    QStringLiteral("download alone"), alone, 1.15);
    figure.remark =
        QStringLiteral("after the transfer %1 ms: flush+rename to .dat %2, backup %3, replace %4, "
                       "record %5 (medians, ms)")
            .arg(afterTransfer.median(), 0, 'f', 0)
            .arg(flushRename.median(), 0, 'f', 0)
            .arg(backup.median(), 0, 'f', 1)
            .arg(replace.median(), 0, 'f', 1)
            .arg(record.median(), 0, 'f', 1);
    m_figures.push_back(figure);
    m_details.insert(QStringLiteral("installationRun"),
                     QJsonObject{{QStringLiteral("pairedRatio"), ratio.json()},
                                 {QStringLiteral("afterTransferMs"), afterTransfer.json()},
                                 {QStringLiteral("flushRenameMs"), flushRename.json()},
                                 {QStringLiteral("backupMs"), backup.json()},
                                 {QStringLiteral("replaceMs"), replace.json()},
                                 {QStringLiteral("recordMs"), record.json()}});
}

// ---------------------------------------------------------------------------------------------
// Many files: the whole run through the window, from the click on "Update starten" until the final
// box (answered at once), against curl fetching the same URLs in one process over one connection.
// Ours installs: every file is flushed before it replaces the installed copy, the versions are
// recorded; curl only writes the files. curl's figure is the sum of its own transfer times; its
// process start is in the remark.

void Bench::manyFiles()
{
    // One kind of run. The trailing braces in the list below start the Series empty, one pair for
    // each, so a Series added here needs a pair there to keep the two in step.
    struct Case
    {
        QString kind;
        int count;
        qint64 size;
        double goal;
        Series ours, curl, curlWall, ratio, gapRun, cpu;
    };
    std::vector<Case> cases = {
        {QStringLiteral("small"), m_options.manySmallCount, kManySmallSize, 3.0, {}, {}, {}, {}, {}, {}},
        {QStringLiteral("big"), m_options.manyBigCount, kManyBigSize, 2.0, {}, {}, {}, {}, {}, {}},
    };
    const QString target = workPath(QStringLiteral("target"));
    QDir().mkpath(target);
    for (int round = 0; round < m_options.rounds; ++round) {
        for (Case& c : cases) {
            const QStringList files = manyFileNames(c.kind, c.count);
            double oursMs = 0, curlMs = 0;
            for (int turn = 0; turn < 2; ++turn) {
                if ((turn == 0) == (round % 2 == 0)) {
                    const QString folder = workPath(QStringLiteral("many"));
                    // The installed copies get half the new size so that the check below can tell
                    // old from new. The function also settles the disk, so no further settle() is
                    // needed on this side.
                    const QString updater = makeManyInstallation(folder, files, c.size / 2);
                    const ProbeRun p =
                        probe(bin("zub_bench_window"), {QStringLiteral("run"), QStringLiteral("--folder"),
                                                        updater, QStringLiteral("--appdata"),
                                                        folder + QStringLiteral("/appdata")});
                    // Looks at the last file of the list as a sign that the run got through; an
                    // unchanged last file still has half the size. The answer is kept as text
                    // because the folder is removed before fail() is called.
                    const QString installed =
                        QFileInfo(updater + files.last()).size() == c.size ? QString() : files.last();
                    QDir(folder).removeRecursively();
                    if (!installed.isEmpty())
                        fail(QStringLiteral("the run did not install %1").arg(installed));
                    oursMs = p.result.value(QStringLiteral("runMs")).toDouble();
                    c.gapRun.add(p.result.value(QStringLiteral("longestGapRunMs")).toDouble());
                    // User and system time are added, so work done in the kernel, such as writing
                    // and flushing, counts too.
                    c.cpu.add(p.result.value(QStringLiteral("cpuUserMs")).toDouble() +
                              p.result.value(QStringLiteral("cpuSystemMs")).toDouble());
                } else {
                    emptyFolder(target);
                    settle();
                    // The doubled backslash passes the two characters \n on to curl, which prints
                    // the line break itself. Without it the times of the files would run together
                    // on one line and could not be split below.
                    QStringList arguments = {QStringLiteral("--silent"),    QStringLiteral("--show-error"),
                                             QStringLiteral("--fail"),      QStringLiteral("--config"),
                                             m_curlConfig,                  QStringLiteral("--write-out"),
                                             QStringLiteral("%{time_total}\\n"), QStringLiteral("--tlsv1.2"),
                                             QStringLiteral("--cacert"),    m_servers->caFile()};
                    // curl pairs each --output with a URL in order, so the two are added together
                    // for each file.
                    for (const QString& file : files)
                        arguments << QStringLiteral("--output") << QDir(target).filePath(file)
                                  << m_servers->url(true) + file;
                    const ProbeRun run = probe(m_curl, arguments, false);
                    for (const QString& file : files) {
                        if (QFileInfo(QDir(target).filePath(file)).size() != c.size)
                            fail(QStringLiteral("curl's download of %1 is incomplete").arg(file));
                    }
                    curlMs = 0;
                    for (const QByteArray& line : run.output.trimmed().split('\n'))
                        curlMs += line.toDouble() * 1000;
                    c.curlWall.add(msBetween(run.startNs, run.endNs));
                    emptyFolder(target);
                }
            }
            c.ours.add(oursMs);
            c.curl.add(curlMs);
            c.ratio.add(oursMs / curlMs);
            note(QStringLiteral("round %1/%2  %3 files of %4: run %5 ms, curl %6 ms")
                     .arg(round + 1)
                     .arg(m_options.rounds)
                     .arg(c.count)
                     .arg(sizeText(c.size))
                     .arg(oursMs, 0, 'f', 1)
                     .arg(curlMs, 0, 'f', 1));
        }
    }

    QJsonArray details;
    for (const Case& c : cases) {
        // The id holds count and size, for example many_100x10240, so the runs of --tiny get ids
        // of their own and are not mistaken for those of a full run.
        Figure figure = ratioFigure(QStringLiteral("many_%1x%2").arg(c.count).arg(c.size),
                                    QStringLiteral("run of %1 files of %2 (HTTPS)").arg(c.count).arg(sizeText(c.size)),
                                    c.ours, QStringLiteral("curl, one process"), c.curl, c.goal);
        figure.remark = QStringLiteral("paired ratios %1..%2; %3 ms per file vs curl %4; curl with its process "
                                       "start %5 ms; CPU of the run %6 ms (medians)")
                            .arg(c.ratio.min(), 0, 'f', 2)
                            .arg(c.ratio.max(), 0, 'f', 2)
                            .arg(c.ours.median() / c.count, 0, 'f', 2)
                            .arg(c.curl.median() / c.count, 0, 'f', 2)
                            .arg(c.curlWall.median(), 0, 'f', 1)
                            .arg(c.cpu.median(), 0, 'f', 0);
        m_figures.push_back(figure);

        // A second figure from the same runs: how long the window failed to react. It is filled by
        // hand, as there is no yardstick to divide by.
        Figure stall;
        stall.id = figure.id + QStringLiteral("_stall");
        stall.title = QStringLiteral("longest event-loop stall, run of %1 files of %2")
                          .arg(c.count)
                          .arg(sizeText(c.size));
        stall.unit = QStringLiteral("ms");
        stall.ours = c.gapRun;
        stall.valueName = QStringLiteral("max ms");
        // The worst sample counts, not the median, since a single long pause is what a user
        // notices. One round above 50 ms is enough to miss the goal.
        stall.value = c.gapRun.max();
        stall.goal = QStringLiteral("<= 50 ms");
        stall.met = stall.value <= 50;
        stall.remark = QStringLiteral("5 ms timer, from the click until the final box");
        m_figures.push_back(stall);

        details.append(QJsonObject{{QStringLiteral("id"), figure.id},
                                   {QStringLiteral("pairedRatio"), c.ratio.json()},
                                   {QStringLiteral("curlWithProcessStartMs"), c.curlWall.json()},
                                   {QStringLiteral("longestGapRunMs"), c.gapRun.json()},
                                   {QStringLiteral("cpuMs"), c.cpu.json()}});
    }
    m_details.insert(QStringLiteral("manyFiles"), details);
}

// ---------------------------------------------------------------------------------------------
// The window during a run: a big file with the progress page, the same without it, and a small
// file with it; rounds rotate the order.

void Bench::window()
{
    const qint64 big = m_options.bigSize;
    const qint64 small = m_options.smallSize;
    // Three variants share these Series. Those ending in Shown come from the big file with
    // display, Hidden from the big file without it, and the small file adds just its peak memory.
    Series hwmBig, hwmSmall, gapTransfer, gapRun, cpuShown, cpuHidden, cpuRatio, runShown, updates,
        windowCpuShown, windowCpuHidden;
    for (int round = 0; round < m_options.rounds; ++round) {
        for (int turn = 0; turn < 3; ++turn) {
            // 0 is the big file with display, 1 the big file without, 2 the small file. Round 0
            // runs them as 0, 1, 2, round 1 as 1, 2, 0 and round 2 as 2, 0, 1, so each variant
            // takes each place.
            const int which = (turn + round) % 3;
            const qint64 size = which == 2 ? small : big;
            const QString file = QStringLiteral("file-%1.bin").arg(size);
            // The updater folder lies below "window", and its "appdata" sits beside it; the path
            // passed to the probe below has to name that same folder.
            const QString updater = makeInstallation(workPath(QStringLiteral("window")), file, true);
            settle();
            QStringList arguments = {QStringLiteral("run"), QStringLiteral("--folder"), updater,
                                     QStringLiteral("--appdata"), workPath(QStringLiteral("window/appdata"))};
            if (which == 1)
                arguments << QStringLiteral("--no-display");
            const ProbeRun p = probe(bin("zub_bench_window"), arguments);
            QDir(workPath(QStringLiteral("window"))).removeRecursively();
            const QJsonObject& r = p.result;
            const double cpu = r.value(QStringLiteral("cpuUserMs")).toDouble() +
                               r.value(QStringLiteral("cpuSystemMs")).toDouble();
            const double hwm = r.value(QStringLiteral("vmHwmKb")).toDouble() / 1024;
            // The stall and update samples are taken from the displayed big transfer alone. In the
            // small one the transfer is too short to say much, and without a display there is
            // little to hold up the window.
            if (which == 0) {
                hwmBig.add(hwm);
                gapTransfer.add(r.value(QStringLiteral("longestGapTransferMs")).toDouble());
                gapRun.add(r.value(QStringLiteral("longestGapRunMs")).toDouble());
                cpuShown.add(cpu);
                runShown.add(r.value(QStringLiteral("runMs")).toDouble());
                updates.add(r.value(QStringLiteral("progressUpdates")).toDouble());
                windowCpuShown.add(r.value(QStringLiteral("windowThreadCpuMs")).toDouble());
            } else if (which == 1) {
                cpuHidden.add(cpu);
                windowCpuHidden.add(r.value(QStringLiteral("windowThreadCpuMs")).toDouble());
            } else {
                hwmSmall.add(hwm);
            }
            note(QStringLiteral(
                     "round %1/%2  window run %3%4: %5 ms, cpu %6 ms, peak %7 MiB, longest gap %8 ms")
                     .arg(round + 1)
                     .arg(m_options.rounds)
                     .arg(sizeText(size), which == 1 ? QStringLiteral(" without display") : QString())
                     .arg(r.value(QStringLiteral("runMs")).toDouble(), 0, 'f', 0)
                     .arg(cpu, 0, 'f', 0)
                     .arg(hwm, 0, 'f', 1)
                     .arg(r.value(QStringLiteral("longestGapTransferMs")).toDouble(), 0, 'f', 1));
        }
        // Taken after all three turns, when both Series have received this round's sample, so the
        // two last values belong to the same round whatever the order was.
        cpuRatio.add(cpuShown.values.back() / cpuHidden.values.back());
    }

    // The small run is the yardstick: if memory grew with the length of the file, for instance
    // because the body was held in memory, the big run would stand out against it.
    m_figures.push_back(peakMemoryFigure(
        QStringLiteral("peak_memory"),
        QStringLiteral("peak memory (VmHWM), run of %1 vs %2").arg(sizeText(big), sizeText(small)), hwmBig,
        sizeText(small), hwmSmall));

    Figure stall;
    stall.id = QStringLiteral("window_stall");
    stall.title = QStringLiteral("longest event-loop stall during a %1 transfer").arg(sizeText(big));
    stall.unit = QStringLiteral("ms");
    stall.ours = gapTransfer;
    stall.valueName = QStringLiteral("max ms");
    // As for the many-files runs, the maximum is judged. The goal covers the transfer; the gap
    // over the whole run, which includes the flush of the file, is given in the remark without a
    // goal.
    stall.value = gapTransfer.max();
    stall.goal = QStringLiteral("<= 50 ms");
    stall.met = stall.value <= 50;
    stall.remark =
        QStringLiteral("5 ms timer; over the whole run (incl. flush of the file) the longest gap was "
                       "%1..%2 ms; %3 progress updates reached the window")
            .arg(gapRun.min(), 0, 'f', 0)
            .arg(gapRun.max(), 0, 'f', 0)
            .arg(updates.median(), 0, 'f', 0);
    m_figures.push_back(stall);

    // The goal of 1.10 means that showing progress may add a tenth to the CPU time of the run:
    // 1,000 ms without display allow 1,100 ms with it.
    Figure cpu = ratioFigure(QStringLiteral("progress_cpu"),
                             QStringLiteral("CPU of a %1 run with vs without progress display").arg(sizeText(big)),
                             cpuShown, QStringLiteral("no display"), cpuHidden, 1.10);
    cpu.remark = QStringLiteral("paired ratios %1..%2; user+system of the whole process during the run; "
                                "window thread alone %3 vs %4 ms (medians)")
                     .arg(cpuRatio.min(), 0, 'f', 3)
                     .arg(cpuRatio.max(), 0, 'f', 3)
                     .arg(windowCpuShown.median(), 0, 'f', 1)
                     .arg(windowCpuHidden.median(), 0, 'f', 1);
    m_figures.push_back(cpu);

    m_details.insert(
        QStringLiteral("window"),
        QJsonObject{{QStringLiteral("longestGapWholeRunMs"), gapRun.json()},
                    {QStringLiteral("runWithDisplayMs"), runShown.json()},
                    {QStringLiteral("progressUpdatesReachingWindow"), updates.json()},
                    {QStringLiteral("cpuPairedRatio"), cpuRatio.json()},
                    {QStringLiteral("windowThreadCpuWithDisplayMs"), windowCpuShown.json()},
                    {QStringLiteral("windowThreadCpuWithoutDisplayMs"), windowCpuHidden.json()}});
}

// ---------------------------------------------------------------------------------------------
// Start-up: process start until the filled list has been painted, against a bare Qt dialog.

void Bench::startup()
{
    // Both programs are told this number, so they fill lists of the same length, and the helper is
    // given the number of rows to expect.
    constexpr int kEntries = 100;
    // Built once for all rounds, unlike the installations of the other groups, since a start shows
    // the list and installs nothing.
    const QString updater = makeStartupInstallation(workPath(QStringLiteral("startup")), kEntries);
    const QString appData = workPath(QStringLiteral("startup/appdata"));
    Series ours, bare, ratio, loadOurs, loadBare, appOurs, appBare, formOurs, showOurs, showBare;
    for (int round = 0; round < m_options.startupRounds; ++round) {
        double oursMs = 0, bareMs = 0;
        for (int turn = 0; turn < 2; ++turn) {
            if ((turn == 0) == (round % 2 == 0)) {
                const ProbeRun p =
                    probe(bin("zub_bench_window"), {QStringLiteral("startup"), QStringLiteral("--folder"),
                                                    updater, QStringLiteral("--appdata"), appData,
                                                    QStringLiteral("--rows"), QString::number(kEntries)});
                // Reads one of the moments the child noted, in nanoseconds. toInteger() keeps all
                // 64 bits, which a double could not do for large values. A missing key gives 0.
                const auto at = [&p](const char* key) {
                    return p.result.value(QLatin1String(key)).toInteger();
                };
                // The four parts below are cut at the same moments without gaps, so loading,
                // application, form and showing add up to this total.
                oursMs = msBetween(p.startNs, at("shownNs"));
                loadOurs.add(msBetween(p.startNs, at("mainNs")));
                appOurs.add(msBetween(at("mainNs"), at("applicationNs")));
                formOurs.add(msBetween(at("applicationNs"), at("formNs")));
                showOurs.add(msBetween(at("formNs"), at("shownNs")));
            } else {
                // The bare dialog needs no installation. It stands for what any Qt program costs
                // on this machine, so the ratio shows what the updater adds.
                const ProbeRun p = probe(bin("zub_bench_bare_dialog"), {QString::number(kEntries)});
                const auto at = [&p](const char* key) {
                    return p.result.value(QLatin1String(key)).toInteger();
                };
                bareMs = msBetween(p.startNs, at("shownNs"));
                loadBare.add(msBetween(p.startNs, at("mainNs")));
                appBare.add(msBetween(at("mainNs"), at("applicationNs")));
                // The bare dialog reports no separate moment for its window being built, so
                // building and showing are one figure here, against two for the updater.
                showBare.add(msBetween(at("applicationNs"), at("shownNs")));
            }
        }
        ours.add(oursMs);
        bare.add(bareMs);
        ratio.add(oursMs / bareMs);
    }
    note(QStringLiteral("start-up: updater %1 ms, bare dialog %2 ms (medians of %3)")
             .arg(ours.median(), 0, 'f', 1)
             .arg(bare.median(), 0, 'f', 1)
             .arg(m_options.startupRounds));
    QDir(workPath(QStringLiteral("startup"))).removeRecursively();

    // The goal allows the updater a fifth more than the bare dialog: 200 ms for the dialog allow
    // 240 ms.
    Figure figure =
        ratioFigure(QStringLiteral("startup"), QStringLiteral("start until the filled list of %1 is shown").arg(kEntries),
                    ours, QStringLiteral("bare Qt dialog"), bare, 1.20);
    // The values follow the marker numbers: the pairs loading and QApplication first, then the two
    // parts of the updater's window against the one part of the dialog.
    figure.remark =
        QStringLiteral("paired ratios %1..%2; medians ms: loading %3 vs %4, QApplication %5 vs %6, "
                       "window built %7, shown and filled %8 vs dialog built and shown %9")
            .arg(ratio.min(), 0, 'f', 2)
            .arg(ratio.max(), 0, 'f', 2)
            .arg(loadOurs.median(), 0, 'f', 1)
            .arg(loadBare.median(), 0, 'f', 1)
            .arg(appOurs.median(), 0, 'f', 1)
            .arg(appBare.median(), 0, 'f', 1)
            .arg(formOurs.median(), 0, 'f', 1)
            .arg(showOurs.median(), 0, 'f', 1)
            .arg(showBare.median(), 0, 'f', 1);
    m_figures.push_back(figure);
    m_details.insert(QStringLiteral("startup"),
                     QJsonObject{{QStringLiteral("pairedRatio"), ratio.json()},
                                 {QStringLiteral("loadingMs"), loadOurs.json()},
                                 {QStringLiteral("bareLoadingMs"), loadBare.json()},
                                 {QStringLiteral("applicationMs"), appOurs.json()},
                                 {QStringLiteral("bareApplicationMs"), appBare.json()},
                                 {QStringLiteral("windowBuiltMs"), formOurs.json()},
                                 {QStringLiteral("shownAndFilledMs"), showOurs.json()},
                                 {QStringLiteral("bareBuiltAndShownMs"), showBare.json()}});
}

// Times the comparison of installed and offered versions without a window or a network. The helper
// repeats the check within one process, so loading the program does not enter the samples, and one
// probe delivers all of them as an array.
void Bench::updateCheck()
{
    constexpr int kEntries = 100;
    // The installation offers a newer version of each entry, so the check has to list all 100; the
    // remark shows the number of rows found, which makes a check that stopped early visible.
    const QString updater = makeStartupInstallation(workPath(QStringLiteral("check")), kEntries);
    const ProbeRun p = probe(bin("zub_bench_fetch"),
                             {QStringLiteral("check"), QStringLiteral("--folder"), updater,
                              QStringLiteral("--appdata"), workPath(QStringLiteral("check/appdata")),
                              QStringLiteral("--iterations"), QString::number(m_options.checkIterations)});
    QDir(workPath(QStringLiteral("check"))).removeRecursively();
    Series times;
    for (const QJsonValue& v : p.result.value(QStringLiteral("checkMs")).toArray())
        times.add(v.toDouble());
    // There is no yardstick and no limit for this one. The goal text says that the value is just
    // reported, and "met" is left unset.
    Figure figure;
    figure.id = QStringLiteral("update_check");
    figure.title = QStringLiteral("update check alone, %1 entries").arg(kEntries);
    figure.unit = QStringLiteral("ms");
    figure.ours = times;
    figure.valueName = QStringLiteral("median ms");
    figure.value = times.median();
    figure.goal = QStringLiteral("reported");
    figure.remark = QStringLiteral("%1 rows listed; %2 iterations in one process")
                        .arg(p.result.value(QStringLiteral("rows")).toInt())
                        .arg(m_options.checkIterations);
    m_figures.push_back(figure);
}

// A body of the middle size over a line that drops every fifth of it, against the same body
// undisturbed: each drop costs one new request for the rest, no waiting.
void Bench::resumedDownload()
{
    const qint64 size = m_options.midSize;
    // Marking one byte in each block of 4,096 touches all the memory pages once, which is enough
    // here because the transfer is judged by its length. Both servers send this same body.
    QByteArray content(size, Qt::Uninitialized);
    for (qint64 i = 0; i < size; i += 4096)
        content[i] = char(i / 4096);
    // 100 MiB give 20 MiB for each connection. The lower bound of 1 keeps a very small body from
    // giving 0, with which no reply would make progress.
    const qint64 dropEvery = std::max<qint64>(size / 5, 1);
    // The body is declared before the two servers because their responders refer to it; it is
    // therefore destroyed after them.
    testsupport::FaultServer whole;
    testsupport::FaultServer dropping;
    whole.setResponder([&](const QByteArray& head, int) { return testsupport::RangeFile{content, "\"b\""}.replyTo(head); });
    // Each request is answered according to its own header, so a request for the rest starts where
    // the previous reply was cut off. The entity tag is the same in all replies, which tells the
    // client that the parts belong to one body.
    dropping.setResponder([&](const QByteArray& head, int) {
        testsupport::RangeFile file{content, "\"b\""};
        file.cutAfter = dropEvery;
        return file.replyTo(head);
    });
    const QString target = workPath(QStringLiteral("resume"));
    QDir().mkpath(target);
    Series disturbed, undisturbed, ratio;
    int attempts = 0;
    for (int round = 0; round < m_options.rounds; ++round) {
        // Index 0 is the dropping line, index 1 the undisturbed one, whichever of the two ran
        // first in this round.
        double ms[2] = {0, 0};
        for (int turn = 0; turn < 2; ++turn) {
            const bool drops = (turn == 0) == (round % 2 == 0);
            emptyFolder(target);
            settle();
            const ProbeRun run = probe(bin("zub_bench_fetch"),
                                       {QStringLiteral("resume"), QStringLiteral("--url"),
                                        (drops ? dropping : whole).baseUrl(), QStringLiteral("--name"),
                                        QStringLiteral("body.bin"), QStringLiteral("--target"), target});
            if (run.result.value(QStringLiteral("bytes")).toInteger() != size)
                fail(QStringLiteral("the resumed download is incomplete"));
            // The number of requests is kept from the latest round alone; since the drops come at
            // fixed places, it is expected to be the same in each.
            ms[drops ? 0 : 1] = run.result.value(QStringLiteral("downloadMs")).toDouble();
            if (drops)
                attempts = run.result.value(QStringLiteral("attempts")).toInt();
        }
        disturbed.add(ms[0]);
        undisturbed.add(ms[1]);
        ratio.add(ms[0] / ms[1]);
        note(QStringLiteral("round %1/%2  %3 dropping every %4: %5 ms, undisturbed %6 ms")
                 .arg(round + 1)
                 .arg(m_options.rounds)
                 .arg(sizeText(size), sizeText(dropEvery))
                 .arg(ms[0], 0, 'f', 1)
                 .arg(ms[1], 0, 'f', 1));
    }
    QDir(target).removeRecursively();
    // The dropping line may take 1.3 times as long. A client that waited before each new attempt,
    // or started from the beginning, would exceed this clearly.
    Figure figure = ratioFigure(QStringLiteral("resumed_download"),
                                QStringLiteral("%1 whose connection drops every %2").arg(sizeText(size), sizeText(dropEvery)),
                                disturbed, QStringLiteral("undisturbed"), undisturbed, 1.3);
    figure.remark = QStringLiteral("%1 requests for the dropping body; paired ratios %2..%3")
                        .arg(attempts)
                        .arg(ratio.min(), 0, 'f', 2)
                        .arg(ratio.max(), 0, 'f', 2);
    m_figures.push_back(figure);
    m_details.insert(QStringLiteral("resumedDownload"), QJsonObject{{QStringLiteral("pairedRatio"), ratio.json()}});
}

// A 64 MiB file of which 1 % changed in 20 places, installed from a patch and as the whole file over
// a line of 10 MiB/s (nginx limit_rate), and the patch decoded on its own.
void Bench::patches()
{
    // Sizes are powers of two, 4 MiB or 64 MiB, so the content divides evenly into the 32-bit
    // numbers used to fill it.
    const qint64 size = m_options.tiny ? (qint64(4) << 20) : (qint64(64) << 20);
    const QString folder = workPath(QStringLiteral("patch"));
    QDir(folder).removeRecursively();
    const QString served = folder + QStringLiteral("/served/");
    QDir().mkpath(served);
    QByteArray old(size, Qt::Uninitialized);
    // A fixed seed, so the old file, the changes and with them the size of the patch are the same
    // each time the benchmark runs.
    QRandomGenerator random(64);
    random.fillRange(reinterpret_cast<quint32*>(old.data()), old.size() / 4);
    QByteArray current = old;
    // For 64 MiB: 67,108,864 / 100 / 20 is 33,554 bytes in each place, and the places start
    // 3,355,443 bytes apart. Spreading the change makes the patch cover the whole file instead of
    // one run at its start.
    const qint64 changed = size / 100 / 20;
    for (int place = 0; place < 20; ++place)
        random.fillRange(reinterpret_cast<quint32*>(current.data() + place * (size / 20)), changed / 4);
    writeFile(folder + QStringLiteral("/old.bin"), old);
    writeFile(served + QStringLiteral("teil.bin"), current);
    // --patch-from makes zstd use the old file as its dictionary. --long=27 sets a window of 2^27
    // bytes, 128 MiB, which is wide enough for matches anywhere in an old file of 64 MiB.
    const QByteArray made = testsupport::runTool(QStringLiteral(ZUB_BENCH_ZSTD),
                                                 {QStringLiteral("-q"), QStringLiteral("-f"), QStringLiteral("--long=27"),
                                                  QStringLiteral("--patch-from=") + folder + QStringLiteral("/old.bin"),
                                                  served + QStringLiteral("teil.bin"), QStringLiteral("-o"),
                                                  served + QStringLiteral("teil.bin.1.0.zst")});
    (void)made;
    const QByteArray patch = readFile(served + QStringLiteral("teil.bin.1.0.zst"));
    // The catalogue's checksums are written as lower-case hexadecimal SHA-256.
    const auto hex = [](const QByteArray& bytes) { return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex(); };
    // Ends without a line break on purpose: the patch keys begin with one, and the variant without
    // a patch adds it below. Keep that in mind when adding a key.
    const QByteArray entry = "[MAIN]\r\nFILE1=teil.bin\r\n[FILE1]\r\nVERSION=2.0\r\nSHA256=" + hex(current) +
                             "\r\nSIZE=" + QByteArray::number(size);
    // The patch is described by the version and checksum it starts from and by its own checksum
    // and size. The installed file has to match PATCH1_FROM_SHA256 for the patch to apply, which
    // is why the old content is installed unchanged below.
    const QByteArray patchKeys = "\r\nPATCH1_FROM=1.0\r\nPATCH1_FROM_SHA256=" + hex(old) +
                                 "\r\nPATCH1_FILE=teil.bin.1.0.zst\r\nPATCH1_SHA256=" + hex(patch) +
                                 "\r\nPATCH1_SIZE=" + QByteArray::number(patch.size()) + "\r\n";
    testsupport::NginxOptions options;
    options.root = served;
    // nginx reads 10m as 10 MiB per second for a connection. At that rate the whole 64 MiB need
    // about 6.4 s, so the bytes saved by the patch dominate the run time.
    options.serverDirectives = "limit_rate 10m;";
    const testsupport::NginxServer limited(options);

    Series withPatch, whole, ratio, decodeSpeed, hwmPatched, hwmWhole;
    // Half the usual number of rounds, at least one, because each waits several seconds for the
    // slowed line: 5 rounds become 2.
    const int rounds = m_options.tiny ? 1 : std::max(1, m_options.rounds / 2);
    for (int round = 0; round < rounds; ++round) {
        double ms[2] = {0, 0};
        // Both variants start from the same old file and version; the catalogue entry alone
        // decides which way the run takes. The updater folder is rebuilt for each.
        for (const bool usePatch : {true, false}) {
            const QString updater = folder + QStringLiteral("/Rechnung/");
            QDir(updater).removeRecursively();
            writeFile(updater + QStringLiteral("zub_zev15.conf"), "[SERVER]\r\nURL=" + limited.baseUrl().toUtf8() + "\r\n");
            writeFile(updater + QStringLiteral("ZUB15.cfg"), "[VERSION]\r\nteil.bin=1.0\r\n");
            writeFile(updater + QStringLiteral("zub_zev15.ini"), entry + (usePatch ? patchKeys : QByteArray("\r\n")));
            writeFile(updater + QStringLiteral("teil.bin"), old);
            settle();
            const ProbeRun run = probe(bin("zub_bench_fetch"),
                                       {QStringLiteral("install"), QStringLiteral("--folder"), updater,
                                        QStringLiteral("--name"), QStringLiteral("teil.bin"), QStringLiteral("--catalogue")});
            // Compares the whole content. Old and new file have the same length, so a check of the
            // size would not notice a run that changed nothing.
            if (readFile(updater + QStringLiteral("teil.bin")) != current)
                fail(QStringLiteral("the patched file is not the new one"));
            ms[usePatch ? 0 : 1] = run.result.value(QStringLiteral("runMs")).toDouble();
            (usePatch ? hwmPatched : hwmWhole).add(run.result.value(QStringLiteral("vmHwmKb")).toDouble() / 1024);
        }
        withPatch.add(ms[0]);
        whole.add(ms[1]);
        ratio.add(ms[1] / ms[0]);
        // A decode takes a fraction of a second: a few of them per round steady the figure.
        const QString target = folder + QStringLiteral("/decoded/");
        QDir().mkpath(target);
        // Decoding is measured without the line and without the rest of the installation. The
        // three samples of each round all go into one Series, so two rounds give six.
        for (int decode = 0; decode < 3; ++decode) {
            emptyFolder(target);
            const ProbeRun decoded =
                probe(bin("zub_bench_fetch"),
                      {QStringLiteral("decode"), QStringLiteral("--reference"), folder + QStringLiteral("/old.bin"),
                       QStringLiteral("--name"), served + QStringLiteral("teil.bin.1.0.zst"), QStringLiteral("--target"),
                       target, QStringLiteral("--size"), QString::number(size)});
            // MiB of output divided by seconds: 64 MiB decoded in 200 ms give 320 MiB/s.
            decodeSpeed.add(double(size) / (1024.0 * 1024.0) /
                            (decoded.result.value(QStringLiteral("decodeMs")).toDouble() / 1000.0));
        }
        note(QStringLiteral("round %1/%2  %3 at 10 MiB/s: patch %4 ms, whole file %5 ms")
                 .arg(round + 1)
                 .arg(rounds)
                 .arg(sizeText(size))
                 .arg(ms[0], 0, 'f', 0)
                 .arg(ms[1], 0, 'f', 0));
    }
    QDir(folder).removeRecursively();

    // The patch is made once, so this Series holds a single sample and its median is that value. A
    // patch of 1 MiB for a file of 64 MiB would give 1.56 percent.
    Figure share;
    share.id = QStringLiteral("patch_bytes");
    share.title = QStringLiteral("bytes over the line for %1 with 1 % changed, patch vs whole file").arg(sizeText(size));
    share.unit = QStringLiteral("%");
    share.ours.add(100.0 * double(patch.size()) / double(size));
    share.valueName = QStringLiteral("percent");
    share.value = share.ours.median();
    share.goal = QStringLiteral("<= 3");
    share.met = share.value <= 3.0;
    m_figures.push_back(share);

    // The goal passed in is a placeholder: ratioFigure judges whether ours is small enough, while
    // here a larger number is better. Value, goal and verdict are therefore overwritten below, and
    // all of them have to be.
    Figure faster = ratioFigure(QStringLiteral("patch_run"),
                                QStringLiteral("installation run of %1 at 10 MiB/s, whole file vs patch").arg(sizeText(size)),
                                whole, QStringLiteral("patch"), withPatch, 1e9);
    faster.valueName = QStringLiteral("times faster");
    // The slow run divided by the fast one: 6,400 ms for the whole file and 500 ms for the patch
    // give 12.8 times, above the 10 asked for.
    faster.value = whole.median() / withPatch.median();
    faster.goal = QStringLiteral(">= 10");
    faster.met = faster.value >= 10.0;
    m_figures.push_back(faster);

    // The same goal as the downloads' memory figure: a patched run must not need more.
    m_figures.push_back(peakMemoryFigure(
        QStringLiteral("patch_memory"),
        QStringLiteral("peak memory (VmHWM), patched run vs whole-file run of %1").arg(sizeText(size)), hwmPatched,
        QStringLiteral("whole file"), hwmWhole));

    Figure speed;
    speed.id = QStringLiteral("patch_decoding");
    speed.title = QStringLiteral("patch decoding, MiB/s of output");
    speed.unit = QStringLiteral("MiB/s");
    speed.ours = decodeSpeed;
    speed.valueName = QStringLiteral("median MiB/s");
    speed.value = decodeSpeed.median();
    speed.goal = QStringLiteral(">= 200");
    // Higher is better here, so the comparison runs the other way round than for the times and the
    // memory.
    speed.met = speed.value >= 200.0;
    m_figures.push_back(speed);
}

// ---------------------------------------------------------------------------------------------
// Taking a run back: the run of many files (100 x 10 kB, 20 x 1 MiB) as group "many" serves them,
// put in place with the bodies already in memory, then the restore of that same run as
// zub_zev15 --rollback does it (fetch_probe.cpp, mode "restore", says why the run without the network
// stands for putting in place). Each round starts from a fresh installation at version 1.0.

void Bench::restores()
{
    // fetch is the part of the first run spent on writing the bodies, and cpu belongs to the
    // restore. Both go into the remark and carry no goal.
    struct Case
    {
        QString kind;
        int count;
        qint64 size;
        Series put, restore, ratio, fetch, cpu;
    };
    std::vector<Case> cases = {
        {QStringLiteral("small"), m_options.manySmallCount, kManySmallSize, {}, {}, {}, {}, {}},
        {QStringLiteral("big"), m_options.manyBigCount, kManyBigSize, {}, {}, {}, {}, {}},
    };
    // The helper reads the bodies from the folder the servers use, so the network and nginx have
    // no part in either time.
    const QString served = workPath(QStringLiteral("served"));
    const QString folder = workPath(QStringLiteral("restore"));
    for (int round = 0; round < m_options.rounds; ++round) {
        for (Case& c : cases) {
            // Names and counts match the files run() has made, so the served folder already holds
            // all the bodies needed.
            const QStringList files = manyFileNames(c.kind, c.count);
            const qint64 installedSize = c.size / 2;
            const QString updater = makeManyInstallation(folder, files, installedSize);
            // One process does both halves: it puts the run in place and then takes it back, so
            // the restore has exactly this run's backups to work on. There is no order to
            // alternate, because the restore can only come second. The installed size is passed
            // along for the helper to know what the files looked like before.
            const ProbeRun p = probe(bin("zub_bench_fetch"),
                                     {QStringLiteral("restore"), QStringLiteral("--folder"), updater,
                                      QStringLiteral("--served"), served, QStringLiteral("--files"),
                                      files.join(QLatin1Char(',')), QStringLiteral("--installed-size"),
                                      QString::number(installedSize)});
            QDir(folder).removeRecursively();
            const double putMs = p.result.value(QStringLiteral("putInPlaceMs")).toDouble();
            const double restoreMs = p.result.value(QStringLiteral("restoreMs")).toDouble();
            c.put.add(putMs);
            c.restore.add(restoreMs);
            // Taken within one process and one round. Above 1 means that going back is slower than
            // going forward; 30 ms against 20 ms give 1.5, the limit of the goal.
            c.ratio.add(restoreMs / putMs);
            c.fetch.add(p.result.value(QStringLiteral("fetchMs")).toDouble());
            c.cpu.add(p.result.value(QStringLiteral("restoreCpuUserMs")).toDouble() +
                      p.result.value(QStringLiteral("restoreCpuSystemMs")).toDouble());
            note(QStringLiteral("round %1/%2  %3 files of %4: put in place %5 ms, restore %6 ms")
                     .arg(round + 1)
                     .arg(m_options.rounds)
                     .arg(c.count)
                     .arg(sizeText(c.size))
                     .arg(putMs, 0, 'f', 1)
                     .arg(restoreMs, 0, 'f', 1));
        }
    }

    QJsonArray details;
    for (const Case& c : cases) {
        Figure figure = ratioFigure(QStringLiteral("restore_%1x%2").arg(c.count).arg(c.size),
                                    QStringLiteral("restore of a run of %1 files of %2 vs putting it in place")
                                        .arg(c.count)
                                        .arg(sizeText(c.size)),
                                    c.restore, QStringLiteral("put in place"), c.put, 1.5);
        figure.remark = QStringLiteral("paired ratios %1..%2; restore %3 ms per file, put in place %4; of the "
                                       "run %5 ms writing the bodies; CPU of the restore %6 ms (medians)")
                            .arg(c.ratio.min(), 0, 'f', 2)
                            .arg(c.ratio.max(), 0, 'f', 2)
                            .arg(c.restore.median() / c.count, 0, 'f', 2)
                            .arg(c.put.median() / c.count, 0, 'f', 2)
                            .arg(c.fetch.median(), 0, 'f', 1)
                            .arg(c.cpu.median(), 0, 'f', 0);
        m_figures.push_back(figure);
        details.append(QJsonObject{{QStringLiteral("id"), figure.id},
                                   {QStringLiteral("pairedRatio"), c.ratio.json()},
                                   {QStringLiteral("writingBodiesMs"), c.fetch.json()},
                                   {QStringLiteral("restoreCpuMs"), c.cpu.json()}});
    }
    m_details.insert(QStringLiteral("restores"), details);
}

// The run's journal for runs of 100, 1,000 and 5,000 files (fetch_probe.cpp, mode "journal"): it is
// appended to, one line per change, and written whole once, so time and bytes per file stay flat as
// the run grows. The goal: a file of a run of 5,000 costs at most twice the time of one of 100.
void Bench::journals()
{
    // perFileMs and bytesPerFile are the samples divided by the number of files, which makes runs
    // of different length comparable.
    struct Case
    {
        int files;
        Series ms, perFileMs, bytesPerFile;
    };
    // The figure at the end takes the runs by position, so the order here has to stay 100, 1,000,
    // 5,000. The counts are fixed and do not shrink with --tiny.
    std::vector<Case> cases = {{100, {}, {}, {}}, {1000, {}, {}, {}}, {5000, {}, {}, {}}};
    const QString folder = workPath(QStringLiteral("journal"));
    for (int round = 0; round < m_options.rounds; ++round) {
        for (Case& c : cases) {
            // A fresh folder each time, so the helper does not find the journal of the run before,
            // which may be longer than its own.
            QDir(folder).removeRecursively();
            QDir().mkpath(folder);
            const ProbeRun p = probe(bin("zub_bench_fetch"), {QStringLiteral("journal"), QStringLiteral("--folder"),
                                                              folder, QStringLiteral("--files"),
                                                              QString::number(c.files)});
            const double ms = p.result.value(QStringLiteral("journalMs")).toDouble();
            c.ms.add(ms);
            c.perFileMs.add(ms / c.files);
            c.bytesPerFile.add(p.result.value(QStringLiteral("journalBytes")).toDouble() / c.files);
            note(QStringLiteral("round %1/%2  journal of %3 files: %4 ms")
                     .arg(round + 1)
                     .arg(m_options.rounds)
                     .arg(c.files)
                     .arg(ms, 0, 'f', 1));
        }
    }
    QDir(folder).removeRecursively();
    QJsonArray details;
    for (const Case& c : cases) {
        details.append(QJsonObject{{QStringLiteral("files"), c.files},
                                   {QStringLiteral("ms"), c.ms.json()},
                                   {QStringLiteral("bytesPerFile"), c.bytesPerFile.json()}});
    }
    // The short run serves as the yardstick for the long one. With 0.02 ms per file in the run of
    // 100, the run of 5,000 may cost 0.04 ms per file; a journal rewritten as a whole for each
    // file would go far beyond.
    Figure figure = ratioFigure(QStringLiteral("journal_5000_vs_100"),
                                QStringLiteral("journal time per file, run of 5,000 files vs run of 100"),
                                cases[2].perFileMs, QStringLiteral("run of 100"), cases[0].perFileMs, 2.0);
    figure.remark = QStringLiteral("whole journal %1 / %2 / %3 ms for 100 / 1,000 / 5,000 files; %4 / %5 / %6 bytes "
                                   "written per file (medians)")
                        .arg(cases[0].ms.median(), 0, 'f', 1)
                        .arg(cases[1].ms.median(), 0, 'f', 1)
                        .arg(cases[2].ms.median(), 0, 'f', 1)
                        .arg(cases[0].bytesPerFile.median(), 0, 'f', 0)
                        .arg(cases[1].bytesPerFile.median(), 0, 'f', 0)
                        .arg(cases[2].bytesPerFile.median(), 0, 'f', 0);
    m_figures.push_back(figure);
    m_details.insert(QStringLiteral("journal"), details);
}

// ---------------------------------------------------------------------------------------------
// Runs of many small files: 100, 1,000 and 5,000 files of 10 kB, the whole run without a window: the
// shipped zub_zev15 --install on a sandbox installation whose catalogue lists them with FORMAT=2 (its
// peak memory and CPU from wait4 when it is reaped), against curl --parallel --http2 fetching the same URLs with
// the same account and CA into files, in one process. Both are timed from the start of their process
// to its end. On loopback each round measures every size, ours and curl back to back, alternating
// which goes first; the figures are what each further file costs (from 100 to 1,000 files and from
// 1,000 to 5,000, taken within a round), how that cost grows from the first step to the second, and
// the peak memory each further file adds. Over the latency proxy (50 ms round trip) the smallest and
// the largest run are compared with curl as a whole, with the default MAX_PARALLEL_DOWNLOADS and with
// 50 (as many as curl puts on the line).

void Bench::scale()
{
    // Used both for the proxy and for the labels, so the two cannot differ.
    constexpr auto kRoundTrip = std::chrono::milliseconds(50);
    const std::vector<int>& counts = m_options.scaleCounts;
    // The code below uses sizes - 1 and sizes - 2 as indexes, which is why at least two counts are
    // required.
    const size_t sizes = counts.size();
    // The names of the largest run. The smaller runs take the first part of this list, so one set
    // of served files is enough for all of them.
    const QStringList all = manyFileNames(QStringLiteral("scale"), counts.back());
    const QString served = workPath(QStringLiteral("served"));
    // These files are made here and not in run(), because no other group needs them and making
    // thousands of flushed files takes time.
    note(QStringLiteral("making %1 served files of %2 B ...").arg(all.size()).arg(kManySmallSize));
    for (const QString& name : all)
        writeServedFile(QDir(served).filePath(name), kManySmallSize);

    // Every measurement in a folder of its own, all removed at the end: files the set-up has just
    // deleted would make the file system look further for free inodes (ext4 passes over inodes
    // deleted moments ago), and more for ours, whose set-up deletes more, than for curl.
    const QString scratch = workPath(QStringLiteral("scale"));
    int measurements = 0;
    // The counter goes up with each call, for ours and curl together, so a name is not used twice:
    // ours-1, curl-2, curl-3, ours-4 and so on.
    const auto freshFolder = [&](const char* kind) {
        return scratch + QStringLiteral("/%1-%2").arg(QLatin1String(kind)).arg(++measurements);
    };
    // Built at the end of ours() by position, so the order of the members matters: wall time, run
    // time, CPU, peak.
    struct Measured
    {
        double wallMs = 0;
        double runMs = 0;
        double cpuMs = 0;
        double peakKb = 0;
    };
    // Installs the files with the shipped program and returns its time, CPU and peak memory. The
    // base URL decides whether it goes to the server directly or through the proxy, and
    // moreSettings is appended to the [SERVER] section, so it has to consist of complete lines for
    // that section.
    const auto ours = [&](const QStringList& files, const QString& base, const QByteArray& moreSettings = {}) {
        const QString updater = makeManyInstallation(freshFolder("ours"), files, kManySmallSize / 2);
        // Replaces the settings written by makeManyInstallation, which name the direct server.
        // Without this the runs over the proxy would bypass it and show no round trip.
        writeFile(updater + QStringLiteral("zub_zev15.conf"),
                  QStringLiteral("[SERVER]\r\nURL=%1\r\nHTTP_USER=%2\r\nHTTP_PASS=%3\r\nCA_FILE=%4\r\n")
                          .arg(base, QString::fromLatin1(kUser), m_password, m_servers->caFile())
                          .toUtf8() +
                      moreSettings);
        const QString program = copyProgram(updater);
        // The folder above the updater's, where makeManyInstallation has put "appdata". The run's
        // home and state thus lie in its own scratch folder and start out empty for each
        // measurement.
        const QString home = QFileInfo(updater + QStringLiteral("..")).absoluteFilePath();
        std::vector<QByteArray> environment;
        const QProcessEnvironment variables = programEnvironment(home, home + QStringLiteral("/appdata"));
        // The spawner takes the environment as entries of the form NAME=value, which is what
        // toStringList() returns.
        for (const QString& entry : variables.toStringList())
            environment.push_back(entry.toUtf8());
        settle();
        platform::SpawnOptions options;
        // Standard output is thrown away and standard error is read through a pipe, so printing
        // costs the run little and a failure can still be explained.
        options.output = platform::StandardStream::null();
        options.error = platform::StandardStream::pipe();
        options.environment = std::move(environment);
        options.timeLimit = std::chrono::milliseconds(kProbeTimeoutMs);
        const qint64 startNs = monotonicNs();
        platform::Process process = platform::spawn({program, QStringLiteral("--install")}, options);
        QByteArray errors;
        // Keeps about the first 64 KiB of error text but goes on reading, so the program does not
        // block on a full pipe. The limit is tested before a chunk is added, so the text may
        // exceed it by one chunk.
        const platform::ProcessEnd end = process.wait([&errors](int, QByteArrayView bytes) {
            if (errors.size() < 64 * 1024)
                errors += bytes;
        });
        const qint64 endNs = monotonicNs();
        if (end.code() != 0)
            fail(QStringLiteral("zub_zev15 --install failed (exit %1): %2")
                     .arg(end.code())
                     .arg(QString::fromUtf8(errors.trimmed())));
        // All files are checked here, after the clock has stopped, so the check does not count.
        // The old copy has half the size and is recognised like a missing one.
        QString missing;
        for (const QString& file : files) {
            if (QFileInfo(updater + file).size() != kManySmallSize) {
                missing = file;
                break;
            }
        }
        if (!missing.isEmpty())
            fail(QStringLiteral("the run did not install %1").arg(missing));
        // The program says nothing of its run alone: process start to end is the run.
        return Measured{msBetween(startNs, endNs), msBetween(startNs, endNs), end.cpuMs, double(end.peakResidentKb)};
    };
    // The yardstick: the same files from the same base URL, timed from process start to end like
    // ours, but with nothing to install.
    const auto curl = [&](const QStringList& files, const QString& base) {
        const QString target = freshFolder("curl");
        QDir().mkpath(target);
        settle();
        QStringList arguments = {QStringLiteral("--silent"),   QStringLiteral("--show-error"),
                                 QStringLiteral("--fail"),     QStringLiteral("--http2"),
                                 QStringLiteral("--parallel"), QStringLiteral("--config"),
                                 m_curlConfig,                 QStringLiteral("--tlsv1.2"),
                                 QStringLiteral("--tls-max"),  QStringLiteral("1.2"),
                                 QStringLiteral("--cacert"),   m_servers->caFile()};
        // The URLs go in a config file: 5,000 of them would not fit on a command line.
        QByteArray urls;
        // One output line followed by one url line for each file; curl pairs them in that order.
        // The quotes allow for blanks in the path of the work folder.
        for (const QString& file : files)
            urls += "output = \"" + QDir(target).filePath(file).toUtf8() + "\"\nurl = \"" + (base + file).toUtf8() +
                    "\"\n";
        const QString list = workPath(QStringLiteral("scale-urls.conf"));
        writeFile(list, urls);
        // A second --config beside the one with the account: curl reads both, so the password
        // stays in a single file.
        arguments << QStringLiteral("--config") << list;
        const ProbeRun run = probe(m_curl, arguments, false);
        for (const QString& file : files) {
            if (QFileInfo(QDir(target).filePath(file)).size() != kManySmallSize)
                fail(QStringLiteral("curl's download of %1 is incomplete").arg(file));
        }
        return msBetween(run.startNs, run.endNs);
    };

    // Loopback.
    const QString direct = m_servers->url(true);
    // One Series for each size, with the same index as in counts.
    std::vector<Series> oursMs(sizes), curlMs(sizes), runMs(sizes), cpuMs(sizes), peakMiB(sizes);
    // One Series for each step between neighbouring sizes, so one fewer than there are sizes: 100
    // to 1,000 and 1,000 to 5,000 make two.
    std::vector<Series> oursStep(sizes - 1), curlStep(sizes - 1), stepRatio(sizes - 1);
    Series growth, peakPerFileKb;
    for (int round = 0; round < m_options.rounds; ++round) {
        // The values of this round, kept apart from the Series because the steps below need both
        // ends of a step from the same round.
        std::vector<Measured> measured(sizes);
        std::vector<double> curlRound(sizes);
        for (size_t i = 0; i < sizes; ++i) {
            // The first counts[i] names. Each size therefore contains the files of the smaller
            // sizes, and the step between two sizes consists of additional files alone.
            const QStringList files = all.mid(0, counts[i]);
            for (int turn = 0; turn < 2; ++turn) {
                if ((turn == 0) == (round % 2 == 0))
                    measured[i] = ours(files, direct);
                else
                    curlRound[i] = curl(files, direct);
            }
            oursMs[i].add(measured[i].wallMs);
            runMs[i].add(measured[i].runMs);
            cpuMs[i].add(measured[i].cpuMs);
            peakMiB[i].add(measured[i].peakKb / 1024);
            curlMs[i].add(curlRound[i]);
            note(QStringLiteral("round %1/%2  %3 files of 10 kB: ours %4 ms (run %5 ms, CPU %6 ms, peak %7 MiB), "
                                "curl --parallel %8 ms")
                     .arg(round + 1)
                     .arg(m_options.rounds)
                     .arg(counts[i])
                     .arg(measured[i].wallMs, 0, 'f', 1)
                     .arg(measured[i].runMs, 0, 'f', 1)
                     .arg(measured[i].cpuMs, 0, 'f', 0)
                     .arg(measured[i].peakKb / 1024, 0, 'f', 1)
                     .arg(curlRound[i], 0, 'f', 1));
        }
        // Subtracting the smaller run removes what a run costs once, such as program start and
        // handshake. If 100 files take 500 ms and 1,000 take 1,400 ms, the 900 further files cost
        // 1 ms each.
        for (size_t i = 0; i + 1 < sizes; ++i) {
            const double files = counts[i + 1] - counts[i];
            const double oursPerFile = (measured[i + 1].wallMs - measured[i].wallMs) / files;
            const double curlPerFile = (curlRound[i + 1] - curlRound[i]) / files;
            oursStep[i].add(oursPerFile);
            curlStep[i].add(curlPerFile);
            stepRatio[i].add(oursPerFile / curlPerFile);
        }
        // Last step over first step, both just added for this round. 1.0 ms and then 1.1 ms per
        // file give 1.1; a cost that rises with the length of the run pushes this above the goal
        // of 1.20.
        growth.add(oursStep[sizes - 2].values.back() / oursStep[0].values.back());
        // The difference between the largest and the smallest run, spread over the files between
        // them: 9,800 kB more over 4,900 files are 2 kB each. The program's own base memory drops
        // out.
        peakPerFileKb.add((measured[sizes - 1].peakKb - measured[0].peakKb) / (counts.back() - counts.front()));
    }

    // Formats counts with the English thousands separator whatever the system's locale, so the
    // titles read the same everywhere; the ids use the plain number.
    const auto countText = [](int count) { return QLocale(QLocale::English).toString(count); };
    QJsonArray details;
    for (size_t i = 0; i + 1 < sizes; ++i) {
        // Judges the cost of a further file and not the whole run: start-up has been subtracted on
        // both sides, and our cost may be up to twice curl's.
        Figure figure = ratioFigure(
            QStringLiteral("scale_step_%1_%2").arg(counts[i]).arg(counts[i + 1]),
            QStringLiteral("cost per further file of 10 kB, %1 to %2 files").arg(countText(counts[i]), countText(counts[i + 1])),
            oursStep[i], QStringLiteral("curl --parallel"), curlStep[i], 2.0);
        figure.remark = QStringLiteral("HTTPS, HTTP/2; paired ratios %1..%2; whole runs %3 / %4 ms, curl %5 / %6 ms "
                                       "(medians, process start to end)")
                            .arg(stepRatio[i].min(), 0, 'f', 2)
                            .arg(stepRatio[i].max(), 0, 'f', 2)
                            .arg(oursMs[i].median(), 0, 'f', 0)
                            .arg(oursMs[i + 1].median(), 0, 'f', 0)
                            .arg(curlMs[i].median(), 0, 'f', 0)
                            .arg(curlMs[i + 1].median(), 0, 'f', 0);
        m_figures.push_back(figure);
    }

    // curl's growth in the remark is computed from medians, ours is the median of the ratios taken
    // within each round. If both rise together, the server or the file system is the likelier
    // cause.
    Figure linear = medianFigure(QStringLiteral("scale_growth"),
                                 QStringLiteral("cost per further file, %1 to %2 files vs %3 to %4")
                                     .arg(countText(counts[sizes - 2]), countText(counts[sizes - 1]),
                                          countText(counts[0]), countText(counts[1])),
                                 QStringLiteral("ratio"), growth, 1.2, QStringLiteral("<= 1.20"));
    linear.remark = QStringLiteral("the cost per file of the second step over that of the first, within each round; "
                                   "curl's: %1")
                        .arg(curlStep[sizes - 2].median() / curlStep[0].median(), 0, 'f', 2);
    m_figures.push_back(linear);

    // No yardstick here, just a limit on the median: 4 kB per file would mean about 19 MiB more
    // for 4,900 further files.
    Figure memory = medianFigure(QStringLiteral("scale_peak_per_file"),
                                 QStringLiteral("peak memory per further file, %1 to %2 files")
                                     .arg(countText(counts.front()), countText(counts.back())),
                                 QStringLiteral("kB"), peakPerFileKb, 4, QStringLiteral("<= 4 kB"));
    QStringList peaks, cpus, runs;
    for (size_t i = 0; i < sizes; ++i) {
        peaks << QString::number(peakMiB[i].median(), 'f', 1);
        cpus << QString::number(cpuMs[i].median(), 'f', 0);
        runs << QString::number(runMs[i].median(), 'f', 0);
    }
    // The lists hold one value for each size, joined with slashes. The lambda builds the matching
    // list of counts for the end of the sentence, so the values can be told apart.
    memory.remark = QStringLiteral("peak resident memory %1 MiB; CPU %2 ms; the run alone %3 ms (medians, %4 files)")
                        .arg(peaks.join(QStringLiteral(" / ")), cpus.join(QStringLiteral(" / ")),
                             runs.join(QStringLiteral(" / ")), [&] {
                                 QStringList texts;
                                 for (int count : counts)
                                     texts << countText(count);
                                 return texts.join(QStringLiteral(" / "));
                             }());
    m_figures.push_back(memory);
    for (size_t i = 0; i < sizes; ++i) {
        details.append(QJsonObject{{QStringLiteral("files"), counts[i]},
                                   {QStringLiteral("oursMs"), oursMs[i].json()},
                                   {QStringLiteral("runMs"), runMs[i].json()},
                                   {QStringLiteral("cpuMs"), cpuMs[i].json()},
                                   {QStringLiteral("peakMiB"), peakMiB[i].json()},
                                   {QStringLiteral("curlParallelMs"), curlMs[i].json()}});
    }

    // Over a line with a round trip: the smallest and the largest run, with the default of
    // MAX_PARALLEL_DOWNLOADS (50, as wide as curl --parallel) and with it named, whose files on the
    // line at once bound what a round trip can carry.
    const testsupport::LatencyProxy proxy(
        {.targetPort = quint16(QUrl(m_servers->url(true)).port()), .roundTrip = kRoundTrip});
    const QString far = proxy.baseUrl(true);
    const QByteArray wide = "MAX_PARALLEL_DOWNLOADS=50\r\n";
    // The first and the last size. The ones in between would add run time but no new information
    // about the round trips.
    for (const size_t i : {size_t(0), sizes - 1}) {
        const QStringList files = all.mid(0, counts[i]);
        Series farOurs, farWide, farCurl, farRun;
        for (int round = 0; round < m_options.rounds; ++round) {
            Measured measured, measuredWide;
            double curlRound = 0;
            for (int turn = 0; turn < 3; ++turn) {
                // Three variants, each in a folder of its own. Round 0 starts with the default,
                // round 1 with the named setting, round 2 with curl.
                switch ((turn + round) % 3) { // each round another one goes first
                case 0:
                    measured = ours(files, far);
                    break;
                case 1:
                    measuredWide = ours(files, far, wide);
                    break;
                default:
                    curlRound = curl(files, far);
                }
            }
            farOurs.add(measured.wallMs);
            farRun.add(measured.runMs);
            farWide.add(measuredWide.wallMs);
            farCurl.add(curlRound);
            note(QStringLiteral("round %1/%2  %3 files of 10 kB at %4 ms round trip: ours %5 ms, "
                                "MAX_PARALLEL_DOWNLOADS=50 %6 ms, curl --parallel %7 ms")
                     .arg(round + 1)
                     .arg(m_options.rounds)
                     .arg(counts[i])
                     .arg(kRoundTrip.count())
                     .arg(measured.wallMs, 0, 'f', 1)
                     .arg(measuredWide.wallMs, 0, 'f', 1)
                     .arg(curlRound, 0, 'f', 1));
        }
        const QString what =
            QStringLiteral("run of %1 files of 10 kB, %2 ms round trip").arg(countText(counts[i])).arg(kRoundTrip.count());
        Figure figure = ratioFigure(QStringLiteral("scale_far_%1").arg(counts[i]), what, farOurs,
                                    QStringLiteral("curl --parallel"), farCurl, 1.3);
        // Rounded up by integer division: 100 files need (100 + 49) / 50 = 2 turns of fifty, 5,000
        // need 100. At 50 ms each that is 0.1 s and 5 s of pure waiting, a measure for judging the
        // times.
        figure.remark = QStringLiteral("HTTPS, HTTP/2; process start to end; the run alone %1 ms; at most %2 round "
                                       "trips of 50 files at once (medians)")
                            .arg(farRun.median(), 0, 'f', 0)
                            .arg((counts[i] + 49) / 50);
        m_figures.push_back(figure);
        // The same curl samples serve as yardstick for both figures, since all three variants were
        // measured in the same rounds.
        m_figures.push_back(ratioFigure(QStringLiteral("scale_far_%1_wide").arg(counts[i]),
                                        what + QStringLiteral(", MAX_PARALLEL_DOWNLOADS=50"), farWide,
                                        QStringLiteral("curl --parallel"), farCurl, 1.3));
        details.append(QJsonObject{{QStringLiteral("files"), counts[i]},
                                   {QStringLiteral("roundTripMs"), double(kRoundTrip.count())},
                                   {QStringLiteral("oursMs"), farOurs.json()},
                                   {QStringLiteral("runMs"), farRun.json()},
                                   {QStringLiteral("wideMs"), farWide.json()},
                                   {QStringLiteral("curlParallelMs"), farCurl.json()}});
    }
    // All scratch folders go at once, after the last measurement, for the reason given at their
    // creation. The served files of this group are deleted too; no later group uses them.
    QDir(scratch).removeRecursively();
    for (const QString& name : all)
        QFile::remove(QDir(served).filePath(name));
    m_details.insert(QStringLiteral("scale"), details);
}

// ---------------------------------------------------------------------------------------------
// A line with a real round trip: the latency proxy (50 ms round trip, a handshake's round trip for
// every new connection, no bandwidth limit) in front of the HTTPS server, which offers HTTP/2. The
// whole run of many files without a window (as zub_zev15 --install makes it; zub_bench_fetch, mode
// "install"), with the default MAX_PARALLEL_DOWNLOADS (50), with 50 named and with 1, against curl
// fetching the same URLs with the same account and CA over the same proxy, once with --parallel (its
// default of up to 50 at once) and once one after another, both --http2. Ours is the run's own time;
// curl's the process from start to end. The proxy counts the connections each one opened.

void Bench::latency()
{
    constexpr auto kRoundTrip = std::chrono::milliseconds(50);
    struct Case
    {
        QString kind;
        int count;
        qint64 size;
        Series ours, serial, curlParallel, curlSerial, oursWall, wide;
        // New connections opened through the proxy, by variant number as in variantNames. Each
        // round overwrites them, so the last round's counts remain.
        int connections[5] = {0, 0, 0, 0, 0};
    };
    std::vector<Case> cases = {
        {QStringLiteral("small"), m_options.manySmallCount, kManySmallSize, {}, {}, {}, {}, {}, {}},
        {QStringLiteral("big"), m_options.manyBigCount, kManyBigSize, {}, {}, {}, {}, {}, {}},
    };
    const testsupport::LatencyProxy proxy(
        {.targetPort = quint16(QUrl(m_servers->url(true)).port()), .roundTrip = kRoundTrip});
    const QString base = proxy.baseUrl(true);
    const QString folder = workPath(QStringLiteral("latency"));
    const QString target = workPath(QStringLiteral("target"));
    QDir().mkpath(target);
    // The index is the variant number used throughout this function. ms, connections and the
    // branches below rely on the same order, so a new variant belongs at the end of all of them.
    const QStringList variantNames = {QStringLiteral("ours"), QStringLiteral("ours, MAX_PARALLEL_DOWNLOADS=1"),
                                      QStringLiteral("curl --parallel"), QStringLiteral("curl one after another"),
                                      QStringLiteral("ours, MAX_PARALLEL_DOWNLOADS=50")};

    for (int round = 0; round < m_options.rounds; ++round) {
        for (Case& c : cases) {
            const QStringList files = manyFileNames(c.kind, c.count);
            double ms[5] = {0, 0, 0, 0, 0};
            for (int turn = 0; turn < 5; ++turn) {
                // Five variants rotate: round 0 runs 0, 1, 2, 3, 4 and round 1 runs 1, 2, 3, 4, 0.
                // With the default five rounds each variant goes first once.
                const int variant = (turn + round) % 5; // each round another one goes first
                // The proxy counts on over its whole life, so the difference around one variant
                // gives that variant's connections. This works because the variants run one after
                // another.
                const int connectionsBefore = proxy.connections();
                // Variants 0, 1 and 4 are the updater and differ in their settings alone; 2 and 3
                // are curl.
                if (variant < 2 || variant == 4) {
                    const QString updater = makeManyInstallation(folder, files, c.size / 2);
                    // Written over the settings that makeManyInstallation has just made, because
                    // those point to the server directly and not to the proxy. The disk is settled
                    // again afterwards for the same reason.
                    QByteArray conf = QStringLiteral("[SERVER]\r\nURL=%1\r\nHTTP_USER=%2\r\nHTTP_PASS=%3\r\nCA_FILE=%4\r\n")
                                          .arg(base, QString::fromLatin1(kUser), m_password, m_servers->caFile())
                                          .toUtf8();
                    if (variant == 1)
                        conf += "MAX_PARALLEL_DOWNLOADS=1\r\n";
                    if (variant == 4)
                        conf += "MAX_PARALLEL_DOWNLOADS=50\r\n"; // as wide as curl --parallel
                    writeFile(updater + QStringLiteral("zub_zev15.conf"), conf);
                    settle();
                    const ProbeRun p =
                        probe(bin("zub_bench_fetch"), {QStringLiteral("install"), QStringLiteral("--folder"), updater,
                                                       QStringLiteral("--files"), files.join(QLatin1Char(','))});
                    // Evaluated before the folder is removed, since the file is gone afterwards.
                    // The old copy has half the size, so the comparison also notices a file that
                    // was not replaced.
                    const bool whole = QFileInfo(updater + files.last()).size() == c.size;
                    QDir(folder).removeRecursively();
                    if (!whole)
                        fail(QStringLiteral("the run did not install %1").arg(files.last()));
                    // The time the helper measured for the run itself. The time with process start
                    // is kept for variant 0 alone and appears in the remark.
                    ms[variant] = p.result.value(QStringLiteral("runMs")).toDouble();
                    if (variant == 0)
                        c.oursWall.add(msBetween(p.startNs, p.endNs));
                } else {
                    emptyFolder(target);
                    settle();
                    QStringList arguments = {QStringLiteral("--silent"), QStringLiteral("--show-error"),
                                             QStringLiteral("--fail"),   QStringLiteral("--http2"),
                                             QStringLiteral("--config"), m_curlConfig,
                                             QStringLiteral("--tlsv1.2"), QStringLiteral("--cacert"),
                                             m_servers->caFile()};
                    // The sole difference between variants 2 and 3. Without the option curl
                    // fetches the URLs one after another.
                    if (variant == 2)
                        arguments << QStringLiteral("--parallel");
                    for (const QString& file : files)
                        arguments << QStringLiteral("--output") << QDir(target).filePath(file) << base + file;
                    const ProbeRun run = probe(m_curl, arguments, false);
                    for (const QString& file : files) {
                        if (QFileInfo(QDir(target).filePath(file)).size() != c.size)
                            fail(QStringLiteral("curl's download of %1 is incomplete").arg(file));
                    }
                    emptyFolder(target);
                    // Process start to end, because the times curl gives per file overlap when it
                    // fetches in parallel, and their sum would exceed the time that passed.
                    ms[variant] = msBetween(run.startNs, run.endNs);
                }
                c.connections[variant] = proxy.connections() - connectionsBefore;
            }
            c.ours.add(ms[0]);
            c.serial.add(ms[1]);
            c.curlParallel.add(ms[2]);
            c.curlSerial.add(ms[3]);
            c.wide.add(ms[4]);
            note(QStringLiteral("round %1/%2  %3 files of %4 at %5 ms round trip: run %6 ms, "
                                "MAX_PARALLEL_DOWNLOADS=1 %7 ms, curl --parallel %8 ms, one after another %9 ms, "
                                "MAX_PARALLEL_DOWNLOADS=50 %10 ms")
                     .arg(round + 1)
                     .arg(m_options.rounds)
                     .arg(c.count)
                     .arg(sizeText(c.size))
                     .arg(kRoundTrip.count())
                     .arg(ms[0], 0, 'f', 1)
                     .arg(ms[1], 0, 'f', 1)
                     .arg(ms[2], 0, 'f', 1)
                     .arg(ms[3], 0, 'f', 1)
                     .arg(ms[4], 0, 'f', 1));
        }
    }
    QDir(target).removeRecursively();

    QJsonArray details;
    for (const Case& c : cases) {
        const QString id = QStringLiteral("latency_%1x%2").arg(c.count).arg(c.size);
        const QString what = QStringLiteral("run of %1 files of %2, %3 ms round trip")
                                 .arg(c.count)
                                 .arg(sizeText(c.size))
                                 .arg(kRoundTrip.count());
        const double roundTrips = double(kRoundTrip.count());
        // The goal compares our run with parallel curl: 400 ms for curl allow 520 ms for ours.
        // Medians divided by the 50 ms round trip, as in the remark, show how many waits are left:
        // 400 ms are 8 round trips.
        Figure figure = ratioFigure(id, what, c.ours, QStringLiteral("curl --parallel"), c.curlParallel, 1.3);
        figure.remark =
            QStringLiteral("HTTPS, HTTP/2 offered; %1 round trips vs curl's %2; with MAX_PARALLEL_DOWNLOADS=1 %3 ms "
                           "(%4 times the run); curl one after another %5 ms; ours with its process start %6 ms "
                           "(medians); connections in the last round: %7")
                .arg(c.ours.median() / roundTrips, 0, 'f', 1)
                .arg(c.curlParallel.median() / roundTrips, 0, 'f', 1)
                .arg(c.serial.median(), 0, 'f', 0)
                .arg(c.serial.median() / c.ours.median(), 0, 'f', 2)
                .arg(c.curlSerial.median(), 0, 'f', 0)
                .arg(c.oursWall.median(), 0, 'f', 0)
                .arg(QStringLiteral("ours %1, MAX_PARALLEL_DOWNLOADS=1 %2, curl --parallel %3, one after another %4")
                         .arg(c.connections[0])
                         .arg(c.connections[1])
                         .arg(c.connections[2])
                         .arg(c.connections[3]));
        m_figures.push_back(figure);

        // One file at a time, for reference: what parallel transfers have to win.
        Figure serial = ratioFigure(id + QStringLiteral("_serial"),
                                    what + QStringLiteral(", MAX_PARALLEL_DOWNLOADS=1"),
                                    c.serial, QStringLiteral("curl one after another"), c.curlSerial, 0);
        serial.goal = QStringLiteral("-");
        // The 0 passed as goal is no real limit. Clearing the verdict and setting the goal text to
        // a dash keeps this figure from being judged.
        serial.met.reset();
        m_figures.push_back(serial);

        // As many at once as curl --parallel puts on the line, named in the settings (the default is
        // the same by now): how near the run itself comes to curl.
        Figure wide = ratioFigure(id + QStringLiteral("_wide"), what + QStringLiteral(", MAX_PARALLEL_DOWNLOADS=50"),
                                  c.wide, QStringLiteral("curl --parallel"), c.curlParallel, 1.3);
        m_figures.push_back(wide);

        QJsonObject connections;
        // Uses the names as JSON keys, so the names in variantNames have to differ from one
        // another.
        for (int variant = 0; variant < 5; ++variant)
            connections.insert(variantNames[variant], c.connections[variant]);
        details.append(QJsonObject{{QStringLiteral("id"), id},
                                   {QStringLiteral("roundTripMs"), double(kRoundTrip.count())},
                                   {QStringLiteral("oursMs"), c.ours.json()},
                                   {QStringLiteral("oursWithProcessStartMs"), c.oursWall.json()},
                                   {QStringLiteral("oneAtATimeMs"), c.serial.json()},
                                   {QStringLiteral("curlParallelMs"), c.curlParallel.json()},
                                   {QStringLiteral("curlOneAfterAnotherMs"), c.curlSerial.json()},
                                   {QStringLiteral("connectionsLastRound"), connections}});
    }
    m_details.insert(QStringLiteral("latency"), details);
}

// ---------------------------------------------------------------------------------------------
// What the daily check of a monitoring system costs the server when nothing changed: zub_zev15
// --fetch-catalogue --check twice against an nginx of its own, with a catalogue of 100 entries signed
// by the publisher's tool; the body bytes of the second run's replies, from nginx's access log.
// Goal: at most 1 kB (the replies are 304s without a body).

void Bench::unchangedCatalogue()
{
    // This group does not use m_servers: it needs a served folder with its own signed catalogue
    // and an access log in which no other requests appear.
    constexpr int kEntries = 100;
    const QString root = workPath(QStringLiteral("catalogue"));
    const QString served = root + QStringLiteral("/served");
    const QString updater = root + QStringLiteral("/Rechnung/");
    const QString home = root + QStringLiteral("/home");
    QDir().mkpath(served);
    QDir().mkpath(updater);
    const QString program = copyProgram(updater);

    // The expiry date is 30 days ahead, so the catalogue stays valid for the whole benchmark, and
    // the serial number stays the same, so the second run finds nothing new.
    QByteArray catalogue = "[MAIN]\r\nSERIAL=1\r\nEXPIRES=" +
                           QDate::currentDate().addDays(30).toString(Qt::ISODate).toUtf8() + "\r\n";
    QByteArray sections;
    for (int n = 1; n <= kEntries; ++n) {
        // A single arg() replaces both occurrences of %1, so entry 3 becomes FILE3=datei3.dll.
        catalogue += QStringLiteral("FILE%1=datei%1.dll\r\n").arg(n).toUtf8();
        sections += QStringLiteral("[FILE%1]\r\nVERSION=1.0\r\n").arg(n).toUtf8();
    }
    writeFile(served + QStringLiteral("/zub_zev15.ini"), catalogue + sections);
    const QString tool = bin("zub_catalogue");
    const QString privateKey = root + QStringLiteral("/publisher.key");
    // The key pair is made afresh for each benchmark: the tool writes the private key to the file
    // and prints the public one, which goes into the updater's settings below.
    const QString publicKey =
        QString::fromUtf8(testsupport::runTool(tool, {QStringLiteral("keygen"), privateKey})).trimmed();
    // Signing comes after the catalogue is complete; changing the file afterwards would make the
    // signature invalid and the program's check fail.
    testsupport::runTool(tool, {QStringLiteral("sign"), served + QStringLiteral("/zub_zev15.ini"), privateKey});

    // Plain HTTP with the same account as the other servers. Sizes of replies do not depend on
    // TLS, so no certificates are set up.
    testsupport::NginxOptions options;
    options.root = served;
    options.basicAuthUser = QString::fromLatin1(kUser);
    options.basicAuthPassword = m_password;
    options.parentFolder = m_options.work;
    const testsupport::NginxServer server(options);
    writeFile(updater + QStringLiteral("zub_zev15.conf"),
              QStringLiteral("[SERVER]\r\nURL=%1\r\nHTTP_USER=%2\r\nHTTP_PASS=%3\r\nPUBLIC_KEY=%4\r\n")
                  .arg(server.baseUrl(), QString::fromLatin1(kUser), m_password, publicKey)
                  .toUtf8());
    writeFile(updater + QStringLiteral("ZUB15.cfg"), "[VERSION]\r\ndatei1.dll=1.0\r\n");

    // One run as a timer starts it: a home of its own, exit 0 or 100.
    const auto check = [&] {
        // Started without probe() because that takes any exit code but 0 as a failure, while here
        // 100 is a regular answer too, and because the program needs the environment of its own.
        QProcess process;
        process.setProcessEnvironment(programEnvironment(home, home + QStringLiteral("/data")));
        process.start(program, {QStringLiteral("--fetch-catalogue"), QStringLiteral("--check")});
        process.waitForFinished(kProbeTimeoutMs);
        if (process.exitStatus() != QProcess::NormalExit || (process.exitCode() != 0 && process.exitCode() != 100))
            fail(QStringLiteral("zub_zev15 --fetch-catalogue --check failed (exit %1): %2")
                     .arg(process.exitCode())
                     .arg(QString::fromUtf8(process.readAllStandardError().trimmed())));
    };
    // The body bytes and statuses of the replies from line `from` of the log on.
    const auto replies = [&](qsizetype from, qint64& bytes) {
        // The log grows through all rounds, so mid() drops the entries that were there before. The
        // request for two further entries matches the two replies expected from a run.
        const QList<testsupport::AccessLogEntry> log = server.accessLog(from + 2).mid(from);
        QStringList statuses;
        bytes = 0;
        for (const testsupport::AccessLogEntry& entry : log) {
            bytes += entry.bodyBytes;
            statuses << QString::number(entry.status);
        }
        return statuses;
    };

    Series first, second;
    QString statuses;
    for (int round = 0; round < m_options.rounds; ++round) {
        // Forgets what the previous round stored, so the first check of each round has to fetch
        // the catalogue again. The second check must not be preceded by such a removal: it is
        // meant to find what the first one left.
        QDir(home).removeRecursively();
        const qsizetype before = server.accessLog().size();
        check();
        // The length of the log after the first run marks where the replies of the second begin.
        const qsizetype between = server.accessLog(before + 2).size();
        check();
        qint64 firstBytes = 0;
        qint64 secondBytes = 0;
        // Called for the byte count alone; the statuses of the first run are not used.
        replies(before, firstBytes);
        // Replaced in each round, so the remark shows the statuses of the last one, for example
        // "304 304".
        statuses = replies(between, secondBytes).join(QLatin1Char(' '));
        first.add(double(firstBytes));
        second.add(double(secondBytes));
        note(QStringLiteral("round %1/%2  catalogue: first run %3 B, the second %4 B (%5)")
                 .arg(round + 1)
                 .arg(m_options.rounds)
                 .arg(firstBytes)
                 .arg(secondBytes)
                 .arg(statuses));
    }
    QDir(root).removeRecursively();

    // The limit applies to the second run. The bytes of the first are given in the remark to show
    // what is saved.
    Figure figure = medianFigure(QStringLiteral("catalogue_unchanged_bytes"),
                                 QStringLiteral("body bytes of a daily --fetch-catalogue --check, nothing changed"),
                                 QStringLiteral("B"), second, 1024, QStringLiteral("<= 1024 B"));
    figure.remark = QStringLiteral("replies of the second run: %1; the first run fetched %2 B (a signed "
                                   "catalogue of %3 entries)")
                        .arg(statuses)
                        .arg(first.median(), 0, 'f', 0)
                        .arg(kEntries);
    m_figures.push_back(figure);
    m_details.insert(QStringLiteral("catalogue"),
                     QJsonObject{{QStringLiteral("firstRunBodyBytes"), first.json()},
                                 {QStringLiteral("secondRunBodyBytes"), second.json()}});
}

// ---------------------------------------------------------------------------------------------

void Bench::writeResults() const
{
    // Records the settings and the machine's processor count and curl version beside the figures,
    // because results from different settings should not be compared with each other.
    const QJsonObject root{
        {QStringLiteral("configuration"),
         QJsonObject{
             {QStringLiteral("tiny"), m_options.tiny},
             {QStringLiteral("rounds"), m_options.rounds},
             {QStringLiteral("startupRounds"), m_options.startupRounds},
             {QStringLiteral("bigBytes"), m_options.bigSize},
             {QStringLiteral("midBytes"), m_options.midSize},
             {QStringLiteral("smallBytes"), m_options.smallSize},
             {QStringLiteral("cpus"), QThread::idealThreadCount()},
             {QStringLiteral("curl"),
              QString::fromUtf8(
                  testsupport::runTool(m_curl, {QStringLiteral("--version")}).split('\n').value(0))}}},
        {QStringLiteral("figures"), bench::figuresJson(m_figures)},
        {QStringLiteral("details"), m_details}};
    // The file is replaced as a whole; results of an earlier benchmark under the same path are
    // lost.
    writeFile(m_options.output, QJsonDocument(root).toJson(QJsonDocument::Indented));
    std::printf("\n  results: %s\n", qPrintable(QFileInfo(m_options.output).absoluteFilePath()));
}

// Sets up the shared state, runs the groups one after another and writes the results. It returns 0
// even if goals were missed: those are reported in the table and the JSON, while an exit code
// other than zero means that the benchmark itself could not be carried out.
int Bench::run()
{
    if (!m_work.exists() && !QDir().mkpath(m_options.work))
        fail(QStringLiteral("cannot create the work folder %1").arg(m_options.work));
    // The path is fixed when the program is built, so the measurements do not depend on which curl
    // comes first in PATH.
    m_curl = QStringLiteral(ZUB_CURL_PROGRAM);

    // A new random password for each benchmark. In base 36 it consists of digits and lower-case
    // letters, so it can stand in the updater's settings and between the quotes of curl's config
    // without escaping.
    m_password = QString::number(QRandomGenerator::system()->generate64(), 36);
    const QString served = workPath(QStringLiteral("served"));
    QDir().mkpath(served);
    note(QStringLiteral("making the served files (%1, %2, %3) ...")
             .arg(sizeText(m_options.bigSize), sizeText(m_options.midSize), sizeText(m_options.smallSize)));
    // The sizes may be equal, as with --tiny; writeServedFile then finds the file already there
    // and returns at once.
    for (qint64 size : {m_options.bigSize, m_options.midSize, m_options.smallSize})
        writeServedFile(QDir(served).filePath(QStringLiteral("file-%1.bin").arg(size)), size);
    const QStringList manySmall = manyFileNames(QStringLiteral("small"), m_options.manySmallCount);
    const QStringList manyBig = manyFileNames(QStringLiteral("big"), m_options.manyBigCount);
    // Made whatever groups were chosen, as "many", "restore" and "latency" share them.
    for (const QString& name : manySmall)
        writeServedFile(QDir(served).filePath(name), kManySmallSize);
    for (const QString& name : manyBig)
        writeServedFile(QDir(served).filePath(name), kManyBigSize);
    // The servers start after the files are written, and the password must be set by then, because
    // it is copied into their options.
    m_servers = std::make_unique<UpdateServers>(m_options.work, served, m_password);
    m_curlConfig = workPath(QStringLiteral("curl-auth.conf"));
    // curl reads the account from this file, so the password does not appear in the list of
    // running processes.
    writeFile(m_curlConfig,
              QStringLiteral("user = \"%1:%2\"\n").arg(QString::fromLatin1(kUser), m_password).toUtf8());

    // The groups run in this fixed order, whatever order --only names them in, and so appear in
    // the table in this order as well.
    if (wanted("download"))
        downloads();
    if (wanted("install"))
        installation();
    if (wanted("many"))
        manyFiles();
    if (wanted("window"))
        window();
    if (wanted("startup"))
        startup();
    if (wanted("check"))
        updateCheck();
    if (wanted("resume"))
        resumedDownload();
    if (wanted("patch"))
        patches();
    if (wanted("restore"))
        restores();
    if (wanted("latency"))
        latency();
    if (wanted("catalogue"))
        unchangedCatalogue();
    if (wanted("journal"))
        journals();
    if (wanted("scale"))
        scale();
    // Stops nginx before the files it serves are deleted. No group may run after this point.
    m_servers.reset();
    // The three sizes hold the largest files. Equal sizes give the same name, and removing it a
    // second time has no effect. The smaller served files stay in the work folder.
    for (qint64 size : {m_options.bigSize, m_options.midSize, m_options.smallSize})
        QFile::remove(QDir(served).filePath(QStringLiteral("file-%1.bin").arg(size)));

    bench::printTable(m_figures, m_options.tiny);
    writeResults();
    return 0;
}

} // namespace

// Reads the options and runs the benchmark. The exit code is 0 when it ran through, 1 when a step
// failed and 2 when the work folder was not named.
int main(int argc, char* argv[])
{
    // Needed before applicationDirPath() is called, and as the base for the QProcess objects used
    // later.
    QCoreApplication application(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Benchmarks of the updater against curl and a bare Qt dialog."));
    parser.addHelpOption();
    const QCommandLineOption tiny(QStringLiteral("tiny"),
                                  QStringLiteral("1 MiB files, one round: a smoke run"));
    const QCommandLineOption rounds(QStringLiteral("rounds"), QStringLiteral("rounds of the heavy figures"),
                                    QStringLiteral("n"));
    const QCommandLineOption startupRounds(QStringLiteral("startup-rounds"),
                                           QStringLiteral("rounds of the start-up"), QStringLiteral("n"));
    const QCommandLineOption bigMiB(QStringLiteral("big-mib"), QStringLiteral("big file in MiB (1024)"),
                                    QStringLiteral("n"));
    const QCommandLineOption midMiB(QStringLiteral("mid-mib"), QStringLiteral("middle file in MiB (100)"),
                                    QStringLiteral("n"));
    const QCommandLineOption work(QStringLiteral("work"),
                                  QStringLiteral("work folder (emptied files stay inside)"),
                                  QStringLiteral("dir"));
    const QCommandLineOption output(QStringLiteral("output"), QStringLiteral("results.json to write"),
                                    QStringLiteral("file"));
    const QCommandLineOption only(
        QStringLiteral("only"),
        QStringLiteral("comma-separated groups: download,install,many,window,startup,check,resume,patch,restore,"
                       "latency,catalogue,journal,scale"),
        QStringLiteral("groups"));
    parser.addOptions({tiny, rounds, startupRounds, bigMiB, midMiB, work, output, only});
    parser.process(application);

    Options options;
    // The helper programs and the updater are looked for beside this program, so they have to be
    // built into the same folder.
    options.binDir = QCoreApplication::applicationDirPath();
    // Comes before the single options, so that these can override parts of it: --tiny --rounds 3
    // makes three rounds with 1 MiB files.
    if (parser.isSet(tiny)) {
        options.tiny = true;
        options.rounds = 1;
        options.startupRounds = 1;
        options.checkIterations = 3;
        // All three sizes are equal here. downloads() then leaves out its middle cases, and the
        // comparisons of big with small files have little to say.
        options.bigSize = options.midSize = options.smallSize = kMiB;
        options.manySmallCount = 10;
        options.manyBigCount = 3;
        options.scaleCounts = {10, 20, 40};
    }
    // Text that is no number gives 0 from toInt() and is raised to 1, as are zero and negative
    // values, so there is at least one sample for the medians.
    if (parser.isSet(rounds))
        options.rounds = std::max(1, parser.value(rounds).toInt());
    if (parser.isSet(startupRounds))
        options.startupRounds = std::max(1, parser.value(startupRounds).toInt());
    // Given in MiB: 256 becomes 268,435,456 bytes. The small size of 1 MiB cannot be set
    // separately.
    if (parser.isSet(bigMiB))
        options.bigSize = std::max<qint64>(1, parser.value(bigMiB).toLongLong()) * kMiB;
    if (parser.isSet(midMiB))
        options.midSize = std::max<qint64>(1, parser.value(midMiB).toLongLong()) * kMiB;
    options.work = parser.value(work);
    // There is no default folder, because large files are written there and whole subfolders are
    // removed without asking.
    if (options.work.isEmpty()) {
        std::fprintf(stderr, "zub_bench: --work is required (bench/run makes and removes it)\n");
        return 2;
    }
    options.output = parser.isSet(output)
                         ? parser.value(output)
                         : QDir(options.binDir).filePath(QStringLiteral("../bench/results.json"));
    // Empty parts are dropped, so a stray comma does no harm. An empty value gives an empty list,
    // which means all groups.
    if (parser.isSet(only))
        options.groups = parser.value(only).split(QLatin1Char(','), Qt::SkipEmptyParts);

    // Catches what fail() throws as well as exceptions from the test servers and the spawner that
    // derive from std::exception. By then the Bench object has been destroyed, and with it the
    // servers.
    try {
        return Bench(options).run();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "zub_bench: %s\n", error.what());
        return 1;
    }
}
