/*
 * Does the publisher's side of a release: it makes Ed25519 keys, records digests in a catalogue,
 * signs catalogues and trust files, and checks a signed catalogue. Private key files come in
 * through loadPrivateKey and signatures go out through signedLine, so both kinds of signature
 * share one line format. No state is kept between calls; the files on disk carry the results.
 * Digests have to be filled in before signing, because a later change to the catalogue no longer
 * matches its signature. Trust files are drafted as TrustValues and parsed again as text before
 * they are written.
 */
#include "updater/publisher/catalogue_publisher.h"

#include "platform/file_system.h"
#include "platform/ini_file.h"
#include "platform/profile_io.h"
#include "updater/catalogue/catalogue_keys.h"
#include "updater/catalogue/catalogue_model.h"
#include "updater/trust/catalogue_signature.h"
#include "updater/catalogue/server_defaults.h"
#include "updater/trust/trust_file.h"
#include "updater/trust/verified_catalogue.h"
#include "updater/trust/sha256.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <algorithm>
#include <memory>

namespace publisher {

namespace {

constexpr qint64 kMaxCatalogueSize = 16 * 1024 * 1024;
constexpr qint64 kMaxKeyFileSize = 64 * 1024;

// Deleters that tie OpenSSL objects to unique_ptr, so that an exception thrown while one is in use
// still frees it.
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

// `what` is the German subject that opens the message. A missing file has a message of its own;
// every other failure status shares the second one.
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
    // `length` goes in as the buffer's size and comes back as the bytes written; the 32 raw bytes
    // become 44 Base64 characters.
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
    // The BIO reads straight from `pem` without copying it, so `pem` has to be declared first and
    // outlive it.
    const std::unique_ptr<BIO, FreeBio> bio(BIO_new_mem_buf(pem.constData(), int(pem.size())));
    Key key(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr);
    // A PEM file can hold an RSA or EC key that loads without error; only the type check keeps
    // such a key from reaching signedLine, which counts on 64-byte signatures.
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
    // Counted from the bytes that went into the digest rather than asked from the file system, so
    // SIZE and SHA256 describe the same data.
    quint64 size = 0;
    QByteArray buffer(1 << 20, Qt::Uninitialized);
    // Pieces of up to 1 MiB keep memory use independent of the file's size: 2.5 MiB arrive as 1, 1
    // and 0.5 MiB, then a read of 0 ends the loop. A negative count is a read error and must not
    // pass as the end.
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

// The line "<key id> <Base64 signature>" of `key` over `bytes` (catalogue_signature.h), with its
// line end; `what` names the file signed in messages. The key id tells the seats which key signed,
// and which retired key did once it is retired.
QByteArray signedLine(EVP_PKEY* key, const QByteArray& bytes, const QString& what)
{
    const std::unique_ptr<EVP_MD_CTX, FreeContext> context(EVP_MD_CTX_new());
    QByteArray signature(64, Qt::Uninitialized);
    size_t length = size_t(signature.size());
    // Ed25519 does its own hashing, so no digest is named, and the whole text is signed in one
    // call, not piece by piece.
    if (!context || EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key) != 1 ||
        EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(signature.data()), &length,
                       reinterpret_cast<const unsigned char*>(bytes.constData()), size_t(bytes.size())) != 1 ||
        length != 64)
        throw platform::Exception(QStringLiteral("Die Datei %1 kann nicht signiert werden.").arg(native(what)));
    // The id is derived from the public half of the signing key itself, so it cannot disagree with
    // the signature beside it. The Base64 text is decoded again because ed25519KeyId works on the
    // raw bytes.
    const QByteArray keyId = updater::ed25519KeyId(QByteArray::fromBase64(publicKeyText(key).toLatin1())).toLatin1();
    return keyId + ' ' + signature.toBase64() + "\n";
}

} // namespace

// Builds the PEM text in memory first, so that the key file is created only once there is a
// complete key to put in it.
QString generateKey(const QString& privateKeyFile)
{
    const Key key(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
    if (!key)
        throw platform::Exception(QStringLiteral("Es kann kein Ed25519-Schlüssel erzeugt werden."));
    const std::unique_ptr<BIO, FreeBio> bio(BIO_new(BIO_s_mem()));
    // No cipher and no pass phrase are given: the PEM text is unencrypted, and the file's 0600
    // mode is what restricts its readers.
    if (!bio || PEM_write_bio_PrivateKey(bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1)
        throw platform::Exception(QStringLiteral("Der private Schlüssel kann nicht geschrieben werden."));
    // `data` points into the BIO's own buffer, so `bio` has to live until the write below is done.
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio.get(), &data);

    // A new file only, readable by its owner alone from its creation on.
    const QFileInfo place(privateKeyFile);
    const platform::fs::Folder folder = platform::fs::Folder::open(place.absolutePath());
    platform::fs::File file = folder.createNew(place.fileName(), 0600);
    // createNew stands outside the try: when it fails because the file exists, the handler must
    // not delete that older key. Once the file has been created here, a failed write, flush or
    // close removes the partial file and passes the error on.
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

std::optional<platform::IniFile::Change> formatChange(const updater::CatalogueModel& catalogue, QStringList* notes)
{
    const auto& entries = catalogue.entries();
    // Only the last entry is looked at, which relies on the entries being in ascending number
    // order. With kClassicFiles at 100, a list ending at FILE100 needs no change, while one ending
    // at FILE101 does, unless FORMAT is already 2.
    if (entries.empty() || entries.back().number <= updater::CatalogueModel::kClassicFiles || catalogue.format() == 2)
        return std::nullopt;
    // The note speaks of FORMAT as entered although nothing is written here, so a caller that
    // passes on the notes has to apply the returned change.
    if (notes) {
        notes->append(QStringLiteral("FORMAT=2 eingetragen: der Katalog führt Einträge über FILE%1 hinaus (bis %2), "
                                     "die das Onlineupdate sonst nicht liest.")
                          .arg(updater::CatalogueModel::kClassicFiles)
                          .arg(entries.back().section));
    }
    return platform::IniFile::Change{QStringLiteral("MAIN"), QString::fromUtf16(updater::catalogue::kFormatKey),
                                     QStringLiteral("2")};
}

updater::CatalogueModel readCatalogue(const QString& catalogueFile)
{
    QByteArray bytes;
    auto content = platform::IniSnapshot::readFile(catalogueFile, bytes);
    if (!content)
        throw platform::Exception(QStringLiteral("Der Updatekatalog %1 fehlt.").arg(native(catalogueFile)));
    // AllListed takes in entries beyond the classic limit even without FORMAT=2; otherwise
    // formatChange could not see the entries that call for it.
    return updater::CatalogueModel(std::move(*content), catalogueFile, updater::CatalogueModel::Extent::AllListed);
}

QStringList fillDigests(const QString& catalogueFile, const QString& releaseFolder, QStringList* notes)
{
    const updater::CatalogueModel catalogue = readCatalogue(catalogueFile);
    const QDir folder(releaseFolder);
    if (!folder.exists())
        throw platform::Exception(QStringLiteral("Der Ordner %1 fehlt.").arg(native(releaseFolder)));
    if (catalogue.entries().empty()) {
        throw platform::Exception(
            QStringLiteral("Der Updatekatalog %1 nennt keine Datei (FILE1, FILE2, … in [MAIN]).")
                .arg(native(catalogueFile)));
    }
    // Every file is read before anything is written, and everything is written at once.
    QList<platform::IniFile::Change> changes;
    QStringList names;
    for (const updater::CatalogueModel::Entry& entry : catalogue.entries()) {
        const QString& name = entry.name;
        // The name is joined to `releaseFolder` below; a name such as "../other.dll" would bring
        // the digest of a file outside that folder into the catalogue.
        if (name.contains(u'/') || name.contains(u'\\') || name == u"." || name == u"..")
            throw platform::Exception(
                QStringLiteral("Der Dateiname %1 in [MAIN] %2 ist kein einfacher Dateiname.")
                    .arg(name, entry.section));
        const auto [sha256, size] = digestOfFile(folder.filePath(name));
        changes.append({entry.section, QString::fromUtf16(updater::catalogue::kSha256Key),
                        QString::fromLatin1(sha256.toHex())});
        changes.append({entry.section, QString::fromUtf16(updater::catalogue::kSizeKey), QString::number(size)});
        names << name;
    }
    if (const auto format = formatChange(catalogue, notes))
        changes.prepend(*format);
    platform::IniFile(catalogueFile).apply(changes);
    return names;
}

namespace {

// `bytes` with "<key>=<value>" as the first line of [MAIN], in the file's own line ending.
QByteArray withMainKey(const QByteArray& bytes, const QByteArray& key, const QByteArray& value)
{
    // Works on the raw bytes line by line, so that the other lines and their line endings stay
    // untouched. `end` is the position of the line feed, or the file's size when the last line has
    // none.
    qsizetype at = 0;
    while (at < bytes.size()) {
        qsizetype end = bytes.indexOf('\n', at);
        if (end < 0)
            end = bytes.size();
        const QByteArray line = bytes.mid(at, end - at).trimmed();
        if (line.compare("[MAIN]", Qt::CaseInsensitive) == 0) {
            // With [MAIN] and CRLF at the start of the file, `end` is 7 and byte 6 is the carriage
            // return, so the new line also gets CRLF and goes in at offset 8.
            const QByteArray lineEnd = (end > 0 && end < bytes.size() && bytes[end - 1] == '\r') ? "\r\n" : "\n";
            // [MAIN] is the last line and has no line end, so one is added before the key.
            if (end >= bytes.size())
                return bytes + lineEnd + key + '=' + value + lineEnd;
            return bytes.left(end + 1) + key + '=' + value + lineEnd + bytes.mid(end + 1);
        }
        at = end + 1;
    }
    return "[MAIN]\r\n" + key + '=' + value + "\r\n" + bytes;
}

} // namespace

void signCatalogue(const QString& catalogueFile, const QString& privateKeyFile, const QString& product,
                   QStringList* notes)
{
    // Loaded first, so that an unusable key file stops the call before the catalogue is changed.
    const Key key = loadPrivateKey(privateKeyFile);
    QByteArray bytes = readWholeFile(catalogueFile, kMaxCatalogueSize, QStringLiteral("Der Updatekatalog"));
    platform::IniSnapshot content(bytes);
    for (const char16_t* required : {updater::catalogue::kSerialKey, updater::catalogue::kExpiresKey}) {
        if (!content.valueExists(u"MAIN", required)) {
            throw platform::Exception(
                QStringLiteral("Der Updatekatalog %1 gibt unter [MAIN] kein %2 an; das Onlineupdate nimmt einen "
                               "signierten Katalog nur mit SERIAL und EXPIRES an.")
                    .arg(native(catalogueFile), QString::fromUtf16(required)));
        }
    }
    // What is signed is what the seats read whole.
    if (const auto format = formatChange(
            updater::CatalogueModel(content, catalogueFile, updater::CatalogueModel::Extent::AllListed), notes)) {
        // IniFile changes the file on disk, so the bytes are read again: the signature has to
        // cover the new content, and the PRODUCT check below has to see it.
        platform::IniFile(catalogueFile).apply({*format});
        bytes = readWholeFile(catalogueFile, kMaxCatalogueSize, QStringLiteral("Der Updatekatalog"));
        content = platform::IniSnapshot(bytes);
    }
    // A PRODUCT that already has a value stays as it is, even when `product` names another one.
    if (content.readString(u"MAIN", updater::catalogue::kProductKey, QString()).trimmed().isEmpty()) {
        const QString named = product.isEmpty() ? QString::fromUtf8(updater::defaults::kProduct) : product;
        // An existing but blank PRODUCT is refused rather than filled, because withMainKey only
        // inserts and would leave the key in [MAIN] twice.
        if (content.valueExists(u"MAIN", updater::catalogue::kProductKey)) {
            throw platform::Exception(QStringLiteral("Der Updatekatalog %1 gibt ein leeres PRODUCT an.")
                                          .arg(native(catalogueFile)));
        }
        bytes = withMainKey(bytes, "PRODUCT", named.toUtf8());
        platform::profile_io::replaceFile(catalogueFile, bytes);
    }
    const QString signatureFile = catalogueFile + QString::fromUtf16(updater::kSignatureSuffix);
    platform::profile_io::replaceFile(signatureFile, signedLine(key.get(), bytes, catalogueFile));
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
    const QString expires =
        verified->catalogue.content().readString(u"MAIN", updater::catalogue::kExpiresKey, QString());
    if (!expires.isEmpty())
        summary += QStringLiteral(", EXPIRES=%1").arg(expires);
    const size_t files = verified->catalogue.entries().size();
    summary += QStringLiteral(", PRODUCT=%1, %2 %3")
                   .arg(trust.product)
                   .arg(files)
                   .arg(files == 1 ? QStringLiteral("Datei") : QStringLiteral("Dateien"));
    summary += u'.';
    // What the seats would not read, as they say it.
    if (const QString unread = verified->catalogue.unreadNote(); !unread.isEmpty())
        summary += u'\n' + unread;
    return summary;
}

namespace {

constexpr qint64 kMaxTrustFileSize = updater::kMaxTrustFileBytes;

QByteArray rawKey(const QString& text)
{
    const auto decoded = updater::decodePublicKey(text);
    if (!decoded) {
        throw platform::Exception(
            QStringLiteral("\"%1\" ist nicht der Base64-Text eines öffentlichen Ed25519-Schlüssels von 32 Byte.")
                .arg(text));
    }
    return *decoded;
}

// The draft of a trust file that both writers fill and trustText turns into text. Its values are
// not checked here; parseTrustFile judges the finished text.
struct TrustValues
{
    // Stays 1 for a first trust file; a rotation replaces it with the current version plus one.
    quint64 version = 1;
    QString expires;
    int threshold = 0;
    QList<QByteArray> roots; // raw keys
    QList<QByteArray> catalogueKeys;
    std::optional<quint64> serialFloor;
};

QByteArray trustText(const TrustValues& values)
{
    QByteArray text = "[TRUST]\r\nVERSION=" + QByteArray::number(values.version) +
                      "\r\nEXPIRES=" + values.expires.toLatin1() +
                      "\r\nTHRESHOLD=" + QByteArray::number(values.threshold) + "\r\n";
    // Numbers are given out anew from 1 without gaps: when the second of three roots is removed,
    // the former ROOT3 is written as ROOT2.
    for (qsizetype n = 0; n < values.roots.size(); ++n)
        text += "ROOT" + QByteArray::number(n + 1) + "=" + values.roots[n].toBase64() + "\r\n";
    for (qsizetype n = 0; n < values.catalogueKeys.size(); ++n)
        text += "CATALOGUE" + QByteArray::number(n + 1) + "=" + values.catalogueKeys[n].toBase64() + "\r\n";
    if (values.serialFloor)
        text += "SERIAL_FLOOR=" + QByteArray::number(*values.serialFloor) + "\r\n";
    return text;
}

// The keys of `keys` without those of the ids `removed`; each id must name one of them.
QList<QByteArray> withoutIds(const QList<QByteArray>& keys, const QStringList& removed, const QString& what)
{
    QList<QByteArray> kept;
    for (const QString& id : removed) {
        if (std::none_of(keys.begin(), keys.end(),
                         [&](const QByteArray& key) { return updater::ed25519KeyId(key) == id.trimmed(); }))
            throw platform::Exception(QStringLiteral("Die Vertrauensdatei nennt keinen %1 mit der Kennung %2.").arg(what, id));
    }
    for (const QByteArray& key : keys) {
        if (!removed.contains(updater::ed25519KeyId(key)))
            kept << key;
    }
    return kept;
}

} // namespace

void writeFirstTrustFile(const QStringList& roots, const QStringList& catalogueKeys, int threshold,
                         const QString& expires, const QString& outFile)
{
    TrustValues values;
    values.expires = expires;
    values.threshold = threshold;
    for (const QString& root : roots)
        values.roots << rawKey(root);
    for (const QString& key : catalogueKeys)
        values.catalogueKeys << rawKey(key);
    const QByteArray text = trustText(values);
    // Checked as a seat reads it: a file it would refuse is not written.
    updater::parseTrustFile(text, outFile);
    platform::profile_io::replaceFile(outFile, text);
}

QString writeTrustRotation(const QString& currentFile, const QString& outFile, const TrustChange& change)
{
    const QByteArray currentBytes = readWholeFile(currentFile, kMaxTrustFileSize, QStringLiteral("Die Vertrauensdatei"));
    const updater::TrustFile current = updater::parseTrustFile(currentBytes, currentFile);
    TrustValues values;
    values.version = current.version + 1;
    // Without a new date the old one is carried over, so a rotation does not extend the file's
    // life by itself.
    values.expires = change.expires.isEmpty() ? current.expires.toString(Qt::ISODate) : change.expires;
    values.threshold = change.threshold.value_or(current.threshold);
    for (const updater::Ed25519PublicKey& key : current.roots)
        values.roots << key.raw();
    for (const updater::Ed25519PublicKey& key : current.catalogueKeys)
        values.catalogueKeys << key.raw();
    // Removal comes before the additions, so ids are looked up among the current file's keys
    // alone, and the id of a key that is only being added is refused.
    values.roots = withoutIds(values.roots, change.removeRoots, QStringLiteral("Wurzelschlüssel"));
    values.catalogueKeys =
        withoutIds(values.catalogueKeys, change.removeCatalogueKeys, QStringLiteral("Katalogschlüssel"));
    for (const QString& key : change.addRoots)
        values.roots << rawKey(key);
    for (const QString& key : change.addCatalogueKeys)
        values.catalogueKeys << rawKey(key);
    values.serialFloor = change.serialFloor;
    const QByteArray text = trustText(values);
    // Parsing the draft throws on text that is not a valid trust file, and gives rotationProblem
    // the new file in the same form as the current one.
    const updater::TrustFile next = updater::parseTrustFile(text, outFile);

    QByteArray signature;
    // Each key signs the same `text` on its own and adds one line; whether the signers suffice is
    // left to rotationProblem, which gets both the old and the new file.
    for (const QString& keyFile : change.signingKeys) {
        const Key key = loadPrivateKey(keyFile);
        signature += signedLine(key.get(), text, outFile);
    }
    // The seats' own verifier: a rotation they would refuse is not written.
    const QString problem = updater::rotationProblem(current, next, signature, outFile);
    if (!problem.isEmpty())
        throw platform::Exception(problem);
    // The signature first: a rotation counts only with both, and a crash between leaves none.
    platform::profile_io::replaceFile(outFile + QString::fromUtf16(updater::kSignatureSuffix), signature);
    platform::profile_io::replaceFile(outFile, text);
    return QStringLiteral("Vertrauensdatei VERSION=%1 geschrieben: %2 (mit %3 Signaturen in %2.sig)")
        .arg(next.version)
        .arg(native(outFile))
        .arg(change.signingKeys.size());
}

} // namespace publisher
