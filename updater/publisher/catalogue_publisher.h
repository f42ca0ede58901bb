#pragma once

#include "platform/exception.h"
#include "platform/ini_file.h"
#include "updater/catalogue/catalogue_model.h"

#include <QString>
#include <QStringList>
#include <optional>

// What a publisher does to release a catalogue: make a key pair, fill in the digests and sizes of
// the released files, sign the catalogue, and check it the way the updater will. Every failure is a
// platform::Exception with a message that names the file and the cause.
namespace publisher {

// Writes a new Ed25519 private key (PEM, PKCS#8, as the openssl command reads it) to
// `privateKeyFile`, readable only by its owner; an existing file is never overwritten. Returns the
// public key text for PUBLIC_KEY.
QString generateKey(const QString& privateKeyFile);

// The public key text (Base64 of the 32 raw bytes) of a private key file.
QString publicKeyOf(const QString& privateKeyFile);

// Sets SHA256 and SIZE of every FILEn entry of the catalogue to those of the file of that name in
// `releaseFolder`, leaving every other line of the catalogue as it is, in one write. Nothing is
// written unless every file could be read. Every FILEn up to CatalogueModel::kMaxFiles counts; a
// catalogue that lists entries beyond FILE100 gets FORMAT=2 in [MAIN] (the seats read no further
// without it), said in `notes`. Returns the file names, in catalogue order.
QStringList fillDigests(const QString& catalogueFile, const QString& releaseFolder, QStringList* notes = nullptr);

// The catalogue at `catalogueFile` as the tool reads it: every FILEn up to CatalogueModel::kMaxFiles,
// whatever its FORMAT says (one it cannot read is refused). Throws when it is missing or unreadable.
updater::CatalogueModel readCatalogue(const QString& catalogueFile);

// FORMAT=2 for a catalogue that lists entries beyond FILE100 and does not say so; the line for the
// tool's output in `notes`.
std::optional<platform::IniFile::Change> formatChange(const updater::CatalogueModel& catalogue,
                                                      QStringList* notes = nullptr);

// Writes "<catalogue>.sig": the key's id and the Base64 text of the Ed25519 signature over the
// catalogue's bytes (catalogue_signature.h). The updater takes a signed catalogue only with SERIAL, EXPIRES and PRODUCT in [MAIN]: one without
// SERIAL or EXPIRES is refused here before anything is written, and a missing PRODUCT is filled in
// first (`product`, or the product this build serves when empty).
// FORMAT=2 is filled in as by fillDigests before the bytes are signed (said in `notes`).
void signCatalogue(const QString& catalogueFile, const QString& privateKeyFile, const QString& product = {},
                   QStringList* notes = nullptr);

// Checks the catalogue as the updater does with `publicKeys` (a PUBLIC_KEY text) configured and
// no serial recorded yet, for the product it names; throws with the updater's message. Returns a
// summary line, and the updater's note of the entries it would not read where there are any.
QString verifyCatalogue(const QString& catalogueFile, const QString& publicKeys);

// The trust file (updater/trust/trust_file.h) of a first release: version 1 with these root
// keys and catalogue keys (Base64 texts of 32-byte public keys, as keygen prints them). Written to
// `outFile` only when it is one the seats read.
void writeFirstTrustFile(const QStringList& roots, const QStringList& catalogueKeys, int threshold,
                         const QString& expires, const QString& outFile);

// What changes from one trust file to the next; an empty value keeps what the current file says
// (SERIAL_FLOOR is never carried over: it applies once, when the seat takes the rotation).
struct TrustChange
{
    QStringList signingKeys; // private key files: the roots that sign the rotation
    QStringList addRoots;
    QStringList removeRoots; // key ids
    QStringList addCatalogueKeys;
    QStringList removeCatalogueKeys; // key ids
    std::optional<int> threshold;
    QString expires;
    std::optional<quint64> serialFloor;
};

// Writes the rotation of the trust file `currentFile` (version N) to `outFile`, version N+1, and
// its signature file "<outFile>.sig" with one line for each signing key. Refuses, writing nothing,
// a rotation the seats would not take: checked with their own verifier. Returns a summary line.
QString writeTrustRotation(const QString& currentFile, const QString& outFile, const TrustChange& change);

} // namespace publisher
