#pragma once

#include "platform/ini_file.h"
#include "updater/catalogue/catalogue_model.h"
#include "updater/trust/catalogue_signature.h"
#include "updater/catalogue/server_settings.h"
#include "updater/trust/trust_file.h"

#include <QDate>
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

namespace updater {

// What a catalogue copy has to pass before the updater reads it. Without keys nothing is checked
// and a copy is read as it is.
struct CatalogueTrust
{
    std::vector<Ed25519PublicKey> keys;
    // The serial floor: the highest SERIAL of a checked catalogue this installation accepted (its
    // floor file, serial_floor.h, and what ZUB15.cfg records).
    quint64 highestSerial = 0;
    QDate today = QDate::currentDate();
    QString product; // what a signed catalogue's PRODUCT must be
    // The trust file the keys come from (trust_file.h); none: they are PUBLIC_KEY's.
    std::optional<TrustFile> trustFile;
    // What the trust has to say, one line each: that the trust file wins over PUBLIC_KEY, that it
    // expires.
    QStringList notes;

    bool checksSignatures() const { return !keys.empty(); }
};

// The trust of this installation: the keys and product of its server settings, and as floor the
// higher of the serial recorded in the settings file and the floor kept in the updater folder.
// Where the updater folder holds a trust file, its CATALOGUE keys (followed through the rotations
// kept there and in `userFolder`, trust_file.h) take the place of PUBLIC_KEY. Throws
// CatalogueRefused when the key text holds no keys or the trust file is invalid.
CatalogueTrust loadCatalogueTrust(const ServerSettings& server, const platform::IniFile& settings,
                                  const QString& updaterFolder, const QString& userFolder = {});

// Puts the keys of the trust file that `updaterFolder` (and the rotations of `userFolder`) give in
// place of `trust`'s, with its notes; nothing changes without a trust file. Throws CatalogueRefused.
void applyTrustFile(CatalogueTrust& trust, const QString& updaterFolder, const QString& userFolder);

// A catalogue copy read once; with keys it has passed every check, on exactly these bytes. Its list
// of files is read (a FORMAT the updater cannot read is refused, with keys or without).
struct VerifiedCatalogue
{
    CatalogueModel catalogue;
    std::optional<quint64> serial; // its SERIAL, when checked and given
    QByteArray bytes;              // with keys: the checked bytes of the copy
    QByteArray signature;          // with keys: the line of its signature file that signs it, with a line end
};

// Reads the catalogue copy at `path` once. With keys, it must carry a valid signature in
// "<path>.sig" by one of them, a SERIAL not below the serial floor, an EXPIRES date not in the past,
// PRODUCT naming this installation's product, a FORMAT it reads, and well-formed values of SERIAL,
// EXPIRES and the SHA256 and SIZE of every entry read; else CatalogueRefused with a German message that names the copy and why. No value when nothing exists at `path`; platform::IniReadError when something is there
// that cannot be read as text.
std::optional<VerifiedCatalogue> readVerifiedCatalogue(const QString& path, const CatalogueTrust& trust);

// The same checks (with keys) of catalogue bytes and signature-file content that were read
// elsewhere; `path` names the copy in messages. Throws CatalogueRefused.
VerifiedCatalogue verifyCatalogueBytes(const QByteArray& bytes, const QByteArray& signature,
                                       const QString& path, const CatalogueTrust& trust);

// Whether a copy kept in place was signed under a catalogue key that a rotation of the trust file
// retired, and by none the trust names now: it dates from before the rotation, names nothing that
// counts any more, and is replaced by the next copy checked under the new keys. `signature` is the
// content of its signature file.
bool retiredByRotation(QByteArrayView bytes, const QByteArray& signature, const CatalogueTrust& trust);

// As readVerifiedCatalogue, for a copy kept in place (the updater folder's, which names the target
// folders): a copy retiredByRotation() reads as missing, and `retired` (when given) says so.
std::optional<VerifiedCatalogue> readKeptCatalogue(const QString& path, const CatalogueTrust& trust,
                                                   bool* retired = nullptr);

} // namespace updater
