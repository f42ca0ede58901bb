#pragma once

#include "platform/file_system.h"

#include <QHash>
#include <QString>
#include <QStringList>

// The run's file steps in one target folder, each reporting failure as platform::Exception with the
// path and the system's reason. Names are bare names in the folder.
namespace updater::files {

// Refuses a catalogue file name that is not a bare file name: empty after trimming, "." or "..",
// holding "/" or "\" or a control character. Such a name would point outside the target folder.
void checkBareFileName(const QString& name);

// Refuses the installation's own control files as the name of a catalogue entry: the catalogue and
// its signature, zub_zev15.conf, ZUB15.cfg, the installation lock zub_zev15.lock, the serial floor, the
// journals of the runs and the holds (run_journal.h, release_holds.h) (without regard
// to letter case). They decide what the updater trusts, records and who works on the installation,
// so no download may replace them, wherever the entry would put it.
void checkNotControlFile(const QString& name);

// Refuses a version text that becomes part of a backup name and would leave the target folder.
void checkVersionForBackupName(const QString& version);

// The entry of `folder` that `name` means, without regard to letter case as on the product's home
// platform: the one entry whose name equals `name` except for case, or `name` itself when there is
// none. Two or more such entries are an error: which one is meant cannot be told.
QString resolveNameCase(const platform::fs::Folder& folder, const QString& name);

// The names in a folder as they were when the index was made, for resolving many names with one
// listing of the folder: resolve() answers as resolveNameCase() would have at that moment. Whoever
// makes a name in the folder afterwards and adds it keeps the index true without a second listing.
class FolderNames
{
public:
    explicit FolderNames(const platform::fs::Folder& folder);
    QString resolve(const QString& name) const;
    bool contains(const QString& name) const; // spelt exactly so
    void add(const QString& name);            // a name made in the folder since

private:
    QString m_path;
    QHash<QString, QStringList> m_byFoldedName;
};

// How the installed copy is kept before the new one replaces it.
struct Backup
{
    enum class Kind {
        None,      // the change-log file: replaced without a backup
        Single,    // "<name>.old" (installed version unknown): each update replaces it
        Versioned, // "<name><version>.old": made once, never replaced by other content
    };
    Kind kind = Kind::None;
    QString name;
};

// The backup of the installed copy of `name` at `installedVersion` (kNoInstalledVersion: not known),
// named as the catalogue model names it (catalogue_model.h).
Backup backupOf(const QString& name, const QString& installedVersion);

// Puts the downloaded file `downloaded` in place of `target`, both names in `folder`, after keeping
// the installed copy as `backup` (names as they lie on disk: see resolveNameCase). The new file gets the mode
// and, where the process may, the owner and group of the file it replaces (a new file: the umask's mode, plus
// execute bits for a program). The target is replaced in one rename and the folder flushed, so it is never
// missing or truncated.
// A versioned backup that exists with other bytes than the installed file is moved aside under the
// first free name "<backup>.1", "<backup>.2", ... (never deleted) and the backup made as usual; what
// was done is added to `notes` for the log.
void putInPlace(const platform::fs::Folder& folder, const QString& downloaded, const QString& target,
                const Backup& backup, QStringList* notes = nullptr);

// putInPlace in two halves, for a caller that puts several files in place and flushes each folder
// once after each half (FolderFlush::ByCaller) instead of after every step: first every backup is
// made, then every target replaced. Between the halves the folder must be flushed, so that no
// target is replaced before its backup is on the disk, and after the second before anything relies
// on the new files.
enum class Replacement {
    Needed,        // the backup is made; replaceInstalled() puts the download in place
    AlreadyInPlace // the target already holds the downloaded bytes; the download is removed
};
Replacement keepInstalledCopy(const platform::fs::Folder& folder, const QString& downloaded, const QString& target,
                              const Backup& backup, platform::fs::FolderFlush flush, QStringList* notes = nullptr);
void replaceInstalled(const platform::fs::Folder& folder, const QString& downloaded, const QString& target,
                      platform::fs::FolderFlush flush);

} // namespace updater::files
