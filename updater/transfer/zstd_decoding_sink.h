#pragma once

#include "updater/transfer/download_sink.h"

#include <QByteArrayView>
#include <memory>

struct ZSTD_DCtx_s;
struct ZSTD_inBuffer_s;

namespace updater {

// Decodes a Zstandard frame as it arrives and passes the decoded bytes on to `target`: a compressed
// file, or, with a reference (the installed file), a patch that "zstd --patch-from=<old> <new>"
// wrote (any level, "--long" windows up to 2 GiB). Input and output go through in buffer-sized
// pieces, so memory stays flat whatever the size of the file. The body must be exactly one frame:
// data after its end, or an end before it, is an error (platform::Exception) of the transfer.
// Resumes and restarts like the sinks it feeds: within a run the decoder goes on where it stands.
class ZstdDecodingSink : public DownloadSink
{
public:
    ZstdDecodingSink(DownloadSink& target, QByteArrayView reference = {});
    ~ZstdDecodingSink() override;

    void begin(qint64 announcedSize) override;
    void write(const char* data, qsizetype size) override;
    void end() override;
    void discard() noexcept override;
    void resume(qint64 from, qint64 total) override;
    void restart() override;

    qint64 decodedBytes() const noexcept { return m_decoded; }

private:
    void startFrame();
    // Decodes what `input` holds into the target as far as one output buffer goes; the bytes written.
    size_t decodeStep(ZSTD_inBuffer_s& input);
    [[noreturn]] void fail(const QString& reason) const;

    DownloadSink& m_target;
    QByteArrayView m_reference;
    struct FreeContext
    {
        void operator()(ZSTD_DCtx_s* context) const noexcept;
    };
    std::unique_ptr<ZSTD_DCtx_s, FreeContext> m_context;
    std::unique_ptr<char[]> m_output;
    qint64 m_consumed = 0;
    qint64 m_decoded = 0;
    bool m_frameDone = false;
};

} // namespace updater
