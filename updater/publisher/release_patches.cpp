/*
 * Adds ready-made downloads to a release: for each catalogue entry it compresses the new file
 * against the same-named files of earlier releases and once more on its own. A result stays only
 * if it is small enough beside the whole file; it is then written next to that file and described
 * by keys in the entry's section. The digests of the whole files are filled in before the
 * catalogue is read, and the new keys are collected in memory and applied after the last entry.
 * Failures surface as exceptions, which end the run before that step.
 */
#include "updater/publisher/release_patches.h"

#include "platform/exception.h"
#include "platform/file_system.h"
#include "platform/ini_file.h"
#include "updater/catalogue/catalogue_model.h"
#include "updater/catalogue/deliveries.h"
#include "updater/publisher/catalogue_publisher.h"
#include "updater/trust/sha256.h"

#include <QDir>
#include <QFile>

#include <zstd.h>

#include <algorithm>
#include <memory>

namespace publisher {

namespace {

// 2 << 30 is 2,147,483,648 bytes, or 2^31, which matches the cap of 31 on windowLog in compress;
// the two limits belong together.
constexpr qint64 kLargestPatchedFile = qint64(2) << 30; // the format's window limit
constexpr int kPatchLevel = 19;
constexpr int kCompressedLevel = 19;

QByteArray readWhole(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw platform::Exception(QStringLiteral("Die Datei %1 kann nicht gelesen werden: %2")
                                      .arg(QDir::toNativeSeparators(path), file.errorString()));
    return file.readAll();
}

// Lets unique_ptr release the context on every way out of compress, including its throws.
struct FreeContext
{
    void operator()(ZSTD_CCtx* context) const noexcept { ZSTD_freeCCtx(context); }
};

// One Zstandard frame of `data`; with `reference` a patch from it, as "zstd --patch-from" makes one:
// a window over both files and long-distance matching.
QByteArray compress(const QByteArray& data, const QByteArray* reference, int level)
{
    const std::unique_ptr<ZSTD_CCtx, FreeContext> context(ZSTD_createCCtx());
    if (!context)
        throw platform::Exception(QStringLiteral("libzstd kann keinen Kodierer anlegen."));
    ZSTD_CCtx_setParameter(context.get(), ZSTD_c_compressionLevel, level);
    // The frame then carries a checksum of the uncompressed content, so a decoder notices when the
    // output does not match, for instance after a patch was applied to other bytes.
    ZSTD_CCtx_setParameter(context.get(), ZSTD_c_checksumFlag, 1);
    if (reference) {
        // The window is sized by the larger of the two files, as a power of two. With 5,000,000
        // bytes the loop stops at 23, since 2^22 is 4,194,304 and 2^23 is 8,388,608. The floor of
        // 1024 keeps tiny or empty files at 10.
        const qint64 span = std::max<qint64>(std::max(reference->size(), data.size()), 1024);
        int windowLog = 10;
        while (windowLog < 31 && (qint64(1) << windowLog) < span)
            ++windowLog;
        ZSTD_CCtx_setParameter(context.get(), ZSTD_c_windowLog, windowLog);
        ZSTD_CCtx_setParameter(context.get(), ZSTD_c_enableLongDistanceMatching, 1);
        // libzstd only references the prefix and does not copy it, so the caller's bytes must stay
        // alive and unchanged until ZSTD_compress2 returns. The prefix counts for the next frame
        // only.
        if (ZSTD_isError(ZSTD_CCtx_refPrefix(context.get(), reference->constData(), size_t(reference->size()))))
            throw platform::Exception(QStringLiteral("libzstd nimmt die frühere Datei nicht als Grundlage."));
    }
    // ZSTD_compressBound gives the worst case, so even incompressible data fits and a single call
    // makes the whole frame.
    QByteArray out(qsizetype(ZSTD_compressBound(size_t(data.size()))), Qt::Uninitialized);
    const size_t written =
        ZSTD_compress2(context.get(), out.data(), size_t(out.size()), data.constData(), size_t(data.size()));
    // The return value is either a length or an error code, so it must be tested before it is used
    // to truncate.
    if (ZSTD_isError(written))
        throw platform::Exception(QStringLiteral("libzstd: %1").arg(QString::fromLatin1(ZSTD_getErrorName(written))));
    out.truncate(qsizetype(written));
    return out;
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    const QFileInfo info(path);
    const platform::fs::Folder folder = platform::fs::Folder::open(info.absolutePath());
    platform::fs::replaceContent(folder, info.fileName(), bytes);
}

QString hex(const QByteArray& bytes)
{
    return QString::fromLatin1(bytes.toHex());
}

} // namespace

QStringList makePatches(const QString& catalogueFile, const QString& releaseFolder, const QStringList& earlierReleases)
{
    // The entry's own SHA256 and SIZE first: a patch's result is checked against them.
    QStringList written;
    fillDigests(catalogueFile, releaseFolder, &written);
    const updater::CatalogueModel catalogue = readCatalogue(catalogueFile);
    std::vector<std::pair<QString, updater::CatalogueModel>> earlier;
    for (const QString& folder : earlierReleases)
        earlier.emplace_back(folder, readCatalogue(QDir(folder).filePath(QStringLiteral("zub_zev15.ini"))));

    // Everything is written at once when every file is made.
    QList<platform::IniFile::Change> changes;
    const QDir release(releaseFolder);
    for (const updater::CatalogueModel::Entry& entry : catalogue.entries()) {
        const QString& name = entry.name;
        const QString section = entry.section;
        // What an earlier run of the tool wrote goes first.
        for (const QString& key : catalogue.content().readSection(section)) {
            // Old keys go even when this run makes fewer patches; otherwise a PATCH3_ group from a
            // run with three would survive one with two. The removals are queued before the new
            // values of the same section.
            if (key.startsWith(QLatin1String("PATCH"), Qt::CaseInsensitive) ||
                key.startsWith(QLatin1String("COMPRESSED_"), Qt::CaseInsensitive))
                changes.append({section, key, std::nullopt});
        }
        const auto set = [&changes, &section](const QString& key, const QString& value) {
            changes.append({section, key, value});
        };
        const QByteArray current = readWhole(release.filePath(name));
        const QString& version = entry.version;

        int patches = 0;
        // A file above the limit skips only the patches; it is still compressed whole below.
        if (current.size() <= kLargestPatchedFile) {
            for (const auto& [folder, earlierCatalogue] : earlier) {
                // The earlier release's entry of the same name.
                const updater::CatalogueModel::Entry* earlierEntry = earlierCatalogue.entryNamed(name);
                const QString from = earlierEntry ? earlierEntry->version : QString();
                const QString earlierFile = QDir(folder).filePath(name);
                // An entry missing from the earlier catalogue yields an empty version and is
                // passed over here. Once kMostPatches is reached the remaining releases are
                // skipped, so the order of earlierReleases decides which ones get a patch.
                if (from.isEmpty() || from == version || !QFile::exists(earlierFile) || patches >= updater::kMostPatches)
                    continue;
                const QByteArray previous = readWhole(earlierFile);
                // The version may differ while the bytes are the same; such a file needs no patch.
                if (previous.size() > kLargestPatchedFile || previous == current)
                    continue;
                const QByteArray patch = compress(current, &previous, kPatchLevel);
                // The half is rounded down: for 1,001 bytes a patch of 500 is kept and one of 501
                // dropped. An empty file never gets one, because a frame is never empty.
                if (patch.size() > current.size() / 2)
                    continue; // a patch that saves little is no patch
                const QString patchName = name + u'.' + from + QStringLiteral(".zst");
                writeFile(release.filePath(patchName), patch);
                // The number rises only for a patch that was kept, so the groups run from PATCH1_
                // without gaps even when releases in between were skipped.
                const QString prefix = QStringLiteral("PATCH%1_").arg(++patches);
                set(prefix + QStringLiteral("FROM"), from);
                set(prefix + QStringLiteral("FROM_SHA256"), hex(updater::Sha256::of(previous)));
                set(prefix + QStringLiteral("FILE"), patchName);
                set(prefix + QStringLiteral("SHA256"), hex(updater::Sha256::of(patch)));
                set(prefix + QStringLiteral("SIZE"), QString::number(patch.size()));
                written << QStringLiteral("%1: Patch von %2, %3 statt %4 Byte").arg(patchName, from).arg(patch.size()).arg(current.size());
            }
        }

        const QByteArray packed = compress(current, nullptr, kCompressedLevel);
        // The tenth is rounded down too: for 1,005 bytes it is 100, so up to 905 packed bytes are
        // kept.
        if (packed.size() <= current.size() - current.size() / 10) {
            const QString packedName = name + QStringLiteral(".zst");
            writeFile(release.filePath(packedName), packed);
            set(QStringLiteral("COMPRESSED_FILE"), packedName);
            set(QStringLiteral("COMPRESSED_SHA256"), hex(updater::Sha256::of(packed)));
            set(QStringLiteral("COMPRESSED_SIZE"), QString::number(packed.size()));
            written << QStringLiteral("%1: gepackt, %2 statt %3 Byte").arg(packedName).arg(packed.size()).arg(current.size());
        }
    }
    // By now the files named in the changes are written, so the catalogue never gains a key for
    // one that is still to be made.
    platform::IniFile(catalogueFile).apply(changes);
    return written;
}

} // namespace publisher
