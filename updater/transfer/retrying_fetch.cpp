#include "updater/transfer/retrying_fetch.h"

#include "updater/transfer/cancel_token.h"
#include "updater/transfer/download_sink.h"
#include "updater/transfer/transfer_error.h"

#include <QLocale>
#include <atomic>
#include <memory>
#include <QRandomGenerator>
#include <QUrl>

#include <algorithm>
#include <cmath>
#include <thread>

namespace updater {

namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

constexpr milliseconds kCancelPoll{50};

// Stands between the client and the caller's sink: what arrived stays when an attempt fails, so
// that the next one can ask for the rest. Only the fetch as a whole tells the sink to discard.
class KeepingSink : public DownloadSink
{
public:
    KeepingSink(DownloadSink& target, qint64 kept) : m_target(target), m_kept(kept) {}

    void begin(qint64 announcedSize) override { m_target.begin(announcedSize); }
    void write(const char* data, qsizetype size) override
    {
        m_target.write(data, size);
        m_kept += size;
    }
    bool isWholeBody(qint64 received) const override { return m_target.isWholeBody(received); }
    qint64 knownSize() const override { return m_target.knownSize(); }
    void end() override { m_target.end(); }
    void discard() noexcept override {} // kept for the next attempt
    void resume(qint64 from, qint64 total) override { m_target.resume(from, total); }
    void restart() override
    {
        m_target.restart();
        m_kept = 0;
    }

    qint64 kept() const noexcept { return m_kept; }
    void drop() noexcept
    {
        m_target.discard();
        m_kept = 0;
    }

private:
    DownloadSink& m_target;
    qint64 m_kept;
};

QString shown(const QString& baseUrl)
{
    const QUrl url(baseUrl);
    return url.isValid() ? url.toString(QUrl::RemoveUserInfo) : baseUrl;
}

// A time as the log shows it: seconds with one decimal, in German.
QString seconds(milliseconds time)
{
    return QLocale(QLocale::German).toString(double(time.count()) / 1000.0, 'f', 1);
}

} // namespace

void waitUnlessCancelled(milliseconds wait, const CancelToken* cancel)
{
    const Clock::time_point end = Clock::now() + wait;
    while (true) {
        if (cancel && cancel->isCancelled())
            throw TransferCancelled(QStringLiteral("Die Übertragung wurde abgebrochen."));
        const Clock::time_point now = Clock::now();
        if (now >= end)
            return;
        std::this_thread::sleep_for(std::min<Clock::duration>(end - now, kCancelPoll));
    }
}

RetryingFetch::RetryingFetch(Fetcher fetcher, RetryPolicy policy)
    : m_fetcher(std::move(fetcher)), m_policy(std::move(policy))
{}

QString RetryingFetch::waitNote(const TransferError& error, milliseconds wait)
{
    const qint64 seconds = (wait.count() + 999) / 1000;
    using Reason = TransferError::Reason;
    QString why;
    switch (error.reason()) {
    case Reason::HttpStatus:
        why = QStringLiteral("Der Server meldet %1").arg(error.statusLine());
        break;
    case Reason::Dns:
    case Reason::Connect:
        why = QStringLiteral("Der Server ist nicht erreichbar");
        break;
    case Reason::StreamReset:
        why = QStringLiteral("Der Server brach die Übertragung ab");
        break;
    default:
        why = QStringLiteral("Verbindung unterbrochen");
        break;
    }
    return QStringLiteral("%1, neuer Versuch in %2 s …").arg(why).arg(seconds);
}

FetchOutcome RetryingFetch::fetch(const QStringList& baseUrls, const QString& fileName, DownloadSink& sink,
                                  const ProgressHandlers& handlers, const CancelToken* cancel, bool resumeWithout,
                                  const Notice& waiting, ResumePoint* resume) const
{
    if (baseUrls.isEmpty())
        throw TransferError(QStringLiteral("Es ist kein Updateserver eingetragen."), TransferError::Reason::Setting);
    ResumePoint point = resume ? *resume : ResumePoint{};
    KeepingSink keeping(sink, point.kept);
    FetchOutcome outcome;
    std::optional<TransferError> last;

    // Where a failed fetch leaves things: what it kept for a later run, or nothing.
    const auto giveUp = [&](bool keepForLater) {
        if (keepForLater && resume && keeping.kept() > 0 && point.total > keeping.kept() &&
            (!point.validator.isEmpty() || resumeWithout)) {
            point.kept = keeping.kept();
            *resume = point;
            return;
        }
        keeping.drop();
        if (resume)
            *resume = ResumePoint{};
    };

    milliseconds waited{0};
    const Clock::time_point started = Clock::now();
    // The furthest byte of the file that any reply brought, and the bodies that broke off short of it.
    qint64 furthest = keeping.kept();
    int withoutNews = 0;
    // Time of attempts that brought no body (no connection, an error status): bounded by their count.
    milliseconds withoutBody{0};
    // Bytes kept by an earlier run stand on its description of the file; a server that sends
    // another part for them than it names gets one request for the whole file.
    bool keptFromEarlier = keeping.kept() > 0;
    for (qsizetype server = 0; server < baseUrls.size(); ++server) {
        const QString& base = baseUrls[server];
        if (server > 0 && waiting && last)
            waiting(QStringLiteral("%1 liefert %2 nicht, weiter mit %3 …").arg(shown(baseUrls[server - 1]), fileName, shown(base)));
        // The rest of a kept body, where it can be checked: a validator of the same file (on
        // another server it must match there too), or a digest of the whole.
        const auto canResume = [&] {
            const qint64 kept = keeping.kept();
            return kept > 0 && point.total > kept &&
                   (!point.validator.isEmpty() || (resumeWithout && point.baseUrl == base));
        };
        int failures = 0;
        while (true) {
            const qint64 furthestBefore = furthest;
            const bool earlierRange = keptFromEarlier && canResume();
            keptFromEarlier = false;
            std::optional<RangeRequest> range;
            ReplyFacts facts;
            const Clock::time_point attemptStarted = Clock::now();
            // When this attempt's reply began: the time before it (waiting for a connection of a
            // shared line, connecting, asking) is no time of the body's.
            auto replyBegan = std::make_shared<std::atomic<Clock::rep>>(0);
            ProgressHandlers timed = handlers;
            timed.onBegin = [replyBegan, onBegin = handlers.onBegin](qint64 expected) {
                Clock::rep zero = 0;
                replyBegan->compare_exchange_strong(zero, Clock::now().time_since_epoch().count());
                if (onBegin)
                    onBegin(expected);
            };
            try {
                if (keeping.kept() > 0 && !canResume()) {
                    keeping.restart();
                    point = ResumePoint{};
                }
                if (canResume())
                    range = RangeRequest{keeping.kept(), point.validator, point.total};
                ++outcome.attempts;
                try {
                    m_fetcher(joinUrl(base, fileName), keeping, timed, cancel, range ? &*range : nullptr, &facts);
                } catch (...) {
                    // Kept bytes of another version of the file are dropped: the next try asks for
                    // the whole file.
                    if (facts.changedOnServer) {
                        keeping.restart();
                        point = ResumePoint{};
                    }
                    // What started the kept bytes, for the next request of the rest.
                    if (facts.started && !facts.resumed) {
                        point.validator = facts.validator();
                        point.total = facts.total;
                        point.baseUrl = base;
                    }
                    throw;
                }
                outcome.baseUrl = base;
                if (resume)
                    *resume = ResumePoint{};
                return outcome;
            } catch (const TransferCancelled&) {
                giveUp(true);
                throw;
            } catch (const TransferError& error) {
                if (!error.isTransient() && facts.otherPart && earlierRange) {
                    if (waiting) {
                        waiting(QStringLiteral("%1: Die aufbewahrten %2 Bytes eines früheren Laufs passen nicht zu "
                                               "dem, was der Server schickt (%3); der Download beginnt von vorn …")
                                    .arg(fileName)
                                    .arg(keeping.kept())
                                    .arg(error.message()));
                    }
                    keeping.restart();
                    point = ResumePoint{};
                    furthest = 0;
                    last = error;
                    continue;
                }
                if (!error.isTransient()) {
                    giveUp(false);
                    throw;
                }
                last = error;
            } catch (...) {
                // The sink's own refusal (a digest, a full disk): nothing of it is worth keeping.
                giveUp(false);
                throw;
            }
            // What the reply brought: bytes beyond the furthest ever received, or a rest that
            // continued the body. A body that starts the file over and breaks off short of where
            // an earlier one got brings nothing new however many bytes it moved.
            const bool news = keeping.kept() > furthestBefore || (facts.resumed && facts.bodyBytes > 0);
            furthest = std::max(furthest, keeping.kept());
            if (facts.started && !news && ++withoutNews >= m_policy.attemptsWithoutNews) {
                giveUp(true);
                throw last->retold(
                    QStringLiteral("Der Download von %1 wurde aufgegeben: %2-mal brach die Antwort des Servers ab, "
                                   "ohne über die schon empfangenen %3 Bytes hinaus etwas Neues zu bringen (der "
                                   "Server beginnt die Datei von vorn oder liefert den Rest nicht).\r\n%4")
                        .arg(fileName)
                        .arg(withoutNews)
                        .arg(furthest)
                        .arg(last->message()),
                    TransferError::Kind::Permanent);
            }
            // However often a body brings a little more: the file gets the time its size needs at the
            // low-speed limit, with the waits, the time before each reply began (waiting for a connection,
            // connecting, attempts that brought no body) and the allowance for connecting.
            const Clock::rep began = replyBegan->load();
            const Clock::time_point bodyFrom = began != 0 ? Clock::time_point(Clock::duration(began)) : Clock::now();
            withoutBody += std::chrono::duration_cast<milliseconds>(std::max(bodyFrom, attemptStarted) - attemptStarted);
            const qint64 size = std::max({point.total, facts.total, sink.knownSize(), furthest});
            const double rate = double(std::max(m_policy.lowSpeedBytesPerSecond, 1));
            const milliseconds allowed = milliseconds(qint64(double(size) / rate * 1000.0)) + waited +
                                         withoutBody + m_policy.setUpAllowance;
            const milliseconds spent = std::chrono::duration_cast<milliseconds>(Clock::now() - started);
            if (facts.started && spent > allowed) {
                giveUp(true);
                throw last->retold(
                    QStringLiteral("Der Download von %1 wurde nach %2 s aufgegeben: %3 Bytes brauchen bei %4 Bytes "
                                   "pro Sekunde samt Wartezeiten und Verbindungsaufbau höchstens %5 s, doch die "
                                   "Antworten des Servers brachen immer wieder ab (%6 Versuche).\r\n%7")
                        .arg(fileName, seconds(spent))
                        .arg(size)
                        .arg(std::max(m_policy.lowSpeedBytesPerSecond, 1))
                        .arg(seconds(allowed))
                        .arg(outcome.attempts)
                        .arg(last->message()),
                    TransferError::Kind::Permanent);
            }
            // A body that broke off after bringing more of the file goes on at once: the line came
            // back, and only attempts without progress count and wait.
            if (news && canResume()) {
                if (waiting) {
                    waiting(QStringLiteral("Verbindung unterbrochen nach %1 kB, der Download wird fortgesetzt …")
                                .arg(keeping.kept() / 1024));
                }
                continue;
            }
            if (++failures >= m_policy.attemptsPerServer)
                break;
            milliseconds wait = m_policy.waits.empty()
                                    ? milliseconds(0)
                                    : m_policy.waits[size_t(std::min<int>(failures - 1, int(m_policy.waits.size()) - 1))];
            if (const auto asked = last->retryAfter()) {
                wait = std::chrono::duration_cast<milliseconds>(*asked);
            } else {
                const double stretch = 1.0 + m_policy.jitter * (2.0 * QRandomGenerator::global()->generateDouble() - 1.0);
                wait = milliseconds(qint64(std::llround(double(wait.count()) * stretch)));
            }
            wait = std::min(wait, m_policy.longestWait);
            if (waited + wait > m_policy.longestFile) {
                giveUp(true);
                throw last->retold(QStringLiteral("%1\r\nNach %2 Versuchen aufgegeben.").arg(last->message()).arg(outcome.attempts),
                                   TransferError::Kind::Permanent);
            }
            if (waiting)
                waiting(waitNote(*last, wait));
            try {
                waitUnlessCancelled(wait, cancel);
            } catch (const TransferCancelled&) {
                giveUp(true);
                throw;
            }
            waited += wait;
        }
    }
    giveUp(true);
    throw last->retold(QStringLiteral("%1\r\nNach %2 Versuchen aufgegeben.").arg(last->message()).arg(outcome.attempts),
                       TransferError::Kind::Permanent);
}

} // namespace updater
