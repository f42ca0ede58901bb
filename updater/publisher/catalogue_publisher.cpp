#include "updater/publisher/catalogue_publisher.h"

#include "platform/file_system.h"
#include "platform/ini_file.h"
#include "platform/profile_io.h"
#include "updater/catalogue/catalogue_keys.h"
#include "updater/catalogue/catalogue_signature.h"
#include "updater/catalogue/server_defaults.h"
#include "updater/catalogue/verified_catalogue.h"
#include "updater/catalogue/sha256.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <memory>

namespace publisher {

namespace {

constexpr int kCatalogueEntries = 100;
constexpr qint64 kMaxCatalogueSize = 16 * 1024 * 1024;
constexpr qint64 kMaxKeyFileSize = 64 * 1024;

struct FreeKey
{
    void operator()(EVP_PKEY* key) const noexcept { EVP_PKEY_free(key); }
};
struct FreeBio
{
    void operator()(BIO* bio) const noexcept { BIO_free(bio); }
};
struct FreeContext
{
    void operator()(EVP_MD_CTX* context) const noexcept { EVP_MD_CTX_free(context); }
};
using Key = std::unique_ptr<EVP_PKEY, FreeKey>;

QString native(const QString& path)
{
    return QDir::toNativeSeparators(path);
}

QByteArray readWholeFile(const QString& path, qint64 maxSize, const QString& what)
{
    QByteArray bytes;
    switch (platform::profile_io::readFile(path, maxSize, bytes)) {
    case platform::profile_io::ReadStatus::Ok:
        return bytes;
    case platform::profile_io::ReadStatus::Missing:
        throw platform::Exception(QStringLiteral("%1 %2 fehlt.").arg(what, native(path)));
    default:
        break;
    }
    throw platform::Exception(QStringLiteral("%1 %2 kann nicht gelesen werden.").arg(what, native(path)));
}

QString publicKeyText(EVP_PKEY* key)
{
    QByteArray raw(32, Qt::Uninitialized);
    size_t length = size_t(raw.size());
    if (EVP_PKEY_get_raw_public_key(key, reinterpret_cast<unsigned char*>(raw.data()), &length) != 1 ||
        length != 32)
        throw platform::Exception(QStringLiteral("Der öffentliche Schlüssel kann nicht bestimmt werden."));
    return QString::fromLatin1(raw.toBase64());
}

Key loadPrivateKey(const QString& privateKeyFile)
{
    const QByteArray pem =
        readWholeFile(privateKeyFile, kMaxKeyFileSize, QStringLiteral("Die Schlüsseldatei"));
    const std::unique_ptr<BIO, FreeBio> bio(BIO_new_mem_buf(pem.constData(), int(pem.size())));
    Key key(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr);
    if (!key || EVP_PKEY_get_id(key.get()) != EVP_PKEY_ED25519) {
        throw platform::Exception(
            QStringLiteral("Die Schlüsseldatei %1 enthält keinen privaten Ed25519-Schlüssel im PEM-Format.")
                .arg(native(privateKeyFile)));
    }
    return key;
}

// The digest and length of a file, read in pieces.
std::pair<QByteArray, quint64> digestOfFile(const QString& path)
{
    QFile file(path);
    if (!QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly)) {
        throw platform::Exception(
            QStringLiteral("Die Datei %1 fehlt oder kann nicht gelesen werden.").arg(native(path)));
    }
    updater::Sha256 sha;
    quint64 size = 0;
    QByteArray buffer(1 << 20, Qt::Uninitialized);
    for (;;) {
        const qint64 got = file.read(buffer.data(), buffer.size());
        if (got < 0)
            throw platform::Exception(
                QStringLiteral("Die Datei %1 kann nicht gelesen werden.").arg(native(path)));
        if (got == 0)
            break;
        sha.update(QByteArrayView(buffer.constData(), got));
        size += quint64(got);
    }
    return {sha.finish(), size};
}

} // namespace

QString generateKey(const QString& privateKeyFile)
{
    const Key key(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
    if (!key)
        throw platform::Exception(QStringLiteral("Es kann kein Ed25519-Schlüssel erzeugt werden."));
    const std::unique_ptr<BIO, FreeBio> bio(BIO_new(BIO_s_mem()));
    if (!bio || PEM_write_bio_PrivateKey(bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1)
        throw platform::Exception(QStringLiteral("Der private Schlüssel kann nicht geschrieben werden."));
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio.get(), &data);

    // A new file only, readable by its owner alone from its creation on.
    const QFileInfo place(privateKeyFile);
    const platform::fs::Folder folder = platform::fs::Folder::open(place.absolutePath());
    platform::fs::File file = folder.createNew(place.fileName(), 0600);
    try {
        file.write(data, qsizetype(length));
        file.flush();
        file.close();
    } catch (const platform::fs::FileError&) {
        folder.removeQuietly(place.fileName());
        throw;
    }
    return publicKeyText(key.get());
}

QString publicKeyOf(const QString& privateKeyFile)
{
    return publicKeyText(loadPrivateKey(privateKeyFile).get());
}

QStringList fillDigests(const QString& catalogueFile, const QString& releaseFolder)
{
    QByteArray bytes;
    const auto catalogue = platform::IniSnapshot::readFile(catalogueFile, bytes);
    if (!catalogue)
        throw platform::Exception(QStringLiteral("Der Updatekatalog %1 fehlt.").arg(native(catalogueFile)));
    struct Entry
    {
        QString section;
        QString name;
        QByteArray sha256;
        quint64 size;
    };
    std::vector<Entry> entries;
    const QDir folder(releaseFolder);
    if (!folder.exists())
        throw platform::Exception(QStringLiteral("Der Ordner %1 fehlt.").arg(native(releaseFolder)));
    for (int n = 1; n <= kCatalogueEntries; ++n) {
        const QString section = QStringLiteral("FILE%1").arg(n);
        const QString name = catalogue->readString(u"MAIN", section, QString());
        if (name.isEmpty())
            continue;
        if (name.contains(u'/') || name.contains(u'\\') || name == u"." || name == u"..")
            throw platform::Exception(
                QStringLiteral("Der Dateiname %1 in [MAIN] %2 ist kein einfacher Dateiname.")
                    .arg(name, section));
        const auto [sha256, size] = digestOfFile(folder.filePath(name));
        entries.push_back({section, name, sha256, size});
    }
    if (entries.empty()) {
        throw platform::Exception(
            QStringLiteral("Der Updatekatalog %1 nennt keine Datei (FILE1 bis FILE100 in [MAIN]).")
                .arg(native(catalogueFile)));
    }
    platform::IniFile target(catalogueFile);
    QStringList names;
    for (const Entry& entry : entries) {
        target.writeString(entry.section, updater::catalogue::kSha256Key,
                           QString::fromLatin1(entry.sha256.toHex()));
        target.writeString(entry.section, updater::catalogue::kSizeKey, QString::number(entry.size));
        names << entry.name;
    }
    return names;
}

namespace {

// `bytes` with "<key>=<value>" as the first line of [MAIN], in the file's own line ending.
QByteArray withMainKey(const QByteArray& bytes, const QByteArray& key, const QByteArray& value)
{
    qsizetype at = 0;
    while (at < bytes.size()) {
        qsizetype end = bytes.indexOf('\n', at);
        if (end < 0)
            end = bytes.size();
        const QByteArray line = bytes.mid(at, end - at).trimmed();
        if (line.compare("[MAIN]", Qt::CaseInsensitive) == 0) {
            const QByteArray lineEnd = (end > 0 && end < bytes.size() && bytes[end - 1] == '\r') ? "\r\n" : "\n";
            if (end >= bytes.size())
                return bytes + lineEnd + key + '=' + value + lineEnd;
            return bytes.left(end + 1) + key + '=' + value + lineEnd + bytes.mid(end + 1);
        }
        at = end + 1;
    }
    return "[MAIN]\r\n" + key + '=' + value + "\r\n" + bytes;
}

} // namespace

void signCatalogue(const QString& catalogueFile, const QString& privateKeyFile, const QString& product)
{
    const Key key = loadPrivateKey(privateKeyFile);
    QByteArray bytes = readWholeFile(catalogueFile, kMaxCatalogueSize, QStringLiteral("Der Updatekatalog"));
    const platform::IniSnapshot content(bytes);
    for (const char16_t* required : {updater::catalogue::kSerialKey, updater::catalogue::kExpiresKey}) {
        if (!content.valueExists(u"MAIN", required)) {
            throw platform::Exception(
                QStringLiteral("Der Updatekatalog %1 gibt unter [MAIN] kein %2 an; das Onlineupdate nimmt einen "
                               "signierten Katalog nur mit SERIAL und EXPIRES an.")
                    .arg(native(catalogueFile), QString::fromUtf16(required)));
        }
    }
    if (content.readString(u"MAIN", updater::catalogue::kProductKey, QString()).trimmed().isEmpty()) {
        const QString named = product.isEmpty() ? QString::fromUtf8(updater::defaults::kProduct) : product;
        if (content.valueExists(u"MAIN", updater::catalogue::kProductKey)) {
            throw platform::Exception(QStringLiteral("Der Updatekatalog %1 gibt ein leeres PRODUCT an.")
                                          .arg(native(catalogueFile)));
        }
        bytes = withMainKey(bytes, "PRODUCT", named.toUtf8());
        platform::profile_io::replaceFile(catalogueFile, bytes);
    }
    const std::unique_ptr<EVP_MD_CTX, FreeContext> context(EVP_MD_CTX_new());
    QByteArray signature(64, Qt::Uninitialized);
    size_t length = size_t(signature.size());
    if (!context || EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
        EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(signature.data()), &length,
                       reinterpret_cast<const unsigned char*>(bytes.constData()),
                       size_t(bytes.size())) != 1 ||
        length != 64)
        throw platform::Exception(
            QStringLiteral("Der Updatekatalog %1 kann nicht signiert werden.").arg(native(catalogueFile)));
    const QString signatureFile = catalogueFile + QString::fromUtf16(updater::kSignatureSuffix);
    // The key id tells the seats which key signed, and which retired key did once it is retired.
    const QByteArray keyId =
        updater::ed25519KeyId(QByteArray::fromBase64(publicKeyText(key.get()).toLatin1())).toLatin1();
    platform::profile_io::replaceFile(signatureFile, keyId + ' ' + signature.toBase64() + "\n");
}

QString verifyCatalogue(const QString& catalogueFile, const QString& publicKeys)
{
    updater::CatalogueTrust trust;
    trust.keys = updater::parsePublicKeys(publicKeys);
    if (trust.keys.empty())
        throw platform::Exception(QStringLiteral("Es ist kein öffentlicher Schlüssel angegeben."));
    // The product it names: an installation checks it against its own.
    trust.product = platform::IniSnapshot(readWholeFile(catalogueFile, kMaxCatalogueSize,
                                                        QStringLiteral("Der Updatekatalog")))
                        .readString(u"MAIN", updater::catalogue::kProductKey, QString())
                        .trimmed();
    const auto verified = updater::readVerifiedCatalogue(catalogueFile, trust);
    if (!verified)
        throw platform::Exception(QStringLiteral("Der Updatekatalog %1 fehlt.").arg(native(catalogueFile)));
    QString summary = QStringLiteral("Der Updatekatalog %1 ist gültig signiert").arg(native(catalogueFile));
    if (verified->serial)
        summary += QStringLiteral(", SERIAL=%1").arg(*verified->serial);
    const QString expires = verified->content.readString(u"MAIN", updater::catalogue::kExpiresKey, QString());
    if (!expires.isEmpty())
        summary += QStringLiteral(", EXPIRES=%1").arg(expires);
    summary += QStringLiteral(", PRODUCT=%1").arg(trust.product);
    return summary + u'.';
}

} // namespace publisher
