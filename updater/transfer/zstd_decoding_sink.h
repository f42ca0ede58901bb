#pragma once

#include "platform/file_system.h"
#include "updater/transfer/download_sink.h"

#include <QByteArrayView>
#include <memory>

struct ZSTD_DCtx_s;
struct ZSTD_inBuffer_s;

namespace updater {

// Decodes a Zstandard frame as it arrives and passes the decoded bytes on to `target`: a compressed
// file, or, with a reference (the installed file), a patch that "zstd --patch-from=<old> <new>"
// wrote (any level, "--long" windows up to 2 GiB). The body must be exactly one frame: data after
// its end, or an end before it, is an error (platform::Exception) of the transfer.
// Resumes and restarts like the sinks it feeds: within a run the decoder goes on where it stands.
//
// Memory: a frame's matches reach back as far as its window, for a patch the whole file. Decoding
// in memory keeps that window there. Given a room on the disk at least as large as the decoded file,
// the decoder writes into the room instead and keeps no window of its own; every kReleaseStep of
// output it lets go of the pages of the room and of the mapped reference it touched, so memory
// stays flat whatever the size of the file.
class ZstdDecodingSink : public DownloadSink
{
public:
    // Decodes with the frame's window in memory; `reference` must outlive the sink.
    explicit ZstdDecodingSink(DownloadSink& target, QByteArrayView reference = {});
    // Decodes into `room`; `reference` (may be null) and `room` must outlive the sink. A frame that
    // decodes to more than the room holds fails.
    ZstdDecodingSink(DownloadSink& target, const platform::fs::MappedFile* reference,
                     const platform::fs::ScratchMapping& room);
    ~ZstdDecodingSink() override;

    void begin(qint64 announcedSize) override;
    void write(const char* data, qsizetype size) override;
    void end() override;
    void discard() noexcept override;
    void resume(qint64 from, qint64 total) override;
    void restart() override;

    qint64 decodedBytes() const noexcept { return m_decoded; }

    static constexpr qint64 kReleaseStep = qint64(2) << 20;

private:
    void startFrame();
    void releaseTouchedPages() noexcept;
    // Decodes what `input` holds into the target as far as one output buffer goes; the bytes written.
    size_t decodeStep(ZSTD_inBuffer_s& input);
    [[noreturn]] void fail(const QString& reason) const;

    DownloadSink& m_target;
    QByteArrayView m_reference;
    const platform::fs::MappedFile* m_referenceFile = nullptr;
    const platform::fs::ScratchMapping* m_room = nullptr;
    struct FreeContext
    {
        void operator()(ZSTD_DCtx_s* context) const noexcept;
    };
    std::unique_ptr<ZSTD_DCtx_s, FreeContext> m_context;
    std::unique_ptr<char[]> m_output; // without a room: one piece of output at a time
    qint64 m_consumed = 0;
    qint64 m_decoded = 0;
    qint64 m_releasedAt = 0; // output at the last release of pages
    bool m_frameDone = false;
};

} // namespace updater
