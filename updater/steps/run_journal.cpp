/*
 * Keeps a journal of each update run on the disk and uses it to take a run back or to finish one
 * that stopped half-way. The store finds, reads and writes whole journals; the keeper holds one
 * journal in memory and follows each change with an appended line or a whole rewrite; the restore
 * functions read the keeper's journal and report their progress through it. Reading parses the
 * first document and applies the change lines in order, so writer and reader must agree on the
 * keys. A restore keeps a fixed order: holds, bytes, folder flush, versions, final state.
 */
#include "updater/steps/run_journal.h"

#include "platform/exception.h"
#include "platform/ini_file.h"
#include "platform/path_case.h"
#include "updater/catalogue/settings_file.h"
#include "updater/catalogue/version_key.h"
#include "updater/catalogue/release_holds.h"
#include "updater/trust/sha256.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QDir>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QScopeGuard>
#include <algorithm>
#include <map>
#include <set>
#include <sys/stat.h>

namespace updater {

namespace fs = platform::fs;

namespace {

// A journal of a run of many files: bounded again by its files when it is read.
constexpr qint64 kMaxJournalBytes = 256 * 1024 * 1024;
// Prefix, number and suffix must together match journalNamePattern, which spells them out again:
// number 7 gives zub_zev15.run7.journal.
constexpr char16_t kJournalPrefix[] = u"zub_zev15.run";
constexpr char16_t kJournalSuffix[] = u".journal";

const QRegularExpression& journalNamePattern()
{
    // At most 18 digits keep the number within a quint64, so the conversion needs no overflow
    // check. Letter case is ignored here; load() compares the exact spelling afterwards.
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

// These words are the file format. stateOf compares with them, so a changed word makes journals
// already on the disk count as damaged.
const char* stateKey(JournalState state)
{
    switch (state) {
    case JournalState::Started:
        return "started";
    case JournalState::InPlace:
        return "in-place";
    case JournalState::Checking:
        return "checking";
    case JournalState::Confirmed:
        return "confirmed";
    case JournalState::Restoring:
        return "restoring";
    case JournalState::Restored:
        return "restored";
    case JournalState::RestoreFailed:
        return "restore-failed";
    }
    return "started";
}

// stateOf finds the states listed here and no others: a new state needs an entry here besides its
// key, or a journal holding it is refused when read.
constexpr JournalState kRunStates[] = {JournalState::Started,   JournalState::InPlace,  JournalState::Checking,
                                       JournalState::Confirmed, JournalState::Restoring, JournalState::Restored,
                                       JournalState::RestoreFailed};

std::optional<JournalState> stateOf(const QString& key)
{
    for (JournalState state : kRunStates) {
        if (key == QLatin1String(stateKey(state)))
            return state;
    }
    return std::nullopt;
}

// The words for waiting, on-the-line and arrived serve the log lines of unlisted files;
// fileStateOf does not read them back.
const char* fileStateKey(FileState state)
{
    switch (state) {
    case FileState::Waiting:
        return "waiting";
    case FileState::OnTheLine:
        return "on-the-line";
    case FileState::Arrived:
        return "arrived";
    case FileState::InGroup:
        return "in-group";
    case FileState::InPlace:
        return "in-place";
    case FileState::Failed:
        return "failed";
    case FileState::Restoring:
        return "restoring";
    case FileState::Restored:
        return "restored";
    case FileState::RestoreFailed:
        return "restore-failed";
    }
    return "in-group";
}

// The file states a journal holds; the ones before a file is listed are never written.
std::optional<FileState> fileStateOf(const QString& key)
{
    for (FileState state : {FileState::InGroup, FileState::InPlace, FileState::Failed, FileState::Restoring,
                             FileState::Restored, FileState::RestoreFailed}) {
        if (key == QLatin1String(fileStateKey(state)))
            return state;
    }
    return std::nullopt;
}

// A journal of the earlier form has no file states: they follow from the run's.
FileState fileStateFor(JournalState run, const JournalFile& file)
{
    // A kept file stays as installed, so it is in-place even while the run is restoring or
    // restored. A failed restore maps its other files to restoring, since the run's state alone
    // does not tell which of them failed.
    switch (run) {
    case JournalState::Started:
        return FileState::InGroup;
    case JournalState::InPlace:
    case JournalState::Checking:
    case JournalState::Confirmed:
        return FileState::InPlace;
    case JournalState::Restoring:
    case JournalState::RestoreFailed:
        return file.keep.isEmpty() ? FileState::Restoring : FileState::InPlace;
    case JournalState::Restored:
        return file.keep.isEmpty() ? FileState::Restored : FileState::InPlace;
    }
    return FileState::InGroup;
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

// Unlike an unknown state, an unknown kind is no error: it counts as an interruption, for which
// restoreRun writes no holds.
RestoreKind kindOf(const QString& key)
{
    for (RestoreKind kind : {RestoreKind::FailedCheck, RestoreKind::Rollback, RestoreKind::Interrupted}) {
        if (key == QLatin1String(kindKey(kind)))
            return kind;
    }
    return RestoreKind::Interrupted;
}

// No journal line is longer than this (a file's entry with its paths and reasons)...
constexpr qint64 kMostLineBytes = 64 * 1024;
// ...and a journal holds, beside its files, no more than this many lines and bytes per file: it is
// written whole at every start that changes it, so no more than a few starts' changes follow.
constexpr qint64 kMostBytesPerFile = 16 * 1024;
constexpr qint64 kMostBytesBesideFiles = 256 * 1024;

// Serves the whole journal and the listing lines alike and is read back by fileFrom, so a key
// added here has to be read there. An empty digest becomes an empty text, which digestFrom
// accepts.
QJsonObject fileObject(const JournalFile& file)
{
    QJsonObject object{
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
        {QStringLiteral("state"), QLatin1String(fileStateKey(file.state))},
    };
    // Left out when empty; fileFrom reads the missing key as an empty note.
    if (!file.note.isEmpty())
        object.insert(QStringLiteral("note"), file.note);
    return object;
}

// readJournal cuts the file at line feeds, which works because the compact form holds none: a line
// feed inside a text is written as an escape.
QByteArray line(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
}

// The journal as one line of JSON: the run's object, its files first (a JSON object's keys go in
// their sorted order, and "files" sorts first). Written file by file, so that a run of thousands of
// files never holds them all as JSON values at once.
QByteArray wholeJournal(const RunJournal& journal)
{
    // The run number goes in as text, which keeps all its digits whatever a reader does with large
    // JSON numbers. Format 2 tells journalFrom that each file entry carries its own state.
    const QJsonObject root{
        {QStringLiteral("format"), 2},
        {QStringLiteral("run"), QString::number(journal.number)},
        {QStringLiteral("state"), QLatin1String(stateKey(journal.state))},
        {QStringLiteral("started"), journal.started.toUTC().toString(Qt::ISODate)},
        {QStringLiteral("restoreKind"), QLatin1String(kindKey(journal.restoreKind))},
        {QStringLiteral("reason"), journal.reason},
    };
    const QByteArray rest = QJsonDocument(root).toJson(QJsonDocument::Compact); // "{...}"
    QByteArray bytes = "{\"files\":[";
    bool first = true;
    for (const JournalFile& file : journal.files) {
        if (!first)
            bytes += ',';
        first = false;
        bytes += QJsonDocument(fileObject(file)).toJson(QJsonDocument::Compact);
    }
    bytes += "],";
    // Drops the opening brace of rest, so that its keys go on in the object begun above:
    // {"files":[...],"format":2,...}. The comma before it is right because root is not empty. The
    // line feed that follows ends the document, and change lines are appended behind it.
    bytes += QByteArrayView(rest).sliced(1);
    bytes += '\n';
    return bytes;
}

// Writes one change as the line that apply() reads back. Both sides must know the same kinds of
// change and the same keys, or the next load refuses the journal.
QByteArray changeLine(const StateChange& change)
{
    switch (change.of) {
    case StateChange::Of::Run: {
        QJsonObject object{{QStringLiteral("change"), QStringLiteral("run")},
                           {QStringLiteral("state"), QLatin1String(stateKey(change.run))}};
        // Kind and reason belong to the start of a restore. For other states they are left out,
        // and apply() leaves the journal's values as they were.
        if (change.run == JournalState::Restoring) {
            object.insert(QStringLiteral("restoreKind"), QLatin1String(kindKey(change.restoreKind)));
            object.insert(QStringLiteral("reason"), change.reason);
        }
        return line(object);
    }
    case StateChange::Of::File: {
        QJsonObject object{{QStringLiteral("change"), QStringLiteral("file")},
                           {QStringLiteral("at"), qint64(change.file)},
                           {QStringLiteral("state"), QLatin1String(fileStateKey(change.fileState))}};
        // A keep reason is written even when it is empty, because an empty one clears the reason
        // of an earlier try. An empty note can be left out, since apply() reads a missing note as
        // empty.
        if (change.keep)
            object.insert(QStringLiteral("keep"), change.note);
        else if (!change.note.isEmpty())
            object.insert(QStringLiteral("note"), change.note);
        return line(object);
    }
    case StateChange::Of::Listing:
        return line(QJsonObject{{QStringLiteral("change"), QStringLiteral("list")},
                                {QStringLiteral("file"), fileObject(change.listed)}});
    // change() returns before it writes anything for an unlisted file, so this empty result does
    // not reach the disk.
    case StateChange::Of::Unlisted:
        break;
    }
    return {};
}

// A damaged journal ends load() with this exception instead of being passed over like a missing
// one, so an unfinished run is not silently forgotten.
[[noreturn]] void broken(const fs::Folder& folder, const QString& name, const QString& why)
{
    throw platform::Exception(
        QStringLiteral("Das Protokoll %1 eines Updates ist beschädigt (%2); es wird nicht verwendet.")
            .arg(folder.pathOf(name), why));
}

// A missing or empty text gives an empty digest; fileFrom decides where one is required. fromHex
// passes over characters that are no hex digits, so it is the size that shows a text with missing
// or foreign ones.
QByteArray digestFrom(const QJsonObject& object, const char* key, const fs::Folder& folder, const QString& name)
{
    const QString text = object.value(QLatin1String(key)).toString();
    const QByteArray digest = QByteArray::fromHex(text.toLatin1());
    if (!text.isEmpty() && digest.size() != Sha256::kDigestSize)
        broken(folder, name, QStringLiteral("Prüfsumme"));
    return digest;
}

JournalFile fileFrom(const QJsonObject& object, std::optional<JournalState> legacyRun, const fs::Folder& folder,
                     const QString& name)
{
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
    file.note = object.value(QStringLiteral("note")).toString();
    // A slash in a name would lead a restore out of the recorded folder. The digest after the run
    // is needed for each file, since a restore recognizes the run's bytes by it; the one before is
    // needed where there was a file to go back to.
    if (file.folder.isEmpty() || file.name.isEmpty() || file.name.contains(u'/') || file.backup.contains(u'/') ||
        file.after.isEmpty() || (file.existed && file.before.isEmpty()))
        broken(folder, name, QStringLiteral("Dateieintrag"));
    // A value here means the earlier form, whose entries have no state of their own. In the
    // present form a missing state is damage and not a default.
    if (legacyRun) {
        file.state = fileStateFor(*legacyRun, file);
    } else {
        const std::optional<FileState> state = fileStateOf(object.value(QStringLiteral("state")).toString());
        if (!state)
            broken(folder, name, QStringLiteral("Zustand einer Datei"));
        file.state = *state;
    }
    return file;
}

// The journal as last written whole: one JSON document (of the earlier form, on several lines).
RunJournal journalFrom(const QJsonObject& root, const fs::Folder& folder, const QString& name)
{
    RunJournal journal;
    bool numberOk = false;
    // The conversion gives 0 for a bad text, so numberOk is what tells a missing number from a
    // real one.
    journal.number = root.value(QStringLiteral("run")).toString().toULongLong(&numberOk);
    const std::optional<JournalState> state = stateOf(root.value(QStringLiteral("state")).toString());
    if (!numberOk || !state)
        broken(folder, name, QStringLiteral("Nummer oder Zustand"));
    journal.state = *state;
    journal.started = QDateTime::fromString(root.value(QStringLiteral("started")).toString(), Qt::ISODate);
    journal.restoreKind = kindOf(root.value(QStringLiteral("restoreKind")).toString());
    journal.reason = root.value(QStringLiteral("reason")).toString();
    // A missing format reads as 0 and so counts as the earlier form. The run's state is then
    // handed to fileFrom, which derives the file states from it.
    const bool legacy = root.value(QStringLiteral("format")).toInt() < 2;
    for (const QJsonValue& value : root.value(QStringLiteral("files")).toArray())
        journal.files.push_back(fileFrom(value.toObject(), legacy ? state : std::nullopt, folder, name));
    return journal;
}

// Applies one change line to the journal.
void apply(RunJournal& journal, const QJsonObject& change, const fs::Folder& folder, const QString& name)
{
    const QString what = change.value(QStringLiteral("change")).toString();
    // A listed file goes to the end, so the position in later lines counts the files of the first
    // document and then the listings in their order. Lines applied in another order would hit the
    // wrong files.
    if (what == u"list") {
        journal.files.push_back(fileFrom(change.value(QStringLiteral("file")).toObject(), std::nullopt, folder, name));
        return;
    }
    const std::optional<JournalState> runState =
        what == u"run" ? stateOf(change.value(QStringLiteral("state")).toString()) : std::nullopt;
    if (runState) {
        journal.state = *runState;
        if (*runState == JournalState::Restoring && change.contains(QStringLiteral("restoreKind"))) {
            journal.restoreKind = kindOf(change.value(QStringLiteral("restoreKind")).toString());
            journal.reason = change.value(QStringLiteral("reason")).toString();
        }
        return;
    }
    // A run line with an unknown state and an unknown kind of change both come down to here, find
    // no file state and are refused below.
    const std::optional<FileState> fileState =
        what == u"file" ? fileStateOf(change.value(QStringLiteral("state")).toString()) : std::nullopt;
    // A missing position becomes -1 and is refused like one past the end: with three files, 0 to 2
    // pass.
    const qint64 at = change.value(QStringLiteral("at")).toInteger(-1);
    if (!fileState || at < 0 || at >= qint64(journal.files.size()))
        broken(folder, name, QStringLiteral("Änderung"));
    JournalFile& file = journal.files[size_t(at)];
    file.state = *fileState;
    if (change.contains(QStringLiteral("keep")))
        file.keep = change.value(QStringLiteral("keep")).toString();
    file.note = change.value(QStringLiteral("note")).toString();
}

RunJournal readJournal(const QByteArray& bytes, const fs::Folder& folder, const QString& name)
{
    // The first line is tried as a complete document. If it parses, what follows is read as
    // changes; if not, the bytes as a whole are tried as one document.
    qsizetype end = bytes.indexOf('\n');
    const QByteArray first = bytes.left(end < 0 ? bytes.size() : end);
    QJsonParseError error{};
    QJsonDocument document = QJsonDocument::fromJson(first, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        // The earlier form: one document on several lines, and nothing after it.
        document = QJsonDocument::fromJson(bytes, &error);
        if (error.error != QJsonParseError::NoError || !document.isObject())
            broken(folder, name, error.errorString());
        return journalFrom(document.object(), folder, name);
    }
    RunJournal journal = journalFrom(document.object(), folder, name);
    // No line feed after the document means no change lines either.
    if (end < 0)
        return journal;
    qint64 lines = 0;
    for (qsizetype at = end + 1; at < bytes.size(); at = end + 1) {
        end = bytes.indexOf('\n', at);
        if (end < 0)
            break; // cut off by a crash in the middle of its append: no change
        // Measured before parsing, so that an overlong line costs no parse.
        if (end - at > kMostLineBytes)
            broken(folder, name, QStringLiteral("zu lange Zeile"));
        document = QJsonDocument::fromJson(bytes.mid(at, end - at), &error);
        if (error.error != QJsonParseError::NoError || !document.isObject())
            broken(folder, name, error.errorString());
        apply(journal, document.object(), folder, name);
        ++lines;
    }
    // Bounded by the run's files: each goes through a few states, and every start that changes the
    // journal writes it whole first.
    const qint64 allowed = kMostBytesBesideFiles + qint64(journal.files.size()) * kMostBytesPerFile;
    // For 10 files, 262144 + 10 * 16384 = 425984 bytes are allowed, and 425984 / 32 = 13312 change
    // lines. The count of files is the one after the changes, so files listed by change lines
    // raise the bound too.
    if (bytes.size() > allowed || lines > allowed / 32)
        broken(folder, name, QStringLiteral("zu groß für seine Dateien"));
    return journal;
}

// Root must own the file and neither group nor others may write it: mode 0644 passes, 0664 does
// not. Who may read it makes no difference.
bool isRootAlone(const struct stat& status)
{
    return S_ISREG(status.st_mode) && status.st_uid == 0 && (status.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// The name for messages: the recorded one, or the name on the disk where the run recorded none.
QString shown(const JournalFile& file)
{
    return file.recordedName.isEmpty() ? file.name : file.recordedName;
}

// Whether `version` lies below the catalogue's MIN_VERSION `minimum` (an unknown version does).
bool below(const QString& version, const QString& minimum)
{
    // The order of the two tests matters: without a minimum nothing lies below it, not even an
    // unknown version.
    if (minimum.trimmed().isEmpty())
        return false;
    if (version.trimmed().isEmpty() || version == QString::fromUtf16(kNoInstalledVersion))
        return true;
    return versionKey(version) < versionKey(minimum);
}

} // namespace

QByteArray journalDocument(const RunJournal& journal)
{
    return wholeJournal(journal);
}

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

QString fileStateText(FileState state)
{
    return QLatin1String(fileStateKey(state));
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

// Wider than what load() takes for a journal: blanks around the name and other letter case count
// as well, so ZUB_ZEV15.RUN7.JOURNAL is a journal name here.
bool RunJournalStore::isJournalName(const QString& name)
{
    return journalNumberOf(name.trimmed()).has_value();
}

// Gives the journals newest first, which lastConfirmedRun and finishInterruptedRuns rely on. Under
// Owner::RootAlone a file that is not root's alone is passed over, while a damaged one ends the
// whole load with an exception.
std::vector<RunJournal> RunJournalStore::load() const
{
    std::vector<std::pair<quint64, QString>> found;
    for (const QString& name : m_folder.entryNames()) {
        // The number must lead back to the same name, so run007 or a name in other letter case is
        // not loaded: 7 gives run7.
        if (const std::optional<quint64> number = journalNumberOf(name); number && name == fileName(*number))
            found.emplace_back(*number, name);
    }
    // Compared as numbers, since as text run9 would rank above run10.
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    std::vector<RunJournal> journals;
    for (const auto& [number, name] : found) {
        const fs::SmallFile read = fs::readSmallFile(m_folder, name, kMaxJournalBytes);
        // A name can vanish between the listing and the read, which is no error.
        if (read.found == fs::SmallFileRead::Missing || read.found == fs::SmallFileRead::NotAFile)
            continue;
        // Whose file it is counts before its size: under Owner::RootAlone a file that others may
        // write is passed over, so its size does not stop the load.
        if (read.found == fs::SmallFileRead::TooLarge) {
            const std::optional<struct stat> status = m_folder.status(name, fs::Links::NoFollow);
            if (m_owner == Owner::RootAlone && !(status && isRootAlone(*status)))
                continue;
            broken(m_folder, name, QStringLiteral("zu groß"));
        }
        if (!read.ok())
            throw platform::Exception(read.note);
        // Checked on the file read: nothing can be swapped in between.
        if (m_owner == Owner::RootAlone && !isRootAlone(read.status))
            continue;
        RunJournal journal = readJournal(read.bytes, m_folder, name);
        // The number inside must be the one in the name, or save() would later write this journal
        // to another file than the one it came from.
        if (journal.number != number)
            broken(m_folder, name, QStringLiteral("Nummer"));
        journals.push_back(std::move(journal));
    }
    return journals;
}

// Takes one more than the highest number among the matching names, including those load() passes
// over, so a new journal does not land on a name in use. A folder without journals gives run 1.
// Nothing is written here; the name is taken when the journal is first saved.
RunJournal RunJournalStore::next() const
{
    quint64 highest = 0;
    for (const QString& name : m_folder.entryNames()) {
        if (const std::optional<quint64> number = journalNumberOf(name))
            highest = std::max(highest, *number);
    }
    RunJournal journal;
    journal.number = highest + 1;
    journal.state = JournalState::Started;
    journal.started = QDateTime::currentDateTimeUtc();
    return journal;
}

qint64 RunJournalStore::save(const RunJournal& journal, fs::FolderFlush flush) const
{
    const QString name = fileName(journal.number);
    // Asked before the write, since afterwards the name exists in any case. The old journals are
    // cleared away at a run's first save and not at each later one.
    const bool first = !m_folder.status(name, fs::Links::NoFollow);
    const QByteArray bytes = wholeJournal(journal);
    fs::replaceContent(m_folder, name, bytes, flush);
    if (!first)
        return bytes.size();
    // The oldest journals give way once the new one is on the disk.
    for (const QString& other : m_folder.entryNames()) {
        // The constant is added on the left because a subtraction from a small run number would
        // wrap below zero. If kKeptJournals were 5, run 9 would remove the runs up to 4 (4 + 5 <=
        // 9) and keep 5 to 8 beside itself.
        const std::optional<quint64> number = journalNumberOf(other);
        if (number && *number + kKeptJournals <= journal.number)
            m_folder.removeQuietly(other);
    }
    return bytes.size();
}

// Has three answers: no value when nothing lies at the name, an empty array for something other
// than a regular file, and otherwise the SHA-256 of the content. A link is not followed. The
// content is read in pieces of 256 KiB, so a large file is not held in memory.
std::optional<QByteArray> digestOfFile(const fs::Folder& folder, const QString& name)
{
    const std::optional<struct stat> status = folder.status(name, fs::Links::NoFollow);
    if (!status)
        return std::nullopt;
    if (!S_ISREG(status->st_mode))
        return QByteArray(); // no regular file: matches no digest
    const fs::File file = folder.openForReading(name, fs::Links::NoFollow);
    Sha256 digest;
    QByteArray buffer(256 * 1024, Qt::Uninitialized);
    for (;;) {
        const qsizetype read = file.read(buffer.data(), buffer.size());
        if (read <= 0)
            break;
        digest.update(QByteArrayView(buffer.constData(), read));
        // A read that does not fill the buffer is taken as the end of the file, which saves one
        // more call.
        if (read < buffer.size())
            break;
    }
    return digest.finish();
}

StateChange StateChange::restoring(RestoreKind kind, const QString& reason)
{
    StateChange change = ofRun(JournalState::Restoring);
    change.restoreKind = kind;
    change.reason = reason;
    return change;
}

StateChange StateChange::ofFile(size_t index, FileState state, const QString& note)
{
    StateChange change;
    change.of = Of::File;
    change.file = index;
    change.fileState = state;
    change.note = note;
    return change;
}

// A kept file goes back to in-place, as it stays the way the run installed it. The reason travels
// in note, and keep makes change() and changeLine() store it as the keep reason instead.
StateChange StateChange::kept(size_t index, const QString& why)
{
    StateChange change = ofFile(index, FileState::InPlace, why);
    change.keep = true;
    return change;
}

// A listed file begins as in-group whatever state it was handed over with. runIndex is its place
// among the run's files, which may differ from its place in the journal, where files stand in the
// order of their listing.
StateChange StateChange::listing(JournalFile file, std::optional<size_t> runIndex)
{
    StateChange change;
    change.of = Of::Listing;
    change.runIndex = runIndex;
    file.state = FileState::InGroup;
    change.listed = std::move(file);
    return change;
}

StateChange StateChange::ofUnlisted(size_t index, FileState state)
{
    StateChange change;
    change.of = Of::Unlisted;
    change.file = index;
    change.fileState = state;
    return change;
}

// The default level is warning, so the debug line of each change stays silent until the category
// is switched on.
Q_LOGGING_CATEGORY(journalLog, "zub.journal", QtWarningMsg)

RunJournalKeeper::RunJournalKeeper(const RunJournalStore& store, RunJournal journal, bool onDisk)
    : m_folder(store.folder()), m_owner(store.owner()), m_journal(std::move(journal)), m_onDisk(onDisk),
      m_mutex(std::make_unique<std::mutex>())
{
}

// The journal is not on the disk yet, so the first change to the run or to a listed file writes it
// whole.
RunJournalKeeper RunJournalKeeper::begin(const RunJournalStore& store, RunJournal journal)
{
    return RunJournalKeeper(store, std::move(journal), false);
}

RunJournalKeeper RunJournalKeeper::resume(const RunJournalStore& store, RunJournal journal)
{
    return RunJournalKeeper(store, std::move(journal), true);
}

// The mutex sits behind a pointer because a std::mutex cannot be moved. The keeper moved from has
// none left, so none of its locking methods may be called any more. Nothing is locked here: move a
// keeper while no other thread uses it.
RunJournalKeeper::RunJournalKeeper(RunJournalKeeper&& other) noexcept
    : m_folder(other.m_folder), m_owner(other.m_owner), m_journal(std::move(other.m_journal)),
      m_onDisk(other.m_onDisk), m_whole(other.m_whole), m_unsynced(other.m_unsynced),
      m_file(std::move(other.m_file)), m_unlisted(std::move(other.m_unlisted)),
      m_bytesWritten(other.m_bytesWritten), m_mutex(std::move(other.m_mutex))
{
}

RunJournalKeeper::~RunJournalKeeper() = default;

FileState RunJournalKeeper::unlistedState(size_t index) const
{
    const std::lock_guard lock(*m_mutex);
    // An index past the end has not been reported yet and counts as waiting.
    return index < m_unlisted.size() ? m_unlisted[index] : FileState::Waiting;
}

void RunJournalKeeper::writeWhole(fs::FolderFlush folderFlush)
{
    // Closed first: save() may put another file under this name, and a descriptor kept open would
    // go on appending to the old one. The caller holds the mutex. m_whole is cleared once save()
    // has returned, so a whole write that was due stays due after a failure.
    m_file = fs::File();
    m_unsynced = false;
    m_bytesWritten += RunJournalStore(m_folder, m_owner).save(m_journal, folderFlush);
    m_onDisk = true;
    m_whole = false;
}

void RunJournalKeeper::change(const StateChange& change, Sync sync, fs::FolderFlush folderFlush)
{
    // Held over both the change in memory and the write, so that the lines stand in the file in
    // the order in which memory changed. A failed write throws after memory has changed. With
    // Sync::Later the line is not flushed here; a later Sync::Now, sync() or whole write takes
    // care of it.
    const std::lock_guard lock(*m_mutex);
    const QString name = RunJournalStore::fileName(m_journal.number);
    // In memory first.
    switch (change.of) {
    case StateChange::Of::Unlisted:
        // The list grows to the highest index reported: file 4 reported first makes five entries,
        // of which 0 to 3 are waiting.
        if (m_unlisted.size() <= change.file)
            m_unlisted.resize(change.file + 1, FileState::Waiting);
        m_unlisted[change.file] = change.fileState;
        qCDebug(journalLog) << "run" << m_journal.number << "unlisted file" << change.file << "->"
                            << fileStateKey(change.fileState);
        return; // lives in memory only
    case StateChange::Of::Run:
        m_journal.state = change.run;
        if (change.run == JournalState::Restoring) {
            m_journal.restoreKind = change.restoreKind;
            m_journal.reason = change.reason;
        }
        qCDebug(journalLog) << "run" << m_journal.number << "->" << stateKey(change.run);
        break;
    case StateChange::Of::File: {
        // Tested before anything is changed, so a wrong index leaves memory and disk as they were.
        // The message counts from 1: index 3 is shown as 4.
        if (change.file >= m_journal.files.size())
            throw platform::Exception(QStringLiteral("Das Protokoll %1 führt keine Datei %2.")
                                          .arg(m_folder.pathOf(name))
                                          .arg(change.file + 1));
        JournalFile& file = m_journal.files[change.file];
        file.state = change.fileState;
        // With keep set the text is the reason why the file stays, and an empty text removes an
        // earlier reason. restoreRun uses that when it settles the files anew.
        if (change.keep)
            file.keep = change.note;
        else
            file.note = change.note;
        qCDebug(journalLog) << "run" << m_journal.number << "file" << file.name << "->"
                            << fileStateKey(change.fileState);
        break;
    }
    case StateChange::Of::Listing:
        m_journal.files.push_back(change.listed);
        // The file now has an entry in the journal. Its state by run index is brought in step, so
        // that unlistedState() does not go on giving the one from before the listing.
        if (change.runIndex && *change.runIndex < m_unlisted.size())
            m_unlisted[*change.runIndex] = FileState::InGroup;
        qCDebug(journalLog) << "run" << m_journal.number << "file" << change.listed.name << "listed";
        break;
    }

    // Then on the disk: whole where it must be, else one line appended.
    if (m_whole || !m_onDisk || (change.of == StateChange::Of::Run && m_journal.isSettled())) {
        // A settled run ends up here too, which folds its change lines into one document again.
        // Memory already holds the new state, so no line is appended for it.
        writeWhole(folderFlush);
        return;
    }
    try {
        // Opened at the first appended line and then kept open, so further changes cost a write
        // and no new open.
        if (!m_file.isOpen())
            m_file = m_folder.openForAppending(name);
        const QByteArray bytes = changeLine(change);
        m_file.write(bytes);
        m_bytesWritten += bytes.size();
        m_unsynced = true;
        // The flush covers the file, so it also takes along lines appended earlier with
        // Sync::Later.
        if (sync == Sync::Now) {
            m_file.flush();
            m_unsynced = false;
        }
    } catch (...) {
        // A line may stand half-written: the next change writes the journal whole.
        m_whole = true;
        m_file = fs::File();
        throw;
    }
}

void RunJournalKeeper::sync()
{
    const std::lock_guard lock(*m_mutex);
    // Nothing waits after a whole write or a flush. If the flush below fails, it is uncertain
    // which lines reached the disk, so the next change that goes to the disk writes the journal
    // whole.
    if (!m_unsynced || !m_file.isOpen())
        return;
    try {
        m_file.flush();
        m_unsynced = false;
    } catch (...) {
        m_whole = true;
        m_file = fs::File();
        throw;
    }
}

QStringList RestoreReport::logLines() const
{
    QStringList lines;
    for (const QString& name : restored)
        lines.append(QStringLiteral("%1 wurde auf den Stand vor dem Update zurückgesetzt.").arg(name));
    for (const QString& name : changed)
        lines.append(QStringLiteral("%1 wurde seit dem Update verändert und bleibt, wie sie ist.").arg(name));
    // kept and failed hold whole sentences already, while restored and changed hold names.
    lines += kept;
    lines += failed;
    return lines;
}

QString RestoreReport::failureMessage() const
{
    QStringList lines = {QStringLiteral("Das Update (Lauf %1) konnte nicht vollständig zurückgenommen werden:").arg(run)};
    lines += failed;
    lines.append(QStringLiteral("Das Onlineupdate versucht es bei seinem nächsten Start erneut. Bleibt der Fehler, "
                                "wenden Sie sich bitte an den Support."));
    return lines.join(QStringLiteral("\r\n"));
}

namespace {

// The versions ZUB15.cfg records, read once for the many files of a run: each read of an IniFile
// goes to the disk again. A file that cannot be read gives no versions, as its reads would.
platform::IniSnapshot recordedVersions(const QString& settingsFile)
{
    try {
        QByteArray bytes;
        return platform::IniSnapshot::readFile(settingsFile, bytes).value_or(platform::IniSnapshot());
    } catch (const platform::IniReadError&) {
        return {};
    }
}

using Sync = RunJournalKeeper::Sync;

// A backup that can be trusted: it holds the bytes the file had before the run.
bool hasWayBack(const fs::Folder& target, const JournalFile& file)
{
    // A missing backup gives no digest and a changed one another digest, so both answer false.
    return !file.backup.isEmpty() && digestOfFile(target, file.backup) == std::optional<QByteArray>(file.before);
}

QString noBackupText(const fs::Folder& target, const JournalFile& file)
{
    return QStringLiteral("die Sicherungskopie %1 fehlt oder hält andere Daten als die Datei vor dem Update")
        .arg(target.pathOf(file.backup));
}

// A rollback by hand changes nothing when no file it would put back has a way back: every backup is
// missing or holds other bytes, and no file is new with the run.
void refuseRollbackWithoutBackups(const RunJournal& journal, const RestoreContext& context)
{
    QStringList missing;
    std::map<QString, fs::Folder> folders;
    for (const JournalFile& file : journal.files) {
        // Files already kept, and files without a backup by rule, speak neither for nor against
        // the rollback. The same goes below for a file that no longer holds the run's bytes.
        if (!file.keep.isEmpty() || (file.existed && file.backup.isEmpty()))
            continue;
        // Each folder is opened once and reused, as the files of a run may share folders.
        auto folder = folders.find(file.folder);
        if (folder == folders.end())
            folder = folders.emplace(file.folder, context.openFolder(file.folder)).first;
        if (digestOfFile(folder->second, file.name) != std::optional<QByteArray>(file.after))
            continue;
        // One way back is enough: the restore itself checks every file again.
        if (!file.existed || hasWayBack(folder->second, file))
            return;
        missing.append(QStringLiteral("%1: %2").arg(shown(file), noBackupText(folder->second, file)));
    }
    // Also empty when no file was left to judge; then restoreRun goes on and settles each file by
    // itself.
    if (missing.isEmpty())
        return;
    throw platform::Exception(
        (QStringList{QStringLiteral("Das Update (Lauf %1) wird nicht zurückgenommen, es bleibt, wie es ist: für keine "
                                    "seiner Dateien gibt es einen Weg zurück:")
                         .arg(journal.number)} +
         missing)
            .join(QStringLiteral("\r\n")));
}

} // namespace

// Takes a run back in steps that can be repeated after a crash: a file that holds its old bytes
// again counts as done, one that still holds the run's bytes is copied again. From step 2 on, the
// errors of single files are gathered for the report instead of thrown, whereas step 1 and the
// final restored state may throw. kind and reason count only when no restore is under way;
// otherwise those in the journal are used.
RestoreReport restoreRun(RunJournalKeeper& keeper, const RestoreContext& context, RestoreKind kind,
                         const QString& reason)
{
    // Refers to the keeper's own journal, so each change() below shows here at once. Step 2
    // depends on that: it reads the keep reasons that step 1 has just set.
    const RunJournal& journal = keeper.journal();
    RestoreReport report;
    report.run = journal.number;

    // 1. What stays as installed is settled once, before anything changes, and said in the journal.
    if (!journal.isRestoreUnderWay()) {
        if (kind == RestoreKind::Rollback)
            refuseRollbackWithoutBackups(journal, context);
        // The files first, the run's state last: a crash in between leaves the run as it was, and
        // the next try settles every file again.
        for (size_t index = 0; index < journal.files.size(); ++index) {
            const JournalFile& file = journal.files[index];
            // Without the function there is no minimum, and below() answers false.
            const QString minimum = context.minVersionOf ? context.minVersionOf(file.recordedName) : QString();
            // With a minimum of 5, a file that would go from 6 back to 4 stays at 6, while the
            // run's other files still go back. An interrupted run is taken back whatever the
            // minimum is.
            if (kind != RestoreKind::Interrupted && below(file.versionBefore, minimum)) {
                keeper.change(StateChange::kept(index, QStringLiteral("%1 bleibt in Version %2: der Updatekatalog "
                                                                      "lässt keine Version unter %3 zu (MIN_VERSION), "
                                                                      "etwa weil diese eine Sicherheitslücke schließt.")
                                                           .arg(shown(file), file.versionAfter, minimum)),
                              Sync::Later);
            } else if (file.existed && file.backup.isEmpty()) {
                keeper.change(StateChange::kept(index, QStringLiteral("%1 bleibt, wie sie ist: von ihr wird keine "
                                                                      "Sicherungskopie angelegt.")
                                                           .arg(shown(file))),
                              Sync::Later);
            } else {
                StateChange restoring = StateChange::ofFile(index, FileState::Restoring);
                restoring.keep = true; // and nothing kept from an earlier try
                keeper.change(restoring, Sync::Later);
            }
        }
        keeper.change(StateChange::restoring(kind, reason));
    }
    report.kind = journal.restoreKind;

    // 2. The releases taken back are held before a byte changes; without the hold no byte does.
    std::map<size_t, QString> failed; // by file: why
    std::set<size_t> bytesBack;       // of those, the ones whose bytes are back (their version is not)
    // After an interruption no hold is written; a failed check and a rollback both write one for
    // each file that goes back.
    if (journal.restoreKind != RestoreKind::Interrupted) {
        try {
            // The holds are added first and written once. If that fails, each file that was to go
            // back is marked as failed with the same reason, and step 3 then passes over it.
            ReleaseHolds holds = ReleaseHolds::read(*context.settingsFolder);
            for (const JournalFile& file : journal.files) {
                if (file.keep.isEmpty())
                    holds.add(file.recordedName, file.versionAfter, file.after);
            }
            holds.write(*context.settingsFolder);
        } catch (const std::exception& error) {
            const QString why = QStringLiteral("die Freigabe konnte nicht zurückgehalten werden: %1")
                                    .arg(platform::messageOf(error));
            for (size_t index = 0; index < journal.files.size(); ++index) {
                if (journal.files[index].keep.isEmpty())
                    failed.emplace(index, why);
            }
        }
    }

    // 3. The bytes: each file that holds what the run installed gets its backup's bytes again.
    struct Done
    {
        size_t index;
        bool asInstalled; // kept with the run's bytes: its version is the run's
    };
    // The files whose version step 4 has to bring in line. A file is entered when its copy is
    // started, and leaves again if finishing the copy or flushing its folder fails.
    std::vector<Done> done;
    std::map<QString, fs::Folder> folders;
    // The copies written but not yet flushed and renamed, a few at a time, so that the disk takes
    // them together: each is finished before the folders are flushed.
    constexpr size_t kCopiesAtOnce = 16;
    std::vector<std::pair<size_t, fs::PendingCopy>> copies;
    // Gives each started copy the file's name. It must run after the file has its entry in done,
    // because the erase needs one to be found. An error stays with the file it belongs to and does
    // not stop the other copies.
    const auto finishCopies = [&] {
        for (auto& [index, copy] : copies) {
            try {
                fs::finishCopy(copy, journal.files[index].name);
            } catch (const std::exception& error) {
                failed.emplace(index, platform::messageOf(error));
                done.erase(std::find_if(done.begin(), done.end(), [index = index](const Done& entry) {
                    return entry.index == index;
                }));
            }
        }
        copies.clear();
    };
    // Takes the files from the last to the first. The test comes before the step down, so three
    // files give 2, 1, 0, and an empty list ends at once although the index has no negative
    // values.
    for (size_t index = journal.files.size(); index-- > 0;) {
        const JournalFile& file = journal.files[index];
        if (failed.count(index))
            continue;
        try {
            auto folder = folders.find(file.folder);
            if (folder == folders.end())
                folder = folders.emplace(file.folder, context.openFolder(file.folder)).first;
            const fs::Folder& target = folder->second;
            // The bytes on the disk decide, not the state in the journal, which may lag behind
            // after a crash.
            const std::optional<QByteArray> now = digestOfFile(target, file.name);
            if (!file.keep.isEmpty()) {
                report.kept.append(file.keep);
                // Its version is the one of its bytes, whatever a failed record left.
                if (now && *now == file.after)
                    done.push_back({index, true});
                continue;
            }
            // A file that was new with the run is removed if it still holds the run's bytes. If it
            // is gone already it counts as done, and with other bytes it is left alone and
            // reported as changed.
            if (!file.existed) {
                if (now && *now == file.after)
                    target.remove(file.name);
                else if (now) {
                    report.changed.append(shown(file));
                    continue;
                }
            } else if (now && *now == file.before) {
                // Back already (or never replaced).
            } else if (now && *now == file.after) {
                // Checked right before the copy, as the backup may have been changed or removed
                // since the run.
                if (!hasWayBack(target, file)) {
                    // No way back that could be trusted: the file stays as installed, its version
                    // with it, and a later try would find the same.
                    report.kept.append(QStringLiteral("%1 bleibt, wie sie ist: %2.").arg(shown(file), noBackupText(target, file)));
                    done.push_back({index, true});
                    continue;
                }
                // A copy, never a second name of the backup: the backup stays as it is whatever
                // happens to the file later.
                copies.emplace_back(index, fs::startCopy(target, file.backup));
            } else {
                // Reached by a file with bytes of neither side, and also by one that existed
                // before the run and is missing now: it is reported as changed and not created
                // again.
                report.changed.append(shown(file));
                continue;
            }
            done.push_back({index, false});
        } catch (const std::exception& error) {
            failed.emplace(index, platform::messageOf(error));
        }
        // Outside the try, because an error in an earlier file's copy must not be put down to the
        // file at hand.
        if (copies.size() >= kCopiesAtOnce)
            finishCopies();
    }
    finishCopies();
    for (const auto& [path, folder] : folders) {
        try {
            folder.flush();
        } catch (const std::exception& error) {
            // What was put back there may not be on the disk.
            for (auto it = done.begin(); it != done.end();) {
                // Files kept as installed were not written here, so a failed flush says nothing
                // about them and their entries stay.
                if (journal.files[it->index].folder == path && !it->asInstalled) {
                    failed.emplace(it->index, platform::messageOf(error));
                    it = done.erase(it);
                } else {
                    ++it;
                }
            }
        }
    }

    // 4. The versions of the files that hold their old bytes again, once these are on the disk.
    if (!done.empty()) {
        try {
            platform::IniFile settings = settingsFileAt(context.settingsFile);
            // One snapshot serves the comparisons, so a version that is already right is not
            // written again. That also makes a repeated restore cheap.
            const platform::IniSnapshot recorded = recordedVersions(context.settingsFile);
            QList<std::pair<QString, QString>> versions;
            for (const Done& entry : done) {
                const JournalFile& file = journal.files[entry.index];
                if (file.recordedName.isEmpty())
                    continue;
                const QString& version = entry.asInstalled ? file.versionAfter : file.versionBefore;
                // No version was known for these bytes, so the key goes away instead of naming the
                // run's version for a file that no longer has it.
                if (version == QString::fromUtf16(kNoInstalledVersion) || version.isEmpty()) {
                    if (recorded.valueExists(u"VERSION", file.recordedName))
                        settings.deleteKey(u"VERSION", file.recordedName);
                } else if (recorded.readString(u"VERSION", file.recordedName, QString()) != version) {
                    versions.append({file.recordedName, version});
                }
            }
            if (!versions.isEmpty())
                recordInstalledVersions(settings, versions);
        } catch (const std::exception& error) {
            const QString why = QStringLiteral("ihre Version wurde nicht in %1 eingetragen: %2")
                                    .arg(QDir::toNativeSeparators(context.settingsFile), platform::messageOf(error));
            // The versions are written together, so an error counts for each entry of done.
            // bytesBack remembers which files do hold their old bytes, since the message for them
            // differs. Clearing done afterwards keeps them from being reported as restored.
            for (const Done& entry : done) {
                failed.emplace(entry.index, why);
                if (!entry.asInstalled)
                    bytesBack.insert(entry.index);
            }
            done.clear();
        }
    }
    // done was filled from the last file to the first, so prepending gives the order of the
    // journal again.
    for (const Done& entry : done) {
        if (!entry.asInstalled)
            report.restored.prepend(shown(journal.files[entry.index]));
    }
    for (const auto& [index, why] : failed) {
        const JournalFile& file = journal.files[index];
        report.failed.append(
            bytesBack.count(index)
                ? QStringLiteral("%1 hält wieder die Daten vor dem Update, doch ZUB15.cfg führt noch Version %2: %3")
                      .arg(shown(file), file.versionAfter, why)
                : QStringLiteral("%1 hält weiter die Daten des Updates (Version %2): %3")
                      .arg(shown(file), file.versionAfter, why));
    }

    // 5. The states: restored, or restore-failed for the next start to try again.
    if (report.complete()) {
        // Files first, the run's state last, as in step 1: a crash in between leaves the restore
        // unfinished and it is repeated. Kept files stay in-place and get no change here.
        for (const Done& entry : done) {
            if (!entry.asInstalled)
                keeper.change(StateChange::ofFile(entry.index, FileState::Restored), Sync::Later);
        }
        keeper.change(StateChange::ofRun(JournalState::Restored));
        return report;
    }
    // Files that did go back stay restoring in the journal; the next try finds their old bytes and
    // counts them as done. An error here is not thrown, because the caller would lose the report
    // that says what failed.
    try {
        for (const auto& [index, why] : failed)
            keeper.change(StateChange::ofFile(index, FileState::RestoreFailed, why), Sync::Later);
        keeper.change(StateChange::ofRun(JournalState::RestoreFailed));
    } catch (const std::exception&) {
        // Left restoring, which the next start finishes just the same.
    }
    return report;
}

RestoreReport restoreRun(RunJournal& journal, const RestoreContext& context, RestoreKind kind, const QString& reason)
{
    // The keeper works on a copy of the journal. The guard copies the result back when the
    // function is left, also by an exception, so the caller sees the states reached. It is
    // declared after the keeper and therefore runs while the keeper still exists.
    RunJournalKeeper keeper =
        RunJournalKeeper::resume(RunJournalStore(*context.settingsFolder, context.owner), journal);
    const auto copyBack = qScopeGuard([&] { journal = keeper.journal(); });
    return restoreRun(keeper, context, kind, reason);
}

// Settles the files by their digests: those with the run's bytes get their version recorded and
// become in-place, the others become failed. Folders are opened and files read before anything is
// written, so an error there changes nothing. Without everyFile, files already in-place are passed
// over unread; with it, one of them whose bytes have changed since turns to failed.
void recordWhatTheBytesHold(RunJournalKeeper& keeper, const RestoreContext& context, bool everyFile)
{
    const RunJournal& journal = keeper.journal();
    std::map<QString, fs::Folder> folders;
    std::vector<size_t> holding;
    std::vector<size_t> notHolding;
    for (size_t index = 0; index < journal.files.size(); ++index) {
        const JournalFile& file = journal.files[index];
        if (file.state == FileState::InPlace && !everyFile)
            continue;
        auto folder = folders.find(file.folder);
        if (folder == folders.end())
            folder = folders.emplace(file.folder, context.openFolder(file.folder)).first;
        if (digestOfFile(folder->second, file.name) == std::optional<QByteArray>(file.after))
            holding.push_back(index);
        else
            notHolding.push_back(index);
    }
    // Versions come before states: after a crash in between, a file not yet in-place in the
    // journal is looked at again by the next call.
    if (!holding.empty()) {
        platform::IniFile settings = settingsFileAt(context.settingsFile);
        const platform::IniSnapshot recorded = recordedVersions(context.settingsFile);
        QList<std::pair<QString, QString>> versions;
        for (size_t index : holding) {
            const JournalFile& file = journal.files[index];
            if (!file.recordedName.isEmpty() &&
                recorded.readString(u"VERSION", file.recordedName, QString()) != file.versionAfter)
                versions.append({file.recordedName, file.versionAfter});
        }
        if (!versions.isEmpty())
            recordInstalledVersions(settings, versions);
    }
    for (size_t index : holding) {
        if (journal.files[index].state != FileState::InPlace)
            keeper.change(StateChange::ofFile(index, FileState::InPlace), Sync::Later);
    }
    for (size_t index : notHolding) {
        if (journal.files[index].state != FileState::Failed)
            keeper.change(StateChange::ofFile(index, FileState::Failed), Sync::Later);
    }
    // The states above were appended without a flush; this one flush covers them together.
    keeper.sync();
}

// Brings each unsettled run to an end. A restore already begun is finished. A run that can go on
// is recorded from its bytes and confirmed, after its check unless unconfirmedAreGood. What
// remains is taken back as interrupted. Settled runs give no report. An exception from one run
// ends the loop and leaves the older ones for the next call.
std::vector<RestoreReport> finishInterruptedRuns(const RestoreContext& context, bool unconfirmedAreGood)
{
    const RunJournalStore store(*context.settingsFolder, context.owner);
    std::vector<RestoreReport> reports;
    // Newest first matters when two runs replaced the same file. Say run 4 took it from A to B and
    // run 5 from B to C: undoing 5 brings back B, which 4 knows as its own and turns into A. The
    // other way round, run 4 would find C and report the file as changed.
    for (RunJournal& loaded : store.load()) {
        if (loaded.isSettled())
            continue;
        RunJournalKeeper keeper = RunJournalKeeper::resume(store, std::move(loaded));
        const JournalState state = keeper.journal().state;
        if (keeper.journal().isRestoreUnderWay()) {
            reports.push_back(restoreRun(keeper, context, keeper.journal().restoreKind, keeper.journal().reason));
            continue;
        }
        // A run still at started may have put just some of its files in place, so it does not
        // count as ended. An ended run goes on only if there is a check to ask; without one, and
        // without unconfirmedAreGood, it falls through to the restore below.
        const bool ended = state == JournalState::InPlace || state == JournalState::Checking;
        if (unconfirmedAreGood || (ended && context.check)) {
            // Files in place whose record failed are recorded from their bytes; then the run goes
            // on where it stopped: to its check, or (without one) to confirmed.
            recordWhatTheBytesHold(keeper, context, true);
            RestoreReport report;
            report.run = keeper.journal().number;
            if (!unconfirmedAreGood) {
                // A run that stopped during its check is checked again from the beginning, without
                // a second entry for the same state.
                if (state != JournalState::Checking)
                    keeper.change(StateChange::ofRun(JournalState::Checking));
                const auto [passed, failure] = context.check();
                if (!passed) {
                    reports.push_back(restoreRun(keeper, context, RestoreKind::FailedCheck, failure));
                    continue;
                }
            }
            // Recorded after the check has passed, so a crash during the check leaves the run at
            // checking and the check is repeated.
            keeper.change(StateChange::ofRun(JournalState::Confirmed));
            report.confirmed = true;
            reports.push_back(report);
            continue;
        }
        reports.push_back(restoreRun(keeper, context, RestoreKind::Interrupted,
                                     QStringLiteral("Das Update wurde unterbrochen, bevor es geprüft war.")));
    }
    return reports;
}

// The first confirmed journal found is the latest, because load() gives the newest first. Newer
// runs in other states, such as restored ones, are passed over.
std::optional<RunJournal> lastConfirmedRun(const RunJournalStore& store)
{
    for (RunJournal& journal : store.load()) {
        if (journal.state == JournalState::Confirmed)
            return std::move(journal);
    }
    return std::nullopt;
}

} // namespace updater
