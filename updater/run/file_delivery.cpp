#include "updater/run/file_delivery.h"

#include "platform/exception.h"
#include "platform/file_system.h"
#include "platform/path_walk.h"
#include "updater/catalogue/deliveries.h"
#include "updater/transfer/cancel_token.h"
#include "updater/transfer/download_sink.h"
#include "updater/transfer/body_digest.h"
#include "updater/transfer/free_space_reserve.h"
#include "updater/trust/sha256.h"
#include "updater/transfer/transfer_error.h"
#include "updater/transfer/zstd_decoding_sink.h"

#include <QUrl>
#include <algorithm>
#include <optional>

namespace updater {

namespace {

// An amount of bytes for the log: bytes below 10 kB, else kB (1 kB = 1024 bytes).
QString amountText(quint64 bytes)
{
    if (bytes < 10 * 1024)
        return QStringLiteral("%1 Byte").arg(bytes);
    return QStringLiteral("%1 kB").arg(bytes / 1024);
}

// A patch needs the installed file as its window: files above 2 GiB get none.
constexpr qint64 kLargestPatchReference = qint64(2) << 30;

// A server's address as the log shows it: without an account.
QString displayBaseUrl(const QString& url)
{
    const QUrl parsed(url);
    return parsed.isValid() ? parsed.toString(QUrl::RemoveUserInfo) : url;
}

// One way to a file cheaper than its whole bytes.
struct CheaperWay
{
    QString label;     // for the log: "Patch von Version 1.0", "gepackt"
    QString file;      // on the server
    ExpectedContent expected;
    platform::fs::MappedFile reference; // the installed file a patch starts from
};

// Lets a way that failed leave the file's sink as it was, for the next way: only the row as a
// whole discards it.
class SurvivingSink : public DownloadSink
{
public:
    explicit SurvivingSink(DownloadSink& target) : m_target(target) {}
    void begin(qint64 announcedSize) override { m_target.begin(announcedSize); }
    void write(const char* data, qsizetype size) override { m_target.write(data, size); }
    bool isWholeBody(qint64 received) const override { return m_target.isWholeBody(received); }
    void end() override { m_target.end(); }
    void discard() noexcept override {}
    void resume(qint64 from, qint64 total) override { m_target.resume(from, total); }
    void restart() override { m_target.restart(); }

private:
    DownloadSink& m_target;
};

// The digest of a mapped file, read front to back without keeping it in memory.
QByteArray digestOf(const platform::fs::MappedFile& file)
{
    constexpr qsizetype kPiece = qsizetype(2) << 20;
    const QByteArrayView bytes = file.bytes();
    Sha256 digest;
    for (qsizetype at = 0; at < bytes.size(); at += kPiece) {
        const qsizetype piece = std::min(kPiece, bytes.size() - at);
        digest.update(bytes.sliced(at, piece));
        file.releasePages(at, at + piece);
    }
    return digest.finish();
}

// The cheaper ways for `row`, cheapest first: a patch from the installed version, when the installed
// file in `folder` is the one it starts from (and is readable); the compressed file. Any of them
// needs the entry's SHA256 and SIZE, which check the result.
std::vector<CheaperWay> cheaperWays(const UpdateRow& row, const QString& folder)
{
    std::vector<CheaperWay> ways;
    if (!row.expected.sha256 || !row.expected.size || !row.expected.problem.isEmpty())
        return ways;
    for (const Patch& patch : row.deliveries.patches) {
        if (patch.from != row.installed)
            continue;
        try {
            const platform::fs::Folder target = platform::fs::Folder::open(folder);
            platform::fs::MappedFile installed =
                platform::fs::MappedFile::map(target, row.name, kLargestPatchReference);
            if (digestOf(installed) != patch.fromSha256)
                break; // changed locally: no patch starts from it
            ExpectedContent expected;
            expected.sha256 = patch.sha256;
            expected.size = patch.size;
            ways.push_back({QStringLiteral("Patch von Version %1").arg(patch.from), patch.file, expected,
                            std::move(installed)});
        } catch (const std::exception&) {
            // Not there or not readable: no patch.
        }
        break;
    }
    if (const auto& compressed = row.deliveries.compressed) {
        ExpectedContent expected;
        expected.sha256 = compressed->sha256;
        expected.size = compressed->size;
        ways.push_back({QStringLiteral("gepackt"), compressed->file, expected, {}});
    }
    return ways;
}

// Room on the disk for decoding `size` bytes, in the first of `folders` that has it beside the
// decoded file itself and the reserve; none: the decoder keeps its window in memory.
std::optional<platform::fs::ScratchMapping> decodingRoom(qint64 size, const QStringList& folders,
                                                         const FreeSpaceReserve& reserve)
{
    for (const QString& path : folders) {
        if (path.isEmpty())
            continue;
        try {
            const platform::fs::Folder folder = platform::fs::openFolderForWriting(path);
            checkRoomFor(folder.fd(), 2 * size, reserve, path, true);
            return platform::fs::ScratchMapping::create(folder, size);
        } catch (const std::exception&) {
            // Not the user's, full, or in memory: the next one.
        }
    }
    return std::nullopt;
}


// A patch or the compressed file, where the catalogue offers one that applies: the digest of the
// decoded file; none when no way brought it.
std::optional<QByteArray> deliverCheaper(const UpdateRow& row, DownloadSink& sink, const QString& folder,
                                         const DeliveryContext& context)
{
    std::vector<CheaperWay> ways = cheaperWays(row, folder);
    if (ways.empty())
        return std::nullopt;
    // Where the target folder is not the user's, the user's own folder holds the room.
    const std::optional<platform::fs::ScratchMapping> room =
        decodingRoom(qint64(*row.expected.size), {folder, context.userFolder}, context.reserve);
    for (CheaperWay& way : ways) {
        SurvivingSink surviving(sink);
        // The decoded file against the entry; what travels against its own SHA256 and SIZE.
        ContentCheckingSink result(row.name, row.expected, surviving);
        const platform::fs::MappedFile* reference = way.reference.bytes().isEmpty() ? nullptr : &way.reference;
        std::optional<ZstdDecodingSink> decoded;
        if (room)
            decoded.emplace(result, reference, *room);
        else
            decoded.emplace(result, way.reference.bytes());
        ContentCheckingSink travelled(way.file, way.expected, *decoded);
        try {
            RetryingFetch(context.fetch, context.retries)
                .fetch(context.baseUrls, way.file, travelled, context.progress, context.cancel, true, context.waiting);
            travelled.finish();
            result.finish();
            const quint64 whole = *row.expected.size;
            const quint64 travelledBytes = *way.expected.size;
            context.log(QStringLiteral("%1: %2 geladen, %3 statt %4 (%5 gespart)")
                                 .arg(row.name, way.label, amountText(travelledBytes), amountText(whole),
                                      amountText(whole > travelledBytes ? whole - travelledBytes : 0)));
            return result.digest();
        } catch (const TransferCancelled&) {
            throw;
        } catch (const std::exception& error) {
            context.log(QStringLiteral("%1: %2 ließ sich nicht verwenden (%3); die Datei wird anders geladen.")
                                 .arg(row.name, way.label, platform::messageOf(error)));
            sink.restart();
        }
    }
    return std::nullopt;
}

} // namespace

QByteArray deliverFile(const UpdateRow& row, DownloadSink& sink, const QString& folder, const DeliveryContext& context,
                       ResumePoint* resume, FileSink* kept)
{
    // A patch or the compressed file first, where the catalogue offers one that applies; a download
    // kept by an earlier run goes on as the whole file it is.
    if (!(resume && resume->kept > 0)) {
        if (std::optional<QByteArray> digest = deliverCheaper(row, sink, folder, context))
            return *std::move(digest);
    }

    // A file whose catalogue entry gives SHA256 or SIZE is checked as it streams in, and as a whole
    // before it becomes the ".dat" copy; the digest is taken as it streams in also where there is
    // none to check, for the run's journal.
    ContentCheckingSink checked(row.name, row.expected, sink);
    // Bytes kept by an earlier run enter the digest as if they had just arrived, read once from the
    // disk: the check covers every byte of the file that is put in place. Kept bytes that do not fit
    // start the file over.
    if (kept) {
        try {
            kept->readReceived([&checked](const char* data, qsizetype size) { checked.takeKept(data, size); });
        } catch (const std::exception&) {
            checked.restart();
            *resume = ResumePoint{};
        }
    }
    try {
        // A transient failure is tried again, a broken body continued, and the mirrors stand in for
        // the main server; each wait is said in the log.
        const FetchOutcome outcome =
            RetryingFetch(context.fetch, context.retries)
                .fetch(context.baseUrls, row.name, checked, context.progress, context.cancel, row.expected.sha256.has_value(),
                       context.waiting, resume);
        if (!context.baseUrls.isEmpty() && outcome.baseUrl != context.baseUrls.front())
            context.log(QStringLiteral("%1 kam von %2").arg(row.name, displayBaseUrl(outcome.baseUrl)));
    } catch (const TransferCancelled&) {
        throw;
    } catch (const TransferError& error) {
        throw TransferFailed{error.message(), error.mayBeTheSettings(), error.code()};
    }
    checked.finish();
    return checked.digest();
}

} // namespace updater
