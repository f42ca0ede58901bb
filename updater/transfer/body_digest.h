#pragma once

#include "platform/exception.h"
#include "updater/catalogue/expected_content.h"
#include "updater/transfer/download_sink.h"
#include "updater/trust/sha256.h"

#include <optional>

namespace updater {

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
// checks the complete body.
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

private:
    ContentMismatch longer() const;
    ContentMismatch shorter(quint64 size) const;

    QString m_fileName;
    ExpectedContent m_expected;
    DownloadSink& m_target;
    std::optional<Sha256> m_sha;
    quint64 m_received = 0;
    std::optional<QString> m_verdict; // after finish(): empty when the body matched, else the reason
};

} // namespace updater
