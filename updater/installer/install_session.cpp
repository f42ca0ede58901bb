#include "updater/installer/install_session.h"

#include "platform/exception.h"
#include "platform/ini_file.h"
#include "platform/path_case.h"
#include "platform/unused_files.h"
#include "updater/catalogue/catalogue_keys.h"
#include "updater/trust/catalogue_pair.h"
#include "updater/trust/catalogue_signature.h"
#include "updater/catalogue/expected_content.h"
#include "updater/catalogue/file_names.h"
#include "updater/trust/serial_floor.h"
#include "updater/catalogue/server_settings.h"
#include "updater/catalogue/settings_file.h"
#include "updater/catalogue/updater_folders.h"
#include "updater/channel/trusted_folder.h"
#include "updater/steps/health_check.h"
#include "updater/steps/installation_lock.h"

#include <QDir>
#include <QFileInfo>
#include <QScopeGuard>
#include <algorithm>
#include <climits>
#include <sys/stat.h>

namespace installer {

namespace fs = platform::fs;
namespace protocol = updater::protocol;
using updater::isTrustedFile;
using updater::openTrustedFolder;
using updater::files::Backup;

namespace {

constexpr qsizetype kMaxCatalogueBytes = qsizetype(updater::protocol::kMaxCataloguePayload);
constexpr qsizetype kMaxVersionLength = 255;

[[noreturn]] void refuse(const QString& message)
{
    throw platform::Exception(message);
}

bool hasControlCharacter(const QString& text)
{
    for (const QChar c : text) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            return true;
    }
    return false;
}

QString sessionTooLong(std::chrono::seconds limit)
{
    return QStringLiteral("Die Sitzung des Installationsprogramms hat zu lange gedauert: sie darf höchstens "
                          "%1 Sekunden dauern (SESSION_SECONDS in zub_zev15.conf). Das Installationsprogramm "
                          "beendet sie; eine Datei, die es noch nicht ganz empfangen hat, installiert es nicht.")
        .arg(limit.count());
}

QString outOfOrder()
{
    return QStringLiteral("Das Installationsprogramm hat eine Nachricht außer der Reihe erhalten.");
}

QString takesNoBytes(const QString& name)
{
    return QStringLiteral("Das Installationsprogramm lädt die Datei %1 selbst vom Updateserver, da der "
                          "Updatekatalog keine Prüfsumme und Größe für sie angibt; es nimmt dafür keine "
                          "Daten an.")
        .arg(name);
}

enum class Cut { Start, End };

// `text` as one field of an answer: cut (at the start or the end) to what a field may hold.
QString fieldText(QString text, Cut cut)
{
    constexpr qsizetype kMost = qsizetype(updater::protocol::kMaxFieldLength) - 64;
    if (text.toUtf8().size() <= kMost)
        return text;
    while (text.toUtf8().size() > kMost) {
        const qsizetype step = text.size() / 8 + 1;
        if (cut == Cut::End)
            text.chop(step);
        else
            text.remove(0, step);
    }
    return cut == Cut::End ? text + QStringLiteral(" …") : QStringLiteral("… ") + text;
}

// A name the installer writes must be a regular file or nothing: never a symbolic link, folder,
// device or pipe, whatever it points to.
void requireRegularOrMissing(const fs::Folder& folder, const QString& name)
{
    const std::optional<struct stat> status = folder.status(name, fs::Links::NoFollow);
    if (status && !S_ISREG(status->st_mode)) {
        refuse(QStringLiteral(
                   "%1 ist keine gewöhnliche Datei (sondern ein symbolischer Verweis, ein Ordner oder "
                   "ein Gerät); das Installationsprogramm schreibt dort nicht.")
                   .arg(folder.pathOf(name)));
    }
}

// The bytes of a root-owned file of the updater folder, or nothing when it is missing.
std::optional<QByteArray> readTrustedFile(const fs::Folder& folder, const QString& name, qsizetype maxBytes)
{
    if (!updater::trustedFileOrMissing(folder, name))
        return std::nullopt;
    // Checked again on the file read: nothing can be swapped in between.
    const fs::SmallFile read = fs::readSmallFile(folder, name, maxBytes);
    if (!read.ok() || !isTrustedFile(read.status))
        refuse(QStringLiteral("Die Datei %1 ist zu groß oder nicht allein dem Administrator vorbehalten.")
                   .arg(folder.pathOf(name)));
    return read.bytes;
}

// A version text the installer records for the window: one short line that cannot break the INI
// file.
bool isWellFormedVersion(const QString& version)
{
    return !version.trimmed().isEmpty() && version.size() <= kMaxVersionLength &&
           !hasControlCharacter(version) && !version.contains(u'[') && !version.contains(u']') &&
           !version.contains(u'=');
}

// A folder path for comparing: without links where it exists.
QString comparable(const QString& folder)
{
    const QString canonical = QFileInfo(folder).canonicalFilePath();
    return canonical.isEmpty() ? QDir::cleanPath(folder) : canonical;
}

// The temporary files an installer left in `folder` when it was killed: a download where the file
// system could not create a file without a name, a backup copy under way while a file was put in
// place. Only root's, of those two forms, and open in no process.
void removeKilledInstallersFiles(const fs::Folder& folder)
{
    platform::removeUnusedFiles(folder, [&folder](const QString& name) {
        const bool ours = name.startsWith(QLatin1String(fs::kDownloadPrefix)) ||
                          name.startsWith(QLatin1String(fs::kBackupPrefix));
        if (!ours || !fs::isTemporaryName(name))
            return false;
        const std::optional<struct stat> status = folder.status(name, fs::Links::NoFollow);
        return status && S_ISREG(status->st_mode) && status->st_uid == 0;
    });
}

// Two copies of one serial must agree on every file and its folder.
void requireSameEntries(const updater::VerifiedCatalogue& own, const updater::VerifiedCatalogue& other)
{
    const auto& ownEntries = own.catalogue.entries();
    const auto& otherEntries = other.catalogue.entries();
    auto ownAt = ownEntries.begin();
    auto otherAt = otherEntries.begin();
    while (ownAt != ownEntries.end() || otherAt != otherEntries.end()) {
        // The lower number first; an entry only one of them lists differs from none.
        const int number = std::min(ownAt != ownEntries.end() ? ownAt->number : INT_MAX,
                                    otherAt != otherEntries.end() ? otherAt->number : INT_MAX);
        const bool inOwn = ownAt != ownEntries.end() && ownAt->number == number;
        const bool inOther = otherAt != otherEntries.end() && otherAt->number == number;
        const QString ownName = inOwn ? ownAt->name.trimmed() : QString();
        const QString otherName = inOther ? otherAt->name.trimmed() : QString();
        const QString ownFolder = own.catalogue.pfad(number).value_or(QString()).trimmed();
        const QString otherFolder = other.catalogue.pfad(number).value_or(QString()).trimmed();
        if (ownName != otherName || ownFolder != otherFolder) {
            refuse(QStringLiteral(
                       "Der Updatekatalog des Updatefensters und der des Installationsprogramms tragen dieselbe "
                       "SERIAL=%1, führen unter %2 aber verschiedene Dateien oder Ordner (%3 in %4 gegenüber %5 "
                       "in %6); das Installationsprogramm installiert nichts daraus.")
                       .arg(*own.serial)
                       .arg(updater::CatalogueModel::sectionOf(number), otherName, otherFolder, ownName, ownFolder));
        }
        if (inOwn)
            ++ownAt;
        if (inOther)
            ++otherAt;
    }
}

} // namespace

InstallSession::InstallSession(const QString& updaterFolder, SessionPolicy policy)
    : m_policy(std::move(policy))
{
    // Only a registered installation is served, and that is settled before anything of it is read.
    const QString registered = m_policy.registered.match(updaterFolder);
    if (registered.isEmpty()) {
        refuse(QStringLiteral("Das Installationsprogramm bedient den Ordner %1 nicht: er ist nicht als "
                              "Installation eingetragen (Datei %2).")
                   .arg(QDir::toNativeSeparators(updaterFolder),
                        QDir::toNativeSeparators(m_policy.registered.file)));
    }
    // Files of the updater folder read or written by path go through the path without links, on
    // which nothing can change: the path given might lead elsewhere by the time they are used.
    QString resolved;
    m_updaterFolder = m_policy.registered.open(registered, &resolved);
    if (comparable(resolved) != comparable(updaterFolder)) {
        refuse(QStringLiteral("Der Ordner %1 hat sich während der Prüfung geändert.")
                   .arg(QDir::toNativeSeparators(updaterFolder)));
    }
    m_updaterPath = updater::withTrailingSeparator(resolved);
}

InstallSession::~InstallSession()
{
    dropTemporary();
    settleAtEnd();
}

std::chrono::seconds InstallSession::sessionLimit() const
{
    int seconds = kDefaultSessionSeconds;
    try {
        const QString name = QString::fromUtf16(updater::names::kServerConf);
        if (updater::trustedFileOrMissing(m_updaterFolder, name)) {
            const platform::IniFile conf(pathOf(updater::names::kServerConf), platform::IniFile::Links::Refuse);
            const qint32 set = conf.readInteger(u"INSTALL", u"SESSION_SECONDS", kDefaultSessionSeconds);
            if (set >= 1)
                seconds = std::min(set, qint32(kMaxSessionSeconds));
        }
    } catch (const std::exception&) {
        // Not root's alone or unreadable: the built-in limit holds.
    }
    return std::chrono::seconds(seconds);
}

// Whether the installation has a check after the update (zub_zev15.conf [INSTALL] HEALTH_CHECK,
// root's alone): then a run counts only once the installer's own check passed.
bool InstallSession::hasHealthCheck()
{
    if (!m_healthCheck) {
        trust(); // zub_zev15.conf is root's alone, or missing
        m_healthCheck = updater::loadHealthCheckSettings(m_updaterPath);
    }
    return !m_healthCheck->command.trimmed().isEmpty();
}

// The run this session installed stands or goes back by the installer's own check, never by the
// caller's word: without a check it is confirmed at once; a check that passes confirms it; one that
// fails takes it back from the journal and holds its releases, with the check's own failure as the
// reason. Throws platform::Exception when the journal cannot be written (it then stays as it is,
// for the next session to finish).
InstallSession::RunVerdict InstallSession::settleRun()
{
    RunVerdict verdict;
    if (hasHealthCheck()) {
        m_journal->change(updater::StateChange::ofRun(updater::JournalState::InPlace),
                          updater::RunJournalKeeper::Sync::Later);
        m_journal->change(updater::StateChange::ofRun(updater::JournalState::Checking));
        verdict.command = m_healthCheck->command.trimmed();
        verdict.checked = updater::runHealthCheck(*m_healthCheck, m_updaterPath);
        verdict.outcome = verdict.checked.passed ? protocol::kVerdictPassed : protocol::kVerdictFailed;
    }
    m_settled = true;
    if (verdict.outcome == protocol::kVerdictFailed) {
        // A restore left incomplete stays in the journal; the next session finishes it.
        const updater::RestoreReport report = updater::restoreRun(
            *m_journal, restoreContext(&namingCatalogue()), updater::RestoreKind::FailedCheck, verdict.checked.failure);
        verdict.notes = report.logLines();
        if (!report.complete()) {
            // What could not be put back, and why, as the message the caller shows.
            verdict.outcome = protocol::kVerdictRestoreFailed;
            for (const QString& line : report.failed)
                verdict.notes.removeOne(line);
            verdict.notes += report.failureMessage().split(QStringLiteral("\r\n"));
        }
        return verdict;
    }
    m_journal->change(updater::StateChange::ofRun(updater::JournalState::Confirmed));
    return verdict;
}

// A session that installed files and ends without having been asked for the check (a quit, a
// closed channel, a refusal) runs it all the same.
void InstallSession::settleAtEnd() noexcept
{
    if (m_settled || !m_journal || m_journal->journal().isSettled())
        return;
    try {
        settleRun();
    } catch (const std::exception&) {
        // Left as it is: the next session finishes it.
    }
}

updater::RestoreContext InstallSession::restoreContext(const updater::VerifiedCatalogue* catalogue)
{
    updater::RestoreContext context;
    context.settingsFolder = &m_updaterFolder;
    context.settingsFile = pathOf(updater::names::kSettings);
    context.owner = updater::RunJournalStore::Owner::RootAlone;
    context.openFolder = [](const QString& path) { return openTrustedFolder(path); };
    // MIN_VERSION of a catalogue the installer checked itself.
    context.minVersionOf = [catalogue](const QString& name) {
        const updater::CatalogueModel::Entry* entry = catalogue ? catalogue->catalogue.entryNamed(name) : nullptr;
        return entry ? catalogue->catalogue.minVersion(*entry) : QString();
    };
    return context;
}

// What a killed session left goes first: a restore under way is finished, a run killed during its
// check is checked again, any other run never confirmed is taken back (or, without a check after the
// update, confirmed). Said on the installer's standard
// error, which is the window's.
void InstallSession::finishInterruptedRuns()
{
    // Nothing else is read unless a journal is unfinished: a session with nothing to finish depends on
    // the catalogue and zub_zev15.conf only for the requests that need them.
    const std::vector<updater::RunJournal> journals =
        updater::RunJournalStore(m_updaterFolder, updater::RunJournalStore::Owner::RootAlone).load();
    const bool unfinished = std::any_of(journals.begin(), journals.end(),
                                        [](const updater::RunJournal& journal) { return !journal.isSettled(); });
    if (!unfinished)
        return;
    // A restore under way settled its MIN_VERSION when it began; an interrupted run goes back whole.
    // A run that a kill stopped during root's own check (its files in place) goes on to that check.
    updater::RestoreContext context = restoreContext(nullptr);
    if (hasHealthCheck()) {
        context.check = [this] {
            const updater::HealthCheckResult checked = updater::runHealthCheck(*m_healthCheck, m_updaterPath);
            return std::make_pair(checked.passed, checked.failure);
        };
    }
    for (const updater::RestoreReport& report : updater::finishInterruptedRuns(context, !hasHealthCheck())) {
        for (const QString& line : report.logLines())
            std::fprintf(stderr, "%s\n", line.toUtf8().constData());
        if (!report.complete())
            refuse(report.failed.join(QStringLiteral("\r\n")));
    }
}

// A rollback by hand, served only by the rollback program: the newest confirmed run of the
// installer's own journal is taken back.
QStringList InstallSession::rollBack(const QString& what)
{
    if (what != QString::fromUtf16(protocol::kRestoreRollback))
        refuse(QStringLiteral("Das Installationsprogramm kennt die Rücknahme \"%1\" nicht.").arg(what.left(40)));
    if (m_policy.mode != SessionMode::Rollback) {
        refuse(QStringLiteral("Ein Update von Hand zurückzunehmen ist ein Downgrade und verlangt die "
                              "eigene Berechtigung dafür (zub_zev15 --rollback); das "
                              "Installationsprogramm nimmt ein Update nur zurück, wenn seine eigene "
                              "Prüfung nach dem Update fehlschlägt."));
    }
    const updater::RunJournalStore store(m_updaterFolder, updater::RunJournalStore::Owner::RootAlone);
    std::optional<updater::RunJournal> journal = updater::lastConfirmedRun(store);
    if (!journal) {
        refuse(QStringLiteral("Es gibt kein bestätigtes Update, das zurückgenommen werden könnte (das "
                              "Onlineupdate hält die letzten %1 fest).")
                   .arg(updater::RunJournalStore::kKeptJournals));
    }
    const std::optional<updater::VerifiedCatalogue>& own = ownCatalogue();
    const updater::RestoreReport report =
        updater::restoreRun(*journal, restoreContext(own ? &*own : nullptr), updater::RestoreKind::Rollback,
                            QStringLiteral("von Hand zurückgenommen"));
    m_settled = true;
    // A restore left incomplete stays in the journal; the next session finishes it.
    return report.logLines();
}

// The check after the update of this session's run, asked for by the window: the installer runs its
// own and answers what became of the run.
QByteArray InstallSession::checkRun()
{
    if (!m_journal || m_settled) {
        refuse(QStringLiteral("Das Installationsprogramm hat in dieser Sitzung nichts installiert, das es "
                              "prüfen könnte."));
    }
    const RunVerdict verdict = settleRun();
    return protocol::encode(protocol::Kind::Verdict,
                            {QString::fromUtf16(verdict.outcome), fieldText(verdict.command, Cut::End),
                             fieldText(verdict.checked.failure, Cut::End),
                             fieldText(verdict.checked.output.trimmed(), Cut::Start),
                             fieldText(verdict.notes.join(QStringLiteral("\r\n")), Cut::End)});
}

// The journal lists the file before it replaces the installed one; the first file begins it.
void InstallSession::journalFile(bool existed, const QByteArray& before)
{
    if (!m_journal) {
        const updater::RunJournalStore store(m_updaterFolder, updater::RunJournalStore::Owner::RootAlone);
        m_journal.emplace(updater::RunJournalKeeper::begin(store, store.next()));
    }
    updater::JournalFile file;
    file.folder = m_folderPath;
    file.name = m_target;
    file.recordedName = m_receiving.name;
    file.backup = m_backup.name;
    file.existed = existed;
    file.before = before;
    // The digest the body was checked against, where the catalogue gives one; else read once.
    file.after = m_fetchExpected.sha256 ? *m_fetchExpected.sha256
                                        : updater::digestOfFile(m_folder, m_downloaded).value_or(QByteArray());
    file.versionBefore = m_versionBefore;
    file.versionAfter = m_receiving.version;
    m_journal->change(updater::StateChange::listing(std::move(file)));
}

void InstallSession::dropTemporary() noexcept
{
    if (m_temporaryName.isEmpty() && !m_temporary.isOpen())
        return;
    m_check.reset();
    m_temporary = fs::File();
    if (!m_temporaryName.isEmpty())
        m_folder.removeQuietly(m_temporaryName);
    m_temporaryName.clear();
}

std::optional<QByteArray> InstallSession::handle(const protocol::Message& message)
{
    const bool isHello = message.kind == protocol::Kind::Hello;
    if ((m_state == State::New) != isHello)
        refuse(outOfOrder());
    if (m_state == State::Receiving && message.kind != protocol::Kind::Data &&
        message.kind != protocol::Kind::End && message.kind != protocol::Kind::Fetch &&
        message.kind != protocol::Kind::Abort)
        refuse(outOfOrder());

    // After a check or a restore only quit; the rollback program serves nothing but its one request.
    if (m_settled && message.kind != protocol::Kind::Quit)
        refuse(outOfOrder());
    if (m_policy.mode == SessionMode::Rollback && message.kind != protocol::Kind::Hello &&
        message.kind != protocol::Kind::Restore && message.kind != protocol::Kind::Quit) {
        refuse(QStringLiteral("Das Programm zum Zurücknehmen eines Updates installiert nichts."));
    }

    const QList<QString>& fields = message.fields;
    switch (message.kind) {
    case protocol::Kind::Hello:
        if (fields[0] != QString::number(protocol::kVersion)) {
            refuse(QStringLiteral("Das Installationsprogramm spricht die Protokollversion %1, nicht %2.")
                       .arg(protocol::kVersion)
                       .arg(fields[0]));
        }
        // What a killed session left is finished before anything else.
        finishInterruptedRuns();
        m_state = State::Idle;
        return protocol::encode(protocol::Kind::Ok, {QString::number(protocol::kVersion)});
    case protocol::Kind::Rotation:
        takeRotation(message);
        return protocol::encode(protocol::Kind::Ok);
    case protocol::Kind::Catalogue:
        takeCatalogue(message);
        return protocol::encode(protocol::Kind::Ok);
    case protocol::Kind::Begin:
        begin(fields);
        m_begun = true;
        if (m_fetchesItself)
            return protocol::encode(protocol::Kind::Ok, {QString::fromUtf16(protocol::kFetchesItself)});
        return protocol::encode(protocol::Kind::Ok);
    case protocol::Kind::Data:
        if (m_state != State::Receiving)
            refuse(outOfOrder());
        if (m_fetchesItself)
            refuse(takesNoBytes(m_receiving.name));
        receive(message.data);
        return std::nullopt;
    case protocol::Kind::End:
    case protocol::Kind::Fetch: {
        if (m_state != State::Receiving)
            refuse(outOfOrder());
        const bool fetch = message.kind == protocol::Kind::Fetch;
        if (fetch != m_fetchesItself)
            refuse(fetch ? outOfOrder() : takesNoBytes(m_receiving.name));
        const QStringList notes = fetch ? fetchItself() : end(fields[0]);
        if (notes.isEmpty())
            return protocol::encode(protocol::Kind::Ok);
        return protocol::encode(protocol::Kind::Ok, {notes.join(QStringLiteral("\r\n"))});
    }
    case protocol::Kind::Abort:
        if (m_state != State::Receiving)
            refuse(outOfOrder());
        dropTemporary();
        m_state = State::Idle;
        return protocol::encode(protocol::Kind::Ok);
    case protocol::Kind::Version:
        recordVersion(fields[0], fields[1]);
        return protocol::encode(protocol::Kind::Ok);
    case protocol::Kind::Proxy:
        completeProxyKeys();
        return protocol::encode(protocol::Kind::Ok);
    case protocol::Kind::Serial:
        recordCatalogueSerial();
        return protocol::encode(protocol::Kind::Ok);
    case protocol::Kind::Check:
        return checkRun();
    case protocol::Kind::Restore: {
        // One field of the answer; the whole report is in the journal.
        const QString notes = fieldText(rollBack(fields[0]).join(QStringLiteral("\r\n")), Cut::End);
        if (notes.isEmpty())
            return protocol::encode(protocol::Kind::Ok);
        return protocol::encode(protocol::Kind::Ok, {notes});
    }
    case protocol::Kind::Quit:
        settleAtEnd();
        m_state = State::Finished;
        return std::nullopt;
    case protocol::Kind::Ok:
    case protocol::Kind::Verdict:
    case protocol::Kind::Refused:
    case protocol::Kind::Busy:
        break;
    }
    refuse(outOfOrder());
}

QString InstallSession::pathOf(const char16_t* name) const
{
    return m_updaterPath + QString::fromUtf16(name);
}

// The publisher's keys as the installation's administrator set them, and the serial recorded.
const updater::CatalogueTrust& InstallSession::trust()
{
    if (m_trust)
        return *m_trust;
    // The administrator's zub_zev15.conf (root's alone, or missing) over the built-in values.
    updater::trustedFileOrMissing(m_updaterFolder, QString::fromUtf16(updater::names::kServerConf));
    const updater::ServerSettings server = updater::loadServerSettings(m_updaterPath);
    updater::CatalogueTrust trust;
    trust.keys = updater::parsePublicKeys(server.publicKeys);
    trust.today = m_policy.today;
    trust.product = server.product;
    // Root's own trust file: the updater folder's (root's alone, or missing), never a user's chain.
    updater::trustedFileOrMissing(m_updaterFolder, QString::fromUtf16(updater::names::kTrustFile));
    updater::applyTrustFile(trust, m_updaterPath, QString());
    if (trust.checksSignatures()) {
        // The floor: the higher of what ZUB15.cfg records and the floor root keeps. Both are root's
        // files here; a floor file that is not root's alone counts for nothing.
        const QString settings = QString::fromUtf16(updater::names::kSettings);
        const std::optional<struct stat> status = m_updaterFolder.status(settings, fs::Links::NoFollow);
        if (status && S_ISREG(status->st_mode))
            trust.highestSerial =
                updater::readRecordedSerial(updater::settingsFileAt(pathOf(updater::names::kSettings)));
        if (updater::trustedFileOrMissing(m_updaterFolder, QString::fromUtf16(updater::names::kSerialFloor)))
            trust.highestSerial = std::max(trust.highestSerial, updater::readSerialFloor(m_updaterFolder));
    }
    m_trust = std::move(trust);
    return *m_trust;
}

// A rotation of the trust file the caller took: checked against root's own trust file alone
// (trust(): the updater folder's, followed through the rotations kept there), never a key,
// threshold or floor of the caller's. Root's floors are set first, then the rotation is kept: a
// crash between the two leaves the old trust, and the floors are set again with the next handover.
void InstallSession::takeRotation(const protocol::Message& message)
{
    if (m_begun || m_listed || m_rotations >= protocol::kMaxRotations)
        refuse(outOfOrder());
    ++m_rotations;
    if (!trust().trustFile) {
        refuse(QStringLiteral("Die Installation %1 hat keine Vertrauensdatei; das Installationsprogramm nimmt "
                              "keine neue an.")
                   .arg(QDir::toNativeSeparators(m_updaterPath)));
    }
    const updater::TrustFile& current = *m_trust->trustFile;
    const QString where = QStringLiteral("(Vertrauensdatei des Updatefensters)");
    // One root holds already: the window's chain only started lower.
    const updater::TrustFile offered = updater::parseTrustFile(message.data, where);
    if (offered.version <= current.version)
        return;
    updater::TrustFile next = updater::takeRotation(current, message.data, message.fields[0].toUtf8(), where);
    if (next.serialFloor) {
        updater::setSerialFloor(m_updaterFolder, *next.serialFloor);
        const QString settings = QString::fromUtf16(updater::names::kSettings);
        const std::optional<struct stat> status = m_updaterFolder.status(settings, fs::Links::NoFollow);
        if (status && S_ISREG(status->st_mode)) {
            platform::IniFile recorded = updater::settingsFileAt(pathOf(updater::names::kSettings));
            updater::lowerRecordedSerial(recorded, *next.serialFloor);
        }
    }
    updater::keepRotation(m_updaterFolder, next, message.fields[0].toUtf8());
    // Everything the trust decides is read again under the new keys: the copy in place among it.
    m_trust.reset();
    m_own.reset();
    m_ownRead = false;
}

// The updater folder's own catalogue copy, read once; with keys it must be validly signed.
const std::optional<updater::VerifiedCatalogue>& InstallSession::ownCatalogue()
{
    if (m_ownRead)
        return m_own;
    const std::optional<QByteArray> bytes =
        readTrustedFile(m_updaterFolder, QString::fromUtf16(updater::names::kCatalogue), kMaxCatalogueBytes);
    if (bytes) {
        const QString path = pathOf(updater::names::kCatalogue);
        if (trust().checksSignatures()) {
            const std::optional<QByteArray> signature =
                readTrustedFile(m_updaterFolder, QString::fromUtf16(updater::names::kCatalogueSignature),
                                updater::kMaxSignatureFileBytes);
            if (updater::retiredByRotation(*bytes, signature.value_or(QByteArray()), trust())) {
                // From before a rotation of the trust file: it names nothing now, and the window's
                // copy, checked under the new keys, takes its place.
                m_ownRead = true;
                return m_own;
            }
            m_own = updater::verifyCatalogueBytes(*bytes, signature.value_or(QByteArray()), path, trust());
            // Nothing older than root's own copy counts in this session; the floor on disk rose
            // when that copy was accepted.
            m_trust->highestSerial = std::max(m_trust->highestSerial, m_own->serial.value_or(0));
        } else {
            m_own = updater::VerifiedCatalogue{updater::CatalogueModel(platform::IniSnapshot(*bytes), path),
                                               std::nullopt, {}, {}};
        }
    }
    m_ownRead = true;
    return m_own;
}

// A checked copy is accepted: no older one counts from now on, in this session or any later one.
void InstallSession::accept(const updater::VerifiedCatalogue& copy)
{
    if (!copy.serial)
        return;
    updater::raiseSerialFloor(m_updaterFolder, *copy.serial);
    m_trust->highestSerial = std::max(m_trust->highestSerial, *copy.serial);
}

// The one catalogue that says which files exist, what their bytes are and where they go: with keys
// the newest checked copy (the window's, which then is the installer's own as well), without keys
// the installer's own copy.
const updater::VerifiedCatalogue& InstallSession::namingCatalogue()
{
    if (trust().checksSignatures()) {
        if (!m_listed) {
            refuse(
                QStringLiteral("Das Installationsprogramm hat den signierten Updatekatalog nicht erhalten; "
                               "ohne ihn installiert es nichts."));
        }
        return *m_listed;
    }
    return requiredOwnCatalogue();
}

// With keys the window's copy must be at least as new as every copy the installer accepted, its own
// among them. Of the same serial, the installer goes by its own copy, and an entry that names
// another file or folder there is refused; a newer one replaces the installer's own copy before
// anything is installed, so that names, digests and folders all come from one document.
void InstallSession::takeCatalogue(const protocol::Message& message)
{
    if (m_begun || m_listed)
        refuse(outOfOrder());
    // Without keys the installer goes by its own copy alone.
    if (!trust().checksSignatures())
        return;
    // The installer's own copy must pass as well (it names the floor for the window's), or nothing
    // is installed until an administrator fetches a good one.
    std::optional<updater::VerifiedCatalogue> own = ownCatalogue();
    updater::VerifiedCatalogue listed = updater::verifyCatalogueBytes(
        message.data, message.fields[0].toUtf8(), QStringLiteral("(Kopie des Updatefensters)"), trust());
    if (own && own->serial == listed.serial) {
        requireSameEntries(*own, listed);
        m_listed = std::move(*own);
        return;
    }
    // As a pair: whatever stops the installer on the way leaves the old copy or the new one, signed.
    // The floor rises only once the new pair is on the disk, never above the copy in place.
    updater::replaceCataloguePair(m_updaterFolder, listed.bytes, listed.signature, trust().keys);
    accept(listed);
    m_own = listed;
    m_ownRead = true;
    m_listed = std::move(listed);
}

// The installer's own copy, which must be there: it names the target folders, and without keys
// the files too.
const updater::VerifiedCatalogue& InstallSession::requiredOwnCatalogue()
{
    const std::optional<updater::VerifiedCatalogue>& own = ownCatalogue();
    if (!own) {
        refuse(
            QStringLiteral("Im Ordner %1 liegt kein Updatekatalog %2; das Installationsprogramm installiert "
                           "nur, was er aufführt.")
                .arg(QDir::toNativeSeparators(m_updaterPath),
                     QString::fromUtf16(updater::names::kCatalogue)));
    }
    return *own;
}

QString InstallSession::targetFolderOf(int catalogueNumber)
{
    const QString pfad = namingCatalogue().catalogue.pfad(catalogueNumber).value_or(m_updaterPath);
    return updater::targetFolderForPfad(pfad, m_updaterPath, platform::FolderOverrides::Ignore);
}

void InstallSession::begin(const QList<QString>& fields)
{
    bool numberOk = false;
    const int number = fields[0].toInt(&numberOk);
    if (!numberOk || number < 1 || number > updater::CatalogueModel::kMaxFiles)
        refuse(QStringLiteral("Der Katalogeintrag \"%1\" ist ungültig.").arg(fields[0]));
    const QString& name = fields[1];
    // fields[2], the installed version as the window sees it, is not used: the backup is named
    // from what ZUB15.cfg records.
    const QString& windowFolder = fields[3];
    updater::files::checkBareFileName(name);
    updater::files::checkNotControlFile(name);

    // Only a file the catalogue lists under this very number, with what it says of its bytes.
    // Letter case counts in ASCII only, and what is written is the name as listed.
    const updater::VerifiedCatalogue& naming = namingCatalogue();
    if (!naming.catalogue.readsNumber(number)) {
        refuse(QStringLiteral("Der Katalogeintrag \"%1\" ist ungültig: der Updatekatalog liest nur FILE1 bis FILE%2 "
                              "(er gibt FORMAT=2 nicht an).")
                   .arg(fields[0])
                   .arg(naming.catalogue.lastNumberRead()));
    }
    const updater::CatalogueModel::Entry* entry = naming.catalogue.entry(number);
    if (!entry || !platform::sameNameIgnoringCase(entry->name, name)) {
        refuse(
            QStringLiteral("Der Updatekatalog führt unter %1 nicht die Datei %2; das Installationsprogramm "
                           "installiert nur die Dateien, die er aufführt.")
                .arg(updater::CatalogueModel::sectionOf(number), name));
    }
    const QString listed = entry->name;
    // Each file once per session: its backup is the bytes before the run, and the journal lists the
    // run's files, not what a caller repeats.
    if (m_installed.contains(platform::nameCaseKey(listed))) {
        refuse(QStringLiteral("Die Datei %1 wurde in dieser Sitzung schon installiert; das "
                              "Installationsprogramm installiert jede Datei nur einmal je Update.")
                   .arg(listed));
    }
    const bool changeLog = updater::isChangeLog(listed);
    const QString installed = recordedVersionOf(listed);
    const bool unknownInstalled = installed == QString::fromUtf16(updater::kNoInstalledVersion);
    if (!changeLog && !unknownInstalled) {
        updater::files::checkVersionForBackupName(installed);
        if (installed.size() > kMaxVersionLength)
            refuse(QStringLiteral("Die installierte Version \"%1\" ist zu lang.").arg(installed.left(40)));
    }
    updater::ExpectedContent expected = naming.catalogue.expectedContent(*entry);
    if (!expected.problem.isEmpty())
        refuse(expected.problem);
    if (trust().checksSignatures() && !(expected.sha256 && expected.size)) {
        refuse(QStringLiteral("Der signierte Updatekatalog gibt für die Datei %1 nicht SHA256 und SIZE an; "
                              "installiert wird nur, was sich prüfen lässt.")
                   .arg(name));
    }
    // Bytes from the caller are taken only where a catalogue root trusts gives their digest and size;
    // any other file the installer fetches itself.
    m_fetchesItself = !(expected.sha256 && expected.size);
    m_fetchExpected = expected;

    const QString folderPath = targetFolderOf(number);
    if (folderPath.isEmpty()) {
        refuse(
            QStringLiteral("Für die Datei %1 ist kein Zielordner angegeben (PFAD ist leer oder unbekannt).")
                .arg(name));
    }
    if (!QDir::isAbsolutePath(folderPath) || comparable(folderPath) != comparable(windowFolder)) {
        refuse(
            QStringLiteral("Der Ordner %1 ist nicht der Zielordner, den der Updatekatalog für die Datei %2 "
                           "angibt; das Installationsprogramm schreibt nicht hinein.")
                .arg(QDir::toNativeSeparators(windowFolder), name));
    }
    fs::Folder folder = openTrustedFolder(folderPath);

    // The installed file, its backup and a download left over, whatever the letter case of their
    // names on disk.
    const QString target = updater::files::resolveNameCase(folder, listed);
    Backup backup = updater::files::backupOf(target, installed);
    if (backup.kind != Backup::Kind::None)
        backup.name = updater::files::resolveNameCase(folder, backup.name);
    const QString downloaded = updater::files::resolveNameCase(folder, updater::downloadNameOf(target));
    for (const QString& written : {target, downloaded, backup.name}) {
        if (!written.isEmpty())
            requireRegularOrMissing(folder, written);
    }

    removeKilledInstallersFiles(folder);
    m_temporary = folder.createUnnamed(0600, m_temporaryName);
    m_folder = std::move(folder);
    if (expected.size)
        updater::checkRoomFor(m_temporary.fd(), qint64(*expected.size), m_policy.reserve, folderPath, true);
    m_receiving = {listed, entry->version.trimmed()};
    m_check = std::make_unique<updater::ContentCheckingSink>(listed, std::move(expected), m_temporarySink);
    m_target = target;
    m_downloaded = downloaded;
    m_backup = backup;
    m_folderPath = updater::withTrailingSeparator(folderPath);
    m_versionBefore = installed;
    m_received = 0;
    m_state = State::Receiving;
}

void InstallSession::receive(const QByteArray& data)
{
    // Nothing beyond the catalogue's SIZE reaches the file, and the file system keeps its reserve
    // whatever the body's length.
    updater::checkRoomFor(m_temporary.fd(), data.size(), m_policy.reserve, m_folder.path(), false);
    m_check->write(data.constData(), data.size());
    m_received += data.size();
}

QStringList InstallSession::end(const QString& announced)
{
    bool ok = false;
    const qint64 size = announced.toLongLong(&ok);
    if (!ok || size < 0)
        refuse(QStringLiteral("Die angekündigte Länge \"%1\" ist ungültig.").arg(announced));
    if (size != m_received) {
        refuse(QStringLiteral("Die Datei %1 ist nicht so lang wie angekündigt (%2 statt %3 Bytes).")
                   .arg(m_folder.pathOf(m_target))
                   .arg(m_received)
                   .arg(size));
    }
    m_check->finish();
    m_check.reset();
    // Only a complete body of the expected content becomes the ".dat" copy.
    m_temporary.setMode(fs::newFileMode());
    m_temporary.flush();
    requireRegularOrMissing(m_folder, m_downloaded);
    if (m_temporaryName.isEmpty()) {
        // A ".dat" copy left over gives way; only then does the body get a name.
        m_folder.remove(m_downloaded);
        m_folder.linkIn(m_temporary, m_downloaded);
        m_temporary.close();
    } else {
        m_temporary.close();
        m_folder.rename(m_temporaryName, m_downloaded);
    }
    m_temporaryName.clear();
    m_folder.flush();
    // Listed in the journal before anything is replaced.
    const std::optional<QByteArray> before = updater::digestOfFile(m_folder, m_target);
    journalFile(before.has_value(), before.value_or(QByteArray()));
    QStringList notes;
    updater::files::putInPlace(m_folder, m_downloaded, m_target, m_backup, &notes);
    m_journal->change(updater::StateChange::ofFile(m_journal->journal().files.size() - 1, updater::FileState::InPlace),
                      updater::RunJournalKeeper::Sync::Later);
    m_installed.insert(platform::nameCaseKey(m_receiving.name), m_receiving);
    m_state = State::Idle;
    return notes;
}

// The version ZUB15.cfg of the updater folder records for a file; kNoInstalledVersion when none.
QString InstallSession::recordedVersionOf(const QString& name) const
{
    const QString settings = QString::fromUtf16(updater::names::kSettings);
    const std::optional<struct stat> status = m_updaterFolder.status(settings, fs::Links::NoFollow);
    if (!status || !S_ISREG(status->st_mode))
        return QString::fromUtf16(updater::kNoInstalledVersion);
    return updater::readInstalledVersion(updater::settingsFileAt(pathOf(updater::names::kSettings)), name);
}

// Fetches the file begun from the installation's own server into the temporary file, through the
// checks of a streamed body, and puts it in place as end() does.
QStringList InstallSession::fetchItself()
{
    if (!m_policy.fetch) {
        refuse(QStringLiteral("Das Installationsprogramm kann die Datei %1 nicht selbst laden.")
                   .arg(m_receiving.name));
    }
    FetchedBodySink file(m_temporary, m_policy.reserve, m_folder.path());
    m_check = std::make_unique<updater::ContentCheckingSink>(m_receiving.name, m_fetchExpected, file);
    const auto dropCheck = qScopeGuard([this] { m_check.reset(); });
    QStringList notes = m_policy.fetch(m_updaterFolder, m_updaterPath, m_receiving.name, *m_check,
                                       m_fetchExpected.sha256.has_value());
    m_received = file.received();
    notes += end(QString::number(m_received));
    return notes;
}

QString InstallSession::settingsFile() const
{
    const QString name = QString::fromUtf16(updater::names::kSettings);
    const std::optional<struct stat> status = m_updaterFolder.status(name, fs::Links::NoFollow);
    if (!status || !S_ISREG(status->st_mode)) {
        refuse(
            QStringLiteral("Im Ordner %1 liegt keine Datei %2; das Installationsprogramm legt sie nicht an.")
                .arg(QDir::toNativeSeparators(m_updaterPath), name));
    }
    return m_updaterPath + name;
}

void InstallSession::recordVersion(const QString& name, const QString& version)
{
    updater::files::checkBareFileName(name);
    const auto installed = m_installed.constFind(platform::nameCaseKey(name));
    if (installed == m_installed.constEnd()) {
        refuse(QStringLiteral(
                   "Für die Datei %1 wird keine Version eingetragen: sie wurde in diesem Update nicht "
                   "installiert.")
                   .arg(name));
    }
    // The catalogue's version of the bytes installed, never the window's own text.
    const QString recorded = installed->version;
    if (recorded.isEmpty()) {
        refuse(QStringLiteral("Der Updatekatalog gibt für die Datei %1 keine Version an; eingetragen wird nur "
                              "die Version, die er nennt.")
                   .arg(installed->name));
    }
    if (version != recorded) {
        refuse(QStringLiteral("Die Version \"%1\" ist nicht die Version %2, die der Updatekatalog für die "
                              "installierte Datei %3 angibt.")
                   .arg(version.left(40), recorded, installed->name));
    }
    if (hasControlCharacter(recorded))
        refuse(QStringLiteral("Die Version \"%1\" enthält Steuerzeichen.").arg(recorded.left(40)));
    if (!isWellFormedVersion(recorded))
        refuse(QStringLiteral("Die Version \"%1\" ist keine gültige Versionsangabe.").arg(recorded.left(40)));
    platform::IniFile settings = updater::settingsFileAt(settingsFile());
    updater::recordInstalledVersion(settings, installed->name, recorded);
}

void InstallSession::completeProxyKeys()
{
    platform::IniFile settings = updater::settingsFileAt(settingsFile());
    updater::readProxySettings(settings);
}

void InstallSession::recordCatalogueSerial()
{
    std::optional<quint64> serial;
    if (trust().checksSignatures()) {
        // The copies checked in this session, never a number from the window.
        for (const std::optional<updater::VerifiedCatalogue>* copy :
             {&std::as_const(m_listed), &ownCatalogue()}) {
            if (*copy && (*copy)->serial)
                serial = std::max(serial.value_or(0), *(*copy)->serial);
        }
    } else {
        const std::optional<updater::VerifiedCatalogue>& own = ownCatalogue();
        if (!own || !own->catalogue.content().valueExists(u"MAIN", updater::catalogue::kSerialKey))
            return;
        const QString text = own->catalogue.content().readString(u"MAIN", updater::catalogue::kSerialKey, QString());
        serial = updater::catalogue::parseDecimal(text);
        if (!serial) {
            refuse(
                QStringLiteral("Der Updatekatalog %1 gibt einen ungültigen Wert an: SERIAL=%2. Erwartet wird "
                               "eine Dezimalzahl.")
                    .arg(QDir::toNativeSeparators(pathOf(updater::names::kCatalogue)), text));
        }
    }
    if (!serial)
        return;
    platform::IniFile settings = updater::settingsFileAt(settingsFile());
    updater::recordSerial(settings, *serial);
}

int serve(int in, int out, const QString& updaterFolder, SessionPolicy policy)
{
    using Clock = std::chrono::steady_clock;
    const std::chrono::milliseconds idleTimeout = policy.idleTimeout;
    // The session's end, once it holds the lock: no message of the window's is waited for beyond it,
    // and an answer or the last refusal waits at most kLastWord beyond it for the window to take it.
    std::optional<Clock::time_point> ends;
    const std::chrono::milliseconds kLastWord = std::min<std::chrono::milliseconds>(std::chrono::seconds(5), idleTimeout);
    const auto writeTimeout = [&] {
        if (!ends)
            return idleTimeout;
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(*ends - Clock::now());
        return std::clamp(left, kLastWord, idleTimeout);
    };
    platform::InstanceLock lock; // outlives the session, whose end drops its temporary file
    std::optional<InstallSession> session;
    try {
        session.emplace(updaterFolder, std::move(policy));
        // The window of a user who may not write the installation holds no lock: its file steps
        // are this session's, which holds it for them. (Not ours to hold only where nobody may
        // write: a read-only file system.)
        lock = updater::lockInstallation(session->updaterFolder());
        if (lock.busy()) {
            protocol::writeMessage(
                out, protocol::encode(protocol::Kind::Busy, {updater::alreadyRunningMessage(lock.holder())}),
                idleTimeout);
            return 1;
        }
        const std::chrono::seconds limit = session->sessionLimit();
        ends = Clock::now() + limit;
        for (;;) {
            std::optional<protocol::Message> message;
            try {
                if (Clock::now() >= *ends)
                    refuse(sessionTooLong(limit));
                message = protocol::readMessage(in, session->idleTimeout(), *ends);
            } catch (const protocol::ProtocolError&) {
                if (Clock::now() >= *ends)
                    refuse(sessionTooLong(limit));
                throw;
            }
            if (!message) {
                // The window closed the channel: fine between two files; a body cut off is dropped.
                if (!session->receiving())
                    return 0;
                session->dropTemporary();
                return 1;
            }
            const std::optional<QByteArray> answer = session->handle(*message);
            if (answer && protocol::writeMessage(out, *answer, writeTimeout()) != 0)
                return 1;
            if (session->finished())
                return 0;
        }
    } catch (const protocol::ProtocolError& error) {
        if (session)
            session->dropTemporary();
        protocol::writeMessage(out, protocol::encode(protocol::Kind::Refused, {error.message}), writeTimeout());
    } catch (const std::exception& error) {
        if (session)
            session->dropTemporary();
        protocol::writeMessage(out, protocol::encode(protocol::Kind::Refused, {platform::messageOf(error)}),
                               writeTimeout());
    }
    return 1;
}

} // namespace installer
