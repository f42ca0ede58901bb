#include "updater/transfer/zstd_decoding_sink.h"

#include "platform/exception.h"

// The decoder writing straight into a buffer of the caller's (ZSTD_d_stableOutBuffer) is part of
// the library's advanced interface.
#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>

namespace updater {

namespace {
// "--long=31" is the largest window a patch may use; files above 2 GiB get no patch.
constexpr int kLargestWindowLog = 31;
} // namespace

void ZstdDecodingSink::FreeContext::operator()(ZSTD_DCtx_s* context) const noexcept
{
    ZSTD_freeDCtx(context);
}

ZstdDecodingSink::ZstdDecodingSink(DownloadSink& target, QByteArrayView reference)
    : m_target(target), m_reference(reference), m_context(ZSTD_createDCtx()),
      m_output(std::make_unique_for_overwrite<char[]>(ZSTD_DStreamOutSize()))
{
    if (!m_context)
        fail(QStringLiteral("libzstd kann keinen Dekoder anlegen"));
    startFrame();
}

ZstdDecodingSink::ZstdDecodingSink(DownloadSink& target, const platform::fs::MappedFile* reference,
                                   const platform::fs::ScratchMapping& room)
    : m_target(target), m_reference(reference ? reference->bytes() : QByteArrayView()), m_referenceFile(reference),
      m_room(&room), m_context(ZSTD_createDCtx())
{
    if (!m_context)
        fail(QStringLiteral("libzstd kann keinen Dekoder anlegen"));
    startFrame();
}

ZstdDecodingSink::~ZstdDecodingSink() = default;

void ZstdDecodingSink::fail(const QString& reason) const
{
    throw platform::Exception(QStringLiteral("Die Datei lässt sich nicht entpacken: %1").arg(reason));
}

void ZstdDecodingSink::startFrame()
{
    ZSTD_DCtx_reset(m_context.get(), ZSTD_reset_session_and_parameters);
    ZSTD_DCtx_setParameter(m_context.get(), ZSTD_d_windowLogMax, kLargestWindowLog);
    if (m_room && ZSTD_isError(ZSTD_DCtx_setParameter(m_context.get(), ZSTD_d_stableOutBuffer, 1)))
        fail(QStringLiteral("libzstd kann nicht in eine Arbeitsdatei entpacken"));
    // The reference counts for one frame: the patch's.
    if (!m_reference.isEmpty() &&
        ZSTD_isError(ZSTD_DCtx_refPrefix(m_context.get(), m_reference.data(), size_t(m_reference.size()))))
        fail(QStringLiteral("die installierte Datei kann nicht als Grundlage dienen"));
    m_consumed = 0;
    m_decoded = 0;
    m_releasedAt = 0;
    m_frameDone = false;
    if (m_room)
        m_room->preparePages(0, kReleaseStep);
}

void ZstdDecodingSink::begin(qint64)
{
    // How long the decoded file will be, the catalogue's SIZE says further down.
    m_target.begin(-1);
}

size_t ZstdDecodingSink::decodeStep(ZSTD_inBuffer& input)
{
    // Into the room the output goes on where the last step left it: the decoder finds earlier output
    // there, which its matches refer to.
    ZSTD_outBuffer output = m_room ? ZSTD_outBuffer{m_room->data(), size_t(m_room->size()), size_t(m_decoded)}
                                   : ZSTD_outBuffer{m_output.get(), ZSTD_DStreamOutSize(), 0};
    const size_t start = output.pos;
    const size_t result = ZSTD_decompressStream(m_context.get(), &output, &input);
    if (ZSTD_isError(result))
        fail(QString::fromLatin1(ZSTD_getErrorName(result)));
    const size_t produced = output.pos - start;
    if (produced > 0) {
        m_target.write(static_cast<const char*>(output.dst) + start, qsizetype(produced));
        m_decoded += qint64(produced);
    }
    m_frameDone = result == 0;
    if (m_room && m_decoded - m_releasedAt >= kReleaseStep)
        releaseTouchedPages();
    return produced;
}

void ZstdDecodingSink::releaseTouchedPages() noexcept
{
    // Matches reach back anywhere, so all of it goes; what is needed again comes back from the file.
    m_room->releasePages(0, m_decoded);
    if (m_referenceFile)
        m_referenceFile->releasePages(0, m_reference.size());
    m_releasedAt = m_decoded;
    m_room->preparePages(m_decoded, m_decoded + kReleaseStep);
}

void ZstdDecodingSink::write(const char* data, qsizetype size)
{
    ZSTD_inBuffer input{data, size_t(size), 0};
    while (input.pos < input.size) {
        if (m_frameDone)
            fail(QStringLiteral("hinter dem Ende des Zstandard-Rahmens folgen weitere Daten"));
        decodeStep(input);
    }
    // What is still held inside the decoder comes out with the next input or at the end.
    m_consumed += size;
}

void ZstdDecodingSink::end()
{
    // Flush what the decoder still holds.
    while (!m_frameDone) {
        ZSTD_inBuffer input{nullptr, 0, 0};
        if (decodeStep(input) == 0 && !m_frameDone)
            fail(QStringLiteral("der Zstandard-Rahmen endet vorzeitig"));
    }
    m_target.end();
}

void ZstdDecodingSink::discard() noexcept
{
    m_target.discard();
}

void ZstdDecodingSink::resume(qint64 from, qint64 total)
{
    if (from != m_consumed)
        DownloadSink::resume(from, total);
}

void ZstdDecodingSink::restart()
{
    m_target.restart();
    startFrame();
}

} // namespace updater
