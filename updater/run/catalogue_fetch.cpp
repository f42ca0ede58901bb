#include "updater/run/catalogue_fetch.h"

#include "platform/file_system.h"
#include "platform/ini_file.h"
#include "platform/path_walk.h"
#include "platform/profile_io.h"
#include "platform/write_access.h"
#include "updater/catalogue/catalogue_keys.h"
#include "updater/trust/catalogue_pair.h"
#include "updater/trust/catalogue_signature.h"
#include "updater/catalogue/file_names.h"
#include "updater/trust/serial_floor.h"
#include "updater/catalogue/server_settings.h"
#include "updater/catalogue/settings_file.h"
#include "updater/catalogue/updater_folders.h"
#include "updater/trust/verified_catalogue.h"
#include "updater/transfer/download_client.h"
#include "updater/transfer/download_sink.h"
#include "updater/transfer/retrying_fetch.h"
#include "updater/transfer/transfer_error.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>

#include <algorithm>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

namespace updater {

namespace {

// Keeps a reply in memory up to a limit: a catalogue is a small text, and a server that sends far
// more is not sending one.
class LimitedMemorySink : public MemorySink
{
public:
    LimitedMemorySink(qint64 limit, QString url) : m_limit(limit), m_url(std::move(url)) {}

    void begin(qint64 announcedSize) override
    {
        if (announcedSize > m_limit)
            tooLarge();
    }
    void write(const char* piece, qsizetype size) override
    {
        if (data().size() + size > m_limit)
            tooLarge();
        MemorySink::write(piece, size);
    }
    void resume(qint64 from, qint64 total) override
    {
        MemorySink::resume(from, total);
        begin(total);
    }

private:
    [[noreturn]] void tooLarge() const
    {
        throw platform::Exception(
            QStringLiteral("Die Datei %1 ist größer als %2 Byte und damit kein Updatekatalog.").arg(m_url).arg(m_limit));
    }

    qint64 m_limit;
    QString m_url;
};

// What a fetch of one file asked and got.
struct FetchedFile
{
    QByteArray bytes;   // the body, or with notModified the copy kept
    ReplyFacts facts{}; // of the last reply
    QString server;     // the base URL that served it
};

// Fetches `name` as a run fetches a file: tried again, continued, from the mirrors when the main
// server cannot. With `conditional`, only when it changed since the copy `kept`, which a 304 keeps.
FetchedFile fetchBytes(const DownloadClient& client, const QStringList& baseUrls, const QString& name, qint64 limit,
                       const CancelToken* cancel, const ConditionalRequest* conditional, const QByteArray& kept)
{
    FetchedFile fetched;
    LimitedMemorySink sink(limit, joinUrl(baseUrls.value(0), name));
    const RetryingFetch retrying([&](const QString& url, DownloadSink& target, const ProgressHandlers& handlers,
                                     const CancelToken* token, const RangeRequest* range, ReplyFacts* facts) {
        // The rest of a body that broke off is of a changed file: asked for without condition.
        fetched.facts = {};
        try {
            client.fetch(url, target, handlers, token, range, &fetched.facts, range ? nullptr : conditional);
        } catch (...) {
            if (facts)
                *facts = fetched.facts;
            throw;
        }
        if (facts)
            *facts = fetched.facts;
    });
    fetched.server = retrying.fetch(baseUrls, name, sink, {}, cancel, false, {}).baseUrl;
    fetched.bytes = fetched.facts.notModified ? kept : sink.data();
    return fetched;
}

// The validators of the replies that brought the user's copy, kept beside it in
// "zub_zev15.ini.validators", for each file of the pair one line per value:
//   <file> sha256 <digest of the copy's bytes in hex>
//   <file> etag <ETag>
//   <file> last-modified <Last-Modified>
//   <file> fetched <seconds since 1970 (UTC) of the last reply that brought the whole file>
// They are sent only while the copy still holds the bytes of that digest: a copy replaced, lost or
// changed in between is fetched whole. And only for a day after the whole file came: a server may
// give new bytes the validators of old ones (nginx's ETag is the time and length of the file, the
// same for a catalogue published again within the second), and a "304" would then keep the old
// copy for ever.
struct Validators
{
    QByteArray sha256;
    QByteArray etag;
    QByteArray lastModified;
    std::optional<qint64> fetched;
};

constexpr qint64 kMaxValidatorsBytes = 4096;
// How long after its whole fetch a "304" is believed for a copy.
constexpr qint64 kBelievedSeconds = 24 * 60 * 60;

QString validatorsName()
{
    return QString::fromUtf16(names::kCatalogueValidators);
}

QByteArray digestOf(const QByteArray& bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
}

// A value as it is kept: printable ASCII in one line.
QByteArray keptValue(const QByteArray& value)
{
    QByteArray result;
    for (const char c : value.trimmed().left(200))
        result.append(c >= 0x20 && c < 0x7f ? c : ' ');
    return result.trimmed();
}

// The bytes of a file of the copy's folder; anything but a regular file (never through a link) of at
// most `limit` bytes counts as missing, and the reason goes to `notes`.
std::optional<QByteArray> keptBytes(const platform::fs::Folder& folder, const QString& name, qint64 limit,
                                    QStringList& notes)
{
    const platform::fs::SmallFile read = platform::fs::readSmallFile(folder, name, limit);
    if (!read.note.isEmpty())
        notes << read.note;
    return read.value();
}

std::map<QString, Validators> readValidators(const platform::fs::Folder& folder, QStringList& notes)
{
    std::map<QString, Validators> all;
    // Unreadable: the copy is fetched whole.
    const std::optional<QByteArray> text = keptBytes(folder, validatorsName(), kMaxValidatorsBytes, notes);
    if (!text)
        return all;
    for (const QByteArray& line : text->split('\n')) {
        const qsizetype first = line.indexOf(' ');
        const qsizetype second = first < 0 ? -1 : line.indexOf(' ', first + 1);
        if (second < 0)
            continue;
        Validators& entry = all[QString::fromLatin1(line.left(first))];
        const QByteArray key = line.mid(first + 1, second - first - 1);
        const QByteArray value = keptValue(line.mid(second + 1));
        if (key == "sha256") {
            entry.sha256 = value;
        } else if (key == "etag") {
            entry.etag = value;
        } else if (key == "last-modified") {
            entry.lastModified = value;
        } else if (key == "fetched") {
            bool ok = false;
            const qint64 seconds = value.toLongLong(&ok);
            entry.fetched = ok ? std::optional(seconds) : std::nullopt;
        }
    }
    return all;
}

// Whether the catalogue `bytes` has expired by `today` (with keys also: names no valid EXPIRES, which
// the check refuses anyway). A copy that cannot be read counts as expired.
bool hasExpired(const QByteArray& bytes, const CatalogueTrust& trust)
{
    try {
        const platform::IniSnapshot copy = platform::IniSnapshot::fromText(bytes, QString());
        if (!copy.valueExists(u"MAIN", catalogue::kExpiresKey))
            return trust.checksSignatures();
        const std::optional<QDate> expires =
            catalogue::parseDate(copy.readString(u"MAIN", catalogue::kExpiresKey, QString()));
        return !expires || trust.today > *expires;
    } catch (const platform::IniReadError&) {
        return true;
    }
}

// The condition for fetching `name` again, when the validators kept belong to the bytes `kept` and
// its whole fetch is less than a day ago at `now` (a time after `now`: the clock was set back, and
// the age is unknown).
std::optional<ConditionalRequest> conditionFor(const std::map<QString, Validators>& all, const QString& name,
                                               const std::optional<QByteArray>& kept, qint64 now)
{
    const auto found = all.find(name);
    if (!kept || found == all.end() || found->second.sha256 != digestOf(*kept))
        return std::nullopt;
    const std::optional<qint64> fetched = found->second.fetched;
    if (!fetched || *fetched > now || now - *fetched >= kBelievedSeconds)
        return std::nullopt;
    if (found->second.etag.isEmpty() && found->second.lastModified.isEmpty())
        return std::nullopt;
    return ConditionalRequest{found->second.etag, found->second.lastModified};
}

// Adds the validators of `name` now in place with `bytes`: those of the reply, or, where a 304
// named none, those it answered; with the time of the whole fetch, `now` for a body, else the time
// kept.
void addValidators(QByteArray& text, const QString& name, const QByteArray& bytes, const ReplyFacts& facts,
                   const std::map<QString, Validators>& kept, qint64 now)
{
    QByteArray etag = keptValue(facts.etag);
    QByteArray lastModified = keptValue(facts.lastModified);
    std::optional<qint64> fetched = now;
    const auto before = kept.find(name);
    if (facts.notModified && before != kept.end()) {
        if (etag.isEmpty())
            etag = before->second.etag;
        if (lastModified.isEmpty())
            lastModified = before->second.lastModified;
        fetched = before->second.fetched;
    }
    const QByteArray file = name.toLatin1();
    text += file + " sha256 " + digestOf(bytes) + '\n';
    if (!etag.isEmpty())
        text += file + " etag " + etag + '\n';
    if (!lastModified.isEmpty())
        text += file + " last-modified " + lastModified + '\n';
    if (fetched)
        text += file + " fetched " + QByteArray::number(*fetched) + '\n';
}

// The SERIAL of the copy at `path` when it is validly signed by one of `keys`; a copy that is
// missing, unreadable or not validly signed has none that counts.
quint64 signedSerialOf(const QString& path, const std::vector<Ed25519PublicKey>& keys)
{
    QByteArray bytes;
    QByteArray signature;
    try {
        const auto copy = platform::IniSnapshot::readFile(path, bytes);
        const QString signatureFile = path + QString::fromUtf16(kSignatureSuffix);
        if (!copy || platform::profile_io::readFile(signatureFile, kMaxSignatureFileBytes, signature) !=
                         platform::profile_io::ReadStatus::Ok)
            return 0;
        if (!signatureContentProblem(bytes, signature, signatureFile, keys).isEmpty())
            return 0;
        return catalogue::parseDecimal(copy->readString(u"MAIN", catalogue::kSerialKey, QString())).value_or(0);
    } catch (const platform::IniReadError&) {
        return 0;
    }
}

// Raises the floors to the serial of the copies now in place: only once each pair is on the disk,
// so that whatever stops a fetch on the way, no floor names a serial above the copy it guards (the
// next check would refuse the copy there). The updater folder's floor also guards that folder's own
// copy, which a user's fetch leaves as it is: it rises no higher than that copy's serial while a
// signed copy is there. A floor that cannot rise fails nothing here, since the pair is in place and
// an older one is refused by the copy's own serial as well; the check that reads the copy raises the
// floors again, and says so when it cannot.
void raiseFloors(const QString& updaterFolder, const QString& userFloor, CatalogueFetchResult& result,
                 const std::vector<Ed25519PublicKey>& keys)
{
    const QString unraised = QStringLiteral("Der neue Updatekatalog liegt bereit; seine Seriennummer wurde "
                                            "noch nicht festgehalten:\n%1");
    try {
        raiseUserSerialFloor(userFloor, result.serial);
    } catch (const platform::Exception& error) {
        result.notes << unraised.arg(error.message());
    }
    try {
        const quint64 own = signedSerialOf(updaterFolder + QString::fromUtf16(names::kCatalogue), keys);
        raiseSerialFloorWherePossible(updaterFolder, own > 0 ? std::min(own, result.serial) : result.serial);
    } catch (const platform::Exception& error) {
        result.notes << unraised.arg(error.message());
    }
}

// At most this many rotations of the trust file a fetch takes.
constexpr int kMaxRotationsPerFetch = 16;

bool isMissingOnServer(const TransferError& error)
{
    return error.reason() == TransferError::Reason::HttpStatus && (error.status() == 404 || error.status() == 410);
}

// Takes the rotations of the trust file waiting on `server` beside the catalogue, one version
// after the other (trust_file.h), before the catalogue is checked: a catalogue signed with a new
// key is checked with it. A rotation naming SERIAL_FLOOR first sets the floors this process may
// write (the user's, the updater folder's, what `settings` records), then each one is kept in
// `keepFolder` (keepRotation): a crash between the two only sets the floors again at the next
// fetch. A rotation that is not valid stops the fetch with CatalogueRefused; the trust stays as it
// was.
void takeRotations(const DownloadClient& client, const QString& server, const QString& keepFolder,
                   const QString& updaterFolder, const QString& userFloor, platform::IniFile& settings,
                   CatalogueTrust& trust, const CancelToken* cancel)
{
    for (int step = 0; step < kMaxRotationsPerFetch; ++step) {
        const QString name = rotationName(trust.trustFile->version + 1);
        FetchedFile file;
        try {
            file = fetchBytes(client, {server}, name, kMaxTrustFileBytes, cancel, nullptr, {});
        } catch (const TransferError& error) {
            if (isMissingOnServer(error))
                return;
            throw;
        }
        const FetchedFile signature = fetchBytes(client, {server}, name + QString::fromUtf16(kSignatureSuffix),
                                                 kMaxTrustSignatureBytes, cancel, nullptr, {});
        TrustFile next = takeRotation(*trust.trustFile, file.bytes, signature.bytes, joinUrl(server, name));
        if (next.serialFloor) {
            setUserSerialFloor(userFloor, *next.serialFloor);
            setSerialFloorWherePossible(updaterFolder, *next.serialFloor);
            if (platform::isWritableFile(settings.fileName()))
                lowerRecordedSerial(settings, *next.serialFloor);
            trust.highestSerial = *next.serialFloor;
        }
        keepRotation(platform::fs::createFolderForWriting(keepFolder, 0700), next, signature.bytes);
        trust.keys = next.catalogueKeys;
        trust.trustFile = std::move(next);
    }
}

} // namespace

bool isRootOnRootInstallation(const QString& updaterFolder)
{
    struct stat status{};
    return ::geteuid() == 0 && ::stat(QFile::encodeName(updaterFolder).constData(), &status) == 0 &&
           status.st_uid == 0;
}

CatalogueFetchResult fetchCatalogue(const UpdateCheckFolders& folders, bool alsoUpdaterFolder,
                                    const CancelToken* cancel)
{
    const QString updaterFolder = withTrailingSeparator(folders.updaterFolder);
    const ServerSettings server = loadServerSettings(updaterFolder);
    if (server.baseUrls().isEmpty())
        throw platform::Exception(QStringLiteral("In zub_zev15.conf ist kein Updateserver (URL) eingetragen."));

    const QString appPath = installationFolder(updaterFolder, folders.localAppData);
    platform::IniFile settings = settingsFileAt(appPath + QString::fromUtf16(names::kSettings));
    settings.checkReadable();
    const ProxySettings proxy = peekProxySettings(settings);
    CatalogueTrust trust = loadCatalogueTrust(server, settings, updaterFolder, catalogueFolder(folders.localAppData));

    // The copies this fetch replaces, each checked against itself below; the user's copy also
    // against its own floor.
    const QString userFolder = withTrailingSeparator(catalogueFolder(folders.localAppData));
    const QString userFloor = userFloorFolder(folders.userState, folders.localAppData);
    QStringList targetFolders{userFolder};
    if (alsoUpdaterFolder && QDir::cleanPath(targetFolders.front()) != QDir::cleanPath(updaterFolder))
        targetFolders << updaterFolder;
    if (trust.checksSignatures()) {
        for (const QString& folder : targetFolders) {
            trust.highestSerial = std::max(
                trust.highestSerial, signedSerialOf(folder + QString::fromUtf16(names::kCatalogue), trust.keys));
        }
        trust.highestSerial = std::max(trust.highestSerial, readUserSerialFloor(userFloor));
    }

    // The user's copy and the validators of the replies that brought it: the server sends a file
    // only when it changed since.
    const QString name = QString::fromUtf16(names::kCatalogue);
    const QString signatureName = QString::fromUtf16(names::kCatalogueSignature);
    std::optional<QByteArray> keptCatalogue;
    std::optional<QByteArray> keptSignature;
    std::map<QString, Validators> validators;
    CatalogueFetchResult result;
    platform::fs::Folder user;
    try {
        user = platform::fs::openFolderForWriting(userFolder);
        keptCatalogue = keptBytes(user, name, platform::IniFile::MaxFileSize, result.notes);
        keptSignature = keptBytes(user, signatureName, kMaxSignatureFileBytes, result.notes);
        validators = readValidators(user, result.notes);
    } catch (const platform::fs::FileError&) {
        // No folder yet: everything is fetched whole, and writing says what is wrong.
    }
    // A 304 keeps only a copy that is still good: an expired one is fetched whole, whatever the
    // server says of its validators.
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    if (keptCatalogue && hasExpired(*keptCatalogue, trust))
        validators.clear();

    const DownloadClient client(transferSettingsFor(server, proxy));
    result.mainServer = server.url;
    const std::optional<ConditionalRequest> catalogueCondition = conditionFor(validators, name, keptCatalogue, now);
    const FetchedFile catalogue =
        fetchBytes(client, server.baseUrls(), name, platform::IniFile::MaxFileSize, cancel,
                   catalogueCondition ? &*catalogueCondition : nullptr, keptCatalogue.value_or(QByteArray()));
    result.server = catalogue.server;
    result.notModified = catalogue.facts.notModified;
    const QByteArray& bytes = catalogue.bytes;
    const QString url = joinUrl(result.server, name);

    if (trust.trustFile) {
        // Root on a root-owned installation keeps the rotations in the updater folder, root's own;
        // a user in the user's catalogue folder, whose chain starts from the updater folder's.
        const quint64 before = trust.trustFile->version;
        takeRotations(client, result.server, alsoUpdaterFolder ? updaterFolder : userFolder, updaterFolder,
                      userFloor, settings, trust, cancel);
        if (trust.trustFile->version != before) {
            // The copies in place count for the floor only as far as the new keys sign them.
            for (const QString& folder : targetFolders) {
                trust.highestSerial = std::max(
                    trust.highestSerial, signedSerialOf(folder + QString::fromUtf16(names::kCatalogue), trust.keys));
            }
            trust.highestSerial = std::max(trust.highestSerial, readUserSerialFloor(userFloor));
        }
    }

    std::optional<QByteArray> signature;
    FetchedFile signatureFetch;
    if (trust.checksSignatures()) {
        // The signature from the server that sent the catalogue; asked for with a condition only
        // when the catalogue did not change either.
        const std::optional<ConditionalRequest> condition =
            catalogue.facts.notModified ? conditionFor(validators, signatureName, keptSignature, now) : std::nullopt;
        signatureFetch = fetchBytes(client, {result.server}, signatureName, kMaxSignatureFileBytes, cancel,
                                    condition ? &*condition : nullptr, keptSignature.value_or(QByteArray()));
        // Checked as if it had just come, also when the copy kept is what the server has.
        const VerifiedCatalogue verified = verifyCatalogueBytes(bytes, signatureFetch.bytes, url, trust);
        signature = verified.signature;
        result.serial = verified.serial.value_or(0);
    } else {
        // Whole and a catalogue: text with a [MAIN] section, not an error page of some proxy.
        const platform::IniSnapshot content = platform::IniSnapshot::fromText(bytes, url);
        if (!content.sectionExists(u"MAIN")) {
            throw platform::Exception(
                QStringLiteral("Die Datei %1 ist kein Updatekatalog: ihr fehlt der Abschnitt [MAIN].").arg(url));
        }
    }

    for (const QString& folder : targetFolders) {
        // As root only a folder that root alone can change, reached without a link.
        replaceCataloguePair(platform::fs::openFolderForWriting(folder), bytes, signature, trust.keys);
        result.replaced << QDir::toNativeSeparators(folder + name);
    }
    if (trust.checksSignatures())
        raiseFloors(updaterFolder, userFloor, result, trust.keys);

    // The validators of what is in place now, for the next fetch. Without them the next fetch
    // only costs the whole file, so a failure to write them fails nothing.
    QByteArray text;
    addValidators(text, name, bytes, catalogue.facts, validators, now);
    if (signature)
        addValidators(text, signatureName, *signature, signatureFetch.facts, validators, now);
    try {
        const platform::fs::Folder folder = platform::fs::openFolderForWriting(userFolder);
        if (platform::fs::readSmallFile(folder, validatorsName(), kMaxValidatorsBytes).value() != text)
            platform::fs::replaceContent(folder, validatorsName(), text);
    } catch (const platform::fs::FileError&) {
        // The next fetch asks for the whole file.
    }
    return result;
}

} // namespace updater
