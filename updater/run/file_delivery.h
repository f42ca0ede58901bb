#pragma once

#include "updater/catalogue/update_list_model.h"
#include "updater/transfer/download_client.h"
#include "updater/transfer/free_space_reserve.h"
#include "updater/transfer/retrying_fetch.h"

#include <QString>
#include <QStringList>
#include <functional>

namespace updater {

class CancelToken;
class DownloadSink;
class FileSink;

// A transfer failed: the run stops at this file without touching it.
struct TransferFailed
{
    QString message;
    // A wrong address or account may be behind it (TransferError::mayBeTheSettings()): the log asks
    // to check them.
    bool mayBeTheSettings = true;
    platform::ErrorCode code = platform::ErrorCode::Transfer; // what failed (TransferError::code())
};

// What bringing one file's bytes needs of its run. Fetches on threads of their own use one each at
// the same time: `fetch` may be called from any thread, and log, waiting and progress are the
// file's own.
struct DeliveryContext
{
    QStringList baseUrls; // the main server, then the mirrors
    FreeSpaceReserve reserve{};
    // The user's own folder on the disk, where patches are decoded when the target folder is not
    // the user's; empty: there they are decoded in memory.
    QString userFolder{};
    RetryingFetch::Fetcher fetch{};
    RetryPolicy retries{};
    const CancelToken* cancel = nullptr;
    std::function<void(const QString& line)> log{};     // a line of the run log about this file
    std::function<void(const QString& note)> waiting{}; // a wait before a retry begins
    ProgressHandlers progress{};                        // of what travels over the line
};

// Brings the bytes of row's file into sink, the cheapest way first:
//  1. a patch from the installed version, when the installed file in `folder` is the one it starts
//     from; then the compressed file; each needs the entry's SHA256 and SIZE, which check the
//     decoded result, and its own, which check what travels. A way that fails is said in the log
//     and the sink starts over for the next (a sink a failed write closed gets a fresh file);
//  2. the whole file, checked against SHA256 and SIZE where given as it streams in.
// A download kept by an earlier run (`resume` says where it stands, `kept` holds its bytes) goes on
// as the whole file it is. A transient failure is tried again, a broken body continued and the
// mirrors stand in for the main server (retrying_fetch.h); each wait is said. Returns the SHA-256
// of the bytes the sink took, taken as they arrived (kept bytes read once when the body goes on),
// also where the catalogue gives none. Throws TransferFailed for a failed transfer,
// TransferCancelled on cancel, or what the sink or a check threw.
QByteArray deliverFile(const UpdateRow& row, DownloadSink& sink, const QString& folder,
                       const DeliveryContext& context, ResumePoint* resume = nullptr,
                       FileSink* kept = nullptr);

} // namespace updater
