#pragma once

#include <QString>
#include <QStringList>

// Patches and compressed files of a release, which save the seats downloading whole files.
namespace publisher {

// For every FILEn of the catalogue `catalogueFile` (the new release, whose files lie in
// `releaseFolder`): a patch from the file of each earlier release (a folder with its files and its
// zub_zev15.ini, which gives their VERSION) whose version differs, written beside the file as
// "<name>.<earlier version>.zst" the way "zstd --patch-from" writes it, and kept only when it is at
// most half of the whole file; and the whole file compressed as "<name>.zst", kept only when it
// saves at least a tenth. Files above 2 GiB get no patch. Fills in PATCHn_FROM, PATCHn_FROM_SHA256,
// PATCHn_FILE, PATCHn_SHA256, PATCHn_SIZE, COMPRESSED_FILE, COMPRESSED_SHA256, COMPRESSED_SIZE (and
// SHA256 and SIZE of the entry, which any patch needs), replacing those of an earlier run. Returns
// one line per file written.
QStringList makePatches(const QString& catalogueFile, const QString& releaseFolder, const QStringList& earlierReleases);

} // namespace publisher
