/*
 * Runs real fetches over HTTP/2 against a local server that resets streams or falls silent, and
 * checks how the client reports the failure and recovers. The fixture supplies the files, the
 * server and matching client settings. The first test calls the client directly and reads the
 * error it throws, while the second puts the retry layer on top and reads its outcome and notes.
 * In both, the server's connection count shows whether a connection was kept or replaced, so each
 * case needs a server and client of its own.
 */
#include "updater/transfer/download_client.h"
#include "updater/transfer/download_sink.h"
#include "updater/transfer/retrying_fetch.h"
#include "updater/transfer/transfer_error.h"

#include "tests/support/http2_fault_server.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace updater;
using testsupport::Http2FaultServer;
using testsupport::Http2Misbehaviour;
using Fault = Http2Misbehaviour::Fault;
using Reason = TransferError::Reason;

namespace {

// Named once because the settings send it and the first test also checks that no error message
// contains it.
const QString kPassword = QStringLiteral("Test-Kennwort-9");

// A folder of small files and an HTTP/2 server for it that misbehaves as the test says.
class Http2FaultsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_www.isValid());
        // Each file holds its own name, for example "content of a.dll", so a reply with the wrong
        // file or with doubled bytes fails the comparison.
        for (const char* name : {"a.dll", "b.dll"}) {
            QFile file(m_www.filePath(QString::fromLatin1(name)));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(QByteArray("content of ") + name);
        }
    }

    // The caller owns the server and must keep it alive for as long as a client made from its
    // settings is fetching.
    std::unique_ptr<Http2FaultServer> serve(Http2Misbehaviour misbehaviour)
    {
        return std::make_unique<Http2FaultServer>(m_www.path(), misbehaviour);
    }

    static TransferSettings settingsFor(const Http2FaultServer& server)
    {
        TransferSettings settings;
        settings.user = QStringLiteral("zubupdate");
        settings.password = kPassword;
        settings.caFile = server.caFile();
        settings.connectTimeoutSeconds = 10;
        settings.stallTimeoutSeconds = 60; // a transfer's own limit stays out of the way
        // Far below the 60 seconds above, so on a silent connection this limit is the one that
        // ends the fetch.
        settings.silentConnectionSeconds = 2;
        return settings;
    }

    QTemporaryDir m_www;
};

// What one fetch's failure says: by its reason, never its text, it is tried again and sends nobody
// to check the address and the account.
TEST_F(Http2FaultsTest, AResetStreamAndASilentConnectionAreTransientFailuresOfTheirOwnReason)
{
    struct Case
    {
        const char* what;
        Http2Misbehaviour misbehaviour;
        Reason reason;
    };
    const Case cases[] = {
        {"reset INTERNAL_ERROR", {Fault::ResetStream, 1, Http2Misbehaviour::ResetCode::InternalError}, Reason::StreamReset},
        {"reset CANCEL", {Fault::ResetStream, 1, Http2Misbehaviour::ResetCode::Cancel}, Reason::StreamReset},
        {"silent from the first request", {Fault::GoSilent, 0}, Reason::Stalled},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto server = serve(c.misbehaviour);
        // Declared after the server, so it is destroyed first and never outlives the server it
        // talks to.
        const DownloadClient client(settingsFor(*server));
        MemorySink sink;
        QElapsedTimer took;
        took.start();
        try {
            client.fetch(server->baseUrl() + QStringLiteral("a.dll"), sink);
            // This records a failure without leaving the loop, so the checks below still run.
            ADD_FAILURE() << "no failure";
        } catch (const TransferError& error) {
            EXPECT_EQ(error.reason(), c.reason) << error.message().toStdString();
            EXPECT_EQ(error.code(), platform::ErrorCode::Transfer);
            EXPECT_TRUE(error.isTransient());
            EXPECT_FALSE(error.mayBeTheSettings());
            EXPECT_TRUE(error.message().contains(server->baseUrl() + QStringLiteral("a.dll")));
            EXPECT_FALSE(error.message().contains(kPassword));
        }
        // Tells the two limits apart: ending by the 2 second silence limit passes, waiting for the
        // 60 second stall limit would not.
        EXPECT_LT(took.elapsed(), 10'000);
        // The next fetch gets the file: a new stream, or a new connection where the old one fell silent.
        MemorySink again;
        client.fetch(server->baseUrl() + QStringLiteral("a.dll"), again);
        EXPECT_EQ(again.data(), "content of a.dll");
        if (c.reason == Reason::Stalled) {
            EXPECT_TRUE(server->silentConnectionClosed());
            EXPECT_EQ(server->connections(), 2);
        } else {
            EXPECT_EQ(server->connections(), 1) << "a single reset keeps the connection";
        }
    }
}

// A file whose stream is reset again goes on a connection of its own; the other files stay on theirs.
TEST_F(Http2FaultsTest, AFileResetTwiceGoesOnAFreshConnection)
{
    struct Case
    {
        int resets;
        int connections;
    };
    // With one reset, the second attempt succeeds on the connection already open: 2 attempts, 1
    // note, 1 connection. With two, the third attempt opens another: 3 attempts, 2 notes, 2
    // connections.
    for (const Case c : {Case{1, 1}, Case{2, 2}}) {
        SCOPED_TRACE(c.resets);
        const auto server = serve({Fault::ResetStream, 2, Http2Misbehaviour::ResetCode::InternalError, c.resets});
        const DownloadClient client(settingsFor(*server));
        MemorySink first;
        client.fetch(server->baseUrl() + QStringLiteral("b.dll"), first); // opens the connection
        RetryPolicy policy;
        // A single short wait keeps the test quick; the case with two resets still expects two
        // retries from this one entry.
        policy.waits = {std::chrono::milliseconds(10)};
        const RetryingFetch retrying(
            [&client](const QString& url, DownloadSink& sink, const ProgressHandlers& handlers, const CancelToken* cancel,
                      const RangeRequest* range, ReplyFacts* facts) { client.fetch(url, sink, handlers, cancel, range, facts); },
            policy);
        MemorySink sink;
        QStringList notes;
        const FetchOutcome outcome = retrying.fetch({server->baseUrl()}, QStringLiteral("a.dll"), sink, {}, nullptr,
                                                    false, [&notes](const QString& note) { notes << note; });
        // All attempts share this sink, so equality also shows that nothing from a reset attempt
        // is left in front of the content.
        EXPECT_EQ(sink.data(), "content of a.dll");
        EXPECT_EQ(outcome.attempts, c.resets + 1);
        EXPECT_EQ(notes.size(), c.resets);
        for (const QString& note : notes)
            EXPECT_TRUE(note.startsWith(QStringLiteral("Der Server brach die Übertragung ab, neuer Versuch in")))
                << note.toStdString();
        EXPECT_EQ(server->connections(), c.connections);
    }
}

} // namespace
