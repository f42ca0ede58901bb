#include "updater/cli/commands.h"

#include "platform/exception.h"
#include "platform/path_case.h"
#include "platform/special_folders.h"
#include "updater/run/update_check.h"
#include "updater/catalogue/update_list_model.h"
#include "updater/catalogue/updater_folders.h"
#include "updater/cli/desktop_notices.h"
#include "updater/cli/service_status.h"
#include "updater/cli/terminal_progress.h"
#include "updater/cli/update_report.h"
#include "updater/channel/installer_client.h"
#include "updater/run/run_recovery.h"
#include "updater/run/run_log.h"
#include "updater/run/update_session.h"

#include <QCoreApplication>
#include <QDir>
#include <QSocketNotifier>

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace updater::cli {

namespace {

void print(std::FILE* stream, const QString& text)
{
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
    std::fflush(stream);
}

// A German message of the updater (lines separated by CR LF, as in its message boxes) as lines of
// the terminal, ending in a line break.
void printMessage(std::FILE* stream, QString text)
{
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    if (!text.endsWith(u'\n'))
        text += u'\n';
    print(stream, text);
}

int failed(const CommandEnvironment& environment, const QString& message)
{
    printMessage(environment.err, message);
    return kExitFailed;
}

UpdateCheckFolders foldersOf(const CommandEnvironment& environment)
{
    return {withTrailingSeparator(environment.updaterFolder), environment.localAppData, environment.userStateFolder};
}

// SIGINT and SIGTERM (Ctrl+C, systemctl stop) stop a run as closing the window does: the transfer
// ends cleanly and nothing is left half done. The handler only writes to a pipe; the run's event
// loop reads it.
class StopSignals
{
public:
    explicit StopSignals(std::function<void()> stop) : m_stop(std::move(stop))
    {
        if (::pipe2(s_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
            return;
        m_notifier = std::make_unique<QSocketNotifier>(s_pipe[0], QSocketNotifier::Read);
        QObject::connect(m_notifier.get(), &QSocketNotifier::activated, [this] {
            char byte = 0;
            while (::read(s_pipe[0], &byte, 1) == 1) {
            }
            m_stop();
        });
        struct sigaction action{};
        action.sa_handler = &StopSignals::handle;
        sigemptyset(&action.sa_mask);
        ::sigaction(SIGINT, &action, &m_oldInt);
        ::sigaction(SIGTERM, &action, &m_oldTerm);
    }
    ~StopSignals()
    {
        if (!m_notifier)
            return;
        ::sigaction(SIGINT, &m_oldInt, nullptr);
        ::sigaction(SIGTERM, &m_oldTerm, nullptr);
        m_notifier.reset();
        ::close(s_pipe[0]);
        ::close(s_pipe[1]);
        s_pipe[0] = s_pipe[1] = -1;
    }
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

private:
    static void handle(int)
    {
        const int saved = errno;
        const char byte = 1;
        [[maybe_unused]] const ssize_t written = ::write(s_pipe[1], &byte, 1);
        errno = saved;
    }

    static inline int s_pipe[2] = {-1, -1};
    std::function<void()> m_stop;
    std::unique_ptr<QSocketNotifier> m_notifier;
    struct sigaction m_oldInt{};
    struct sigaction m_oldTerm{};
};

UpdateSession sessionOf(const CommandEnvironment& environment)
{
    return UpdateSession({foldersOf(environment), environment.runLogFile});
}

// Fetches the catalogue first when asked; false (the message printed) when that failed.
bool fetchFirst(const CommandLine& line, const CommandEnvironment& environment, UpdateSession& session)
{
    if (!line.fetchCatalogue)
        return true;
    try {
        const CatalogueFetchResult fetched = session.fetchCatalogue();
        if (fetched.fromMirror())
            printMessage(environment.err, QStringLiteral("Der Updatekatalog kam von %1.").arg(fetched.server));
        for (const QString& note : fetched.notes)
            printMessage(environment.err, note);
        return true;
    } catch (const std::exception& error) {
        printMessage(environment.err,
                     QStringLiteral("Der Updatekatalog wurde nicht geholt, die bisherige Fassung bleibt:\n%1")
                         .arg(platform::messageOf(error)));
        return false;
    }
}

QString noCatalogueMessage(const UpdateCheckResult& result)
{
    return QStringLiteral("Es gibt keinen Updatekatalog %1. Mit --fetch-catalogue holt das Onlineupdate ihn "
                          "vom Server.")
        .arg(QDir::toNativeSeparators(result.catalogueFile));
}

// A run that a kill left unsettled is finished before a check lists versions, where this user may
// write the journals and no other update holds the lock (the session holds it then); else the report
// says a restore is pending.
void settleBeforeCheck(const CommandEnvironment& environment, UpdateSession& session)
{
    const QString appPath = installationFolder(session.updaterFolder(), environment.localAppData);
    if (!hasUnsettledRun(appPath) || journalsAreInstallers(appPath))
        return;
    try {
        if (session.lock())
            return; // the update holding the lock settles it
        const QStringList notes = session.recover();
        if (!notes.isEmpty())
            printMessage(environment.err, notes.join(u'\n'));
    } catch (const std::exception& error) {
        printMessage(environment.err, platform::messageOf(error));
    }
}

// The window's update check, after the catalogue was fetched where asked; nullopt: it ran, else the
// exit code of its failure. `completeProxyKeys`: as the session's check.
std::optional<int> checkFirst(const CommandLine& line, const CommandEnvironment& environment, UpdateSession& session,
                              UpdateListModel& list, const std::function<void()>& completeProxyKeys = [] {})
{
    if (!fetchFirst(line, environment, session))
        return kExitFailed;
    if (!session.holdsLock())
        settleBeforeCheck(environment, session);
    try {
        session.check(list, completeProxyKeys);
    } catch (const std::exception& error) {
        return failed(environment, platform::messageOf(error));
    }
    if (!session.checked().catalogueFound)
        return failed(environment, noCatalogueMessage(session.checked()));
    return std::nullopt;
}

int check(const CommandLine& line, const CommandEnvironment& environment)
{
    UpdateSession session = sessionOf(environment);
    UpdateListModel list;
    // A check only reads: missing proxy keys in a file the user may not write stay missing.
    if (const std::optional<int> failure = checkFirst(line, environment, session, list))
        return *failure;
    const UpdateCheckResult& result = session.checked();
    if (!result.notes.isEmpty())
        printMessage(environment.err, result.notes.join(u'\n'));
    const UpdateReport report = reportOf(foldersOf(environment), result, list);
    if (report.restorePending) {
        printMessage(environment.err, QStringLiteral("Ein Update ist nicht zu Ende gebracht (eine Rücknahme steht aus): "
                                                     "die eingetragenen Versionen gelten erst, wenn das Onlineupdate "
                                                     "es beim nächsten Start abgeschlossen hat."));
    }
    if (line.json)
        print(environment.out, QString::fromUtf8(reportJson(report)));
    else
        print(environment.out, reportText(report, line.all));
    return report.updatesAvailable() ? kExitUpdatesAvailable : kExitDone;
}

// Takes the installation's lock for the whole command and finishes what a killed run or restore
// left before anything else. nullopt: go on; else the exit code. `restoreFailed`: whether a restore
// could not put every file back; `finishedRollback`: whether a rollback by hand was among what it
// finished.
std::optional<int> lockAndRecover(const CommandEnvironment& environment, UpdateSession& session,
                                  bool* restoreFailed = nullptr, bool* finishedRollback = nullptr)
{
    try {
        if (const std::optional<QString> holder = session.lock()) {
            printMessage(environment.err, *holder);
            return kExitLocked;
        }
    } catch (const std::exception& error) {
        return failed(environment, platform::messageOf(error));
    }
    try {
        const QStringList notes = session.recover(finishedRollback);
        if (!notes.isEmpty())
            printMessage(environment.err, notes.join(u'\n'));
    } catch (const InstallationBusy& busy) {
        printMessage(environment.err, busy.message());
        return kExitLocked;
    } catch (const RestoreIncomplete& incomplete) {
        if (restoreFailed)
            *restoreFailed = true;
        return failed(environment, incomplete.message());
    } catch (const std::exception& error) {
        return failed(environment, platform::messageOf(error));
    }
    return std::nullopt;
}

int rollback(const CommandEnvironment& environment)
{
    UpdateSession session = sessionOf(environment);
    bool finishedRollback = false;
    if (const std::optional<int> code = lockAndRecover(environment, session, nullptr, &finishedRollback))
        return *code;
    // A rollback that was stopped half-way and is now finished is the one asked for again: no
    // further run is taken back.
    if (finishedRollback) {
        printMessage(environment.out, QStringLiteral("Das letzte Update wurde zurückgenommen."));
        return kExitDone;
    }
    // MIN_VERSION from the catalogue as the update check reads and checks it; a catalogue that fails
    // its checks stops the rollback, for nothing tells how far back it may go.
    UpdateListModel list;
    try {
        session.check(list);
    } catch (const std::exception& error) {
        return failed(environment, platform::messageOf(error));
    }
    try {
        const QStringList lines = session.rollBack(list);
        printMessage(environment.out, (QStringList{QStringLiteral("Das letzte Update wurde zurückgenommen.")} + lines)
                                          .join(u'\n'));
    } catch (const InstallationBusy& busy) {
        printMessage(environment.err, busy.message());
        return kExitLocked;
    } catch (const std::exception& error) {
        return failed(environment, platform::messageOf(error));
    }
    return kExitDone;
}

// `installed` gets the files (name, version) the run put in place, for the service's status;
// `restoreFailed` whether a restore could not put every file back.
int install(const CommandLine& line, const CommandEnvironment& environment,
            std::vector<std::pair<QString, QString>>& installed, bool& restoreFailed)
{
    UpdateSession session = sessionOf(environment);
    if (const std::optional<int> code = lockAndRecover(environment, session, &restoreFailed))
        return *code;
    UpdateListModel list;
    const QString updaterFolder = session.updaterFolder();
    if (const std::optional<int> failure = checkFirst(line, environment, session, list, [updaterFolder] {
            completeProxyKeysThroughInstaller(updaterFolder);
        }))
        return *failure;
    // What an earlier run left behind goes first, as at the window's start.
    session.cleanUp(list);
    // A release taken back on this seat is not installed again unattended (the window can still); a
    // release whose stages have not reached this seat yet waits for its turn.
    const UpdateCheckResult& check = session.checked();
    if (const QStringList notes = listNotes(list.allRows(), check.notes, NoteAudience::CommandLine); !notes.isEmpty())
        printMessage(environment.err, notes.join(u'\n'));
    if (!check.anyOffered || !anyUnattended(list.allRows())) {
        printMessage(environment.out, QStringLiteral("Zurzeit kein Update verfügbar!"));
        return kExitDone;
    }
    const std::vector<UpdateRow> rows = unattendedRows(list);

    TerminalProgress progress(environment.err, environment.errIsTerminal, environment.columns);
    const StopSignals stop([&session] { session.requestCancel(); });
    const InstallationRunResult result = session.run(rows, progress);
    progress.finish();
    // A run puts files in place in list order; the first error ends it.
    for (int i = 0; i < result.installedFiles && i < int(rows.size()); ++i)
        installed.emplace_back(rows[size_t(i)].name, rows[size_t(i)].offered);
    if (result.cancelled)
        return failed(environment, QStringLiteral("Das Update wurde abgebrochen."));
    if (result.busy) {
        // The installer found the installation's lock held: another update runs.
        printMessage(environment.err, result.errorText);
        return kExitLocked;
    }
    if (result.restoreFailed) {
        // The check failed and the files could not all be put back: never said as taken back.
        restoreFailed = true;
        return failed(environment, InstallationRun::finalMessage(result));
    }
    if (result.errorCount != 0) {
        // The window's message without its promise to start the main program (nothing is started
        // here), with what the run log says of the file the run stopped at.
        QString text = QStringLiteral("Das Update wurde nicht fehlerfrei verarbeitet!\n");
        for (const QString& entry : progress.logOfLastFile())
            text += entry + u'\n';
        return failed(environment, text + QStringLiteral("Fehler: ") + result.errorText);
    }
    if (result.restored) {
        printMessage(environment.err, InstallationRun::finalMessage(result));
        return kExitRestored;
    }
    printMessage(environment.out, InstallationRun::finalMessage(result));
    return kExitDone;
}

// --install --status-file: the run, then status.json for the seats' notices (service_status.h).
// Only root writes it, into the status folder it reached itself; another update holding the
// lock leaves the status of the last run as it is.
int installWithStatus(const CommandLine& line, const CommandEnvironment& environment)
{
    std::vector<std::pair<QString, QString>> installed;
    bool restoreFailed = false;
    if (!line.statusFile)
        return install(line, environment, installed, restoreFailed);
    if (::geteuid() != 0) {
        return failed(environment, QStringLiteral("--status-file schreibt nur der Administrator (root), wie der "
                                                  "Dienst zub-zev15-update."));
    }
    const int code = install(line, environment, installed, restoreFailed);
    if (code == kExitLocked)
        return code;
    ServiceStatus status;
    status.time = QDateTime::currentDateTimeUtc();
    status.outcome = restoreFailed             ? QStringLiteral("restore-failed")
                     : code == kExitRestored   ? QStringLiteral("restored")
                     : code != kExitDone       ? QStringLiteral("failed")
                     : installed.empty()       ? QStringLiteral("nothing")
                                               : QStringLiteral("installed");
    status.installed = code == kExitRestored || restoreFailed ? decltype(installed)() : installed;
    try {
        writeServiceStatus(environment.statusFolder, status);
    } catch (const std::exception& error) {
        printMessage(environment.err, QStringLiteral("Der Stand für die Hinweise der Arbeitsplätze wurde nicht "
                                                     "geschrieben:\n%1")
                                          .arg(platform::messageOf(error)));
        return code == kExitDone ? kExitFailed : code;
    }
    return code;
}

// --notify: the check as --check makes it, told on the desktop (desktop_notices.h).
int notify(const CommandLine& line, const CommandEnvironment& environment)
{
    if (const QString problem = sessionBusProblem(); !problem.isEmpty())
        return failed(environment, problem);
    UpdateSession session = sessionOf(environment);
    UpdateListModel list;
    if (const std::optional<int> failure = checkFirst(line, environment, session, list))
        return *failure;
    const UpdateCheckResult& result = session.checked();
    NoticeContext context;
    context.updaterFolder = withTrailingSeparator(environment.updaterFolder);
    context.stateFile = environment.noticeStateFile;
    context.runLogFile = environment.runLogFile;
    if (!environment.statusFolder.isEmpty()) {
        QString note;
        context.serviceStatus =
            readServiceStatus(environment.statusFolder + u'/' + QString::fromUtf16(kServiceStatusFile), &note);
        if (!note.isEmpty())
            printMessage(environment.err, note);
    }
    context.err = environment.err;
    return showDesktopNotices(reportOf(foldersOf(environment), result, list), context);
}

} // namespace

CommandEnvironment CommandEnvironment::fromSystem()
{
    CommandEnvironment environment;
    environment.updaterFolder = platform::executableFolder();
    environment.localAppData = platform::specialFolderPath(platform::SpecialFolder::LocalAppData);
    environment.userStateFolder = updater::userStateFolder();
    environment.runLogFile = defaultRunLogPath();
    environment.statusFolder = platform::specialFolderPath(platform::SpecialFolder::ServiceStatus);
    environment.noticeStateFile = defaultNoticeStatePath();
    environment.errIsTerminal = ::isatty(STDERR_FILENO) == 1;
    environment.columns = terminalColumns(STDERR_FILENO);
    try {
        platform::requireRootAloneFolderVariables();
    } catch (const platform::Exception& refused) {
        environment.refusedEnvironment = refused.message();
    }
    return environment;
}

int runCommand(const CommandLine& line, const CommandEnvironment& environment)
{
    const bool usesFolders = line.command == CommandLine::Command::Check ||
                             line.command == CommandLine::Command::Install ||
                             line.command == CommandLine::Command::Rollback ||
                             line.command == CommandLine::Command::Notify;
    if (usesFolders && !environment.refusedEnvironment.isEmpty())
        return failed(environment, environment.refusedEnvironment);
    switch (line.command) {
    case CommandLine::Command::Check:
        return check(line, environment);
    case CommandLine::Command::Install:
        return installWithStatus(line, environment);
    case CommandLine::Command::Notify:
        return notify(line, environment);
    case CommandLine::Command::Rollback:
        return rollback(environment);
    case CommandLine::Command::Help:
        print(environment.out, helpText(QStringLiteral("zub_zev15")));
        return kExitDone;
    case CommandLine::Command::Version:
        print(environment.out, QCoreApplication::applicationName() + u' ' + QStringLiteral(ZUB_VERSION) + u'\n');
        return kExitDone;
    case CommandLine::Command::Invalid:
        printMessage(environment.err, line.error + QStringLiteral("\nHilfe: zub_zev15 --help"));
        return kExitFailed;
    case CommandLine::Command::Window:
        break;
    }
    return kExitFailed;
}

} // namespace updater::cli
