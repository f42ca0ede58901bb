#pragma once

#include "updater/catalogue/catalogue_model.h"
#include "updater/catalogue/update_list_model.h"
#include "updater/steps/file_operations.h"

#include <QString>
#include <exception>
#include <vector>

namespace updater {

// Whether a row takes part in a run: ticked, and installed and offered texts differ.
bool isRowToInstall(const UpdateRow& row);

// One row to install as the run will handle it, worked out once before the first fetch: the names
// its steps write, its target folder and where that came from, and the route its file steps take.
// What it expects of the bytes (version, SHA256, SIZE) is the row's own (row->offered,
// row->expected).
struct PlannedFile
{
    enum class FolderSource {
        UpdaterFolder, // no PFAD (or no catalogue copy): the updater folder
        Pfad,          // the folder PFAD names
        SpecialFolder, // PFAD names the system or the Windows folder ("$WINSYS", "$...")
    };
    enum class Route {
        InProcess, // the run's own file steps
        Installer, // the privileged installer's
    };

    const UpdateRow* row = nullptr;
    // The names the steps write in the target folder, as planned from the catalogue's name; on disk
    // they are matched without regard to letter case when the file is put in place.
    QString downloadName; // "<name>.dat"
    files::Backup backup; // none for the change-log file, "<name>.old" or "<name><version>.old"

    QString folder; // the target folder, with a trailing separator; empty when `problem` is set
    FolderSource folderSource = FolderSource::UpdaterFolder;
    std::exception_ptr problem; // why the folder cannot be told: the row's error when its turn comes
    Route route = Route::InProcess;

    // The target folder; throws the planned problem.
    const QString& targetFolder() const;
};

// The target folder of catalogue entry FILE<catalogueNumber> by the PFAD of `targets` (the updater
// folder's catalogue copy): the updater folder without PFAD; empty when PFAD names no folder. Throws
// CatalogueRefused for a PFAD the copy does not read (CatalogueModel::pfad).
QString targetFolderOf(const CatalogueModel& targets, int catalogueNumber, const QString& updaterFolder,
                       PlannedFile::FolderSource* source = nullptr);

// The run as a plan: every row to install, in list order. Built in two steps, so that the checks of
// the names come before anything is read of the catalogue's trust: the names from the rows alone,
// then the folders from the catalogue copy that gives PFAD.
class RunPlan
{
public:
    RunPlan() = default;
    explicit RunPlan(const std::vector<UpdateRow>& rows);

    // Works out each file's target folder from `targets` (the updater folder's catalogue copy, the
    // checked one with publisher keys; nullptr when it could not be read: `readProblem`).
    void placeIn(const CatalogueModel* targets, std::exception_ptr readProblem,
                 const QString& updaterFolder);

    // Sends every file's steps through the installer.
    void routeThroughInstaller();

    const std::vector<PlannedFile>& files() const { return m_files; }
    bool isEmpty() const { return m_files.empty(); }
    // The planned file of a row to install (by identity).
    const PlannedFile& of(const UpdateRow& row) const;

private:
    std::vector<PlannedFile> m_files;
};

} // namespace updater
