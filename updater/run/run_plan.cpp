/*
 * Turns the ticked rows of the update list into the files a run handles. The constructor fixes the
 * names, placeIn() then adds the target folders, and routeThroughInstaller() may change the route.
 * A folder that cannot be told does not stop the planning: its exception stays with the file until
 * targetFolder() throws it.
 */
#include "updater/run/run_plan.h"

#include "platform/exception.h"
#include "updater/catalogue/file_names.h"
#include "updater/catalogue/settings_file.h"
#include "updater/catalogue/updater_folders.h"

#include <algorithm>

namespace updater {

bool isRowToInstall(const UpdateRow& row)
{
    // The texts are compared, not ranked: installed "2.1" with offered "2.0" takes part as well
    // once it is ticked.
    return row.installed != row.offered && row.hasCheckBox && row.checked;
}

const QString& PlannedFile::targetFolder() const
{
    if (problem)
        std::rethrow_exception(problem);
    return folder;
}

RunPlan::RunPlan(const std::vector<UpdateRow>& rows)
{
    for (const UpdateRow& row : rows) {
        if (!isRowToInstall(row))
            continue;
        PlannedFile file;
        // Points into the caller's vector, which must neither move nor drop its rows while the
        // plan is in use. of() compares this address, so a copy of a row is not found.
        file.row = &row;
        file.downloadName = downloadNameOf(row.name);
        file.backup = files::backupOf(row.name, row.installed);
        m_files.push_back(std::move(file));
    }
}

QString targetFolderOf(const CatalogueModel& targets, int catalogueNumber, const QString& updaterFolder,
                       PlannedFile::FolderSource* source)
{
    const std::optional<QString> pfad = targets.pfad(catalogueNumber);
    if (source) {
        *source = !pfad                    ? PlannedFile::FolderSource::UpdaterFolder
                  : pfad->startsWith(u'$') ? PlannedFile::FolderSource::SpecialFolder
                                           : PlannedFile::FolderSource::Pfad;
    }
    // Only a missing PFAD falls back to the updater folder; one that is present but empty is
    // passed on empty.
    return targetFolderForPfad(pfad.value_or(updaterFolder), updaterFolder);
}

void RunPlan::placeIn(const CatalogueModel* targets, std::exception_ptr readProblem,
                      const QString& updaterFolder)
{
    for (PlannedFile& file : m_files) {
        if (!targets) {
            // `readProblem` must hold an exception here: targetFolder() takes a null one for no
            // problem and would return the empty folder.
            file.problem = readProblem;
            continue;
        }
        // The row keeps the number of its own catalogue entry, so sorting and gaps in the catalogue
        // never mix up target folders.
        try {
            file.folder =
                targetFolderOf(*targets, file.row->catalogueNumber, updaterFolder, &file.folderSource);
        } catch (const std::exception&) {
            file.problem = std::current_exception();
            // Leaves before the empty-folder test below, which would replace the caught exception
            // with its general message.
            continue;
        }
        if (file.folder.isEmpty()) {
            file.problem = std::make_exception_ptr(platform::Exception(
                QStringLiteral(
                    "Für die Datei %1 ist kein Zielordner angegeben (PFAD ist leer oder unbekannt).")
                    .arg(file.row->name)));
        }
    }
}

void RunPlan::routeThroughInstaller()
{
    for (PlannedFile& file : m_files)
        file.route = PlannedFile::Route::Installer;
}

const PlannedFile& RunPlan::of(const UpdateRow& row) const
{
    const auto found = std::find_if(m_files.begin(), m_files.end(),
                                    [&row](const PlannedFile& file) { return file.row == &row; });
    if (found == m_files.end())
        throw platform::Exception(
            QStringLiteral("Die Datei %1 ist nicht im Plan des Updates.").arg(row.name));
    return *found;
}

} // namespace updater
