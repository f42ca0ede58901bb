#pragma once

#include "updater/catalogue/catalogue_keys.h"

#include <QByteArray>
#include <QString>
#include <optional>
#include <vector>

namespace updater {

// Ways to a file other than its whole bytes, which a catalogue entry may offer beside them; older
// updaters ignore these keys.
//   PATCHn_FROM, PATCHn_FROM_SHA256   the installed version (and its digest) a patch starts from
//   PATCHn_FILE, PATCHn_SHA256, PATCHn_SIZE   the patch on the server ("zstd --patch-from")
//   COMPRESSED_FILE, COMPRESSED_SHA256, COMPRESSED_SIZE   the whole file as one Zstandard frame
// A way whose keys are incomplete or of the wrong form, or whose file is no bare name, is left out:
// the whole file is always there to fall back on.
struct Patch
{
    QString from;          // installed version it starts from
    QByteArray fromSha256; // digest of that installed file (32 bytes)
    QString file;          // bare name on the server
    QByteArray sha256;     // digest of the patch
    quint64 size = 0;      // bytes of the patch
};

struct CompressedFile
{
    QString file;
    QByteArray sha256;
    quint64 size = 0;
};

struct Deliveries
{
    std::vector<Patch> patches;
    std::optional<CompressedFile> compressed;
};

inline constexpr int kMostPatches = 100;

// Whether `name` can name a file beside the catalogue's files on the server: not empty, no path.
bool isBareServerName(const QString& name);

// Reads the ways of `section` from a catalogue (platform::IniFile or platform::IniSnapshot).
template <typename Catalogue> Deliveries readDeliveries(const Catalogue& catalogue, const QString& section)
{
    Deliveries deliveries;
    const auto text = [&](const QString& key) { return catalogue.readString(section, key, QString()).trimmed(); };
    for (int n = 1; n <= kMostPatches; ++n) {
        const QString prefix = QStringLiteral("PATCH%1_").arg(n);
        Patch patch;
        patch.from = text(prefix + QStringLiteral("FROM"));
        patch.file = text(prefix + QStringLiteral("FILE"));
        if (patch.file.isEmpty() && patch.from.isEmpty())
            break;
        const auto fromSha = catalogue::parseSha256(text(prefix + QStringLiteral("FROM_SHA256")));
        const auto sha = catalogue::parseSha256(text(prefix + QStringLiteral("SHA256")));
        const auto size = catalogue::parseDecimal(text(prefix + QStringLiteral("SIZE")));
        if (patch.from.isEmpty() || !isBareServerName(patch.file) || !fromSha || !sha || !size)
            continue;
        patch.fromSha256 = *fromSha;
        patch.sha256 = *sha;
        patch.size = *size;
        deliveries.patches.push_back(std::move(patch));
    }
    const QString compressed = text(QStringLiteral("COMPRESSED_FILE"));
    const auto sha = catalogue::parseSha256(text(QStringLiteral("COMPRESSED_SHA256")));
    const auto size = catalogue::parseDecimal(text(QStringLiteral("COMPRESSED_SIZE")));
    if (isBareServerName(compressed) && sha && size)
        deliveries.compressed = CompressedFile{compressed, *sha, *size};
    return deliveries;
}

} // namespace updater
