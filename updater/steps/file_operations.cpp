#include "updater/steps/file_operations.h"

#include "platform/exception.h"
#include "platform/file_system.h"
#include "platform/path_case.h"
#include "platform/shell.h"
#include "updater/catalogue/catalogue_model.h"
#include "updater/catalogue/file_names.h"
#include "updater/catalogue/settings_file.h"
#include "updater/catalogue/release_holds.h"
#include "updater/steps/run_journal.h"

#include <QDir>

namespace updater::files {

namespace fs = platform::fs;

namespace {

bool hasControlCharacter(const QString& text)
{
    for (const QChar c : text) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            return true;
    }
    return false;
}

// A file whose first bytes mark it as a program: ELF, PE ("MZ") or a script with "#!".
bool looksExecutable(const fs::File& file)
{
    char head[4] = {};
    const qsizetype got = file.read(head, sizeof head);
    const QByteArray bytes(head, got);
    return platform::hasProgramSignature(bytes) || bytes.startsWith("#!");
}

// Gives the download the mode and owner of the installed copy, or, for a new file, the mode a user
// expects for its kind.
void applyPermissions(const fs::Folder& folder, const QString& downloaded,
                      const std::optional<struct stat>& installed)
{
    fs::File file = folder.openForReading(downloaded, fs::Links::NoFollow);
    if (installed && S_ISREG(installed->st_mode)) {
        fs::copyOwnerAndMode(*installed, file);
        return;
    }
    // A new file keeps the mode the download got from the umask; a program may also be run by
    // whoever may read it.
    mode_t mode = fs::withoutSetId(file.status().st_mode);
    if (looksExecutable(file))
        mode |= (mode & 0444) >> 2;
    file.setMode(mode);
}

// Moves a versioned backup that does not hold the installed file aside, under the first free name
// "<backup>.1", "<backup>.2", ...: never replaced, never deleted. Returns the name it got.
QString moveBackupAside(const fs::Folder& folder, const QString& name)
{
    for (int n = 1; n < 1000; ++n) {
        const QString aside = name + u'.' + QString::number(n);
        if (folder.status(aside, fs::Links::NoFollow))
            continue;
        if (folder.renameNoReplace(name, aside))
            return aside;
    }
    throw platform::Exception(
        QStringLiteral("Für die Sicherungskopie %1 ist kein freier Name zum Aufbewahren zu finden.")
            .arg(folder.pathOf(name)));
}

// Makes the backup. See putInPlace for the promise it keeps. False when the target turned out to
// be the new file already (another copy of the updater put it there meanwhile).
bool keepBackup(const fs::Folder& folder, const QString& target, const QString& downloaded,
                const Backup& backup, fs::FolderFlush flush, QStringList* notes)
{
    switch (backup.kind) {
    case Backup::Kind::None:
        return true;
    case Backup::Kind::Single:
        fs::linkOrCopy(folder, target, backup.name, fs::Existing::Replace, flush);
        return true;
    case Backup::Kind::Versioned:
        break;
    }
    const QString& name = backup.name;
    if (!folder.status(name, fs::Links::NoFollow) &&
        fs::linkOrCopy(folder, target, name, fs::Existing::Keep, flush))
        return true;
    // Already there: made by a run that stopped before the replacement, or by another copy of the
    // updater at the same time. It is never replaced.
    if (fs::sameContent(folder, name, folder, target))
        return true;
    if (fs::sameContent(folder, target, folder, downloaded))
        return false;
    const auto refuse = [&] {
        return platform::Exception(
            QStringLiteral(
                "Die Sicherungskopie %1 ist bereits vorhanden und enthält nicht die installierte Datei %2. "
                "Sie bleibt erhalten; bitte prüfen Sie, welcher Stand installiert ist.")
                .arg(folder.pathOf(name), folder.pathOf(target)));
    };
    // A file with other bytes than the installed one: kept aside under a numbered name, so that
    // neither it nor the installed version is lost, and the backup is made as usual. Anything but a
    // regular file at that name (a folder, a link) is left alone and the row fails.
    const std::optional<struct stat> existing = folder.status(name, fs::Links::NoFollow);
    if (!existing || !S_ISREG(existing->st_mode))
        throw refuse();
    const QString aside = moveBackupAside(folder, name);
    if (!fs::linkOrCopy(folder, target, name, fs::Existing::Keep, flush))
        throw refuse();
    if (notes) {
        notes->append(
            QStringLiteral("Die vorhandene Sicherungskopie %1 enthielt nicht die installierte Datei; sie "
                           "wurde als %2 aufbewahrt.")
                .arg(folder.pathOf(name), aside));
    }
    return true;
}

} // namespace

void checkBareFileName(const QString& name)
{
    const QString trimmed = name.trimmed();
    if (trimmed.isEmpty() || trimmed == u"." || trimmed == u".." || name.contains(u'/') ||
        name.contains(u'\\') || hasControlCharacter(name)) {
        throw platform::Exception(
            QStringLiteral("Der Dateiname \"%1\" im Updatekatalog ist kein einfacher Dateiname.").arg(name));
    }
}

namespace {
// The trust file and its rotations: "zub_zev15.trust", "zub_zev15.trust.<N>", "zub_zev15.trust.<N>.sig".
bool isTrustFileName(const QString& name)
{
    const QString trust = QString::fromUtf16(names::kTrustFile);
    return platform::sameNameIgnoringCase(name, trust) ||
           (name.size() > trust.size() && name.at(trust.size()) == u'.' &&
            platform::sameNameIgnoringCase(name.left(trust.size()), trust));
}
} // namespace

void checkNotControlFile(const QString& name)
{
    if (isTrustFileName(name.trimmed())) {
        throw platform::Exception(
            QStringLiteral("Die Datei %1 gehört zur Steuerung des Updates (Vertrauensdatei) und wird nicht über einen "
                           "Eintrag des Updatekatalogs ersetzt.")
                .arg(name));
    }
    for (const char16_t* control :
         {names::kCatalogue, names::kCatalogueSignature, names::kCatalogueValidators, names::kServerConf, names::kSettings,
          names::kSerialFloor, names::kInstallationLock}) {
        if (platform::sameNameIgnoringCase(name.trimmed(), QString::fromUtf16(control)) ||
            platform::sameNameIgnoringCase(name.trimmed(), QString::fromUtf16(ReleaseHolds::kFileName)) ||
            RunJournalStore::isJournalName(name)) {
            throw platform::Exception(
                QStringLiteral("Die Datei %1 gehört zur Steuerung des Updates (Updatekatalog, Signatur, "
                               "Einstellungen, Sperre, Protokolle) und wird nicht über einen Eintrag des Updatekatalogs ersetzt.")
                    .arg(name));
        }
    }
}

void checkVersionForBackupName(const QString& version)
{
    if (version.contains(u'/') || version.contains(u'\\') || hasControlCharacter(version)) {
        throw platform::Exception(
            QStringLiteral("Die installierte Version \"%1\" kann nicht Teil eines Dateinamens sein.")
                .arg(version));
    }
}

namespace {

QString chooseMatch(const QString& folderPath, const QString& name, const QStringList& matches)
{
    if (matches.isEmpty())
        return name;
    if (matches.size() > 1) {
        throw platform::Exception(
            QStringLiteral(
                "Im Ordner %1 gibt es mehrere Dateien, die sich nur in der Groß- und Kleinschreibung "
                "unterscheiden: %2. Es ist nicht klar, welche gemeint ist.")
                .arg(QDir::toNativeSeparators(folderPath), matches.join(QStringLiteral(", "))));
    }
    return matches.front();
}

} // namespace

QString resolveNameCase(const fs::Folder& folder, const QString& name)
{
    return chooseMatch(folder.path(), name, folder.entriesMatchingCase(name));
}

FolderNames::FolderNames(const fs::Folder& folder) : m_path(folder.path())
{
    for (const QString& entry : folder.entryNames())
        m_byFoldedName[platform::nameCaseKey(entry)].append(entry);
}

QString FolderNames::resolve(const QString& name) const
{
    QStringList matches;
    for (const QString& entry : m_byFoldedName.value(platform::nameCaseKey(name))) {
        if (entry == name)
            matches.prepend(entry);
        else
            matches.append(entry);
    }
    return chooseMatch(m_path, name, matches);
}

bool FolderNames::contains(const QString& name) const
{
    return m_byFoldedName.value(platform::nameCaseKey(name)).contains(name);
}

void FolderNames::add(const QString& name)
{
    QStringList& entries = m_byFoldedName[platform::nameCaseKey(name)];
    if (!entries.contains(name))
        entries.append(name);
}

Backup backupOf(const QString& name, const QString& installedVersion)
{
    const QString backupName = backupNameOf(name, installedVersion);
    if (backupName.isEmpty())
        return {};
    const bool unknown = installedVersion == QString::fromUtf16(kNoInstalledVersion);
    return {unknown ? Backup::Kind::Single : Backup::Kind::Versioned, backupName};
}

// A backup "<name><version>.old" holds the bytes of that version as it was installed, and once made
// it is never replaced by other content. The version in its name comes from ZUB15.cfg, which is
// written only after the new file is in place, so the record can lag behind the disk: after a crash
// or a refused write between the replacement and the record, when another copy of the updater ran
// at the same time, or when the catalogue lists one file twice, the target already is the new file
// while ZUB15.cfg still names the old version. Backing it up under the old version's name would
// lose that version for good. So:
//  - a target that already holds exactly the downloaded bytes is the new version: no backup is made,
//    the download is dropped, and only the record is left to write;
//  - a versioned backup is created without ever replacing anything (a hard link, or a copy under a
//    temporary name renamed without replacing), so it is whole or missing, and two runs at once
//    cannot swap contents;
//  - a versioned backup that exists is never replaced: holding the target's bytes it is the backup
//    already made by a run that stopped after it; holding other bytes (the target is not the version
//    its name says, or someone changed either), it is moved aside under a free numbered name and
//    the backup made as usual, so that no version is lost and later runs are not stuck.
// A backup without version ("<name>.old") stands for an unknown version and is replaced by each
// update, in one step, and likewise only from a target that is not yet the new file.
void putInPlace(const fs::Folder& folder, const QString& downloaded, const QString& target,
                const Backup& backup, QStringList* notes)
{
    if (keepInstalledCopy(folder, downloaded, target, backup, fs::FolderFlush::Now, notes) ==
        Replacement::Needed)
        replaceInstalled(folder, downloaded, target, fs::FolderFlush::Now);
}

Replacement keepInstalledCopy(const fs::Folder& folder, const QString& downloaded, const QString& target,
                              const Backup& backup, fs::FolderFlush flush, QStringList* notes)
{
    if (!folder.status(target, fs::Links::NoFollow))
        return Replacement::Needed;
    if (fs::sameContent(folder, target, folder, downloaded) ||
        !keepBackup(folder, target, downloaded, backup, flush, notes)) {
        folder.remove(downloaded);
        if (flush == fs::FolderFlush::Now)
            folder.flush();
        return Replacement::AlreadyInPlace;
    }
    return Replacement::Needed;
}

void replaceInstalled(const fs::Folder& folder, const QString& downloaded, const QString& target,
                      fs::FolderFlush flush)
{
    applyPermissions(folder, downloaded, folder.status(target, fs::Links::NoFollow));
    folder.rename(downloaded, target);
    if (flush == fs::FolderFlush::Now)
        folder.flush();
}

} // namespace updater::files
