/*
 * Keeps one JSON journal per update run and uses it to put files back as they were before that
 * run. RunJournalStore numbers, writes, loads and prunes the journals in a folder, and a damaged
 * one makes loading throw. restoreRun() tells by digest what each file holds now, copies its
 * backup over it and then corrects the recorded versions; the state saved in the journal lets a
 * stopped restore be repeated. finishInterruptedRuns() brings runs without a final state to an
 * end, and lastConfirmedRun() finds the newest confirmed one.
 */
#include "updater/run/run_journal.h"

#include "platform/exception.h"
#include "platform/ini_file.h"
#include "platform/path_case.h"
#include "updater/catalogue/settings_file.h"
#include "updater/catalogue/version_key.h"
#include "updater/catalogue/release_holds.h"
#include "updater/transfer/sha256.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <algorithm>
#include <map>
#include <set>
#include <sys/stat.h>

namespace updater {

namespace fs = platform::fs;

namespace {

constexpr qint64 kMaxJournalBytes = 8 * 1024 * 1024;
// Prefix and suffix must agree with journalNamePattern(): if only one side changed, load() would
// no longer find the journals that save() writes.
constexpr char16_t kJournalPrefix[] = u"zub_zev15.run";
constexpr char16_t kJournalSuffix[] = u".journal";

const QRegularExpression& journalNamePattern()
{
    // At most 18 digits, so that the number always fits a quint64 and the conversion in
    // journalNumberOf() cannot overflow.
    static const QRegularExpression pattern(QStringLiteral("^zub_zev15\\.run([0-9]{1,18})\\.journal$"),
                                            QRegularExpression::CaseInsensitiveOption);
    return pattern;
}

std::optional<quint64> journalNumberOf(const QString& name)
{
    const QRegularExpressionMatch match = journalNamePattern().match(name);
    if (!match.hasMatch())
        return std::nullopt;
    return match.captured(1).toULongLong();
}

// These words are stored in the journals on disk. Changing one makes fromJson() reject journals
// that were written with the old word.
const char* stateKey(JournalState state)
{
    switch (state) {
    case JournalState::Started:
        return "started";
    case JournalState::InPlace:
        return "in-place";
    case JournalState::Confirmed:
        return "confirmed";
    case JournalState::Restoring:
        return "restoring";
    case JournalState::Restored:
        return "restored";
    }
    return "started";
}

std::optional<JournalState> stateOf(const QString& key)
{
    // Searches by way of stateKey(), so reading and writing share one spelling. A new state must
    // be added to this list as well, or its journals count as broken.
    for (JournalState state : {JournalState::Started, JournalState::InPlace, JournalState::Confirmed,
                               JournalState::Restoring, JournalState::Restored}) {
        if (key == QLatin1String(stateKey(state)))
            return state;
    }
    return std::nullopt;
}

const char* kindKey(RestoreKind kind)
{
    switch (kind) {
    case RestoreKind::FailedCheck:
        return "failed-check";
    case RestoreKind::Rollback:
        return "rollback";
    case RestoreKind::Interrupted:
        return "interrupted";
    }
    return "interrupted";
}

// Unlike stateOf(), an unknown or missing word is no error here: it reads as Interrupted, the kind
// for which restoreRun() writes no holds.
RestoreKind kindOf(const QString& key)
{
    for (RestoreKind kind : {RestoreKind::FailedCheck, RestoreKind::Rollback, RestoreKind::Interrupted}) {
        if (key == QLatin1String(kindKey(kind)))
            return kind;
    }
    return RestoreKind::Interrupted;
}

QByteArray toJson(const RunJournal& journal)
{
    QJsonArray files;
    for (const JournalFile& file : journal.files) {
        files.append(QJsonObject{
            {QStringLiteral("folder"), file.folder},
            {QStringLiteral("name"), file.name},
            {QStringLiteral("recordedName"), file.recordedName},
            {QStringLiteral("backup"), file.backup},
            {QStringLiteral("existed"), file.existed},
            {QStringLiteral("before"), QString::fromLatin1(file.before.toHex())},
            {QStringLiteral("after"), QString::fromLatin1(file.after.toHex())},
            {QStringLiteral("versionBefore"), file.versionBefore},
            {QStringLiteral("versionAfter"), file.versionAfter},
            {QStringLiteral("keep"), file.keep},
        });
    }
    const QJsonObject root{
        {QStringLiteral("format"), 1},
        {QStringLiteral("run"), QString::number(journal.number)},
        {QStringLiteral("state"), QLatin1String(stateKey(journal.state))},
        {QStringLiteral("started"), journal.started.toUTC().toString(Qt::ISODate)},
        {QStringLiteral("restoreKind"), QLatin1String(kindKey(journal.restoreKind))},
        {QStringLiteral("reason"), journal.reason},
        {QStringLiteral("files"), files},
    };
    return QJsonDocument(root).toJson(QJsonDocument::Indented);
}

// Being noreturn, it lets callers go on as if their check had passed, as fromJson() does when it
// dereferences state.
[[noreturn]] void broken(const fs::Folder& folder, const QString& name, const QString& why)
{
    throw platform::Exception(
        QStringLiteral("Das Protokoll %1 eines Updates ist beschädigt (%2); es wird nicht verwendet.")
            .arg(folder.pathOf(name), why));
}

QByteArray digestFrom(const QJsonObject& object, const char* key, const fs::Folder& folder, const QString& name)
{
    const QString text = object.value(QLatin1String(key)).toString();
    const QByteArray digest = QByteArray::fromHex(text.toLatin1());
    // An empty digest is let through, because a file that did not exist before the run has none.
    // Whether it may be empty is decided in fromJson(); a text of the wrong length is refused
    // here.
    if (!text.isEmpty() && digest.size() != Sha256::kDigestSize)
        broken(folder, name, QStringLiteral("Prüfsumme"));
    return digest;
}

RunJournal fromJson(const QByteArray& bytes, const fs::Folder& folder, const QString& name)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        broken(folder, name, error.errorString());
    const QJsonObject root = document.object();
    RunJournal journal;
    bool numberOk = false;
    // The number is stored as text, since a JSON number read as a double is exact only up to 2^53
    // and a run number may have 18 digits. A missing entry gives an empty text and leaves numberOk
    // false.
    journal.number = root.value(QStringLiteral("run")).toString().toULongLong(&numberOk);
    const std::optional<JournalState> state = stateOf(root.value(QStringLiteral("state")).toString());
    if (!numberOk || !state)
        broken(folder, name, QStringLiteral("Nummer oder Zustand"));
    journal.state = *state;
    journal.started = QDateTime::fromString(root.value(QStringLiteral("started")).toString(), Qt::ISODate);
    journal.restoreKind = kindOf(root.value(QStringLiteral("restoreKind")).toString());
    journal.reason = root.value(QStringLiteral("reason")).toString();
    for (const QJsonValue& value : root.value(QStringLiteral("files")).toArray()) {
        const QJsonObject object = value.toObject();
        JournalFile file;
        file.folder = object.value(QStringLiteral("folder")).toString();
        file.name = object.value(QStringLiteral("name")).toString();
        file.recordedName = object.value(QStringLiteral("recordedName")).toString();
        file.backup = object.value(QStringLiteral("backup")).toString();
        file.existed = object.value(QStringLiteral("existed")).toBool();
        file.before = digestFrom(object, "before", folder, name);
        file.after = digestFrom(object, "after", folder, name);
        file.versionBefore = object.value(QStringLiteral("versionBefore")).toString();
        file.versionAfter = object.value(QStringLiteral("versionAfter")).toString();
        file.keep = object.value(QStringLiteral("keep")).toString();
        // restoreRun() relies on these rules: a name or backup without a slash is looked up
        // directly in its folder, the after digest identifies what the run installed, and a file
        // that existed needs its before digest to be recognised as restored. An empty backup is
        // allowed; such a file is kept as installed.
        if (file.folder.isEmpty() || file.name.isEmpty() || file.name.contains(u'/') ||
            file.backup.contains(u'/') || file.after.isEmpty() || (file.existed && file.before.isEmpty()))
            broken(folder, name, QStringLiteral("Dateieintrag"));
        journal.files.push_back(std::move(file));
    }
    return journal;
}

// Regular, owned by root and writable by neither group nor others: mode 0644 passes, 0664 does
// not.
bool isRootAlone(const struct stat& status)
{
    return S_ISREG(status.st_mode) && status.st_uid == 0 && (status.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

QString shown(const JournalFile& file)
{
    return file.recordedName.isEmpty() ? file.name : file.recordedName;
}

// Whether `version` lies below the catalogue's MIN_VERSION `minimum` (an unknown version does).
bool below(const QString& version, const QString& minimum)
{
    // Tested first, so that without a minimum even an unknown version is not below it.
    if (minimum.trimmed().isEmpty())
        return false;
    if (version.trimmed().isEmpty() || version == QString::fromUtf16(kNoInstalledVersion))
        return true;
    return versionKey(version) < versionKey(minimum);
}

} // namespace

QString RunJournal::fileNames() const
{
    QStringList names;
    for (const JournalFile& file : files)
        names.append(shown(file));
    return names.join(QStringLiteral(", "));
}

QString journalStateText(JournalState state)
{
    return QLatin1String(stateKey(state));
}

QString restoreKindText(RestoreKind kind)
{
    return QLatin1String(kindKey(kind));
}

RunJournalStore::RunJournalStore(const fs::Folder& folder, Owner owner) : m_folder(folder), m_owner(owner) {}

QString RunJournalStore::fileName(quint64 number)
{
    return QString::fromUtf16(kJournalPrefix) + QString::number(number) + QString::fromUtf16(kJournalSuffix);
}

// More lenient than load(): blanks around the name, other letter case and leading zeros are
// accepted too.
bool RunJournalStore::isJournalName(const QString& name)
{
    return journalNumberOf(name.trimmed()).has_value();
}

std::vector<RunJournal> RunJournalStore::load() const
{
    std::vector<std::pair<quint64, QString>> found;
    for (const QString& name : m_folder.entryNames()) {
        // Only the exact spelling that fileName() gives is loaded. "zub_zev15.run007.journal"
        // yields 7, but fileName(7) has no zeros, so it is passed over. This also keeps two files
        // from standing for the same run.
        if (const std::optional<quint64> number = journalNumberOf(name); number && name == fileName(*number))
            found.emplace_back(*number, name);
    }
    // Newest first. lastConfirmedRun() takes the first match, and finishInterruptedRuns() thereby
    // undoes a later run before an earlier one, which then finds the bytes it had installed
    // itself.
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    std::vector<RunJournal> journals;
    for (const auto& [number, name] : found) {
        // Looked at before opening, because opening something like a named pipe for reading could
        // block. A symbolic link is seen as itself and skipped.
        const std::optional<struct stat> status = m_folder.status(name, fs::Links::NoFollow);
        if (!status || !S_ISREG(status->st_mode))
            continue;
        const fs::File file = m_folder.openForReading(name, fs::Links::NoFollow);
        // Checked on the file opened: nothing can be swapped in between.
        if (m_owner == Owner::RootAlone && !isRootAlone(file.status()))
            continue;
        const std::optional<QByteArray> bytes = file.readAll(kMaxJournalBytes);
        if (!bytes)
            broken(m_folder, name, QStringLiteral("zu groß"));
        RunJournal journal = fromJson(*bytes, m_folder, name);
        // save() derives the file name from the number inside, so a journal with a different
        // number would be saved back under another name.
        if (journal.number != number)
            broken(m_folder, name, QStringLiteral("Nummer"));
        journals.push_back(std::move(journal));
    }
    return journals;
}

// Only prepares the journal; nothing is on disk until save(). Without any journals the first
// number is 1.
RunJournal RunJournalStore::next() const
{
    quint64 highest = 0;
    for (const QString& name : m_folder.entryNames()) {
        // Counts names in any spelling, including journals that load() skips, so that their
        // numbers are not given out again.
        if (const std::optional<quint64> number = journalNumberOf(name))
            highest = std::max(highest, *number);
    }
    RunJournal journal;
    journal.number = highest + 1;
    journal.state = JournalState::Started;
    journal.started = QDateTime::currentDateTimeUtc();
    return journal;
}

void RunJournalStore::save(const RunJournal& journal, fs::FolderFlush flush) const
{
    const QString name = fileName(journal.number);
    // Must be asked before the write, after which the name exists in any case. Later saves only
    // change the state of a run and prune nothing.
    const bool first = !m_folder.status(name, fs::Links::NoFollow);
    fs::replaceContent(m_folder, name, toJson(journal), flush);
    if (!first)
        return;
    // The oldest journals give way once the new one is on the disk.
    for (const QString& other : m_folder.entryNames()) {
        const std::optional<quint64> number = journalNumberOf(other);
        // Adding on the left avoids an unsigned subtraction that would wrap for the first few
        // runs. If kKeptJournals were 5, saving run 12 would remove 7 and below and leave 8 to 12.
        if (number && *number + kKeptJournals <= journal.number)
            m_folder.removeQuietly(other);
    }
}

// Has three results that restoreRun() tells apart: nullopt for a missing file, an empty array for
// something that is no regular file, and otherwise the SHA-256 of the content.
std::optional<QByteArray> digestOfFile(const fs::Folder& folder, const QString& name)
{
    const std::optional<struct stat> status = folder.status(name, fs::Links::NoFollow);
    if (!status)
        return std::nullopt;
    if (!S_ISREG(status->st_mode))
        return QByteArray(); // no regular file: matches no digest
    const fs::File file = folder.openForReading(name, fs::Links::NoFollow);
    Sha256 digest;
    // Read in pieces of 256 KiB, so that a large file is never held in memory as a whole.
    QByteArray buffer(256 * 1024, Qt::Uninitialized);
    for (;;) {
        const qsizetype read = file.read(buffer.data(), buffer.size());
        if (read <= 0)
            break;
        digest.update(QByteArrayView(buffer.constData(), read));
        if (read < buffer.size())
            break;
    }
    return digest.finish();
}

QStringList RestoreReport::logLines() const
{
    QStringList lines;
    for (const QString& name : restored)
        lines.append(QStringLiteral("%1 wurde auf den Stand vor dem Update zurückgesetzt.").arg(name));
    for (const QString& name : changed)
        lines.append(QStringLiteral("%1 wurde seit dem Update verändert und bleibt, wie sie ist.").arg(name));
    // These two lists already hold whole sentences, while restored and changed hold bare file
    // names.
    lines += kept;
    lines += failed;
    return lines;
}

// Can be repeated after a stop at any step: the Restoring state skips step 1, and the digests show
// which files are back already. The caller's journal is changed along with the one on disk. Files
// in keep, changed files and files without a usable backup are reported and left alone, and an
// error with one file does not stop the others.
RestoreReport restoreRun(RunJournal& journal, const RestoreContext& context, RestoreKind kind, const QString& reason)
{
    const RunJournalStore store(*context.settingsFolder, context.owner);
    RestoreReport report;
    report.run = journal.number;

    // 1. What stays as installed is settled once, before anything changes, and said in the journal.
    if (journal.state != JournalState::Restoring) {
        journal.restoreKind = kind;
        journal.reason = reason;
        for (JournalFile& file : journal.files) {
            const QString minimum = context.minVersionOf ? context.minVersionOf(file.recordedName) : QString();
            // The minimum counts only for a failed check or a rollback; an interrupted run goes
            // back even below it. With version 1.2 before the run and a minimum of 1.3, a rollback
            // leaves the installed version in place. Where both cases apply, this reason is the
            // one reported.
            if (kind != RestoreKind::Interrupted && below(file.versionBefore, minimum)) {
                file.keep = QStringLiteral("%1 bleibt in Version %2: der Updatekatalog lässt keine Version unter "
                                           "%3 zu (MIN_VERSION), etwa weil diese eine Sicherheitslücke schließt.")
                                .arg(shown(file), file.versionAfter, minimum);
            } else if (file.existed && file.backup.isEmpty()) {
                file.keep = QStringLiteral("%1 bleibt, wie sie ist: von ihr wird keine Sicherungskopie angelegt.")
                                .arg(shown(file));
            }
        }
        journal.state = JournalState::Restoring;
        // Saved before the holds and files are touched, so that a restart keeps to the same
        // decisions even if the catalogue's minimum has changed meanwhile.
        store.save(journal);
    }

    // 2. The releases taken back are held before a byte changes.
    if (journal.restoreKind != RestoreKind::Interrupted) {
        ReleaseHolds holds = ReleaseHolds::read(*context.settingsFolder);
        for (const JournalFile& file : journal.files) {
            // A file that stays as installed must not have its own release held.
            if (file.keep.isEmpty())
                holds.add(file.recordedName, file.versionAfter, file.after);
        }
        holds.write(*context.settingsFolder);
    }

    // 3. The bytes: each file that holds what the run installed gets its backup's bytes again.
    std::vector<const JournalFile*> done; // hold their old bytes again
    // Each folder is opened once and stays open until it has been flushed after the loop.
    std::map<QString, fs::Folder> folders;
    // Last installed, first restored, going by the order of the journal's entries.
    for (auto it = journal.files.rbegin(); it != journal.files.rend(); ++it) {
        const JournalFile& file = *it;
        if (!file.keep.isEmpty()) {
            report.kept.append(file.keep);
            continue;
        }
        try {
            auto folder = folders.find(file.folder);
            if (folder == folders.end())
                folder = folders.emplace(file.folder, context.openFolder(file.folder)).first;
            const fs::Folder& target = folder->second;
            const std::optional<QByteArray> now = digestOfFile(target, file.name);
            if (!file.existed) {
                // A file the run added is removed only while it still holds the installed bytes.
                // If it is gone already, nothing is left to do and it counts as restored, so its
                // version entry is cleared too.
                if (now && *now == file.after)
                    target.remove(file.name);
                else if (now) {
                    report.changed.append(shown(file));
                    continue;
                }
            } else if (now && *now == file.before) {
                // Back already (or never replaced).
            } else if (now && *now == file.after) {
                // A missing backup gives nullopt and something that is no regular file an empty
                // digest; both differ from the stored digest, like altered bytes do.
                if (digestOfFile(target, file.backup) != std::optional<QByteArray>(file.before)) {
                    // No way back that could be trusted: the file stays as installed, its version
                    // with it, and a later try would find the same.
                    report.kept.append(
                        QStringLiteral("%1 bleibt, wie sie ist: die Sicherungskopie %2 fehlt oder hält andere "
                                       "Daten als die Datei vor dem Update.")
                            .arg(shown(file), target.pathOf(file.backup)));
                    continue;
                }
                // A copy, never a second name of the backup: the backup stays as it is whatever
                // happens to the file later.
                fs::copyOver(target, file.backup, file.name, fs::FolderFlush::ByCaller);
            } else {
                // A file that existed before the run but is missing now also ends here, as nullopt
                // matches neither digest. It is not created anew.
                report.changed.append(shown(file));
                continue;
            }
            // Also reached by files that needed no copy, so that a repeated restore still corrects
            // versions an earlier attempt did not get to.
            done.push_back(&file);
        } catch (const std::exception& error) {
            report.failed.append(QStringLiteral("%1 konnte nicht zurückgesetzt werden: %2")
                                     .arg(shown(file), platform::messageOf(error)));
        }
    }
    // copyOver() was told to leave the flush to its caller. One flush per folder covers all its
    // files, and it has to come before the versions are written: a version must not go back on
    // disk ahead of the bytes.
    for (const auto& [path, folder] : folders)
        folder.flush();

    // 4. The versions of the files that hold their old bytes again, once these are on the disk.
    if (!done.empty()) {
        platform::IniFile settings = settingsFileAt(context.settingsFile);
        QList<std::pair<QString, QString>> versions;
        for (const JournalFile* entry : done) {
            const JournalFile& file = *entry;
            // done runs backwards through the journal, so prepending brings the report into
            // journal order: C, B, A becomes A, B, C.
            report.restored.prepend(shown(file));
            if (file.recordedName.isEmpty())
                continue;
            // Without a known earlier version the entry is deleted rather than set to a
            // placeholder value.
            if (file.versionBefore == QString::fromUtf16(kNoInstalledVersion) || file.versionBefore.isEmpty()) {
                if (settings.valueExists(u"VERSION", file.recordedName))
                    settings.deleteKey(u"VERSION", file.recordedName);
            } else {
                versions.append({file.recordedName, file.versionBefore});
            }
        }
        if (!versions.isEmpty())
            recordInstalledVersions(settings, versions);
    }

    // 5. Done, unless a file could not be restored: then the journal stays as it is, for the next try.
    if (report.complete()) {
        journal.state = JournalState::Restored;
        store.save(journal);
    }
    return report;
}

// Goes through the journals from newest to oldest and returns one report for each run it restored.
// Runs that are confirmed or fully restored are left alone, so calling it again does nothing more
// for them.
std::vector<RestoreReport> finishInterruptedRuns(const RestoreContext& context, bool unconfirmedAreGood)
{
    const RunJournalStore store(*context.settingsFolder, context.owner);
    std::vector<RestoreReport> reports;
    for (RunJournal& journal : store.load()) {
        switch (journal.state) {
        case JournalState::Confirmed:
        case JournalState::Restored:
            continue;
        case JournalState::InPlace:
        // Both states are handled alike, since the digests show how far the run got: if it stopped
        // after two of five files, two are copied back and three already hold their old bytes.
        case JournalState::Started:
            if (unconfirmedAreGood) {
                // Without a check every file put in place counted at once, as it always did.
                journal.state = JournalState::Confirmed;
                store.save(journal);
                continue;
            }
            reports.push_back(restoreRun(journal, context, RestoreKind::Interrupted,
                                         QStringLiteral("Das Update wurde unterbrochen, bevor es geprüft war.")));
            break;
        case JournalState::Restoring:
            // Goes on with the stored kind, so that a rollback that was stopped still writes its
            // holds.
            reports.push_back(restoreRun(journal, context, journal.restoreKind, journal.reason));
            break;
        }
    }
    return reports;
}

// Loads every journal before choosing, so a damaged one throws here even if a newer run is
// confirmed.
std::optional<RunJournal> lastConfirmedRun(const RunJournalStore& store)
{
    for (RunJournal& journal : store.load()) {
        if (journal.state == JournalState::Confirmed)
            return std::move(journal);
    }
    return std::nullopt;
}

} // namespace updater
