/*
 * Turns a finished update check into an UpdateReport and renders that report as German text or as
 * JSON. reportOf does all the gathering: catalogue facts from the check's result, one entry per
 * named row of the list, target folders from a catalogue, and the last run from the journals. A
 * target catalogue or journal that cannot be read leaves its fields empty instead of ending the
 * report. reportText and reportJson read only the filled report, so both describe the same state.
 */
#include "updater/cli/update_report.h"

#include "updater/steps/run_journal.h"

#include "platform/ini_file.h"
#include "updater/catalogue/catalogue_keys.h"
#include "updater/catalogue/file_names.h"
#include "updater/catalogue/settings_file.h"
#include "updater/catalogue/updater_folders.h"
#include "updater/run/run_plan.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>

namespace updater::cli {

namespace {

// Version 1 of the JSON document; a change that removes or renames a key raises it.
constexpr int kJsonFormat = 1;

// Keeps the key in the document with a null value when there is no text, so a reader can tell
// "none" from an empty string.
QJsonValue optionalText(const std::optional<QString>& text)
{
    return text ? QJsonValue(*text) : QJsonValue(QJsonValue::Null);
}

} // namespace

// Stricter than File::update alone: a file whose only newer release is held, waiting or halted
// does not count. With one such file, reportText still lists it and the JSON says update true, yet
// updatesAvailable is false.
bool UpdateReport::updatesAvailable() const
{
    return std::any_of(files.begin(), files.end(), [](const File& file) {
        return file.update && !file.held && !file.deferred();
    });
}

UpdateReport reportOf(const UpdateCheckFolders& folders, const UpdateCheckResult& result,
                      const UpdateListModel& list)
{
    UpdateReport report;
    report.catalogueFile = QDir::toNativeSeparators(result.catalogueFile);
    report.isSigned = result.catalogueSigned;
    // Serial and expiry are filled for a signed catalogue only; otherwise both stay unset and
    // become null in the JSON.
    if (report.isSigned) {
        report.serial = result.catalogueSerial;
        const platform::IniSnapshot listed(result.listedCatalogue);
        const QString expires = listed.readString(u"MAIN", catalogue::kExpiresKey, QString());
        if (!expires.isEmpty())
            report.expires = expires;
    }

    // The target folders as a run would place the files; a copy that cannot be read names none.
    const QString updaterFolder = withTrailingSeparator(folders.updaterFolder);
    // Stays empty when building the model throws; each row below then gets no target folder, but
    // is still reported.
    std::optional<CatalogueModel> targets;
    try {
        QByteArray bytes;
        const QString path = updaterFolder + QString::fromUtf16(names::kCatalogue);
        // With the updater's copy retired, the folders come from the listed catalogue, though the
        // model keeps the path of the updater's copy. Otherwise that copy is read, and a read that
        // yields nothing gives an empty snapshot.
        targets = CatalogueModel(result.updaterCopyRetired
                                     ? platform::IniSnapshot(result.listedCatalogue)
                                     : platform::IniSnapshot::readFile(path, bytes).value_or(platform::IniSnapshot()),
                                 path);
    } catch (const platform::Exception&) {
        // Unreadable, or of a FORMAT this updater cannot read: it names no folder.
    }

    // The sort works on a copy, so the order of the caller's list stays as it is. Being stable, it
    // keeps rows with equal catalogue numbers in list order.
    std::vector<UpdateRow> rows = list.allRows();
    std::stable_sort(rows.begin(), rows.end(),
                     [](const UpdateRow& a, const UpdateRow& b) { return a.catalogueNumber < b.catalogueNumber; });
    for (const UpdateRow& row : rows) {
        if (row.name.isEmpty())
            continue;
        UpdateReport::File file;
        file.name = row.name;
        // The window's placeholder for an unknown version becomes "no value" here; reportText puts
        // the placeholder back, reportJson writes null.
        if (row.installed != QString::fromUtf16(kNoInstalledVersion))
            file.installed = row.installed;
        file.offered = row.offered;
        file.update = row.hasCheckBox;
        file.held = row.held;
        // Waiting and Halted are values of one state, so a file gets at most one of deferredUntil
        // and halted, and neither without a check box. UTC makes the ISO text in the JSON
        // independent of the machine's time zone.
        if (row.hasCheckBox && row.turn.state == RolloutTurn::State::Waiting)
            file.deferredUntil = row.turn.at.toUTC();
        file.halted = row.hasCheckBox && row.turn.state == RolloutTurn::State::Halted;
        // Caught per row: a refused folder entry costs this file its targetFolder, and the
        // remaining rows are still processed.
        try {
            const QString folder = targets ? targetFolderOf(*targets, row.catalogueNumber, updaterFolder) : QString();
            if (!folder.isEmpty())
                file.targetFolder = QDir::toNativeSeparators(folder);
        } catch (const CatalogueRefused&) {
            // A PFAD the copy does not read names no folder.
        }
        report.files.push_back(std::move(file));
    }
    // What became of the last run, from its journal.
    try {
        const platform::fs::Folder folder = platform::fs::Folder::open(result.appPath);
        const std::vector<RunJournal> journals = RunJournalStore(folder).load();
        if (!journals.empty()) {
            // Relies on load() putting the newest run first; nothing here sorts the journals.
            const RunJournal& newest = journals.front();
            // The initializers go by position: number, state, restoreKind, reason, files.
            // Reordering the members of LastRun would mix up the texts without a compile error.
            UpdateReport::LastRun last{newest.number, journalStateText(newest.state), {}, newest.reason, {}};
            // A run that was not taken back, and is not being taken back, leaves the kind empty,
            // which the JSON shows as null.
            if (newest.isRestoreUnderWay() || newest.state == JournalState::Restored)
                last.restoreKind = restoreKindText(newest.restoreKind);
            for (const JournalFile& file : newest.files)
                last.files.append(file.recordedName);
            report.lastRun = std::move(last);
        }
        // Looks at all loaded journals, not just the newest: if the latest run is settled but an
        // older one is not, this is still true. Without journals it is false.
        report.restorePending = std::any_of(journals.begin(), journals.end(),
                                            [](const RunJournal& journal) { return !journal.isSettled(); });
    } catch (const std::exception&) {
        // No journal that can be read: nothing to say of the last run.
    }
    return report;
}

QString reportText(const UpdateReport& report, bool all)
{
    std::vector<const UpdateReport::File*> shown;
    for (const UpdateReport::File& file : report.files) {
        if (all || file.update)
            shown.push_back(&file);
    }
    // The message appears only when updates alone were asked for; with `all`, an empty list gives
    // an empty text.
    if (shown.empty())
        return all ? QString() : QStringLiteral("Zurzeit kein Update verfügbar!\n");

    const QString unknown = QString::fromUtf16(kNoInstalledVersion);
    // The widths are measured over the shown files first, because a row can be padded only once
    // the longest entry of each column is known.
    qsizetype nameWidth = 0;
    qsizetype installedWidth = 0;
    qsizetype offeredWidth = 0;
    for (const UpdateReport::File* file : shown) {
        nameWidth = std::max(nameWidth, file->name.size());
        installedWidth = std::max(installedWidth, file->installed.value_or(unknown).size());
        offeredWidth = std::max(offeredWidth, file->offered.size());
    }
    QString text;
    for (const UpdateReport::File* file : shown) {
        QString line = file->name.leftJustified(nameWidth) + QStringLiteral("  ") +
                       file->installed.value_or(unknown).leftJustified(installedWidth) + QStringLiteral("  ") +
                       file->offered;
        if (all) {
            // The 4 stands for the two separators of two blanks. With widths 8, 5 and 6 a full row
            // is 8+2+5+2+6 = 23 characters, so each marker starts after column 23.
            line = line.leftJustified(nameWidth + installedWidth + offeredWidth + 4) +
                   (file->update ? QStringLiteral("  Update") : QStringLiteral("  aktuell"));
        }
        // One reason per line, held before halted before waiting. A file both held and waiting
        // shows only the first, while the JSON carries each flag separately.
        if (file->held)
            line += QStringLiteral("  zurückgehalten (schon einmal zurückgenommen)");
        else if (file->halted)
            line += QStringLiteral("  zurückgestellt (Freigabe angehalten)");
        else if (file->deferredUntil)
            line += QStringLiteral("  zurückgestellt bis %1").arg(turnTimeText(*file->deferredUntil));
        text += line + u'\n';
    }
    return text;
}

namespace {

// Gives null as a whole when no run is known, and null for an empty restoreKind or reason, so
// readers need not test for empty strings.
QJsonValue lastRunJson(const std::optional<UpdateReport::LastRun>& last)
{
    if (!last)
        return QJsonValue(QJsonValue::Null);
    return QJsonObject{{QStringLiteral("run"), qint64(last->number)},
                       {QStringLiteral("state"), last->state},
                       {QStringLiteral("restoreKind"), last->restoreKind.isEmpty() ? QJsonValue(QJsonValue::Null)
                                                                                    : QJsonValue(last->restoreKind)},
                       {QStringLiteral("reason"), last->reason.isEmpty() ? QJsonValue(QJsonValue::Null)
                                                                         : QJsonValue(last->reason)},
                       {QStringLiteral("files"), QJsonArray::fromStringList(last->files)}};
}

} // namespace

QByteArray reportJson(const UpdateReport& report)
{
    QJsonArray files;
    // Every file is written, also those without an update; the choice that `all` makes in
    // reportText does not exist here.
    for (const UpdateReport::File& file : report.files) {
        files.append(QJsonObject{{QStringLiteral("name"), file.name},
                                 {QStringLiteral("installed"), optionalText(file.installed)},
                                 {QStringLiteral("offered"), file.offered},
                                 {QStringLiteral("update"), file.update},
                                 {QStringLiteral("held"), file.held},
                                 {QStringLiteral("deferredUntil"),
                                  file.deferredUntil ? QJsonValue(file.deferredUntil->toString(Qt::ISODate))
                                                     : QJsonValue(QJsonValue::Null)},
                                 {QStringLiteral("halted"), file.halted},
                                 {QStringLiteral("targetFolder"), optionalText(file.targetFolder)}});
    }
    QJsonObject catalogue{{QStringLiteral("file"), report.catalogueFile},
                          {QStringLiteral("signed"), report.isSigned},
                          {QStringLiteral("serial"), report.serial ? QJsonValue(qint64(*report.serial))
                                                                   : QJsonValue(QJsonValue::Null)},
                          {QStringLiteral("expires"), optionalText(report.expires)}};
    // QJsonObject keeps its keys sorted, so the output order is alphabetical and not the order
    // written here.
    const QJsonObject document{{QStringLiteral("format"), kJsonFormat},
                               {QStringLiteral("updatesAvailable"), report.updatesAvailable()},
                               {QStringLiteral("catalogue"), catalogue},
                               {QStringLiteral("files"), files},
                               {QStringLiteral("lastRun"), lastRunJson(report.lastRun)},
                               {QStringLiteral("restorePending"), report.restorePending}};
    return QJsonDocument(document).toJson(QJsonDocument::Indented);
}

} // namespace updater::cli
