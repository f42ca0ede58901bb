/*
 * Installs the ticked rows of the update list one after another. For each row the target folder is
 * looked up in the catalogue and the file is downloaded into a temporary file; backup, mode and
 * rename follow on a worker thread, and last the new version is recorded. The first error or a
 * cancel ends the run, and files installed before it stay installed. The view receives log lines
 * and progress, the result the counts and the error text that finalMessage() shows.
 */
#include "updater/core/installation_run.h"

#include "platform/ini_file.h"
#include "updater/core/cancel_token.h"
#include "updater/core/download_client.h"
#include "updater/core/download_sink.h"
#include "updater/core/file_names.h"
#include "updater/core/file_operations.h"
#include "updater/core/threaded_download.h"
#include "updater/core/transfer_error.h"
#include "updater/core/updater_folders.h"

#include <QFileInfo>
#include <algorithm>

namespace updater {

namespace {

constexpr char16_t kCrLf[] = u"\r\n";

bool isChangeLog(const QString& name)
{
    // Only the file's name is converted, so the constant must be in capitals to match.
    return name.toUpper() == QString::fromUtf16(names::kChangeLog);
}

QString transferErrorLogEntry(const QString& message)
{
    const QString lineBreak = QString::fromUtf16(kCrLf);
    return QStringLiteral("Übertragungsfehler :") + lineBreak + message + lineBreak + lineBreak +
           QStringLiteral("Überprüfen Sie die URL's und ") + QStringLiteral("Benutzername/Passwort.");
}

// A transfer failed; the run stops without touching the file.
struct TransferFailed
{
    QString message;
};

} // namespace

class InstallationRun::Client
{
public:
    explicit Client(const InstallationRunSettings& settings)
        : client(TransferSettings{settings.server.user, settings.server.password, settings.proxy.host,
                                  settings.proxy.port, settings.proxy.user, settings.proxy.password,
                                  settings.server.caFile, 30, settings.stallTimeoutSeconds})
    {}
    DownloadClient client;
};

bool isRowToInstall(const UpdateRow& row)
{
    // Any difference counts, not just a newer version: with 1.2 installed and 1.1 offered, a
    // ticked row is installed.
    return row.installed != row.offered && row.hasCheckBox && row.checked;
}

// The client is built from m_settings because the parameter has been moved from by then;
// m_settings must therefore be declared before m_client.
InstallationRun::InstallationRun(InstallationRunSettings settings, InstallationRunView& view)
    : m_settings(std::move(settings)), m_view(view), m_cancel(std::make_unique<CancelToken>()),
      m_client(std::make_unique<Client>(m_settings))
{
    m_settings.updaterFolder = withTrailingSeparator(m_settings.updaterFolder);
}

// Defined here, where Client is a complete type, as its unique_ptr needs that to delete it.
InstallationRun::~InstallationRun() = default;

void InstallationRun::requestCancel()
{
    m_cancel->cancel();
}

InstallationRunResult InstallationRun::run(const std::vector<UpdateRow>& rows)
{
    InstallationRunResult result;
    const int filesToInstall = int(std::count_if(rows.begin(), rows.end(), isRowToInstall));
    m_view.setOverallProgress(0, filesToInstall);

    for (const UpdateRow& row : rows) {
        // Catches a cancel between two files; during a download the token stops the transfer,
        // which arrives below as TransferCancelled.
        if (m_cancel->isCancelled()) {
            result.cancelled = true;
            break;
        }
        if (!isRowToInstall(row))
            continue;
        try {
            installRow(row);
        } catch (const TransferCancelled&) {
            result.cancelled = true;
            break;
        } catch (const TransferFailed& failure) {
            m_view.appendLog(transferErrorLogEntry(failure.message));
            ++result.errorCount;
            result.errorText = QStringLiteral("Übertragungsfehler: ") + QString::number(result.errorCount);
            break;
        } catch (const std::exception& error) {
            ++result.errorCount;
            result.errorText += QStringLiteral(" Fehlernummer ") + QString::number(result.errorCount) +
                                QString::fromUtf16(kCrLf) + platform::messageOf(error);
            break;
        }
        // Reached only after a complete row: if the second of three files fails, the progress
        // stays at 1 of 3.
        ++result.installedFiles;
        m_view.setOverallProgress(result.installedFiles, filesToInstall);
    }
    return result;
}

QString InstallationRun::targetFolderOf(const UpdateRow& row) const
{
    // The row keeps the number of its own catalogue entry, so sorting and gaps in the catalogue
    // never mix up target folders.
    const platform::IniFile catalogue(m_settings.updaterFolder + QString::fromUtf16(names::kCatalogue));
    const QString pfad = catalogue.readString(QStringLiteral("FILE%1").arg(row.catalogueNumber), u"PFAD",
                                              m_settings.updaterFolder);
    // An empty folder must not pass: folder + name would be a relative path and end up in the
    // working directory.
    const QString folder = targetFolderForPfad(pfad);
    if (folder.isEmpty()) {
        throw platform::Exception(
            QStringLiteral("Für die Datei %1 ist kein Zielordner angegeben (PFAD ist leer oder unbekannt).")
                .arg(row.name));
    }
    return folder;
}

void InstallationRun::installRow(const UpdateRow& row)
{
    files::checkBareFileName(row.name);
    const bool changeLog = isChangeLog(row.name);
    const bool unknownInstalled = row.installed == QString::fromUtf16(kNoInstalledVersion);
    // A change log gets no backup, and an unknown version is left out of the backup's name, so
    // neither needs this check.
    if (!changeLog && !unknownInstalled)
        files::checkVersionForBackupName(row.installed);

    const QString folder = targetFolderOf(row);
    const QString target = folder + row.name;
    const QString downloaded = target + QStringLiteral(".dat");

    m_view.appendLog(QStringLiteral("Starte Download : ") + row.name);

    // The temporary file lies in the target folder, so the later renames stay on one file system.
    // If anything throws before the commit, the sink deletes it.
    FileSink sink(folder);
    try {
        ProgressHandlers progress;
        progress.onBegin = [this](qint64 expected) { m_view.transferBegin(expected); };
        progress.onWork = [this](qint64 received) { m_view.transferWork(received); };
        runDownload(m_client->client, joinUrl(m_settings.server.url, row.name), sink, progress,
                    m_cancel.get());
    } catch (const TransferCancelled&) {
        throw;
    } catch (const TransferError& error) {
        throw TransferFailed{error.message()};
    }
    // The file steps flush large files to disk; they run beside the window's thread. The installed
    // copy is put aside before the new one replaces it in a single rename; the change-log file is
    // replaced without a backup.
    runOnWorker([&] {
        // No cancel token is passed here: once the download is complete, a cancel does not
        // interrupt the replacement. The captured references stay valid because runOnWorker()
        // returns only when the work is done.
        sink.commit(downloaded);
        if (QFileInfo::exists(target) && !changeLog) {
            // Version 1.2 of a.exe is kept as a.exe1.2.old, an unknown version as a.exe.old.
            const QString backup =
                folder + row.name + (unknownInstalled ? QString() : row.installed) + QStringLiteral(".old");
            files::makeBackup(target, backup);
        }
        // Must come before the rename: it reads the mode of the old copy, which is still in place,
        // and the target never appears with the download's own mode.
        files::applyPermissions(downloaded, target);
        files::replaceFile(downloaded, target);
    });

    // Recorded last, so a failure above leaves the old version on record.
    platform::IniFile settings(m_settings.appPath + QString::fromUtf16(names::kSettings));
    recordInstalledVersion(settings, row.name, row.offered);
}

QString InstallationRun::finalMessage(const InstallationRunResult& result)
{
    if (result.errorCount == 0)
        return QStringLiteral("Das Update wurde fehlerfrei verarbeitet.");
    const QStringList lines = {
        QStringLiteral("Das Update wurde nicht fehlerfrei verarbeitet!"),
        QStringLiteral("Es wird nun versucht, ZUB-Belegix zu starten."),
        QStringLiteral("Sollte ZUB-Belegix wider Erwarten nicht starten,"),
        QStringLiteral("so wenden Sie sich bitte an den Support!"),
        QString(),
        QStringLiteral("Fehler: ") + result.errorText,
    };
    return lines.join(QString::fromUtf16(kCrLf));
}

} // namespace updater
