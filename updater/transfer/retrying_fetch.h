#pragma once

#include "updater/transfer/download_client.h"

#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>
#include <optional>
#include <vector>

namespace updater {

class CancelToken;
class DownloadSink;
class TransferError;

// How often and how long a file is tried again after a transient failure.
struct RetryPolicy
{
    int attemptsPerServer = 4;
    // Waits before the 2nd, 3rd, 4th attempt (each stretched or shrunk by up to a fifth at random),
    // unless the server asks for another with Retry-After.
    std::vector<std::chrono::milliseconds> waits{std::chrono::seconds(1), std::chrono::seconds(2),
                                                 std::chrono::seconds(4)};
    std::chrono::milliseconds longestWait{std::chrono::seconds(60)}; // never more at once
    std::chrono::milliseconds longestFile{std::chrono::minutes(3)};  // never more waiting per file in all
    double jitter = 0.2;
    // Bodies of one file, on all servers, that break off without bringing anything new (a reply that
    // starts the file over and breaks off before it passes the furthest byte ever received, or a
    // rest that brings no byte): the fetch ends with the last of these.
    int attemptsWithoutNews = 3;
    // A file's whole time is bounded by what its size (the catalogue's SIZE or the announced length)
    // needs at this rate, the client's low-speed limit (TransferSettings::lowSpeedBytesPerSecond),
    // plus the waits between attempts and setUpAllowance for connecting: a server that breaks every
    // reply off after a few bytes stretches no file beyond it.
    int lowSpeedBytesPerSecond = 1024;
    std::chrono::milliseconds setUpAllowance{std::chrono::seconds(60)};
};

// Where a body that broke off stands, so that a later attempt (in this run or the next) asks only
// for the rest: the bytes kept and the validators of the reply that started them.
struct ResumePoint
{
    qint64 kept = 0;
    QByteArray validator{}; // ETag or Last-Modified of the reply that started the body
    qint64 total = -1;      // that reply's length
    QString baseUrl{};      // the server that sent it
};

// The outcome of a fetch that succeeded.
struct FetchOutcome
{
    QString baseUrl; // the server that served the file
    int attempts = 0;
};

// Fetches one file with retries, resuming and further servers:
//  - a transient failure (the line, 408, 429, 500, 502, 503, 504) is tried again up to
//    attemptsPerServer times per server, after the policy's waits or what Retry-After asks
//    (at most longestWait), never waiting beyond longestFile in all; a permanent failure never is;
//    a body that broke off after bringing more of the file is continued at once and does not
//    count as an attempt (a line that drops now and then still gets the file through); bodies that
//    bring nothing new are bounded by attemptsWithoutNews, and the file's whole time by its size at
//    the low-speed limit (see RetryPolicy);
//  - a body that broke off after some bytes is continued with a request for the rest (If-Range:
//    the validator of the reply that started it); without a validator only when `resumeWithout`
//    (the catalogue gives the file's SHA256, which checks the joined body); a "200" starts over;
//  - when a server fails transiently after its attempts, the next base URL is tried; a kept body
//    continues there only when its validator matches;
//  - each wait is announced through `waiting` (German, for the progress page and the run log) and
//    is cut short by `cancel`.
// `sink` must keep what it received (FileSink, MemorySink, a ContentCheckingSink over one): on a
// failure that is tried again the fetch keeps its bytes, otherwise it tells it to discard them.
// `resume` (may be null) gives a body kept from an earlier run and receives where this one stands
// when it fails. Throws the last TransferError (TransferCancelled on cancel) or what the sink threw.
class RetryingFetch
{
public:
    using Fetcher = std::function<void(const QString& url, DownloadSink& sink, const ProgressHandlers& handlers,
                                       const CancelToken* cancel, const RangeRequest* range, ReplyFacts* facts)>;
    using Notice = std::function<void(const QString& text)>;

    RetryingFetch(Fetcher fetcher, RetryPolicy policy = {});

    FetchOutcome fetch(const QStringList& baseUrls, const QString& fileName, DownloadSink& sink,
                       const ProgressHandlers& handlers, const CancelToken* cancel, bool resumeWithout,
                       const Notice& waiting, ResumePoint* resume = nullptr) const;

    // The German note of a wait: "<why>, neuer Versuch in <n> s …".
    static QString waitNote(const TransferError& error, std::chrono::milliseconds wait);

private:
    Fetcher m_fetcher;
    RetryPolicy m_policy;
};

// Waits `wait`, or less when `cancel` is set (then throws TransferCancelled).
void waitUnlessCancelled(std::chrono::milliseconds wait, const CancelToken* cancel);

} // namespace updater
