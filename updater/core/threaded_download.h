#pragma once

#include "updater/core/download_client.h"

#include <chrono>

namespace updater {

class CancelToken;
class DownloadSink;

// The shortest time between two progress reports that reach the caller.
inline constexpr std::chrono::milliseconds kProgressInterval{30};

// Runs client.fetch(url, sink) on a worker thread while the calling thread waits in a local event
// loop, so the window keeps painting and answering. The handlers are called on the calling thread:
// onBegin once, onWork at most every kProgressInterval and once more at the end with the exact
// count. Returns when the transfer is complete; otherwise rethrows its exception on the calling
// thread (TransferCancelled after cancel was set). A handler must not throw; if one does, the
// transfer is stopped and its exception is rethrown here.
void runDownload(const DownloadClient& client, const QString& url, DownloadSink& sink,
                 const ProgressHandlers& handlers, const CancelToken* cancel = nullptr);

// Runs work on a worker thread while the calling thread waits in a local event loop, for file steps
// that may take long (flushing a large file to disk) and must not stall the window. Returns when the
// work is done; rethrows its exception on the calling thread.
void runOnWorker(const std::function<void()>& work);

} // namespace updater
