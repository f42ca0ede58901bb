#pragma once

#include "platform/file_system.h"
#include "updater/trust/ed25519.h"

#include <QByteArray>
#include <optional>
#include <vector>

// A catalogue copy and its signature are one pair: "zub_zev15.ini" and "zub_zev15.ini.sig" in one
// folder, read by the window, the command line and the installer under these names. Replacing a
// pair never leaves a catalogue under the name whose signature is missing, whatever fails or stops
// the program on the way:
//  1. the signature file gets the new signature and, as its second line, the line that signs the
//     catalogue in place (so it signs the old catalogue and the new one);
//  2. the catalogue is renamed over the old one: this one rename switches the pair;
//  3. the signature file gets the new signature alone.
// Each step writes a temporary file, flushes it, renames it and flushes the folder
// (platform::fs::replaceContent). Before step 2 the old catalogue is in place and signed, after it
// the new one; a failure leaves the old pair (steps 1 and 2) or the new one (step 3), and the
// message of the failure says which. A catalogue without signature (no publisher key) is one file,
// replaced in one rename.
namespace updater {

// What a replace wrote.
enum class PairWrite { Unchanged, Replaced };

// Replaces the pair in `folder` with `catalogue` and, with keys, `signature` (the content of a
// signature file that signs it). `keys` find the line that signs the catalogue in place. Writes
// nothing when the folder holds these very bytes already. Throws platform::fs::FileError (or what
// a test fault throws); the folder then holds the old pair or the new one.
PairWrite replaceCataloguePair(const platform::fs::Folder& folder, const QByteArray& catalogue,
                               const std::optional<QByteArray>& signature,
                               const std::vector<Ed25519PublicKey>& keys);

} // namespace updater
