#include "updater/transfer/zstd_decoding_sink.h"

#include "platform/exception.h"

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

ZstdDecodingSink::~ZstdDecodingSink() = default;

void ZstdDecodingSink::fail(const QString& reason) const
{
    throw platform::Exception(QStringLiteral("Die Datei lässt sich nicht entpacken: %1").arg(reason));
}

void ZstdDecodingSink::startFrame()
{
    ZSTD_DCtx_reset(m_context.get(), ZSTD_reset_session_and_parameters);
    ZSTD_DCtx_setParameter(m_context.get(), ZSTD_d_windowLogMax, kLargestWindowLog);
    // The reference counts for one frame: the patch's.
    if (!m_reference.isEmpty() &&
        ZSTD_isError(ZSTD_DCtx_refPrefix(m_context.get(), m_reference.data(), size_t(m_reference.size()))))
        fail(QStringLiteral("die installierte Datei kann nicht als Grundlage dienen"));
    m_consumed = 0;
    m_decoded = 0;
    m_frameDone = false;
}

void ZstdDecodingSink::begin(qint64)
{
    // How long the decoded file will be, the catalogue's SIZE says further down.
    m_target.begin(-1);
}

size_t ZstdDecodingSink::decodeStep(ZSTD_inBuffer& input)
{
    ZSTD_outBuffer output{m_output.get(), ZSTD_DStreamOutSize(), 0};
    const size_t result = ZSTD_decompressStream(m_context.get(), &output, &input);
    if (ZSTD_isError(result))
        fail(QString::fromLatin1(ZSTD_getErrorName(result)));
    if (output.pos > 0) {
        m_target.write(m_output.get(), qsizetype(output.pos));
        m_decoded += qint64(output.pos);
    }
    m_frameDone = result == 0;
    return output.pos;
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
