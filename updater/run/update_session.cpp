/*
 * Carries one update session from the installation lock to the finished run, mostly by passing the
 * session's folders and stored results to free functions. What the check reads stays in m_checked,
 * and run settings, clean-up and the run log all draw on it, so the check has to come before a
 * run. A run turns exceptions from the installation itself into a result, then hands that result
 * to the log. The free functions at the end work on the listed rows alone: they word the notes,
 * look up minimum versions and pick what may be installed unattended.
 */
#include "updater/run/update_session.h"

#include "platform/exception.h"
#include "platform/path_case.h"
#include "updater/catalogue/updater_folders.h"
#include "updater/channel/installer_client.h"
#include "updater/steps/installation_lock.h"
#include "updater/run/leftovers.h"
#include "updater/run/run_log.h"
#include "updater/run/run_recovery.h"

#include <algorithm>

namespace updater {

// m_updaterFolder is built from m_settings, not from the parameter, which has already been moved
// from. This relies on m_settings being declared first in the class.
UpdateSession::UpdateSession(UpdateSessionSettings settings)
    : m_settings(std::move(settings)), m_updaterFolder(withTrailingSeparator(m_settings.folders.updaterFolder))
{
    // Written back so that steps given the whole folders struct see the same separator-terminated
    // path as those given m_updaterFolder.
    m_settings.folders.updaterFolder = m_updaterFolder;
}

UpdateSession::~UpdateSession() = default;

std::optional<QString> UpdateSession::lock()
{
    platform::InstanceLock lock = lockInstallation(m_updaterFolder);
    if (lock.busy())
        return alreadyRunningMessage(lock.holder());
    // Reached only when no one else holds the installation; m_lock then keeps the lock until the
    // session is destroyed. On the busy path m_lock stays untouched.
    m_lock = std::move(lock);
    return std::nullopt;
}

QStringList UpdateSession::recover(bool* finishedRollback)
{
    return finishInterruptedRunsAt(m_updaterFolder, installationFolder(m_updaterFolder, m_settings.folders.localAppData),
                                   finishedRollback);
}

bool UpdateSession::hasUnsettledRun() const
{
    // The qualifier is needed: unqualified, the name would find this member, which takes no
    // argument.
    return updater::hasUnsettledRun(installationFolder(m_updaterFolder, m_settings.folders.localAppData));
}

CatalogueFetchResult UpdateSession::fetchCatalogue(const CancelToken* cancel)
{
    return updater::fetchCatalogue(m_settings.folders, isRootOnRootInstallation(m_updaterFolder), cancel);
}

const UpdateCheckResult& UpdateSession::check(UpdateListModel& list, const std::function<void()>& completeProxyKeys)
{
    // Cleared first so that a repeated check cannot mix in values of the previous one. The result
    // is then filled in place, which keeps the partial values when the check throws.
    m_checked = {};
    // Only the address is kept, and run() reads through it later, so the list must outlive the
    // last run of the session.
    m_cleanUpList = &list;
    runUpdateCheck(m_settings.folders, list, m_checked, completeProxyKeys);
    return m_checked;
}

void UpdateSession::cleanUp(const UpdateListModel& list)
{
    // The flag is set before the removal starts, so a removal that throws is not tried again. A
    // call made before the check also uses up the one clean-up, with appPath still empty.
    if (std::exchange(m_cleanedUp, true))
        return;
    const QString userFolder = m_settings.folders.localAppData.isEmpty()
                                   ? QString()
                                   : catalogueFolder(m_settings.folders.localAppData);
    removeLeftovers(m_updaterFolder, m_checked.appPath, list.allRows(), {}, userFolder);
}

// Leaves `installer` at its default; run() fills it in, because loading it may fail and belongs
// inside the try block there.
InstallationRunSettings UpdateSession::runSettings() const
{
    InstallationRunSettings settings;
    settings.updaterFolder = m_updaterFolder;
    settings.appPath = m_checked.appPath;
    settings.server = m_checked.server;
    settings.proxy = m_checked.proxy;
    settings.catalogueSerial = m_checked.catalogueSerial;
    settings.listedCatalogue = m_checked.listedCatalogue;
    settings.listedSignature = m_checked.listedSignature;
    if (!m_settings.folders.localAppData.isEmpty())
        settings.userFolder = catalogueFolder(m_settings.folders.localAppData);
    return settings;
}

InstallationRunResult UpdateSession::run(const std::vector<UpdateRow>& rows, InstallationRunView& view,
                                         const std::function<void(const std::function<void()>&)>& writeLog)
{
    if (m_cleanUpList != nullptr)
        cleanUp(*m_cleanUpList);
    RunLogRecorder log(view);
    InstallationRunResult result;
    // m_cancelled is never reset, so after one cancel request every later run of this session ends
    // here as cancelled, and is still logged.
    if (m_cancelled) {
        result.cancelled = true;
        result.code = platform::ErrorCode::Cancelled;
    } else {
        try {
            InstallationRunSettings settings = runSettings();
            settings.installer = loadInstallerLaunch(m_updaterFolder);
            InstallationRun run(settings, log);
            m_run = &run;
            // m_run points at a local object. Forget is declared after `run` and so is destroyed
            // before it, also when an exception leaves the block; requestCancel() therefore never
            // finds a pointer to a destroyed run.
            struct Forget
            {
                InstallationRun*& run;
                ~Forget() { run = nullptr; }
            } forget{m_run};
            result = run.run(rows);
        } catch (const std::exception& error) {
            // The run reports its own failures; anything else still ends it like an error.
            result = InstallationRun::failure(platform::messageOf(error), platform::errorCodeOf(error));
        } catch (...) {
            result = InstallationRun::failure(QStringLiteral("Unbekannter Fehler"));
        }
    }
    if (!m_settings.runLogFile.isEmpty()) {
        // Captures locals by reference, so writeLog must have finished calling it by the time it
        // returns.
        const auto append = [&] {
            RunLogFile(m_settings.runLogFile)
                .append(log.finish(result), {m_checked.server.password, m_checked.proxy.password});
        };
        if (writeLog)
            writeLog(append);
        else
            append();
    }
    return result;
}

QStringList UpdateSession::rollBack(const UpdateListModel& list)
{
    const std::vector<UpdateRow> rows = list.allRows();
    // The lambda refers to the local copy of the rows and is valid only during this call.
    return rollBackLastRun(m_updaterFolder, installationFolder(m_updaterFolder, m_settings.folders.localAppData),
                           [&rows](const QString& name) { return minVersionAmong(rows, name); });
}

void UpdateSession::requestCancel()
{
    // Set even while a run is active, so the request also covers a run that has not started yet.
    m_cancelled = true;
    if (m_run != nullptr)
        m_run->requestCancel();
}

// The window gets the check's notes first and then one sentence per affected row, in row order.
// The command line gets at most one line for held rows, then the check's notes, then at most one
// line for deferred rows. In both, being held wins over the rollout turn: a held row that is also
// waiting is mentioned once, as held.
QStringList listNotes(const std::vector<UpdateRow>& rows, const QStringList& checkNotes, NoteAudience audience)
{
    QStringList lines;
    if (audience == NoteAudience::Window) {
        lines = checkNotes;
        for (const UpdateRow& row : rows) {
            if (row.held) {
                lines.append(QStringLiteral("%1 in Version %2 wurde auf diesem Arbeitsplatz schon einmal "
                                            "zurückgenommen und ist deshalb nicht angekreuzt.")
                                 .arg(row.name, row.offered));
            } else if (row.hasCheckBox && row.turn.state == RolloutTurn::State::Waiting) {
                lines.append(QStringLiteral("%1 in Version %2 wird stufenweise verteilt; dieser Arbeitsplatz ist "
                                            "erst ab %3 an der Reihe. Von Hand kann es schon jetzt installiert "
                                            "werden.")
                                 .arg(row.name, row.offered, turnTimeText(row.turn.at)));
            } else if (row.hasCheckBox && row.turn.state == RolloutTurn::State::Halted) {
                lines.append(QStringLiteral("%1 in Version %2: die Freigabe ist angehalten, die Datei ist deshalb "
                                            "nicht angekreuzt.")
                                 .arg(row.name, row.offered));
            }
        }
        return lines;
    }
    QStringList held;
    QStringList deferred;
    for (const UpdateRow& row : rows) {
        if (row.held) {
            held.append(row.name + u' ' + row.offered);
        } else if (row.hasCheckBox && row.turn.deferred()) {
            deferred.append(row.turn.state == RolloutTurn::State::Halted
                                ? QStringLiteral("%1 %2 (Freigabe angehalten)").arg(row.name, row.offered)
                                : QStringLiteral("%1 %2 (ab %3)").arg(row.name, row.offered, turnTimeText(row.turn.at)));
        }
    }
    if (!held.isEmpty()) {
        lines.append(
            QStringLiteral("Zurückgehalten, da schon einmal zurückgenommen: %1").arg(held.join(QStringLiteral(", "))));
    }
    lines += checkNotes;
    if (!deferred.isEmpty()) {
        lines.append(QStringLiteral("Zurückgestellt, bis dieser Arbeitsplatz an der Reihe ist: %1")
                         .arg(deferred.join(QStringLiteral(", "))));
    }
    return lines;
}

// The first matching row decides. An empty result can mean that no row has the name or that the
// matching row has no minimum version.
QString minVersionAmong(const std::vector<UpdateRow>& rows, const QString& name)
{
    for (const UpdateRow& row : rows) {
        if (platform::sameNameIgnoringCase(row.name, name))
            return row.expected.minVersion;
    }
    return QString();
}

// Looks at neither the tick nor the list's filter, so a row counts even if it is currently
// unticked or hidden.
bool anyUnattended(const std::vector<UpdateRow>& rows)
{
    return std::any_of(rows.begin(), rows.end(),
                       [](const UpdateRow& row) { return row.hasCheckBox && !row.held && !row.turn.deferred(); });
}

// Changes the caller's list by applying the filter, but unticks rows only in the returned copy.
// Deferred rows stay in the result with `checked` false: of five rows with three visible and one
// of those waiting, three come back and the waiting one is unticked.
std::vector<UpdateRow> unattendedRows(UpdateListModel& list)
{
    list.applyFilter(true);
    // Takes the visible rows as the first visibleRowCount() entries of allRows(), so it depends on
    // the filter keeping them at the front.
    std::vector<UpdateRow> rows(list.allRows().begin(), list.allRows().begin() + list.visibleRowCount());
    for (UpdateRow& row : rows) {
        if (row.turn.deferred())
            row.checked = false;
    }
    return rows;
}

} // namespace updater
