#include "updater/run/update_check.h"

#include "updater/catalogue/catalogue_model.h"
#include "updater/catalogue/release_holds.h"

#include "platform/ini_file.h"
#include "platform/write_access.h"
#include "updater/catalogue/file_names.h"
#include "updater/trust/serial_floor.h"
#include "updater/catalogue/update_list_model.h"
#include "updater/catalogue/updater_folders.h"
#include "updater/trust/verified_catalogue.h"
#include "updater/catalogue/version_key.h"

#include <QDir>
#include <QFileInfo>
#include <algorithm>

namespace updater {

namespace {
// The list in catalogue order: every entry that offers a version; what the catalogue lists but this
// updater does not read is said in `notes`.
void listCatalogue(const CatalogueModel& catalogue, UpdateListModel& list, QStringList& notes)
{
    if (const QString unread = catalogue.unreadNote(); !unread.isEmpty())
        notes.append(unread);
    for (const CatalogueModel::Entry& entry : catalogue.entries()) {
        if (entry.version.isEmpty())
            continue;
        list.addCatalogueEntry(entry.number, entry.name, entry.version, catalogue.expectedContent(entry),
                               catalogue.deliveries(entry), catalogue.rolloutStages(entry));
    }
}
} // namespace

void findRolloutTurns(UpdateListModel& list, const std::optional<QByteArray>& machineId, const QDateTime& now,
                      QStringList& notes)
{
    const int rows = int(list.allRows().size());
    for (int row = 0; row < rows; ++row) {
        const UpdateRow& r = list.allRows()[size_t(row)];
        if (!r.hasCheckBox)
            continue;
        if (!r.stages.problem.isEmpty())
            notes.append(r.stages.problem);
        list.setTurn(row, rolloutTurn(machineId, r.name, r.offered, r.stages, now));
    }
}

void runUpdateCheck(const UpdateCheckFolders& folders, UpdateListModel& list, UpdateCheckResult& result,
                    const std::function<void()>& completeProxyKeys)
{
    result.catalogueFile =
        withTrailingSeparator(catalogueFolder(folders.localAppData)) + QString::fromUtf16(names::kCatalogue);
    result.appPath = installationFolder(folders.updaterFolder, folders.localAppData);
    // Anything at the catalogue's place counts as found: a catalogue that cannot be read is an error,
    // not "nothing to do".
    result.catalogueFound = QFileInfo::exists(result.catalogueFile);
    if (!result.catalogueFound)
        return;

    result.server = loadServerSettings(folders.updaterFolder);

    const QString settingsFile = result.appPath + QString::fromUtf16(names::kSettings);
    platform::IniFile settings = settingsFileAt(settingsFile);
    settings.checkReadable();

    const CatalogueTrust trust = loadCatalogueTrust(result.server, settings, folders.updaterFolder,
                                                    catalogueFolder(folders.localAppData));
    result.notes << trust.notes;
    result.catalogueSigned = trust.checksSignatures();
    if (trust.checksSignatures()) {
        // Both copies are checked before anything is listed; the list comes from the checked bytes.
        // The user's copy also against its own floor, which a lost copy does not lower.
        const QString userFloor = userFloorFolder(folders.userState, folders.localAppData);
        CatalogueTrust userTrust = trust;
        userTrust.highestSerial = std::max(trust.highestSerial, readUserSerialFloor(userFloor));
        const auto listed = readVerifiedCatalogue(result.catalogueFile, userTrust);
        if (!listed) {
            result.catalogueFound = false;
            return;
        }
        raiseUserSerialFloor(userFloor, listed->serial.value_or(0));
        // A copy there from before a rotation of the trust file (root takes the rotation at its next
        // run) counts as none: the user's copy, checked under the new keys, names the folders then.
        bool retired = false;
        const auto targets = readKeptCatalogue(
            withTrailingSeparator(folders.updaterFolder) + QString::fromUtf16(names::kCatalogue), trust, &retired);
        result.updaterCopyRetired = retired;
        if (retired)
            result.notes << QStringLiteral("Hinweis: Die Katalogkopie im Updateordner ist mit einem nicht mehr "
                                           "gültigen Schlüssel signiert; sie wird beim nächsten Update ersetzt.");
        result.catalogueSerial =
            std::max(listed->serial.value_or(0), targets ? targets->serial.value_or(0) : 0);
        // Accepted: from now on nothing older counts, also before anything is installed. The
        // installation's floor guards both copies, so it rises no higher than the older of the two:
        // above a copy on the disk it would refuse that copy at the next check.
        raiseSerialFloorWherePossible(folders.updaterFolder,
                                      targets ? std::min(listed->serial.value_or(0), targets->serial.value_or(0))
                                              : listed->serial.value_or(0));
        result.listedCatalogue = listed->bytes;
        result.listedSignature = listed->signature;
        listCatalogue(listed->catalogue, list, result.notes);
    } else {
        // Read once (a hundred entries would read the file a few hundred times); a catalogue that
        // cannot be read is an error, as above.
        QByteArray bytes;
        listCatalogue(CatalogueModel(platform::IniSnapshot::readFile(result.catalogueFile, bytes)
                                         .value_or(platform::IniSnapshot()),
                                     result.catalogueFile),
                      list, result.notes);
    }

    // ZUB15.cfg beside the updater belongs to the installation, which may be the administrator's.
    const bool installationSettings =
        QDir::cleanPath(result.appPath) == QDir::cleanPath(withTrailingSeparator(folders.updaterFolder));
    if (completeProxyKeys && installationSettings && proxyKeysMissing(settings) &&
        !platform::isWritableFile(settingsFile)) {
        try {
            completeProxyKeys();
        } catch (const std::exception&) {
            // Refused or impossible: the file stays as it is and the list shows all the same.
        }
        result.proxy = peekProxySettings(settings);
    } else {
        result.proxy = readProxySettings(settings);
    }

    result.anyOffered = false;
    QByteArray settingsBytes;
    const platform::IniSnapshot installedVersions =
        platform::IniSnapshot::readFile(settingsFile, settingsBytes).value_or(platform::IniSnapshot());
    // A release taken back on this seat is not ticked again until the catalogue offers another one.
    QString holdsNote;
    const ReleaseHolds holds = ReleaseHolds::read(result.appPath, &holdsNote);
    if (!holdsNote.isEmpty())
        result.notes.append(holdsNote);
    const int rows = int(list.allRows().size());
    for (int row = 0; row < rows; ++row) {
        const UpdateRow& r = list.allRows()[size_t(row)];
        const QString installed = readInstalledVersion(installedVersions, r.name);
        const bool offered = isOffered(r.name, installed, r.offered);
        list.setVerdict(row, installed, offered, offered ? ImageOk : ImageForbidden,
                        holds.holds(r.name, r.offered, r.expected.sha256));
        result.anyOffered = result.anyOffered || offered;
    }
    // A release reaches the seats in stages; a seat without a readable machine id comes last.
    QString machineIdNote;
    const std::optional<QByteArray> machineId = readMachineId(machineIdFile(), &machineIdNote);
    if (!machineIdNote.isEmpty())
        result.notes.append(machineIdNote);
    findRolloutTurns(list, machineId, QDateTime::currentDateTimeUtc(), result.notes);
}

} // namespace updater
