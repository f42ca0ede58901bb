// zub_bench_fetch: one measurement of the updater's transfer path, without a window.
//
//   download --folder F --name N --target T [--steps]
//       fetches N from the server that F/zub_zev15.conf names, through the download client on its
//       worker thread, into a file in the target folder T. With --steps it then does the file steps
//       of an installation one by one (flush and rename to N.dat, backup, permissions, replace,
//       record the version in F/ZUB15.cfg), each timed.
//   install --folder F --name N --installed V --offered W
//       the whole installation run of one file: the target folder is F (no PFAD), versions in F/ZUB15.cfg.
//   install --folder F --files A,B,... --installed V --offered W
//       the same run of the files A, B, ... (rows 1, 2, ...), as zub_zev15 --install makes it without a
//       window.
//   resume --url U --name N --target T
//       fetches N from base URL U as a run does, with retries and resuming (no account), into a file
//       in the target folder T.
//   install --folder F --name N --installed V --offered W --catalogue
//       the same with the row's SHA256, SIZE, patches and compressed file from F/zub_zev15.ini (FILE1).
//   decode --reference R --name P --target T --size S
//       decodes the patch P against the file R as the run does (into a room of S bytes on the disk
//       in T), into a file in T, timed.
//   restore --folder F --served S --files A,B,... --installed-size B
//       a run of the files A, B, ... (installed in F at version 1.0, each B bytes, offered as 2.0)
//       whose bytes come from memory (read from S before the clock starts), then the restore of that
//       run as zub_zev15 --rollback does it; each timed on its own, the result checked.
//   journal --folder F --files N
//       the journal of a run of N files as the run keeps it, without the files themselves: listed
//       in groups of 16 (each group flushed), each file then in place, the run in place, checking
//       and confirmed (written whole); timed, with the bytes written to the journal.
//   check --folder F --appdata A --iterations K
//       the update check of the window's first showing, K times: INI reads, version keys, list
//       filled, sorted and filtered.
//
// Prints one line of JSON. Times are in milliseconds, moments ("...Ns") on CLOCK_MONOTONIC.

#include "bench/probe_support.h"

#include "platform/exception.h"
#include "platform/file_system.h"
#include "platform/ini_file.h"
#include "updater/run/update_check.h"
#include "updater/catalogue/update_list_model.h"
#include "updater/steps/file_operations.h"
#include "updater/run/installation_run.h"
#include "updater/run/run_recovery.h"
#include "updater/catalogue/updater_folders.h"
#include "updater/transfer/download_client.h"
#include "updater/transfer/download_sink.h"
#include "updater/catalogue/deliveries.h"
#include "updater/catalogue/expected_content.h"
#include "updater/transfer/retrying_fetch.h"
#include "updater/transfer/zstd_decoding_sink.h"
#include "updater/transfer/threaded_download.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>

#include <atomic>
#include <cstdio>
#include <exception>
#include <map>
#include <unistd.h>

namespace {

using bench::CpuTime;
using bench::monotonicNs;
using bench::msBetween;

updater::TransferSettings transferSettings(const updater::ServerSettings& server)
{
    updater::TransferSettings settings;
    settings.user = server.user;
    settings.password = server.password;
    settings.caFile = server.caFile;
    return settings;
}

QJsonObject processFigures(const CpuTime& cpu)
{
    return {{QStringLiteral("vmHwmKb"), bench::procStatusKb("VmHWM")},
            {QStringLiteral("cpuUserMs"), cpu.userMs},
            {QStringLiteral("cpuSystemMs"), cpu.systemMs}};
}

void merge(QJsonObject& into, const QJsonObject& from)
{
    for (auto it = from.begin(); it != from.end(); ++it)
        into.insert(it.key(), it.value());
}

int download(const QString& folder, const QString& name, const QString& targetFolder, bool steps)
{
    const updater::ServerSettings server = updater::loadServerSettings(folder);
    const updater::DownloadClient client(transferSettings(server));
    qint64 expected = -1;
    qint64 lastReceived = -1;
    int workCalls = 0;
    updater::ProgressHandlers handlers;
    handlers.onBegin = [&](qint64 bytes) { expected = bytes; };
    handlers.onWork = [&](qint64 received) {
        lastReceived = received;
        ++workCalls;
    };

    const CpuTime cpuStart = CpuTime::now();
    const qint64 startNs = monotonicNs();
    updater::FileSink sink(targetFolder);
    updater::runDownload(client, updater::joinUrl(server.url, name), sink, handlers);
    const qint64 doneNs = monotonicNs();
    const CpuTime cpu = CpuTime::now() - cpuStart;

    QJsonObject result{{QStringLiteral("doneNs"), doneNs},
                       {QStringLiteral("downloadMs"), msBetween(startNs, doneNs)},
                       {QStringLiteral("bytes"), sink.size()},
                       {QStringLiteral("expected"), expected},
                       {QStringLiteral("lastReported"), lastReceived},
                       {QStringLiteral("progressCalls"), workCalls}};
    merge(result, processFigures(cpu));
    if (!steps) {
        bench::emitResult(result);
        return 0;
    }

    // The file steps of an installation, in the order the run does them.
    const QString downloaded = name + QStringLiteral(".dat");
    qint64 t0 = monotonicNs();
    sink.commitAs(downloaded);
    qint64 t1 = monotonicNs();
    result.insert(QStringLiteral("flushRenameMs"), msBetween(t0, t1));
    // Backup and replacement, timed together: the backup is a link made right before the rename.
    result.insert(QStringLiteral("backupMs"), 0.0);
    updater::files::putInPlace(sink.folder(), downloaded, name,
                               {updater::files::Backup::Kind::Versioned, name + QStringLiteral("1.0.old")});
    qint64 t3 = monotonicNs();
    result.insert(QStringLiteral("replaceMs"), msBetween(t1, t3));
    platform::IniFile settings(QDir(folder).filePath(QStringLiteral("ZUB15.cfg")));
    updater::recordInstalledVersion(settings, name, QStringLiteral("2.0"));
    qint64 t4 = monotonicNs();
    result.insert(QStringLiteral("recordMs"), msBetween(t3, t4));
    result.insert(QStringLiteral("stepsMs"), msBetween(startNs, t4));
    bench::emitResult(result);
    return 0;
}

int resumingDownload(const QString& url, const QString& name, const QString& targetFolder)
{
    const updater::DownloadClient client(updater::TransferSettings{});
    const updater::RetryingFetch retrying([&client](const QString& fileUrl, updater::DownloadSink& sink,
                                                    const updater::ProgressHandlers& handlers,
                                                    const updater::CancelToken* cancel, const updater::RangeRequest* range,
                                                    updater::ReplyFacts* facts) {
        client.fetch(fileUrl, sink, handlers, cancel, range, facts);
    });
    int notes = 0;
    const CpuTime cpuStart = CpuTime::now();
    const qint64 startNs = monotonicNs();
    updater::FileSink sink(targetFolder);
    const updater::FetchOutcome outcome =
        retrying.fetch({url}, name, sink, {}, nullptr, false, [&notes](const QString&) { ++notes; });
    sink.end();
    const qint64 doneNs = monotonicNs();
    QJsonObject result{{QStringLiteral("downloadMs"), msBetween(startNs, doneNs)},
                       {QStringLiteral("bytes"), sink.size()},
                       {QStringLiteral("attempts"), outcome.attempts},
                       {QStringLiteral("notes"), notes}};
    merge(result, processFigures(CpuTime::now() - cpuStart));
    bench::emitResult(result);
    return 0;
}

// Notes when the run shows what on its progress page.
class TimedView : public updater::InstallationRunView
{
public:
    void appendLog(const QString&) override {}
    void setOverallProgress(int position, int) override
    {
        if (position > 0)
            installedNs = monotonicNs();
    }
    void transferBegin(qint64) override { beginNs = monotonicNs(); }
    void transferWork(qint64 received) override
    {
        lastWorkNs = monotonicNs();
        lastReceived = received;
        ++workCalls;
    }

    qint64 beginNs = 0;
    qint64 lastWorkNs = 0;
    qint64 installedNs = 0;
    qint64 lastReceived = -1;
    int workCalls = 0;
};

int install(const QString& folder, const QStringList& names, const QString& installed, const QString& offered,
            bool fromCatalogue)
{
    if (names.isEmpty())
        throw platform::Exception(QStringLiteral("no files"));
    updater::InstallationRunSettings settings;
    settings.updaterFolder = folder;
    settings.appPath = QDir(folder).absolutePath() + QLatin1Char('/');
    settings.server = updater::loadServerSettings(folder);
    settings.proxy.host.clear();

    std::vector<updater::UpdateRow> rows;
    for (int n = 1; n <= names.size(); ++n) {
        updater::UpdateRow row;
        row.catalogueNumber = n;
        row.name = names[n - 1];
        row.installed = installed;
        row.offered = offered;
        row.hasCheckBox = true;
        row.checked = true;
        rows.push_back(row);
    }
    if (fromCatalogue) {
        updater::UpdateRow& row = rows.front();
        QByteArray bytes;
        const auto catalogue =
            platform::IniSnapshot::readFile(QDir(folder).filePath(QStringLiteral("zub_zev15.ini")), bytes);
        if (catalogue) {
            row.expected = updater::readExpectedContent(*catalogue, QStringLiteral("FILE1"), row.name);
            row.deliveries = updater::readDeliveries(*catalogue, QStringLiteral("FILE1"));
        }
    }

    TimedView view;
    const CpuTime cpuStart = CpuTime::now();
    const qint64 startNs = monotonicNs();
    updater::InstallationRun run(settings, view);
    const updater::InstallationRunResult outcome = run.run(rows);
    const qint64 endNs = monotonicNs();
    const CpuTime cpu = CpuTime::now() - cpuStart;

    QJsonObject result{{QStringLiteral("runMs"), msBetween(startNs, endNs)},
                       {QStringLiteral("untilBeginMs"), msBetween(startNs, view.beginNs)},
                       {QStringLiteral("transferMs"), msBetween(view.beginNs, view.lastWorkNs)},
                       {QStringLiteral("afterTransferMs"), msBetween(view.lastWorkNs, view.installedNs)},
                       {QStringLiteral("lastReported"), view.lastReceived},
                       {QStringLiteral("progressCalls"), view.workCalls},
                       {QStringLiteral("installed"), outcome.installedFiles},
                       {QStringLiteral("errorCount"), outcome.errorCount}};
    if (outcome.errorCount != 0)
        result.insert(QStringLiteral("error"), outcome.errorText);
    merge(result, processFigures(cpu));
    bench::emitResult(result);
    return outcome.errorCount == 0 && outcome.installedFiles == names.size() ? 0 : 1;
}

// A run of many files and the restore of that same run, each timed on its own.
//
// What "putting in place" costs is taken as the whole run with the network out of it: the fetch
// function copies each body from memory into the run's sink. The run has no clock of its own for its
// groups, and none could be read from outside without a change to it: its groups are put in place on a
// second thread while the next files still come in, and the last group finishes after the last
// transfer. Without the network what is left is the plan, the bytes written into the temporary files
// beside the targets, the groups (".dat" copies, backups, flushes, journal, replacements) and the
// versions recorded: everything a restore must undo, and nothing it need not. The time spent inside
// the fetch function (the bytes written into the sinks) is reported on its own.
// The restore is what zub_zev15 --rollback does: read the journals, take back the newest confirmed
// run (no MIN_VERSION).
int restore(const QString& folder, const QString& servedFolder, const QStringList& names, qint64 installedSize)
{
    if (names.isEmpty())
        throw platform::Exception(QStringLiteral("no files"));
    std::map<QString, QByteArray> bodies;
    for (const QString& name : names) {
        QFile file(QDir(servedFolder).filePath(name));
        if (!file.open(QIODevice::ReadOnly))
            throw platform::Exception(QStringLiteral("%1 cannot be read").arg(file.fileName()));
        bodies[name] = file.readAll();
    }

    updater::InstallationRunSettings settings;
    settings.updaterFolder = folder;
    settings.appPath = QDir(folder).absolutePath() + QLatin1Char('/');
    settings.server.url = QStringLiteral("http://127.0.0.1:9/"); // never asked: the bodies come from memory
    settings.proxy.host.clear();
    settings.healthCheck = updater::HealthCheckSettings{}; // no check: the run is confirmed when it ends
    // One file after the other, as the figure was always taken: the bodies come from memory, so
    // only the file steps are measured.
    settings.server.maxParallelDownloads = 1;
    std::atomic<qint64> fetchNs{0};
    settings.fetch = [&](const QString& url, updater::DownloadSink& sink, const updater::ProgressHandlers& progress,
                         const updater::CancelToken*) {
        const qint64 from = monotonicNs();
        const auto body = bodies.find(url.section(u'/', -1));
        if (body == bodies.end())
            throw platform::Exception(QStringLiteral("no body for %1").arg(url));
        const QByteArray& bytes = body->second;
        if (progress.onBegin)
            progress.onBegin(bytes.size());
        sink.begin(bytes.size());
        for (qsizetype at = 0; at < bytes.size(); at += 64 * 1024) {
            const qsizetype part = std::min<qsizetype>(64 * 1024, bytes.size() - at);
            sink.write(bytes.constData() + at, part);
            if (progress.onWork)
                progress.onWork(at + part);
        }
        fetchNs += monotonicNs() - from;
    };

    std::vector<updater::UpdateRow> rows;
    for (int n = 1; n <= names.size(); ++n) {
        updater::UpdateRow row;
        row.catalogueNumber = n;
        row.name = names[n - 1];
        row.installed = QStringLiteral("1.0");
        row.offered = QStringLiteral("2.0");
        row.hasCheckBox = true;
        row.checked = true;
        rows.push_back(row);
    }

    TimedView view;
    const qint64 runStartNs = monotonicNs();
    updater::InstallationRunResult outcome;
    {
        updater::InstallationRun run(settings, view);
        outcome = run.run(rows);
    }
    const qint64 runEndNs = monotonicNs();
    if (outcome.errorCount != 0 || outcome.installedFiles != names.size())
        throw platform::Exception(QStringLiteral("the run installed %1 of %2 files: %3")
                                      .arg(outcome.installedFiles)
                                      .arg(names.size())
                                      .arg(outcome.errorText));
    // The run's own write-back is not the restore's to wait for.
    ::sync();

    const CpuTime cpuStart = CpuTime::now();
    const qint64 restoreStartNs = monotonicNs();
    const QStringList lines = updater::rollBackLastRun(folder, settings.appPath, {});
    const qint64 restoreEndNs = monotonicNs();
    const CpuTime cpu = CpuTime::now() - cpuStart;

    // The restore must have brought back every file's old bytes and version.
    const platform::IniFile installed(QDir(folder).filePath(QStringLiteral("ZUB15.cfg")));
    const QByteArray old(installedSize, 'o');
    for (const QString& name : names) {
        QFile file(QDir(folder).filePath(name));
        if (!file.open(QIODevice::ReadOnly) || file.readAll() != old)
            throw platform::Exception(QStringLiteral("%1 does not hold its old bytes after the restore").arg(name));
        if (updater::readInstalledVersion(installed, name) != QLatin1String("1.0"))
            throw platform::Exception(QStringLiteral("%1 does not have its old version after the restore").arg(name));
    }

    QJsonObject result{{QStringLiteral("putInPlaceMs"), msBetween(runStartNs, runEndNs)},
                       {QStringLiteral("fetchMs"), double(fetchNs.load()) / 1e6},
                       {QStringLiteral("restoreMs"), msBetween(restoreStartNs, restoreEndNs)},
                       {QStringLiteral("restoreCpuUserMs"), cpu.userMs},
                       {QStringLiteral("restoreCpuSystemMs"), cpu.systemMs},
                       {QStringLiteral("files"), int(names.size())},
                       {QStringLiteral("logLines"), int(lines.size())}};
    bench::emitResult(result);
    return 0;
}

int decode(const QString& referencePath, const QString& patchPath, const QString& targetFolder, qint64 size)
{
    const QFileInfo reference(referencePath);
    const platform::fs::MappedFile old = platform::fs::MappedFile::map(
        platform::fs::Folder::open(reference.absolutePath()), reference.fileName(), qint64(2) << 30);
    QFile patch(patchPath);
    if (!patch.open(QIODevice::ReadOnly))
        throw platform::Exception(QStringLiteral("%1 cannot be read").arg(patchPath));
    const QByteArray frame = patch.readAll();
    const CpuTime cpuStart = CpuTime::now();
    const qint64 startNs = monotonicNs();
    updater::FileSink sink(targetFolder);
    const platform::fs::ScratchMapping room =
        platform::fs::ScratchMapping::create(platform::fs::Folder::open(targetFolder), size);
    updater::ZstdDecodingSink decoder(sink, &old, room);
    decoder.begin(frame.size());
    for (qsizetype at = 0; at < frame.size(); at += 64 * 1024)
        decoder.write(frame.constData() + at, std::min<qsizetype>(64 * 1024, frame.size() - at));
    decoder.end();
    const qint64 doneNs = monotonicNs();
    QJsonObject result{{QStringLiteral("decodeMs"), msBetween(startNs, doneNs)},
                       {QStringLiteral("decodedBytes"), decoder.decodedBytes()}};
    merge(result, processFigures(CpuTime::now() - cpuStart));
    bench::emitResult(result);
    return 0;
}

int check(const QString& folder, const QString& appData, int iterations)
{
    QJsonArray times;
    int rows = 0;
    for (int i = 0; i < iterations; ++i) {
        const qint64 startNs = monotonicNs();
        updater::UpdateListModel list;
        list.sortStyle = [](int column) {
            return column == updater::UpdateListModel::NameColumn
                       ? updater::UpdateListModel::SortStyle::AlphabeticNoCase
                       : updater::UpdateListModel::SortStyle::Alphabetic;
        };
        updater::UpdateCheckResult result;
        updater::runUpdateCheck({folder, appData}, list, result);
        list.applyFilter(false);
        times.append(msBetween(startNs, monotonicNs()));
        rows = list.visibleRowCount();
    }
    bench::emitResult({{QStringLiteral("checkMs"), times}, {QStringLiteral("rows"), rows}});
    return 0;
}

// The journal alone, as a run of `files` files keeps it beside ZUB15.cfg in `folder`.
int journal(const QString& folder, int files)
{
    namespace fs = platform::fs;
    const fs::Folder opened = fs::Folder::open(folder);
    const updater::RunJournalStore store(opened);
    const qint64 startNs = monotonicNs();
    updater::RunJournalKeeper keeper = updater::RunJournalKeeper::begin(store, store.next());
    const int group = updater::InstallationRun::kGroupFiles;
    for (int first = 0; first < files; first += group) {
        const int end = std::min(files, first + group);
        for (int n = first; n < end; ++n) {
            updater::JournalFile file;
            file.folder = updater::withTrailingSeparator(folder);
            file.name = QStringLiteral("modul%1.dll").arg(n, 5, 10, QLatin1Char('0'));
            file.recordedName = file.name;
            file.backup = file.name + QStringLiteral("1.0.old");
            file.existed = true;
            file.before = QCryptographicHash::hash("old" + QByteArray::number(n), QCryptographicHash::Sha256);
            file.after = QCryptographicHash::hash("new" + QByteArray::number(n), QCryptographicHash::Sha256);
            file.versionBefore = QStringLiteral("1.0");
            file.versionAfter = QStringLiteral("2.0");
            keeper.change(updater::StateChange::listing(std::move(file)), updater::RunJournalKeeper::Sync::Later,
                          fs::FolderFlush::ByCaller);
        }
        keeper.sync();
        opened.flush();
        for (int n = first; n < end; ++n)
            keeper.change(updater::StateChange::ofFile(size_t(n), updater::FileState::InPlace),
                          updater::RunJournalKeeper::Sync::Later);
    }
    keeper.change(updater::StateChange::ofRun(updater::JournalState::InPlace), updater::RunJournalKeeper::Sync::Later);
    keeper.change(updater::StateChange::ofRun(updater::JournalState::Checking));
    keeper.change(updater::StateChange::ofRun(updater::JournalState::Confirmed));
    const qint64 endNs = monotonicNs();
    bench::emitResult({{QStringLiteral("journalMs"), msBetween(startNs, endNs)},
                       {QStringLiteral("journalBytes"), keeper.bytesWritten()},
                       {QStringLiteral("files"), files}});
    return 0;
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication application(argc, argv);
    QCommandLineParser parser;
    parser.addPositionalArgument(QStringLiteral("mode"), QStringLiteral("download, install, resume, decode, restore, journal or check"));
    const QCommandLineOption folder(QStringLiteral("folder"), QStringLiteral("updater folder"),
                                    QStringLiteral("F"));
    const QCommandLineOption name(QStringLiteral("name"), QStringLiteral("file name"), QStringLiteral("N"));
    const QCommandLineOption target(QStringLiteral("target"), QStringLiteral("target folder"),
                                    QStringLiteral("T"));
    const QCommandLineOption steps(QStringLiteral("steps"),
                                   QStringLiteral("time the installation's file steps"));
    const QCommandLineOption installed(QStringLiteral("installed"), QStringLiteral("installed version"),
                                       QStringLiteral("V"), QStringLiteral("1.0"));
    const QCommandLineOption offered(QStringLiteral("offered"), QStringLiteral("offered version"),
                                     QStringLiteral("W"), QStringLiteral("2.0"));
    const QCommandLineOption appData(QStringLiteral("appdata"), QStringLiteral("local app data"),
                                     QStringLiteral("A"));
    const QCommandLineOption iterations(QStringLiteral("iterations"), QStringLiteral("rounds"),
                                        QStringLiteral("K"), QStringLiteral("20"));
    const QCommandLineOption url(QStringLiteral("url"), QStringLiteral("base URL"), QStringLiteral("U"));
    const QCommandLineOption fromCatalogue(QStringLiteral("catalogue"), QStringLiteral("row from F/zub_zev15.ini"));
    const QCommandLineOption reference(QStringLiteral("reference"), QStringLiteral("file a patch starts from"),
                                       QStringLiteral("R"));
    const QCommandLineOption size(QStringLiteral("size"), QStringLiteral("bytes of the decoded file"),
                                  QStringLiteral("S"));
    const QCommandLineOption served(QStringLiteral("served"), QStringLiteral("folder of the served files"),
                                    QStringLiteral("S"));
    const QCommandLineOption fileList(QStringLiteral("files"), QStringLiteral("comma-separated file names"),
                                      QStringLiteral("A,B,..."));
    const QCommandLineOption installedSize(QStringLiteral("installed-size"),
                                           QStringLiteral("bytes of each installed file"), QStringLiteral("B"));
    parser.addOptions({folder, name, target, steps, installed, offered, appData, iterations, url, fromCatalogue,
                       reference, size, served, fileList, installedSize});
    parser.process(application);

    const QString mode = parser.positionalArguments().value(0);
    try {
        if (mode == QLatin1String("download"))
            return download(parser.value(folder), parser.value(name), parser.value(target),
                            parser.isSet(steps));
        if (mode == QLatin1String("install"))
            return install(parser.value(folder),
                           parser.isSet(fileList) ? parser.value(fileList).split(QLatin1Char(','), Qt::SkipEmptyParts)
                                                  : QStringList{parser.value(name)},
                           parser.value(installed), parser.value(offered), parser.isSet(fromCatalogue));
        if (mode == QLatin1String("decode"))
            return decode(parser.value(reference), parser.value(name), parser.value(target),
                          parser.value(size).toLongLong());
        if (mode == QLatin1String("resume"))
            return resumingDownload(parser.value(url), parser.value(name), parser.value(target));
        if (mode == QLatin1String("restore"))
            return restore(parser.value(folder), parser.value(served),
                           parser.value(fileList).split(QLatin1Char(','), Qt::SkipEmptyParts),
                           parser.value(installedSize).toLongLong());
        if (mode == QLatin1String("check"))
            return check(parser.value(folder), parser.value(appData), parser.value(iterations).toInt());
        if (mode == QLatin1String("journal"))
            return journal(parser.value(folder), parser.value(fileList).toInt());
    } catch (const platform::Exception& error) {
        std::fprintf(stderr, "zub_bench_fetch: %s\n", qPrintable(error.message()));
        return 1;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "zub_bench_fetch: %s\n", error.what());
        return 1;
    }
    std::fprintf(stderr, "zub_bench_fetch: unknown mode \"%s\"\n", qPrintable(mode));
    return 2;
}
