/*
 * Runs a retrying download against a test HTTP server that can cut, delay or falsify its replies,
 * and checks what the caller ends up with. Most tests script the server, let the fixture's fetch()
 * drive the real client into a MemorySink, and then compare the sink's bytes, the request headers
 * the server recorded, the collected notes and the error thrown. Policy and notes belong to the
 * fixture, so a policy change has to come before fetch(), and a test that fetches repeatedly
 * clears the notes before it counts them. The last test needs no server and checks only the
 * wording of wait notes.
 */
#include "tests/support/fault_server.h"
#include "updater/transfer/download_client.h"
#include "updater/transfer/download_sink.h"
#include "updater/transfer/retrying_fetch.h"
#include "updater/transfer/transfer_error.h"

#include <QElapsedTimer>
#include <QDateTime>
#include <QLocale>
#include <gtest/gtest.h>

using testsupport::FaultReply;
using testsupport::FaultServer;
using testsupport::RangeFile;
using testsupport::headerValue;

namespace {

// As 7 and 26 share no factor, the pattern runs through all 26 letters before it repeats: a, h, o,
// v, c and so on. Bytes that land 1000 places off show up in a comparison, because 1000 is not a
// multiple of 26.
QByteArray content(qsizetype size)
{
    // Leaving the bytes uninitialised is fine only because the loop below writes every one of
    // them.
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = char('a' + (i * 7) % 26);
    return bytes;
}

// A fetch through the real client against the fault server, with short waits unless a test sets
// the policy's own.
class RetryingFetchTest : public ::testing::Test
{
protected:
    // Builds a new RetryingFetch on each call, with the policy as it stands at that moment. The
    // lambda passes every argument on to the one real client, so ranges and reply facts travel the
    // whole way. `more` names further servers to try after `server`, and `resumeWithout` permits
    // continuing a body that has no validator.
    updater::FetchOutcome fetch(FaultServer& server, updater::DownloadSink& sink, bool resumeWithout = false,
                                const QStringList& more = {})
    {
        const updater::RetryingFetch retrying(
            [this](const QString& url, updater::DownloadSink& target, const updater::ProgressHandlers& handlers,
                   const updater::CancelToken* cancel, const updater::RangeRequest* range,
                   updater::ReplyFacts* facts) { client.fetch(url, target, handlers, cancel, range, facts); },
            policy);
        // No progress handlers and no cancel token are given, so a fetch here ends only by
        // success, by an error or by the bounds of the policy.
        return retrying.fetch(QStringList{server.baseUrl()} + more, QStringLiteral("kunden.dll"), sink, {}, nullptr,
                              resumeWithout, [this](const QString& note) { notes << note; });
    }

    updater::DownloadClient client{updater::TransferSettings{}};
    // Four attempts per server have three waits between them, one for each duration listed. Tests
    // that expect four requests or three notes rest on these numbers.
    updater::RetryPolicy policy{4, {std::chrono::milliseconds(10), std::chrono::milliseconds(20),
                                    std::chrono::milliseconds(40)}};
    // Collects the notes of every fetch in a test and is not emptied by fetch().
    QStringList notes;
    // 102400 bytes, the figure behind the ranges and request counts expected below.
    const QByteArray file = content(100 * 1024);
};

TEST_F(RetryingFetchTest, ABodyThatBrokeOffIsContinuedOrStartedOverAsTheServerAnswers)
{
    // One way for the second request to be answered, after a first reply that broke off.
    struct Case
    {
        const char* name;
        RangeFile second;      // how the second request is answered
        bool rangeAsked;       // the second request asks for the rest
        bool whole;            // the file arrives whole
        int requests;
    };
    // The first reply ends after 40000 of 102400 bytes, so a resume has to ask for "bytes=40000-".
    const qint64 cut = 40000;
    RangeFile same{file, "\"v1\""};
    // Shorter than the first version and with another ETag, so a result that kept the old length
    // would not match.
    RangeFile changed{content(90 * 1024), "\"v2\""};
    RangeFile ignoring{file, "\"v1\""};
    ignoring.ignoreRange = true;
    RangeFile wrongRange{file, "\"v1\""};
    // Claims to start at byte 100 although the rest from byte 40000 was asked for. Appending such
    // a part would corrupt the file, so the fetch has to fail.
    wrongRange.contentRange = "bytes 100-102399/102400";
    const Case cases[] = {
        {"resumed", same, true, true, 2},
        {"200 to the range: started over", ignoring, true, true, 2},
        {"changed ETag: started over", changed, true, true, 2},
        {"wrong Content-Range: failed", wrongRange, true, false, 2},
    };
    for (const Case& c : cases) {
        FaultServer server;
        RangeFile first{file, "\"v1\""};
        first.cutAfter = cut;
        // The index counts the requests to this server from 0: the first gets the cut body, later
        // ones get the answer of the case.
        server.setResponder([&](const QByteArray& head, int index) {
            return index == 0 ? first.replyTo(head) : c.second.replyTo(head);
        });
        updater::MemorySink sink;
        notes.clear();
        bool failed = false;
        try {
            fetch(server, sink);
        } catch (const updater::TransferError& error) {
            failed = true;
            EXPECT_FALSE(c.whole) << c.name << ": " << error.message().toStdString();
            // Only the wrong range may fail, and it must fail for that reason and not for the
            // dropped line before it.
            EXPECT_TRUE(error.message().contains(u"Content-Range")) << c.name << ": " << error.message().toStdString();
        }
        EXPECT_EQ(failed, !c.whole) << c.name;
        const QList<QByteArray> requests = server.requests();
        // An ASSERT, because the lines below index requests[1].
        ASSERT_EQ(requests.size(), c.requests) << c.name;
        EXPECT_TRUE(headerValue(requests[0], "Range").isEmpty()) << c.name;
        if (c.rangeAsked) {
            EXPECT_EQ(headerValue(requests[1], "Range"), "bytes=" + QByteArray::number(cut) + "-") << c.name;
            // If-Range carries the ETag of the first reply, so a server whose file has changed
            // sends the new file whole instead of a rest that does not fit.
            EXPECT_EQ(headerValue(requests[1], "If-Range"), "\"v1\"") << c.name;
        }
        if (c.whole) {
            EXPECT_FALSE(failed) << c.name;
            // Compared with the second version, since a file that changed must arrive entirely in
            // its new form.
            EXPECT_EQ(sink.data(), c.second.content) << c.name;
            ASSERT_EQ(notes.size(), 1) << c.name;
            // 40000 / 1024 is 39.06, shown as 39 kB.
            EXPECT_EQ(notes[0], QStringLiteral("Verbindung unterbrochen nach 39 kB, der Download wird fortgesetzt …"));
        } else {
            EXPECT_TRUE(sink.data().isEmpty()) << c.name << ": nothing is kept of a failed file";
        }
    }
}

// Replies of 10000 bytes need 11 requests for 102400 bytes: ten full pieces, then one from byte
// 100000 with the last 2400. The policy allows only four attempts per server, so the test also
// shows that a drop which brought new bytes does not use them up.
TEST_F(RetryingFetchTest, ALineThatDropsAgainAndAgainStillBringsTheFileWhileEachDropBringsMore)
{
    FaultServer server;
    server.setResponder([&](const QByteArray& head, int) {
        RangeFile piece{file, "\"v1\""};
        piece.cutAfter = 10000; // every reply breaks off after 10000 bytes
        return piece.replyTo(head);
    });
    updater::MemorySink sink;
    const updater::FetchOutcome outcome = fetch(server, sink);
    EXPECT_EQ(sink.data(), file);
    EXPECT_EQ(outcome.attempts, 11);
    EXPECT_EQ(server.requests().size(), 11);
    EXPECT_EQ(headerValue(server.requests().last(), "Range"), "bytes=100000-");
}

// A server that breaks every reply off after a few bytes stretches no file without bound: replies
// that start the file over and break off short of the furthest byte bring nothing new and are
// counted; a file that comes a little further each time gets the time its size needs at the
// low-speed limit. One that honours ranges and is fast enough still brings the file.
TEST_F(RetryingFetchTest, AServerThatBreaksEveryReplyOffStretchesNoFileBeyondItsBounds)
{
    // A pattern of broken replies together with the speed limit it is measured against.
    struct Case
    {
        const char* name;
        RangeFile served;
        qsizetype chunk;         // the body goes out in pieces of this size (0: at once),
        int pauseMs;             // with this pause after each
        int lowSpeed;            // the policy's bytes per second
        bool whole;              // the file arrives
        const char16_t* says;    // in the error of a file that does not
        int mostRequests;
    };
    // With both flags set the body starts at 0 again but ends 1000 bytes past the offset asked
    // for, so the replies grow: 1000, 2000, 3000 bytes. Each brings something new, yet the total
    // sent grows with the square of the number of requests.
    const auto cut = [this](bool ignoreRange, bool pastAsked) {
        RangeFile served{file, "\"v1\""};
        served.cutAfter = 1000;
        served.ignoreRange = ignoreRange;
        served.cutPastAsked = pastAsked;
        return served;
    };
    // 102400 / 1000 + 1 = 103: 102 full pieces and one of 400 bytes. The cases that run out of
    // time must stop within half of that, 51 requests.
    const int needed = int(file.size() / 1000) + 1; // requests of 1000 bytes each
    // In the first case one reply brings 1000 bytes and three more bring nothing new, which makes
    // four requests. At 1024 bytes per second the file may take about 100 s, at 1000000 only about
    // 0.1 s. The last case sends 500 bytes every 20 ms, about 25000 per second, and would need
    // some 4 s.
    const Case cases[] = {
        {"starts over from 0, breaks off after 1000 bytes", cut(true, false), 0, 0, 1024, false,
         u"3-mal brach die Antwort des Servers ab, ohne über die schon empfangenen 1000 Bytes hinaus etwas Neues",
         4},
        {"starts over from 0, breaks off 1000 bytes further each time", cut(true, true), 1000, 10, 1000000, false,
         u"Bytes brauchen bei 1000000 Bytes pro Sekunde", needed / 2},
        {"honours ranges, breaks off after 1000 bytes", cut(false, false), 0, 0, 1024, true, u"", needed},
        {"honours ranges, breaks off after 1000 bytes, slower than the low-speed limit", cut(false, false), 500,
         20, 1000000, false, u"Bytes brauchen bei 1000000 Bytes pro Sekunde", needed / 2},
    };
    for (const Case& c : cases) {
        FaultServer server;
        server.setResponder([&](const QByteArray& head, int) {
            testsupport::FaultReply reply = c.served.replyTo(head);
            reply.chunkSize = c.chunk;
            reply.chunkPause = std::chrono::milliseconds(c.pauseMs);
            return reply;
        });
        // Set before fetch(), which hands the policy to a new RetryingFetch.
        policy.attemptsPerServer = 10; // the bounds of the file decide, not the attempts of a server
        policy.lowSpeedBytesPerSecond = c.lowSpeed;
        policy.setUpAllowance = std::chrono::milliseconds(200);
        updater::MemorySink sink;
        notes.clear();
        try {
            fetch(server, sink);
            EXPECT_TRUE(c.whole) << c.name << ": a file that should have been given up arrived";
            EXPECT_EQ(sink.data(), file) << c.name;
        } catch (const updater::TransferError& error) {
            EXPECT_FALSE(c.whole) << c.name << ": " << error.message().toStdString();
            // The error is final although a single dropped reply counts as transient, so a caller
            // does not start the same hopeless file again.
            EXPECT_FALSE(error.isTransient()) << c.name;
            EXPECT_TRUE(error.message().startsWith(u"Der Download von kunden.dll wurde")) << error.message().toStdString();
            // fromUtf16 turns the char16_t text of the table into a QString.
            EXPECT_TRUE(error.message().contains(QString::fromUtf16(c.says))) << c.name << ": " << error.message().toStdString();
            EXPECT_TRUE(sink.data().isEmpty()) << c.name << ": nothing is kept of a failed file";
        }
        // An upper bound rather than an exact count, because in the timed cases the clock decides
        // how many requests fit.
        EXPECT_LE(server.requests().size(), c.mostRequests) << c.name;
    }
}

// A server that ignores If-Range answers the rest of a file that changed in between with a 206 of
// the new version: its other ETag shows it, and the kept bytes of the old one are never spliced on.
TEST_F(RetryingFetchTest, ARestOfAnotherVersionIsNotSplicedOnTheKeptBytes)
{
    // The new version has the same length, so its size gives nothing away. It differs in the first
    // five bytes, which lie in the kept part, and in the last byte, which lies in the rest: a
    // spliced file would begin like the old one and end in Z.
    QByteArray changed = file;
    changed.replace(0, 5, "NEUER");
    changed[changed.size() - 1] = 'Z';
    FaultServer server;
    server.setResponder([&](const QByteArray& head, int index) {
        if (index == 0) {
            RangeFile first{file, "\"v1\""};
            first.cutAfter = 1000;
            return first.replyTo(head);
        }
        RangeFile now{changed, "\"v2\""};
        // Makes the server send a 206 of the new version despite an If-Range that names the old
        // one.
        now.ignoreIfRange = true;
        return now.replyTo(head);
    });
    updater::MemorySink sink;
    fetch(server, sink);
    EXPECT_EQ(sink.data(), changed) << "a spliced file";
    const QList<QByteArray> requests = server.requests();
    // The cut reply, the rest that turned out to belong to "v2", and a third request for the whole
    // file.
    ASSERT_EQ(requests.size(), 3);
    EXPECT_EQ(headerValue(requests[1], "If-Range"), "\"v1\"");
    EXPECT_TRUE(headerValue(requests[2], "Range").isEmpty()) << "the whole file again";
}

// Without an ETag nothing in the replies can show that both parts belong to one version. The flag
// stands for a digest that checks the finished file: with it the second request asks for
// "bytes=1000-", without it the download starts over.
TEST_F(RetryingFetchTest, WithoutAValidatorOnlyTheCataloguesDigestLetsABodyContinue)
{
    for (const bool digest : {false, true}) {
        FaultServer server;
        RangeFile first{file};
        first.cutAfter = 1000;
        server.setResponder([&](const QByteArray& head, int index) {
            return index == 0 ? first.replyTo(head) : RangeFile{file}.replyTo(head);
        });
        updater::MemorySink sink;
        fetch(server, sink, digest);
        EXPECT_EQ(sink.data(), file);
        const QList<QByteArray> requests = server.requests();
        ASSERT_EQ(requests.size(), 2);
        EXPECT_EQ(headerValue(requests[1], "Range"), digest ? QByteArray("bytes=1000-") : QByteArray());
        // There is no validator to send in either run.
        EXPECT_TRUE(headerValue(requests[1], "If-Range").isEmpty());
    }
}

TEST_F(RetryingFetchTest, BusyServersAreAskedAgainAndPermanentFailuresAreNot)
{
    // 503 with Retry-After: 1, then the file: the wait is what the server asked for.
    {
        FaultServer server;
        server.setResponder([&](const QByteArray& head, int index) {
            if (index == 0)
                return FaultReply{"HTTP/1.1 503 Service Unavailable", {"Retry-After: 1"}, "busy"};
            return RangeFile{file}.replyTo(head);
        });
        updater::MemorySink sink;
        QElapsedTimer clock;
        clock.start();
        const updater::FetchOutcome outcome = fetch(server, sink);
        // Far above the policy's own waits of 10 to 40 ms, so the pause can only come from the
        // header. The 50 ms below a full second allow for timer tolerance.
        EXPECT_GE(clock.elapsed(), 950);
        EXPECT_EQ(sink.data(), file);
        EXPECT_EQ(outcome.attempts, 2);
        ASSERT_EQ(notes.size(), 1);
        EXPECT_EQ(notes[0], QStringLiteral("Der Server meldet HTTP/1.1 503 Service Unavailable, neuer Versuch in 1 s …"));
    }
    // Retry-After as an HTTP date in its standard form: the wait lasts until then.
    {
        // The C locale gives the English day and month names an HTTP date requires, whatever the
        // machine's language.
        const QByteArray date = QLocale::c()
                                    .toString(QDateTime::currentDateTimeUtc().addSecs(3), "ddd, dd MMM yyyy HH:mm:ss")
                                    .toLatin1() +
                                " GMT";
        FaultServer server;
        server.setResponder([&](const QByteArray& head, int index) {
            if (index == 0)
                return FaultReply{"HTTP/1.1 503 Service Unavailable", {"Retry-After: " + date}, "busy"};
            return RangeFile{file}.replyTo(head);
        });
        updater::MemorySink sink;
        notes.clear();
        QElapsedTimer clock;
        clock.start();
        fetch(server, sink);
        // An HTTP date has whole seconds, so up to one of the three is lost when it is written.
        // That leaves between 2 and 3 s, which is why the note may name either; the limit of 1 s
        // leaves room for a slow machine.
        EXPECT_GE(clock.elapsed(), 1000) << date.constData();
        EXPECT_EQ(sink.data(), file);
        ASSERT_EQ(notes.size(), 1);
        EXPECT_TRUE(notes[0].contains(QStringLiteral("neuer Versuch in 2 s")) ||
                    notes[0].contains(QStringLiteral("neuer Versuch in 3 s")))
            << notes[0].toStdString();
    }
    // Always 503: four attempts, then the run gives up and says so.
    {
        // A server built with a reply gives that same reply to every request.
        FaultServer server({"HTTP/1.1 503 Service Unavailable", {}, "busy"});
        updater::MemorySink sink;
        notes.clear();
        try {
            fetch(server, sink);
            ADD_FAILURE() << "a server that is always busy gave the file";
        } catch (const updater::TransferError& error) {
            // A single 503 is worth another attempt; once the attempts are used up the error is no
            // longer transient.
            EXPECT_FALSE(error.isTransient());
            EXPECT_TRUE(error.message().contains(u"Nach 4 Versuchen aufgegeben.")) << error.message().toStdString();
        }
        EXPECT_EQ(server.requests().size(), 4);
        // One note per wait, and no wait follows the fourth attempt.
        EXPECT_EQ(notes.size(), 3);
    }
    // Not found, and a refused login: asked once.
    for (const QByteArray& status : {QByteArray("HTTP/1.1 404 Not Found"), QByteArray("HTTP/1.1 401 Unauthorized"),
                                    QByteArray("HTTP/1.1 403 Forbidden")}) {
        // Another attempt would get the same answer, so the first reply ends the fetch.
        FaultServer server({status, {}, "no"});
        updater::MemorySink sink;
        EXPECT_THROW(fetch(server, sink), updater::TransferError);
        EXPECT_EQ(server.requests().size(), 1) << status.toStdString();
    }
}

TEST_F(RetryingFetchTest, AWaitNeverExceedsTheBoundsOfTheFile)
{
    // A Retry-After beyond what is left for the file ends the fetch at once.
    FaultServer server({"HTTP/1.1 429 Too Many Requests", {"Retry-After: 3600"}, "later"});
    // The file may take 300 ms in all, so even a wait of longestWait would not fit, let alone the
    // 3600 s the server asks for.
    policy.longestWait = std::chrono::milliseconds(500);
    policy.longestFile = std::chrono::milliseconds(300);
    updater::MemorySink sink;
    QElapsedTimer clock;
    clock.start();
    EXPECT_THROW(fetch(server, sink), updater::TransferError);
    // The limit is generous for slow machines but far below the hour asked for.
    EXPECT_LT(clock.elapsed(), 2000);
    EXPECT_EQ(server.requests().size(), 1);
}

// The main server is asked four times, its full share of attempts, before the mirror gets its
// single request. The outcome names the server that delivered, and the last note tells the user of
// the change.
TEST_F(RetryingFetchTest, AMirrorServesWhatTheMainServerCannot)
{
    FaultServer main({"HTTP/1.1 502 Bad Gateway", {}, "down"});
    FaultServer mirror;
    mirror.setResponder([&](const QByteArray& head, int) { return RangeFile{file, "\"m\""}.replyTo(head); });
    updater::MemorySink sink;
    const updater::FetchOutcome outcome = fetch(main, sink, false, {mirror.baseUrl()});
    EXPECT_EQ(outcome.baseUrl, mirror.baseUrl());
    EXPECT_EQ(sink.data(), file);
    EXPECT_EQ(main.requests().size(), 4);
    EXPECT_EQ(mirror.requests().size(), 1);
    ASSERT_FALSE(notes.isEmpty());
    EXPECT_TRUE(notes.last().contains(mirror.baseUrl())) << notes.last().toStdString();
}

} // namespace

// A fetch that gives up says why in the terms of its last failure: a busy server and a line that
// breaks off are not a wrong address or account, a missing file may be.
TEST_F(RetryingFetchTest, AFetchThatGivesUpKeepsWhatItsLastFailureWas)
{
    using Reason = updater::TransferError::Reason;
    // A reply repeated until the fetch gives up, and what the final error must still say about it.
    struct Case
    {
        const char* what;
        FaultReply reply;
        Reason reason;
        platform::ErrorCode code;
        // 0 where the failure was not an HTTP error status, as with a body cut short or a 206
        // nobody asked for.
        int status;
        // Whether the user should look at address and account; of these replies only the 404
        // suggests it.
        bool mayBeTheSettings;
    };
    using platform::ErrorCode;
    const Case cases[] = {
        {"always busy", {"HTTP/1.1 503 Service Unavailable", {}, "busy"}, Reason::HttpStatus, ErrorCode::HttpStatus,
         503, false},
        {"not found", {"HTTP/1.1 404 Not Found", {}, "no"}, Reason::HttpStatus, ErrorCode::HttpStatus, 404, true},
        {"always cut", {.body = "abc", .ending = FaultReply::Ending::Truncated}, Reason::Dropped, ErrorCode::Transfer,
         0, false},
        {"a part not asked for", {"HTTP/1.1 206 Partial Content", {"Content-Range: bytes 0-2/9"}, "abc"},
         Reason::NotTheFile, ErrorCode::Content, 0, false},
    };
    for (const Case& c : cases) {
        // Adds the case's name to each failure reported below, so the single checks need not
        // repeat it.
        SCOPED_TRACE(c.what);
        FaultServer server(c.reply);
        updater::MemorySink sink;
        try {
            fetch(server, sink);
            ADD_FAILURE() << "no failure";
        } catch (const updater::TransferError& error) {
            EXPECT_FALSE(error.isTransient());
            EXPECT_EQ(error.reason(), c.reason) << error.message().toStdString();
            EXPECT_EQ(error.code(), c.code);
            EXPECT_EQ(error.status(), c.status);
            EXPECT_EQ(error.mayBeTheSettings(), c.mayBeTheSettings);
        }
    }
}

// The note of a wait goes by what failed, whatever the message's words.
TEST(RetryingFetchNotes, SayWhatFailedByItsReasonNotByItsText)
{
    using updater::TransferError;
    using Reason = TransferError::Reason;
    using Kind = TransferError::Kind;
    // Several texts mislead on purpose: the dropped line mentions HTTP/1.1 and the stalled one
    // says there is no connection. A note built by searching the message would come out wrong for
    // them.
    const struct
    {
        TransferError error;
        const char* note;
    } cases[] = {
        {TransferError::ofStatus("HTTP/2 503 Service Unavailable (URL: https://a.example/x)", 503,
                                 "HTTP/2 503 Service Unavailable", Kind::Transient),
         "Der Server meldet HTTP/2 503 Service Unavailable, neuer Versuch in 2 s …"},
        {TransferError("HTTP/1.1 in the text of a dropped line", Reason::Dropped, Kind::Transient),
         "Verbindung unterbrochen, neuer Versuch in 2 s …"},
        {TransferError("Keine Verbindung zum Server möglich: …", Reason::Connect, Kind::Transient),
         "Der Server ist nicht erreichbar, neuer Versuch in 2 s …"},
        {TransferError("Der Name des Servers kann nicht aufgelöst werden: …", Reason::Dns, Kind::Transient),
         "Der Server ist nicht erreichbar, neuer Versuch in 2 s …"},
        {TransferError("Der Server brach die Übertragung der Datei ab: …", Reason::StreamReset, Kind::Transient),
         "Der Server brach die Übertragung ab, neuer Versuch in 2 s …"},
        {TransferError("Keine Verbindung, sagt nur der Text", Reason::Stalled, Kind::Transient),
         "Verbindung unterbrochen, neuer Versuch in 2 s …"},
    };
    // 1500 ms must appear as 2 s, not cut down to 1. Connect and Dns share one note, as do Dropped
    // and Stalled, and the note of a status leaves out the URL that stands in the message.
    for (const auto& c : cases)
        EXPECT_EQ(updater::RetryingFetch::waitNote(c.error, std::chrono::milliseconds(1500)), QString::fromUtf8(c.note))
            << c.error.message().toStdString();
}
