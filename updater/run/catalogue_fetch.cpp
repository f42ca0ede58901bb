#include "updater/run/catalogue_fetch.h"

#include "platform/file_system.h"
#include "platform/ini_file.h"
#include "platform/path_walk.h"
#include "platform/profile_io.h"
#include "updater/catalogue/catalogue_keys.h"
#include "updater/catalogue/catalogue_signature.h"
#include "updater/catalogue/file_names.h"
#include "updater/catalogue/serial_floor.h"
#include "updater/catalogue/server_settings.h"
#include "updater/catalogue/settings_file.h"
#include "updater/catalogue/updater_folders.h"
#include "updater/catalogue/verified_catalogue.h"
#include "updater/transfer/download_client.h"
#include "updater/transfer/download_sink.h"
#include "updater/transfer/retrying_fetch.h"

#include <QDir>

#include <algorithm>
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

// Fetches `name` as a run fetches a file: tried again, continued, from the mirrors when the main
// server cannot. `server` receives the base URL that served it.
QByteArray fetchBytes(const DownloadClient& client, const QStringList& baseUrls, const QString& name, qint64 limit,
                      const CancelToken* cancel, QString& server)
{
    LimitedMemorySink sink(limit, joinUrl(baseUrls.value(0), name));
    const RetryingFetch retrying([&client](const QString& url, DownloadSink& target, const ProgressHandlers& handlers,
                                           const CancelToken* token, const RangeRequest* range, ReplyFacts* facts) {
        client.fetch(url, target, handlers, token, range, facts);
    });
    server = retrying.fetch(baseUrls, name, sink, {}, cancel, false, {}).baseUrl;
    return sink.data();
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

// Writes the copy into `folder`: the signature first, so that a crash in between leaves a pair that
// fails its check (and is fetched again), never an old signature that a new catalogue would need.
void replaceCopy(const QString& folder, const QByteArray& catalogue, const std::optional<QByteArray>& signature)
{
    // As root only a folder that root alone can change, reached without a link.
    const platform::fs::Folder target = platform::fs::openFolderForWriting(folder);
    const QString name = QString::fromUtf16(names::kCatalogue);
    if (signature)
        platform::fs::replaceContent(target, name + QString::fromUtf16(kSignatureSuffix), *signature);
    platform::fs::replaceContent(target, name, catalogue);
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
    const platform::IniFile settings = settingsFileAt(appPath + QString::fromUtf16(names::kSettings));
    settings.checkReadable();
    const ProxySettings proxy = peekProxySettings(settings);
    CatalogueTrust trust = loadCatalogueTrust(server, settings, updaterFolder);

    // The copies this fetch replaces, each checked against itself below.
    QStringList targetFolders{withTrailingSeparator(catalogueFolder(folders.localAppData))};
    if (alsoUpdaterFolder && QDir::cleanPath(targetFolders.front()) != QDir::cleanPath(updaterFolder))
        targetFolders << updaterFolder;
    if (trust.checksSignatures()) {
        for (const QString& folder : targetFolders) {
            trust.highestSerial = std::max(
                trust.highestSerial, signedSerialOf(folder + QString::fromUtf16(names::kCatalogue), trust.keys));
        }
    }

    const DownloadClient client(TransferSettings{server.user, server.password, proxy.host, proxy.port, proxy.user,
                                                 proxy.password, server.caFile});
    CatalogueFetchResult result;
    result.mainServer = server.url;
    const QString name = QString::fromUtf16(names::kCatalogue);
    const QByteArray bytes =
        fetchBytes(client, server.baseUrls(), name, platform::IniFile::MaxFileSize, cancel, result.server);
    const QString url = joinUrl(result.server, name);

    std::optional<QByteArray> signature;
    if (trust.checksSignatures()) {
        // The signature from the server that sent the catalogue.
        QString signatureServer;
        signature = fetchBytes(client, {result.server}, name + QString::fromUtf16(kSignatureSuffix),
                               kMaxSignatureFileBytes, cancel, signatureServer);
        const VerifiedCatalogue verified = verifyCatalogueBytes(bytes, *signature, url, trust);
        result.serial = verified.serial.value_or(0);
        // Accepted: nothing older counts from now on, whichever copy it would replace.
        raiseSerialFloorWherePossible(updaterFolder, result.serial);
    } else {
        // Whole and a catalogue: text with a [MAIN] section, not an error page of some proxy.
        const platform::IniSnapshot content = platform::IniSnapshot::fromText(bytes, url);
        if (!content.sectionExists(u"MAIN")) {
            throw platform::Exception(
                QStringLiteral("Die Datei %1 ist kein Updatekatalog: ihr fehlt der Abschnitt [MAIN].").arg(url));
        }
    }

    for (const QString& folder : targetFolders) {
        replaceCopy(folder, bytes, signature);
        result.replaced << QDir::toNativeSeparators(folder + QString::fromUtf16(names::kCatalogue));
    }
    return result;
}

} // namespace updater
