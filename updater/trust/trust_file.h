#pragma once

#include "updater/trust/catalogue_signature.h"
#include "updater/trust/ed25519.h"
#include "platform/file_system.h"

#include <QByteArray>
#include <QDate>
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

// The trust file "zub_zev15.trust": which keys sign catalogues, and which root keys may replace it.
//   [TRUST]
//   VERSION=1              a decimal number, 1 for the file shipped, one higher with every rotation
//   EXPIRES=2030-12-31     after this date the seats warn (they still verify and still rotate)
//   THRESHOLD=2            how many distinct root keys must sign the next version
//   ROOT1=… ROOT2=…        the root keys, Base64 of 32-byte Ed25519 public keys, numbered from 1
//   CATALOGUE1=…           the keys that sign catalogues, likewise (at least one)
//   SERIAL_FLOOR=<n>       optional: a rotation that names it sets the installation's serial floors
//                          to n (the way back from a catalogue signed with a stolen key)
// Where a trust file is, it wins over PUBLIC_KEY of zub_zev15.conf.
//
// A rotation is the file of the next version, "zub_zev15.trust.<N+1>", published beside the
// catalogue with its signature file "zub_zev15.trust.<N+1>.sig" (lines as catalogue_signature.h
// describes, one a key). It is taken only with VERSION exactly N+1 and valid signatures by at least
// THRESHOLD distinct root keys of version N and by at least THRESHOLD (its own) distinct root keys
// of version N+1.
//
// Where the trust file lives: the updater folder holds the one shipped (and, where the process may
// write it, the rotations taken since: root's installer and a root run keep root's own there). The
// user's catalogue folder keeps its own chain of the rotations it took ("zub_zev15.trust.<N>" and
// their ".sig" files): it counts only as far as it chains, step by step, from the updater folder's
// trust file, so that nothing in a user's folder can name keys the shipped file does not lead to.
namespace updater {

struct TrustFile
{
    quint64 version = 0;
    QDate expires;
    int threshold = 0;
    std::vector<Ed25519PublicKey> roots;
    QStringList rootIds; // the ids of `roots`, in the same order
    std::vector<Ed25519PublicKey> catalogueKeys;
    QStringList catalogueIds;
    std::optional<quint64> serialFloor;
    QByteArray bytes; // the file's exact bytes

    // What the chain that led here tells (effectiveTrustFile, takeRotation):
    // how far the updater folder's own chain reaches (the rotations root took), ...
    quint64 updaterFolderVersion = 0;
    // ... the catalogue keys of earlier versions that this one no longer names, ...
    std::vector<Ed25519PublicKey> retiredKeys;
    // ... and the newest rotation in the chain that named SERIAL_FLOOR, with that floor.
    struct FloorReset
    {
        quint64 version = 0;
        quint64 floor = 0;
    };
    std::optional<FloorReset> lastFloorReset;

    // Whether the updater folder's serial records (its floor file, its ZUB15.cfg) date from before a
    // floor reset that only a user's chain holds so far: they then count for nothing, since the
    // process that took the reset could not set them (root takes the rotation itself, and sets its
    // own).
    bool updaterRecordsPredateReset() const
    {
        return lastFloorReset && lastFloorReset->version > updaterFolderVersion;
    }
};

// At most this many bytes a trust file has, and this many lines its signature file.
inline constexpr qsizetype kMaxTrustFileBytes = 64 * 1024;
inline constexpr int kMaxTrustSignatureLines = 64;
inline constexpr qsizetype kMaxTrustSignatureBytes = kMaxTrustSignatureLines * 120;

// The trust file of these bytes; `where` names it in messages. Throws CatalogueRefused with a
// German message when a value is missing or not of its form, a key is given twice, or THRESHOLD is
// not between 1 and the number of root keys.
TrustFile parseTrustFile(const QByteArray& bytes, const QString& where);

// The trust file at `path`, read as a small regular file without blocking and never through a link;
// no value when nothing is there. Throws CatalogueRefused when it cannot be read or is invalid.
std::optional<TrustFile> readTrustFileAt(const QString& path);

// Why `next` (with the content of its signature file) may not follow `current`; empty when it may.
// `where` names the rotation in messages.
QString rotationProblem(const TrustFile& current, const TrustFile& next, const QByteArray& signature,
                        const QString& where);

// The rotation after `current` from its bytes and the content of its signature file, when it may
// follow (rotationProblem), carrying on what the chain tells; `where` names it in messages. Throws
// CatalogueRefused (code CatalogueSignature for a rotation that may not follow, CatalogueInvalid for
// one that is no trust file).
TrustFile takeRotation(const TrustFile& current, const QByteArray& bytes, const QByteArray& signature,
                       const QString& where);

// Keeps a rotation taken in `folder` as "zub_zev15.trust.<N>" beside its signature file, each
// crash-safely, the signature file first: a rotation counts only with both, so a crash between the
// two leaves the trust as it was. Throws platform::fs::FileError.
void keepRotation(const platform::fs::Folder& folder, const TrustFile& rotation, const QByteArray& signature);

// The note that the trust file expires soon (from 30 days before EXPIRES) or has expired; empty
// before that.
QString trustExpiryNote(const TrustFile& trust, QDate today);

// The name of the rotation to version `version`: "zub_zev15.trust.<version>".
QString rotationName(quint64 version);

// The trust file this installation goes by, for a user: the updater folder's, followed as far as
// the rotations kept in `userFolder` (the user's catalogue folder; empty for none) chain from it.
// No value when the updater folder has no trust file. Throws CatalogueRefused for a trust file in
// the updater folder that is invalid.
std::optional<TrustFile> effectiveTrustFile(const QString& updaterFolder, const QString& userFolder);

// The rotations kept in `userFolder` beyond the updater folder's own chain, in the order of their
// versions, each only as far as it chains: what a user's run hands the installer, which takes them
// only by its own check. At most `max`; none without a trust file in the updater folder.
struct KeptRotation
{
    QByteArray bytes;
    QByteArray signature;
};
std::vector<KeptRotation> rotationsBeyondUpdaterFolder(const QString& updaterFolder, const QString& userFolder,
                                                       int max);

} // namespace updater
