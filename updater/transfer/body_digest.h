#pragma once

#include "platform/exception.h"
#include "updater/catalogue/expected_content.h"
#include "updater/transfer/download_sink.h"
#include "updater/trust/sha256.h"

#include <array>
#include <deque>
#include <exception>
#include <future>
#include <memory>
#include <optional>
#include <vector>

namespace updater {

class WorkerThread;

// The SHA-256 of a body that arrives piece by piece. A small body is digested as it comes; beyond
// kBesideFrom bytes the pieces are gathered into blocks that a thread of its own digests, so that
// the thread that receives the body (the line's, which also decrypts it) only copies them and a
// large file's digest costs its transfer next to no time. At most kBlocks blocks are on their way,
// each made when it is first needed (the thread keeps up with the line, so mostly two): memory
// stays flat. Used by one thread at a time.
class StreamDigest
{
public:
    StreamDigest();
    ~StreamDigest(); // waits for the blocks on their way
    StreamDigest(const StreamDigest&) = delete;
    StreamDigest& operator=(const StreamDigest&) = delete;

    // Throws platform::Exception when libcrypto cannot provide the digest.
    void update(const char* data, qsizetype size);
    // The digest of everything given since the start (32 bytes); the digest then starts over.
    QByteArray finish();
    // Drops what was given: the digest starts over.
    void reset();

    static constexpr qint64 kBesideFrom = 4 * 1024 * 1024;
    static constexpr qsizetype kBlockSize = 512 * 1024;
    static constexpr int kBlocks = 4;

private:
    int freePlace();     // a block to fill: one whose digest is done, a new one, or the oldest once done
    void post();         // the block being filled, to the thread
    void settleOldest(); // waits for the block posted first; rethrows its failure
    void settleAll();

    std::optional<Sha256> m_sha;
    qint64 m_given = 0;
    std::array<std::unique_ptr<char[]>, kBlocks> m_blocks{}; // of kBlockSize each, made when needed
    int m_made = 0;
    int m_place = -1;     // of the block being filled; -1: none
    qsizetype m_used = 0; // bytes in it
    std::vector<int> m_free;                              // blocks made and not in use
    std::deque<int> m_posted;                             // blocks on their way, in the order posted
    std::array<std::future<void>, kBlocks> m_done{};      // of the block posted from each place
    std::array<std::exception_ptr, kBlocks> m_failures{}; // written by the thread before m_done
    std::unique_ptr<WorkerThread> m_worker;               // last: it ends, and with it every job, first
};

// A downloaded file's bytes are not those the catalogue announces; the message names the file and
// what differed.
class ContentMismatch : public platform::Exception
{
public:
    explicit ContentMismatch(QString message) : platform::Exception(std::move(message), platform::ErrorCode::Content) {}
};

// Passes a reply's body on to another sink while it checks it against the catalogue: it computes
// the SHA-256 as the bytes stream through (the file is never read a second time) and stops the
// transfer with ContentMismatch as soon as the body grows beyond the announced size. finish()
// checks the complete body. The digest is taken also where the catalogue gives none: digest()
// then tells whoever records the file what arrived.
class ContentCheckingSink : public DownloadSink
{
public:
    ContentCheckingSink(QString fileName, ExpectedContent expected, DownloadSink& target);

    // Refuses an announced size other than the catalogue's SIZE before any of the body comes.
    void begin(qint64 announcedSize) override;
    void write(const char* data, qsizetype size) override;
    bool isWholeBody(qint64 received) const override
    {
        return m_expected.size && received >= 0 && quint64(received) == *m_expected.size;
    }
    qint64 knownSize() const override { return m_expected.size ? qint64(*m_expected.size) : -1; }
    void discard() noexcept override;
    // A resumed body must be of the catalogue's SIZE, and continue where this sink stands.
    void resume(qint64 from, qint64 total) override;
    void restart() override;
    // Counts bytes that the target holds already (a download kept by an earlier run) as received:
    // they enter the digest and the size, without being written again.
    void takeKept(const char* data, qsizetype size);

    // The body is complete: throws ContentMismatch when it is shorter than announced or its digest
    // differs. Checks once; later calls repeat the outcome.
    void finish();
    // finish(), then the target hears that the body is complete.
    void end() override;

    quint64 received() const noexcept { return m_received; }
    // After a finish() that passed: the SHA-256 of the whole body (32 bytes), kept bytes included.
    const QByteArray& digest() const noexcept { return m_digest; }

private:
    ContentMismatch longer() const;
    ContentMismatch shorter(quint64 size) const;

    QString m_fileName;
    ExpectedContent m_expected;
    DownloadSink& m_target;
    StreamDigest m_sha; // over every byte since the body began
    quint64 m_received = 0;
    QByteArray m_digest;
    std::optional<QString> m_verdict; // after finish(): empty when the body matched, else the reason
};

} // namespace updater
