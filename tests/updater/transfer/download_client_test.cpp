/*
 * Runs the download client against local servers and checks which replies count as a whole file,
 * what the failure messages say and what is left in memory or on disk. Nginx and a proxy stand for
 * real peers, while the fault server sends scripted replies and keeps the raw requests. A test
 * builds settings, lets a client fetch a URL into a sink, then looks at the sink, the server's log
 * or the thrown error. Tests at the end feed the file sink directly and check temporary files,
 * commit, write errors and the free space reserve.
 */
#include "updater/transfer/download_client.h"

#include "platform/free_space.h"
#include "updater/catalogue/expected_content.h"
#include "updater/transfer/body_digest.h"
#include "updater/transfer/download_sink.h"
#include "updater/transfer/transfer_error.h"

#include "tests/support/fault_server.h"
#include "tests/support/free_port.h"
#include "tests/support/nginx_server.h"
#include "tests/support/proxy_server.h"
#include "tests/support/test_certificates.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace updater;
using namespace testsupport;

namespace {

// The account the servers ask for; the failure helper also searches messages for this password, so
// it must not be a word that a message could hold by chance.
const QString kUser = QStringLiteral("zubupdate");
const QString kPassword = QStringLiteral("Test-Kennwort-7");
const QString kProxyUser = QStringLiteral("zubproxy");
const QString kProxyPassword = QStringLiteral("Proxy-Kennwort-3");
const QString kProgram = QStringLiteral("zub_belegix.exe");
// Holds a non-ASCII letter, spaces and a '#', which would start the fragment if it went into a URL
// unencoded.
const QString kOddName = QStringLiteral("Änderungen 1.5 #2.html");

// The seed is fixed, so equal sizes give equal bytes from run to run, and a shorter result is the
// beginning of a longer one.
QByteArray randomBytes(qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator generator(42);
    for (char& c : bytes)
        c = char(generator.bounded(256));
    return bytes;
}

// A failed ASSERT leaves only this helper, not its caller, but it marks the running test as
// failed.
void writeFile(const QString& path, const QByteArray& content)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write(content), content.size());
}

// A file that cannot be opened gives a marker text instead of an empty array, so that a missing
// file is not mistaken for an empty one.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// Every entry of a folder, hidden ones too.
QStringList entries(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

// Without a CA file these settings serve the plain HTTP servers. The timeouts of 10 seconds leave
// room for a slow machine; tests that provoke a stall lower them to 1.
TransferSettings withAccount(const QString& caFile = {})
{
    TransferSettings settings;
    settings.user = kUser;
    settings.password = kPassword;
    settings.caFile = caFile;
    settings.connectTimeoutSeconds = 10;
    settings.stallTimeoutSeconds = 10;
    return settings;
}

// The message of the TransferError that fetching url throws; fails the test when none comes.
std::string fetchFailure(const TransferSettings& settings, const QString& url, DownloadSink& sink)
{
    try {
        // The client lives only for this one fetch. Exceptions of another type pass through to the
        // caller, so a disk error is not mistaken for a transfer error here.
        DownloadClient(settings).fetch(url, sink);
    } catch (const TransferError& error) {
        // Checked here so that a failure provoked through this helper, whatever its cause, also
        // proves that no credentials leak into the text shown to the user.
        EXPECT_FALSE(error.message().contains(kPassword)) << "the message holds the password";
        EXPECT_FALSE(error.message().contains(kProxyPassword)) << "the message holds the proxy password";
        return error.message().toStdString();
    }
    // The empty string returned after this makes a caller's search for a reason fail as well, next
    // to the failure added here.
    ADD_FAILURE() << "no TransferError for " << url.toStdString();
    return {};
}

// For callers that look only at the message; the bytes that may have arrived go away with the
// local sink.
std::string fetchFailure(const TransferSettings& settings, const QString& url)
{
    MemorySink sink;
    return fetchFailure(settings, url, sink);
}

// GoogleTest makes a new fixture object for each test, so a test has its own document root and its
// own target folder and may add files to either.
class DownloadClientTest : public ::testing::Test
{
protected:
    // A fatal failure in here, also one raised inside writeFile, makes GoogleTest skip the test
    // body, so no server starts on a half-filled folder.
    void SetUp() override
    {
        ASSERT_TRUE(m_www.isValid() && m_target.isValid());
        writeFile(m_www.filePath(kProgram), m_program);
        writeFile(m_www.filePath(kOddName), "<html>neu</html>");
    }

    // Returned by value: tests change their copy, for example the protocols or extra directives,
    // before they start a server with it.
    NginxOptions httpsWithAccount() const
    {
        return {.root = m_www.path(), .tls = true, .basicAuthUser = kUser, .basicAuthPassword = kPassword};
    }

    // Big enough for several receive buffers and file buffers.
    const QByteArray m_program = randomBytes(1536 * 1024 + 123);
    // Document root of the nginx servers; it has to outlive them, which holds because they are
    // locals of the test bodies.
    QTemporaryDir m_www;
    // Where file sinks put their temporary and final files, apart from the served files, so that a
    // listing shows only what the sink left.
    QTemporaryDir m_target;
};

} // namespace

// The base is taken as already encoded and only the name is escaped. Encoding the whole URL again
// would turn the %20 of a base into %2520.
TEST(JoinUrlTest, EncodesTheFileNameOnlyAndKeepsTheBaseAsGiven)
{
    EXPECT_EQ(joinUrl(QStringLiteral("https://h/zub_15/"), kProgram),
              QStringLiteral("https://h/zub_15/zub_belegix.exe"));
    // The first letter is two bytes in UTF-8, C3 84, hence %C3%84; a space becomes %20 and '#'
    // becomes %23, while the dots stay.
    EXPECT_EQ(joinUrl(QStringLiteral("https://h/a%20b/"), kOddName),
              QStringLiteral("https://h/a%20b/%C3%84nderungen%201.5%20%232.html"));
    // A slash or question mark in the name is escaped too, so the name stays one piece and cannot
    // add a folder or a query of its own.
    EXPECT_EQ(joinUrl(QStringLiteral("http://h/x?"), QStringLiteral("a/b?c")),
              QStringLiteral("http://h/x?a%2Fb%3Fc"));
}

TEST_F(DownloadClientTest, HttpsWithCaFetchesFilesAndSendsTheAccountWithTheFirstRequest)
{
    NginxServer server(httpsWithAccount());
    const DownloadClient client(withAccount(server.caFile()));

    MemorySink memory;
    // Starts at -1 so that a callback that did not run is told apart from one that announced 0.
    qint64 expected = -1;
    QList<qint64> counts;
    client.fetch(joinUrl(server.baseUrl(), kProgram), memory,
                 {[&](qint64 n) { expected = n; }, [&](qint64 n) { counts.append(n); }});
    EXPECT_TRUE(memory.data() == m_program);
    EXPECT_EQ(expected, m_program.size());
    // Has to stop the test, since last() on an empty list is not allowed.
    ASSERT_FALSE(counts.isEmpty());
    EXPECT_EQ(counts.last(), m_program.size());
    // The progress callback gets running totals, not the size of the latest piece: they may not
    // fall, and the last one is the whole size.
    EXPECT_TRUE(std::is_sorted(counts.begin(), counts.end()));

    MemorySink odd;
    client.fetch(joinUrl(server.baseUrl(), kOddName), odd);
    EXPECT_EQ(odd.data(), QByteArray("<html>neu</html>"));

    // One request per fetch, each authenticated at once: no 401 round trip.
    const QList<AccessLogEntry> log = server.accessLog(2);
    // The entries are indexed below, so a wrong count must end the test here.
    ASSERT_EQ(log.size(), 2);
    for (const AccessLogEntry& entry : log) {
        EXPECT_EQ(entry.remoteUser, kUser);
        EXPECT_EQ(entry.status, 200);
    }
    // Over HTTP/2, which the server offers.
    EXPECT_EQ(log[0].request, QStringLiteral("GET /zub_belegix.exe HTTP/2.0"));
}

// Uses real nginx over TLS with a missing file and with a wrong password. The message has to hold
// both the status line and the server's address, and the body of the error page is dropped.
TEST_F(DownloadClientTest, ErrorStatusOfNginxFailsNamingTheStatusLine)
{
    NginxServer server(httpsWithAccount());
    TransferSettings wrongPassword = withAccount(server.caFile());
    wrongPassword.password = QStringLiteral("falsch");
    const struct
    {
        TransferSettings settings;
        QString file;
        std::string status;
    } cases[] = {
        // HTTP/2 sends no reason phrase: the message has the standard one all the same.
        {withAccount(server.caFile()), QStringLiteral("fehlt.exe"), "HTTP/2 404 Not Found"},
        {wrongPassword, kProgram, "HTTP/2 401 Unauthorized"},
    };
    for (const auto& c : cases) {
        MemorySink sink;
        const std::string message = fetchFailure(c.settings, joinUrl(server.baseUrl(), c.file), sink);
        EXPECT_NE(message.find(c.status), std::string::npos) << message;
        EXPECT_NE(message.find(server.baseUrl().toStdString()), std::string::npos) << message;
        EXPECT_TRUE(sink.data().isEmpty()) << "the error page must not reach the sink";
    }
}

// The fault server keeps the request as it came over the line, so the exact bytes of the request
// line and the headers can be compared, which nginx's log would not show.
TEST_F(DownloadClientTest, SendsBasicAuthorizationAndNoProxyHeaderInTheFirstRequest)
{
    FaultServer server({.body = "abc"});
    MemorySink sink;
    DownloadClient(withAccount()).fetch(joinUrl(server.baseUrl(), kOddName), sink);
    EXPECT_EQ(sink.data(), QByteArray("abc"));

    const QList<QByteArray> requests = server.requests();
    ASSERT_EQ(requests.size(), 1);
    const QByteArray& head = requests[0];
    EXPECT_TRUE(head.startsWith("GET /%C3%84nderungen%201.5%20%232.html HTTP/1.1\r\n"))
        << head.left(80).toStdString();
    // Basic authentication carries the Base64 form of "user:password"; the text is turned into
    // UTF-8 bytes before the encoding.
    const QByteArray credentials = (kUser + QLatin1Char(':') + kPassword).toUtf8().toBase64();
    EXPECT_TRUE(head.contains("\r\nAuthorization: Basic " + credentials + "\r\n"));
    // No proxy is set in these settings, so nothing meant for one may go to the server itself.
    EXPECT_FALSE(head.contains("Proxy-Authorization"));
}

// The status line must appear as the server wrote it, also with an unusual reason phrase as in the
// HTTP/1.0 case. Redirects are reported with their target instead of being followed.
TEST_F(DownloadClientTest, ReplyOtherThan2xxIsAFailureNamingTheStatusAndIsNotFollowed)
{
    const struct
    {
        QByteArray statusLine;
        QList<QByteArray> headers;
    } cases[] = {
        {"HTTP/1.1 401 Unauthorized", {"WWW-Authenticate: Basic realm=\"x\""}},
        {"HTTP/1.1 403 Forbidden", {}},
        {"HTTP/1.1 500 Internal Server Error", {}},
        {"HTTP/1.1 301 Moved Permanently", {"Location: http://elsewhere.invalid/neu.exe"}},
        {"HTTP/1.1 302 Found", {"Location: /anderswo.exe"}},
        {"HTTP/1.0 404 Nicht gefunden", {}},
    };
    for (const auto& c : cases) {
        FaultServer server({.statusLine = c.statusLine, .headers = c.headers, .body = "Fehlerseite"});
        MemorySink sink;
        const std::string message = fetchFailure(withAccount(), joinUrl(server.baseUrl(), kProgram), sink);
        EXPECT_NE(message.find(c.statusLine.toStdString()), std::string::npos) << message;
        for (const QByteArray& header : c.headers) {
            if (header.startsWith("Location: ")) {
                // mid(10) cuts off "Location: ", which is ten characters long, so that only the
                // target is searched for in the message.
                EXPECT_NE(message.find(header.mid(10).toStdString()), std::string::npos) << message;
            }
        }
        EXPECT_TRUE(sink.data().isEmpty()) << c.statusLine.toStdString();
        EXPECT_EQ(server.requests().size(), 1)
            << "no second request, no redirect: " << c.statusLine.toStdString();
    }
}

// Two ways for a body to fail: the connection ends before the announced length, or the server
// falls silent after the headers. In both the sink has to be empty afterwards, although in the
// first case bytes were sent.
TEST_F(DownloadClientTest, BodyEndingDecidesBetweenSuccessAndFailure)
{
    using Ending = FaultReply::Ending;
    const QByteArray body = randomBytes(100 * 1024);
    TransferSettings settings = withAccount();
    // The stalled case has to wait for this timeout to run out, so a short one keeps the test
    // quick.
    settings.stallTimeoutSeconds = 1;

    const struct
    {
        QByteArray body;
        Ending ending;
        std::string reason;
    } failures[] = {
        {body, Ending::Truncated, "nicht vollständig"},
        {{}, Ending::Stalled, "Zeitüberschreitung"}, // headers, then silence
    };
    for (const auto& f : failures) {
        FaultServer server({.body = f.body, .ending = f.ending});
        MemorySink sink;
        const std::string message = fetchFailure(settings, joinUrl(server.baseUrl(), kProgram), sink);
        EXPECT_NE(message.find(f.reason), std::string::npos) << message;
        EXPECT_TRUE(sink.data().isEmpty()) << "a partial body is discarded";
    }
}

// A body of unknown length is whole only when its end can be told from a cut-off line: the last
// chunk of a chunked body, or the catalogue's SIZE met. A body that just ends with the connection
// may be half of the file.
TEST_F(DownloadClientTest, BodyOfUnknownLengthCountsOnlyWhenItsEndIsKnown)
{
    using Ending = FaultReply::Ending;
    const QByteArray body = randomBytes(100 * 1024);
    const QByteArray half = body.left(50 * 1024);
    // Builds the expectation from the size alone, given as decimal text; no digest is passed, so
    // in these cases only the length can tell a whole body from a cut one.
    const auto sized = [](const QByteArray& content) {
        return updater::expectedContentOf(QStringLiteral("zub_belegix.exe"), std::nullopt,
                                          QString::number(content.size()));
    };
    // The case with the whole body, closed by the server and without SIZE, must fail although
    // every byte arrived: the client has no means to tell it from the cut one beside it.
    const struct
    {
        const char* name;
        FaultReply reply;
        std::optional<updater::ExpectedContent> expected; // the catalogue's SIZE, when given
        bool whole;
    } cases[] = {
        {"chunked with its last chunk",
         {.body = body, .ending = Ending::Chunked, .chunkSize = 8192},
         {},
         true},
        {"chunked, cut off", {.body = half, .ending = Ending::ChunkedCut, .chunkSize = 8192}, {}, false},
        {"closed, no SIZE", {.body = half, .ending = Ending::CloseDelimited, .chunkSize = 8192}, {}, false},
        {"closed after the whole file, no SIZE", {.body = body, .ending = Ending::CloseDelimited}, {}, false},
        {"closed at SIZE",
         {.body = body, .ending = Ending::CloseDelimited, .chunkSize = 8192},
         sized(body),
         true},
        {"closed before SIZE", {.body = half, .ending = Ending::CloseDelimited}, sized(body), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FaultServer server(c.reply);
        MemorySink memory;
        // Built in every round but used only when the case has a SIZE. It passes its bytes on to
        // memory, so the checks below can read memory in both cases.
        updater::ContentCheckingSink checked(QStringLiteral("zub_belegix.exe"),
                                             c.expected.value_or(updater::ExpectedContent{}), memory);
        // The two sinks are of different types, so one side is cast to the common base; otherwise
        // the conditional expression would have no type that fits both.
        DownloadSink& sink = c.expected ? static_cast<DownloadSink&>(checked) : memory;
        qint64 expected = -1;
        try {
            DownloadClient(withAccount())
                .fetch(joinUrl(server.baseUrl(), kProgram), sink, {[&](qint64 n) { expected = n; }, {}});
            // The end of the transfer does not finish the checking sink; this call makes the final
            // comparison with SIZE, and a mismatch lands in the same catch as a failed fetch.
            if (c.expected)
                checked.finish();
            EXPECT_TRUE(c.whole) << "a body that may be cut off was taken as the file";
            EXPECT_TRUE(memory.data() == c.reply.body);
            EXPECT_EQ(expected, 0) << "an unknown length is announced as 0";
        } catch (const std::exception& error) {
            EXPECT_FALSE(c.whole) << error.what();
            EXPECT_TRUE(memory.data().isEmpty()) << "a partial body is discarded";
            // Only here is the loss uncertain, so the message has to say "possibly not complete";
            // a cut chunked body or a missed SIZE is known to be incomplete.
            if (!c.expected && c.reply.ending == Ending::CloseDelimited) {
                EXPECT_NE(std::string(error.what()).find("möglicherweise nicht vollständig"),
                          std::string::npos)
                    << error.what();
            }
        }
    }
}

// Statuses 202, 204 and 206 belong to the 2xx range and still do not deliver the file, and a body
// with a content or transfer coding is not the file's own bytes. Each case must fail with its own
// reason and leave the sink empty.
TEST_F(DownloadClientTest, ReplyThatIsNotTheWholeFileFails)
{
    using Ending = FaultReply::Ending;
    const QByteArray part = randomBytes(100);
    // In the 206 case the header says bytes 0 to 99 of 102400: the 100 bytes sent are complete as
    // a reply but only a part of the file.
    const struct
    {
        FaultReply reply;
        std::string reason;
    } cases[] = {
        {{.statusLine = "HTTP/1.1 206 Partial Content",
          .headers = {"Content-Range: bytes 0-99/102400"},
          .body = part},
         "nur einen Teil der Datei"},
        {{.statusLine = "HTTP/1.1 204 No Content"}, "keine Datei: HTTP/1.1 204 No Content"},
        {{.statusLine = "HTTP/1.1 202 Accepted", .body = part}, "keine Datei"},
        {{.headers = {"Content-Encoding: gzip"}, .body = part}, "Content-Encoding: gzip"},
        {{.headers = {"Content-Encoding: br"}, .body = part, .ending = Ending::CloseDelimited},
         "Content-Encoding: br"},
        {{.headers = {"Transfer-Encoding: gzip"}, .body = part, .ending = Ending::CloseDelimited},
         "Transfer-Encoding: gzip"},
        {{.body = part, .ending = Ending::ChunkedCut, .chunkSize = 30}, "nicht vollständig"},
        {{.body = part, .ending = Ending::Truncated}, "nicht vollständig"},
    };
    for (const auto& c : cases) {
        FaultServer server(c.reply);
        MemorySink sink;
        const std::string message = fetchFailure(withAccount(), joinUrl(server.baseUrl(), kProgram), sink);
        EXPECT_NE(message.find(c.reason), std::string::npos) << message;
        EXPECT_NE(message.find(server.baseUrl().toStdString()), std::string::npos) << message;
        EXPECT_TRUE(sink.data().isEmpty()) << c.reason;
    }
}

// The counterpart to the refusals: an empty file is a valid download, and the coding "identity"
// means unchanged bytes, so neither may be taken for an error.
TEST_F(DownloadClientTest, EmptyOrPlainReplyOf200IsTheWholeFile)
{
    const struct
    {
        FaultReply reply;
        QByteArray body;
    } cases[] = {
        {{}, {}}, // Content-Length: 0
        {{.headers = {"Content-Encoding: identity"}, .body = "abc"}, "abc"},
        {{.body = "abc", .ending = FaultReply::Ending::Chunked}, "abc"},
    };
    for (const auto& c : cases) {
        FaultServer server(c.reply);
        MemorySink sink;
        qint64 expected = -1;
        DownloadClient(withAccount())
            .fetch(joinUrl(server.baseUrl(), kProgram), sink, {[&](qint64 n) { expected = n; }, {}});
        EXPECT_EQ(sink.data(), c.body);
        // Where the reply has a length, that length is announced: 3 for "abc". The chunked reply
        // carries the same three bytes but announces 0, since its length is not known beforehand.
        EXPECT_EQ(expected, c.reply.ending == FaultReply::Ending::Complete ? c.body.size() : 0);
    }
}

// A client that asked for compression or a range would invite the very replies that it refuses, so
// none of these headers may go out.
TEST_F(DownloadClientTest, AsksForNoEncodingAndNoPart)
{
    FaultServer server({.body = "abc"});
    MemorySink sink;
    DownloadClient(withAccount()).fetch(joinUrl(server.baseUrl(), kProgram), sink);
    ASSERT_EQ(server.requests().size(), 1);
    // Header names are case-insensitive in HTTP, so the head is lowered before the search. The
    // search for "te:" includes the line break before it, as those letters may also end the name
    // of another header.
    const QByteArray head = server.requests()[0].toLower();
    for (const char* header : {"accept-encoding:", "range:", "\r\nte:"})
        EXPECT_FALSE(head.contains(header)) << header;
}

// A request only for a changed file: the validators of the copy go out as If-None-Match and
// If-Modified-Since (never a line break of them), and a 304 keeps the copy instead of failing;
// a 304 that nobody asked for is refused as any other status.
TEST_F(DownloadClientTest, AConditionalRequestTakesA304AsTheCopyKept)
{
    FaultServer server({.statusLine = "HTTP/1.1 304 Not Modified", .headers = {"ETag: \"v1\""}});
    // The stored validator holds a line break followed by what looks like a header. Sent as it is,
    // it would add a header line to the request.
    const ConditionalRequest condition{"\"v1\"\r\nX-Eingeschleust: ja", "Sun, 03 Jan 2027 10:00:00 GMT"};
    MemorySink sink;
    ReplyFacts facts;
    DownloadClient(withAccount()).fetch(joinUrl(server.baseUrl(), kProgram), sink, {}, nullptr, nullptr, &facts,
                                        &condition);
    // Here fetch returns normally with no body: the caller learns from notModified, not from an
    // exception, that its copy is still good, and started stays false.
    EXPECT_TRUE(facts.notModified);
    EXPECT_FALSE(facts.started);
    EXPECT_EQ(facts.etag, "\"v1\"");
    EXPECT_TRUE(sink.data().isEmpty());
    ASSERT_EQ(server.requests().size(), 1);
    const QByteArray head = server.requests()[0];
    // The carriage return and the line feed each become a space, hence the two spaces; the rest of
    // the text stays inside the one header value.
    EXPECT_TRUE(head.contains("\r\nIf-None-Match: \"v1\"  X-Eingeschleust: ja\r\n"));
    EXPECT_TRUE(head.contains("\r\nIf-Modified-Since: Sun, 03 Jan 2027 10:00:00 GMT"));
    EXPECT_FALSE(head.contains("\r\nX-Eingeschleust"));

    MemorySink unasked;
    ReplyFacts unaskedFacts;
    // The same server answers 304 again, but this call passes no condition. Without a copy to
    // keep, the reply would leave the caller with no file, so it must throw.
    EXPECT_THROW(DownloadClient(withAccount())
                     .fetch(joinUrl(server.baseUrl(), kProgram), unasked, {}, nullptr, nullptr, &unaskedFacts),
                 TransferError);
    EXPECT_FALSE(unaskedFacts.notModified);

    // A changed file comes whole, as without a condition.
    FaultServer changed({.headers = {"ETag: \"v2\""}, .body = "neu"});
    MemorySink body;
    ReplyFacts changedFacts;
    DownloadClient(withAccount()).fetch(joinUrl(changed.baseUrl(), kProgram), body, {}, nullptr, nullptr,
                                        &changedFacts, &condition);
    EXPECT_FALSE(changedFacts.notModified);
    EXPECT_EQ(body.data(), "neu");
    EXPECT_EQ(changedFacts.etag, "\"v2\"");
}

TEST_F(DownloadClientTest, NginxReplyWithAnEncodingOrWithoutContentFails)
{
    // gzip_static sends the compressed copy beside a file whatever the request asks for.
    writeFile(m_www.filePath(QStringLiteral("gepackt.bin")), "ungepackt");
    // The content need not be real gzip data: nginx sends the stored file as it is, and the client
    // has to refuse it because of the header, without unpacking.
    writeFile(m_www.filePath(QStringLiteral("gepackt.bin.gz")), randomBytes(300));
    NginxOptions options = httpsWithAccount();
    // Both locations match one exact path. The 204 comes from nginx itself, so no file of that
    // name is needed in the folder.
    options.serverDirectives = "location = /gepackt.bin { gzip_static always; }\n"
                               "location = /leer.bin { return 204; }";
    NginxServer server(options);
    const struct
    {
        QString file;
        std::string reason;
    } cases[] = {
        {QStringLiteral("gepackt.bin"), "Content-Encoding: gzip"},
        {QStringLiteral("leer.bin"), "204 No Content"},
    };
    for (const auto& c : cases) {
        MemorySink sink;
        const std::string message =
            fetchFailure(withAccount(server.caFile()), joinUrl(server.baseUrl(), c.file), sink);
        EXPECT_NE(message.find(c.reason), std::string::npos) << message;
        EXPECT_TRUE(sink.data().isEmpty());
    }
}

TEST_F(DownloadClientTest, TransferBelowTheLowSpeedFails)
{
    TransferSettings settings = withAccount();
    // Both servers would need far longer to send their file than a test may take, so the client
    // has to give up early.
    settings.stallTimeoutSeconds = 1;
    // Both servers stay well below this limit: two bytes every 50 milliseconds are 40 bytes per
    // second, and limit_rate 100 allows 100. Neither is silent, so a check for silence alone would
    // not end the transfer.
    settings.lowSpeedBytesPerSecond = 1000;

    // The fault server trickles a few bytes at a time, nginx sends at a limited rate.
    FaultServer trickle(
        {.body = randomBytes(4000), .chunkSize = 2, .chunkPause = std::chrono::milliseconds(50)});
    NginxOptions options = {.root = m_www.path(), .basicAuthUser = kUser, .basicAuthPassword = kPassword};
    options.serverDirectives = "limit_rate 100;";
    NginxServer slow(options);
    for (const QString& base : {trickle.baseUrl(), slow.baseUrl()}) {
        MemorySink sink;
        const std::string message = fetchFailure(settings, joinUrl(base, kProgram), sink);
        EXPECT_NE(message.find("weniger als 1000 Bytes pro Sekunde"), std::string::npos) << message;
        EXPECT_TRUE(sink.data().isEmpty());
    }
}

TEST_F(DownloadClientTest, UnreachableServersFailWithTheirCause)
{
    TransferSettings settings = withAccount();
    settings.connectTimeoutSeconds = 5;
    // Nothing should listen on the free port, and names under .invalid are reserved so that they
    // do not resolve. The last two URLs have schemes other than HTTP; the file URL must be refused
    // for its scheme, even if the path exists.
    const struct
    {
        QString url;
        std::string reason;
    } cases[] = {
        {QStringLiteral("http://127.0.0.1:%1/x.exe").arg(freeLoopbackPort()), "Keine Verbindung"},
        {QStringLiteral("http://zub-update.invalid/x.exe"), "nicht aufgelöst"},
        {QStringLiteral("ftp://127.0.0.1/x.exe"), "Protokoll"},
        {QStringLiteral("file:///etc/hostname"), "Protokoll"},
    };
    for (const auto& c : cases) {
        const std::string message = fetchFailure(settings, c.url);
        EXPECT_NE(message.find(c.reason), std::string::npos) << message;
    }
}

// A seat without a line, or a mistyped URL: every try of one client (a retry reuses its handle)
// says that the name did not resolve, and which name.
TEST_F(DownloadClientTest, ANameThatDoesNotResolveIsSaidWithTheNameAtEveryTry)
{
    // One client makes all three tries, because a reused handle could report a later failure
    // differently; a new client per try would not show that.
    const DownloadClient client(withAccount());
    for (int attempt = 0; attempt < 3; ++attempt) {
        SCOPED_TRACE(attempt);
        MemorySink sink;
        try {
            client.fetch(QStringLiteral("https://zub-update.invalid/x.exe"), sink);
            ADD_FAILURE() << "no failure";
        } catch (const TransferError& error) {
            EXPECT_TRUE(error.message().contains(QStringLiteral("nicht aufgelöst"))) << error.message().toStdString();
            EXPECT_TRUE(error.message().contains(QStringLiteral("zub-update.invalid"))) << error.message().toStdString();
            EXPECT_TRUE(error.isTransient());
        }
    }
}

// Trust fails in three ways: another CA is given, none is given so that the system's store
// decides, or the CA file is missing. The last must be named as a problem of the file and not of
// the server.
TEST_F(DownloadClientTest, ServerCertificateMustBeTrusted)
{
    // A CA of its own, which did not sign the certificate of the server below.
    const TestCertificates otherCa;
    NginxServer tls12(httpsWithAccount());

    const struct
    {
        QString caFile;
        std::string reason;
    } cases[] = {
        {otherCa.caFile(), "nicht vertrauenswürdig"},
        {QString(), "nicht vertrauenswürdig"}, // the system's store knows no test CA
        {m_www.filePath(QStringLiteral("fehlt.pem")), "CA-Datei"},
    };
    for (const auto& c : cases) {
        const std::string message = fetchFailure(withAccount(c.caFile), joinUrl(tls12.baseUrl(), kProgram));
        EXPECT_NE(message.find(c.reason), std::string::npos) << message;
    }
    // Checked once after the loop for the three cases together. The account travels in the first
    // request, so a request sent before the certificate was checked would give the password away.
    EXPECT_TRUE(tls12.accessLog().isEmpty()) << "no request may pass";
}

// TLS 1.3 where the server offers it, TLS 1.2 as the floor; TLS_MAX=1.2 keeps to TLS 1.2 alone. The
// version is the one the server's log names for the connection; a server that offers nothing we
// accept gets no request, and the message says what it would have to offer.
TEST_F(DownloadClientTest, TlsIsTheNewestVersionBothSidesOfferAndNeverBelow12)
{
    // Returns a pointer so that the server stays in place while several cases below refer to it.
    const auto offering = [this](const char* protocols) {
        NginxOptions options = httpsWithAccount();
        options.tlsProtocols = protocols;
        return std::make_unique<NginxServer>(options);
    };
    const std::unique_ptr<NginxServer> both = offering("TLSv1.2 TLSv1.3");
    const std::unique_ptr<NginxServer> only12 = offering("TLSv1.2");
    const std::unique_ptr<NginxServer> only13 = offering("TLSv1.3");
    const std::unique_ptr<NginxServer> only11 = offering("TLSv1.1");
    const std::unique_ptr<NginxServer> old = offering("TLSv1 TLSv1.1");
    // Each case pairs a server with a TLS_MAX. The value with spaces around it must work like
    // "1.2", and a server with only TLS 1.3 must be refused once the limit is 1.2.
    const struct
    {
        const NginxServer& server;
        const char* tlsMax;
        const char* negotiated; // empty: refused
        const char* says = "";
    } cases[] = {
        {*both, "", "TLSv1.3"},
        {*both, "1.3", "TLSv1.3"},
        {*both, " 1.2 ", "TLSv1.2"},
        {*only12, "", "TLSv1.2"},
        {*only13, "", "TLSv1.3"},
        {*only13, "1.2", "", "der Server muss TLS 1.2 anbieten; TLS_MAX=1.2"},
        {*only11, "", "", "der Server muss TLS 1.2 oder TLS 1.3 anbieten"},
        {*old, "", "", "der Server muss TLS 1.2 oder TLS 1.3 anbieten"},
        {*old, "1.2", "", "der Server muss TLS 1.2 anbieten"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.tlsMax) + " against " + c.server.baseUrl().toStdString());
        TransferSettings settings = withAccount(c.server.caFile());
        settings.tlsMax = QString::fromLatin1(c.tlsMax);
        // Several cases share a server and its log grows from case to case, so the checks count
        // from the length found here, not from zero.
        const qsizetype before = c.server.accessLog().size();
        // True when the text is not empty, which means that the case expects a connection.
        if (*c.negotiated) {
            MemorySink sink;
            DownloadClient(settings).fetch(joinUrl(c.server.baseUrl(), kProgram), sink);
            EXPECT_TRUE(sink.data() == m_program);
            const QList<AccessLogEntry> log = c.server.accessLog(before + 1);
            ASSERT_EQ(log.size(), before + 1);
            EXPECT_EQ(log.last().tlsProtocol, QString::fromLatin1(c.negotiated));
        } else {
            const std::string message = fetchFailure(settings, joinUrl(c.server.baseUrl(), kProgram));
            // Two things must be in the message: that the TLS handshake failed, and which versions
            // the server would have to offer under the present limit.
            EXPECT_NE(message.find("TLS-Verbindungsaufbau"), std::string::npos) << message;
            EXPECT_NE(message.find(c.says), std::string::npos) << message;
            EXPECT_EQ(c.server.accessLog().size(), before) << "no request may pass";
        }
    }
    // The old servers do offer what they say, to a client that takes it.
    EXPECT_EQ(only11->handshakeVersion(QStringLiteral("-tls1_1")), QStringLiteral("TLSv1.1"));
    EXPECT_EQ(old->handshakeVersion(QStringLiteral("-tls1")), QStringLiteral("TLSv1"));
}

// A value of TLS_MAX that names no version we accept is the administrator's error, said with the key,
// never taken as the default (a mistyped limit would widen it): nothing is sent.
TEST_F(DownloadClientTest, AnUnknownTlsMaxIsRefusedBeforeAnyRequest)
{
    NginxServer server(httpsWithAccount());
    // Among these are real versions below the floor, a version that does not exist, the spelling
    // used in nginx's settings and a decimal comma. None of them may be corrected silently.
    for (const char* value : {"1.4", "1.1", "1.0", "TLSv1.2", "1,2", "12", "tls"}) {
        TransferSettings settings = withAccount(server.caFile());
        settings.tlsMax = QString::fromLatin1(value);
        try {
            MemorySink sink;
            DownloadClient(settings).fetch(joinUrl(server.baseUrl(), kProgram), sink);
            ADD_FAILURE() << value << " was taken";
        } catch (const TransferError& error) {
            // Callers can tell by this reason that the configuration is wrong, not the line or the
            // server.
            EXPECT_EQ(error.reason(), TransferError::Reason::Setting) << value;
            EXPECT_TRUE(error.message().startsWith(QStringLiteral("Der Wert TLS_MAX=%1 in zub_zev15.conf (Abschnitt "
                                                                  "SERVER) ist ungültig")
                                                       .arg(QString::fromLatin1(value))))
                << error.message().toStdString();
        }
    }
    EXPECT_TRUE(server.accessLog().isEmpty()) << "no request may pass";
}

// Plain HTTP goes through the proxy as a request with the full URL, HTTPS through a CONNECT
// tunnel. In both the proxy gets its own credentials while the server still sees the user of the
// account.
TEST_F(DownloadClientTest, ProxyWithBasicAuthCarriesHttpAndHttps)
{
    ProxyServer proxy({.user = kProxyUser, .password = kProxyPassword});
    NginxServer plain({.root = m_www.path(), .basicAuthUser = kUser, .basicAuthPassword = kPassword});
    NginxServer secure(httpsWithAccount());

    TransferSettings settings = withAccount(secure.caFile());
    settings.proxyHost = proxy.host();
    settings.proxyPort = proxy.port();
    settings.proxyUser = kProxyUser;
    settings.proxyPassword = kProxyPassword;
    const DownloadClient client(settings);

    for (const NginxServer* server : {&plain, &secure}) {
        MemorySink sink;
        client.fetch(joinUrl(server->baseUrl(), kProgram), sink);
        EXPECT_TRUE(sink.data() == m_program) << server->baseUrl().toStdString();
        ASSERT_EQ(server->accessLog(1).size(), 1);
        EXPECT_EQ(server->accessLog()[0].remoteUser, kUser);
    }
    // Only the plain request shows the proxy's Via header. Inside the tunnel the proxy sees
    // encrypted bytes and cannot add one, so the secure server is not asked for it.
    EXPECT_TRUE(plain.accessLog()[0].via.contains(QLatin1String("tinyproxy")));
    const QStringList requests = proxy.requests();
    // Two fetches make two proxy requests: the proxy credentials go out at once, without a refused
    // first try.
    ASSERT_EQ(requests.size(), 2);
    EXPECT_EQ(requests[0], QStringLiteral("GET %1 HTTP/1.1").arg(joinUrl(plain.baseUrl(), kProgram)));
    EXPECT_EQ(requests[1], QStringLiteral("CONNECT 127.0.0.1:%1 HTTP/1.1").arg(secure.port()));

    // Refused proxy credentials: nothing reaches the server.
    settings.proxyPassword = QStringLiteral("falsch");
    // The client above was built with the right password; fetchFailure builds a new one from the
    // changed settings.
    for (const NginxServer* server : {&plain, &secure}) {
        const std::string message = fetchFailure(settings, joinUrl(server->baseUrl(), kProgram));
        EXPECT_NE(message.find("401"), std::string::npos) << message;
        // Still the one entry from the successful fetch above, so the refused request ended at the
        // proxy.
        EXPECT_EQ(server->accessLog().size(), 1);
    }
}

TEST_F(DownloadClientTest, EmptyProxyHostMeansADirectConnection)
{
    ProxyServer proxy({.user = kProxyUser, .password = kProxyPassword});
    NginxServer server({.root = m_www.path(), .basicAuthUser = kUser, .basicAuthPassword = kPassword});
    // Many HTTP clients take a proxy from this variable. The test sets it to a running proxy, so a
    // client that followed it would show up in the proxy's requests.
    qputenv("http_proxy", QStringLiteral("http://127.0.0.1:%1").arg(proxy.port()).toUtf8());

    TransferSettings settings = withAccount();
    // Port and credentials are filled in on purpose while the host stays empty: the host alone
    // decides whether a proxy is used.
    settings.proxyPort = proxy.port();
    settings.proxyUser = kProxyUser;
    settings.proxyPassword = kProxyPassword;
    MemorySink sink;
    DownloadClient(settings).fetch(joinUrl(server.baseUrl(), kProgram), sink);
    // The environment belongs to the whole process, so the variable is taken back before the
    // checks and before other tests run.
    qunsetenv("http_proxy");

    EXPECT_TRUE(sink.data() == m_program);
    EXPECT_TRUE(proxy.requests().isEmpty());
    ASSERT_EQ(server.accessLog(1).size(), 1);
    // Nginx logs "-" for a header that did not come, so no proxy was in between.
    EXPECT_EQ(server.accessLog()[0].via, QStringLiteral("-"));
}

// The port is judged before a connection is made: the message names the value, and the server that
// the URL points to gets no request.
TEST_F(DownloadClientTest, InvalidProxyPortIsRefusedBeforeAnyRequest)
{
    FaultServer server;
    TransferSettings settings = withAccount();
    settings.proxyHost = QStringLiteral("127.0.0.1");
    settings.proxyPort = -1;
    const std::string message = fetchFailure(settings, joinUrl(server.baseUrl(), kProgram));
    EXPECT_NE(message.find("Proxy-Port -1"), std::string::npos) << message;
    EXPECT_TRUE(server.requests().isEmpty());
}

TEST_F(DownloadClientTest, FileSinkBecomesTheFinalFileOnlyWhenComplete)
{
    NginxServer server(httpsWithAccount());
    const DownloadClient client(withAccount(server.caFile()));
    const QString dat = m_target.filePath(kProgram + QStringLiteral(".dat"));
    writeFile(dat, "alte Kopie");

    {
        // A failed retry leaves the older .dat as it was and no temporary file behind.
        FileSink sink(m_target.path());
        // The temporary file exists from construction on, in the target folder itself; this makes
        // sure that the listing below proves a removal.
        EXPECT_TRUE(QFile::exists(sink.temporaryPath()));
        fetchFailure(client.settings(), joinUrl(server.baseUrl(), QStringLiteral("fehlt.exe")), sink);
        // Looked at while the sink still exists: the failed transfer itself removes the temporary
        // file, not only the destructor.
        EXPECT_EQ(entries(m_target.path()), QStringList{kProgram + QStringLiteral(".dat")});
        EXPECT_EQ(readFile(dat), QByteArray("alte Kopie"));
    }
    {
        // A new sink for the new try, as the temporary file of the first one is gone.
        FileSink sink(m_target.path());
        client.fetch(joinUrl(server.baseUrl(), kProgram), sink);
        EXPECT_EQ(sink.size(), m_program.size());
        // Until this call the old content stands under the final name; commit replaces it and
        // leaves no temporary file beside it.
        sink.commit(dat);
        EXPECT_TRUE(readFile(dat) == m_program);
        EXPECT_EQ(entries(m_target.path()), QStringList{kProgram + QStringLiteral(".dat")});
    }
    // The mask can only be read by setting it, so it is set to 0 for a moment and put back by the
    // next call.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    struct stat info
    {
    };
    ASSERT_EQ(::stat(QFile::encodeName(dat).constData(), &info), 0);
    // With a mask of 022, for example, the file must have 0644, as if it had been created
    // normally, and not the narrow 0600 that is common for temporary files.
    EXPECT_EQ(info.st_mode & 0777, 0666 & ~mask) << "the committed file has the usual permissions";
}

// Shows two ways for the file to go: the destructor of a sink that was not committed, and a
// transfer that broke off while the sink lives on.
TEST(FileSinkTest, TemporaryFileGoesWithoutCommitAndAfterATruncatedTransfer)
{
    QTemporaryDir target;
    {
        FileSink sink(target.path());
        sink.write("abc", 3);
        const QString temporary = sink.temporaryPath();
        EXPECT_TRUE(temporary.startsWith(target.path() + QLatin1Char('/')));
        EXPECT_TRUE(QFile::exists(temporary));
    }
    EXPECT_TRUE(entries(target.path()).isEmpty());

    FaultServer server({.body = randomBytes(600 * 1024), .ending = FaultReply::Ending::Truncated});
    FileSink sink(target.path());
    fetchFailure(withAccount(), server.baseUrl() + QStringLiteral("x"), sink);
    // The sink is still in scope, so the removal comes from the failed transfer.
    EXPECT_TRUE(entries(target.path()).isEmpty());
    // After a failed transfer there is nothing left to place, so commit has to throw and must not
    // create an empty or partial x.dat.
    EXPECT_THROW(sink.commit(target.filePath(QStringLiteral("x.dat"))), platform::Exception);
    EXPECT_TRUE(entries(target.path()).isEmpty());
}

// A body of several write-back steps, flushed beside the writing, arrives whole, and a sink dropped
// in the middle of one removes its file.
TEST(FileSinkTest, LargeBodyFlushedBesideTheWritingArrivesWhole)
{
    QTemporaryDir target;
    const QByteArray piece = randomBytes(1024 * 1024);
    // Two whole steps and three pieces of 1 MiB more, so the body crosses the step boundary more
    // than once and goes on after the second.
    const qint64 pieces = 2 * FileSink::kWriteBackStep / piece.size() + 3;
    {
        FileSink sink(target.path());
        for (qint64 n = 0; n < pieces; ++n)
            sink.write(piece.constData(), piece.size());
        // No client drives the sink here, so the test itself ends the body before it commits.
        sink.end();
        sink.commit(target.filePath(QStringLiteral("gross.bin")));
    }
    QFile written(target.filePath(QStringLiteral("gross.bin")));
    // Read back piece by piece, so the comparison does not need the whole file in memory; the size
    // is checked first, so extra bytes at the end would show too.
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    ASSERT_EQ(written.size(), pieces * piece.size());
    for (qint64 n = 0; n < pieces; ++n)
        ASSERT_EQ(written.read(piece.size()), piece) << "piece " << n;
    written.close();
    // Makes the folder empty again, or the last check of this test would find this file.
    QFile::remove(written.fileName());

    {
        FileSink sink(target.path());
        // One step and one more piece, then the scope ends without end or commit, shortly after a
        // step was filled.
        for (qint64 n = 0; n < FileSink::kWriteBackStep / piece.size() + 1; ++n)
            sink.write(piece.constData(), piece.size());
    }
    EXPECT_TRUE(entries(target.path()).isEmpty());
}

// The two places where the sink depends on the folder: creating the temporary file, and renaming
// it to the final name.
TEST(FileSinkTest, FailuresToCreateOrPlaceTheFileNameTheSystemReason)
{
    QTemporaryDir target;
    try {
        FileSink sink(target.filePath(QStringLiteral("gibt-es-nicht")));
        ADD_FAILURE() << "a sink in a missing folder";
    } catch (const platform::Exception& error) {
        EXPECT_TRUE(error.message().contains(QLatin1String("gibt-es-nicht")));
        // The expected text comes from strerror, so the check does not depend on the language of
        // the system.
        EXPECT_TRUE(error.message().contains(QString::fromLocal8Bit(std::strerror(ENOENT))))
            << error.message().toStdString();
    }

    // The final name is taken by a folder: the rename fails, the temporary file goes.
    ASSERT_TRUE(QDir(target.path()).mkdir(QStringLiteral("x.dat")));
    FileSink sink(target.path());
    sink.write("abc", 3);
    EXPECT_THROW(sink.commit(target.filePath(QStringLiteral("x.dat"))), platform::Exception);
    // The folder that took the name is untouched, and the temporary file is gone although the sink
    // still exists.
    EXPECT_EQ(entries(target.path()), QStringList{QStringLiteral("x.dat")});
}

TEST(FileSinkTest, WriteErrorNamesTheSystemReasonAndRemovesTheTemporaryFile)
{
    // A file size limit makes writes fail as a full disk would, also for root.
    QTemporaryDir target;
    // Created before the limit is lowered, so that creating the file cannot be what fails.
    FileSink sink(target.path());
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // By default this signal ends the process when a write goes beyond the limit. Ignored, it lets
    // the write fail with EFBIG, which the sink can report.
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    // Only the soft limit is lowered; the hard one stays, so the process may raise it again
    // afterwards without special rights.
    small.rlim_cur = 64 * 1024;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);

    const QByteArray piece = randomBytes(16 * 1024);
    QString message;
    try {
        // Up to 64 pieces of 16 KiB make 1 MiB against a limit of 64 KiB. The surplus makes the
        // limit bite even if the sink collects bytes before it writes them.
        for (int i = 0; i < 64; ++i)
            sink.write(piece.constData(), piece.size());
    } catch (const platform::Exception& error) {
        message = error.message();
    }
    ::setrlimit(RLIMIT_FSIZE, &saved);
    // Limit and handler hold for the whole process and are put back before the checks, so that the
    // test's own output is not affected by them.
    std::signal(SIGXFSZ, previousHandler);

    EXPECT_TRUE(message.contains(QString::fromLocal8Bit(std::strerror(EFBIG)))) << message.toStdString();
    EXPECT_TRUE(entries(target.path()).isEmpty());
}

// The reserve works at two moments: on the announced length before anything is written, and during
// a body without length, when the space left comes down to the reserve.
TEST(FileSinkTest, BodyThatWouldEatIntoTheFreeSpaceReserveIsRefused)
{
    QTemporaryDir target;
    // The room is asked for through an open folder, which is needed only for this one question.
    const int folder =
        ::open(QFile::encodeName(target.path()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const qint64 available = platform::fileSystemRoomOf(folder).available;
    ::close(folder);
    // The second case sets the reserve to the available bytes less 4 MiB, so there must be clearly
    // more than that for the numbers to make sense.
    ASSERT_GT(available, 8 << 20);

    // The first reply announces 2 to the power of 60 bytes but carries three. The second does not
    // end by itself; its reserve leaves about 4 MiB for the body, so the refusal comes soon and
    // the disk is not filled.
    const struct
    {
        const char* what;
        FaultReply reply;
        FreeSpaceReserve reserve;
        std::string reason;
    } cases[] = {
        // A length beyond any disk is refused before a byte is written, with the default reserve.
        {"announced", {.body = "abc", .announcedLength = qint64(1) << 60}, {}, "nicht genug Platz"},
        // A body without length stops when the disk would have less than the reserve left.
        {"endless",
         {.body = randomBytes(64 * 1024), .ending = FaultReply::Ending::Endless},
         {.fixedBytes = available - (4 << 20)},
         "Der Download wurde abgebrochen"},
    };
    for (const auto& c : cases) {
        FaultServer server(c.reply);
        FileSink sink(target.path(), c.reserve);
        // Stays in place when nothing is thrown, so the failed search for the reason prints a text
        // that says so.
        std::string message = "<no error>";
        try {
            DownloadClient(withAccount()).fetch(server.baseUrl() + QStringLiteral("x"), sink);
        } catch (const platform::Exception& error) {
            // A full disk must not look like a failed transfer: a caller that catches
            // TransferError, perhaps to try again, must not catch this one.
            EXPECT_EQ(dynamic_cast<const TransferError*>(&error), nullptr) << "a problem of the disk";
            message = error.message().toStdString();
        }
        EXPECT_NE(message.find(c.reason), std::string::npos) << c.what << ": " << message;
        EXPECT_NE(message.find(target.path().toStdString()), std::string::npos) << message;
        EXPECT_TRUE(entries(target.path()).isEmpty()) << c.what;
    }
}

// One percent of the disk, but at least 64 MiB and at most 1 GiB, unless a fixed number of bytes
// is set.
TEST(FreeSpaceReserveTest, DefaultIsOnePercentBetween64MiBAnd1GiB)
{
    constexpr qint64 MiB = qint64(1) << 20;
    const FreeSpaceReserve reserve;
    // One percent of 1024 MiB would be about 10 MiB, so the lower bound applies. For 20000 MiB it
    // is 200 MiB, between the bounds, and for 1000000 MiB it would be 10000 MiB, cut to 1024.
    EXPECT_EQ(reserve.bytesFor(1024 * MiB), 64 * MiB);
    EXPECT_EQ(reserve.bytesFor(20000 * MiB), 200 * MiB);
    EXPECT_EQ(reserve.bytesFor(1000000 * MiB), 1024 * MiB);
    // A fixed value replaces the calculation together with its bounds; 0 is a real setting that
    // turns the reserve off, not a sign for "not set".
    EXPECT_EQ(FreeSpaceReserve{.fixedBytes = 0}.bytesFor(1000000 * MiB), 0);
}
