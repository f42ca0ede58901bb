#include "platform/exception.h"
#include "platform/file_system.h"
#include "tests/support/sandbox.h"
#include "updater/transfer/download_sink.h"
#include "updater/transfer/zstd_decoding_sink.h"

#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <optional>

namespace fs = platform::fs;
using updater::MemorySink;
using updater::ZstdDecodingSink;

namespace {

QByteArray randomBytes(qsizetype size, quint32 seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator(seed).fillRange(reinterpret_cast<quint32*>(bytes.data()), size / 4);
    return bytes;
}

// Decoded in memory and in a room on the disk, the same frames give the same bytes; in a room the
// pages are let go every few MiB, so the files here are larger than a few steps, and their matches
// reach back further than a step.
class ZstdDecodingSinkTest : public ::testing::Test
{
protected:
    // What the zstd tool writes for `input` with `arguments`.
    QByteArray zstd(const QStringList& arguments, const QByteArray& input)
    {
        Sandbox::write(m_work.filePath("in"), input);
        QProcess process;
        process.start(QStringLiteral(ZUB_TEST_ZSTD),
                      arguments + QStringList{"-q", "-f", m_work.filePath("in"), "-o", m_work.filePath("out")});
        EXPECT_TRUE(process.waitForFinished(60000));
        EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
        return Sandbox::read(m_work.filePath("out"));
    }

    // `frame` decoded in pieces of `piece` bytes, in a room of `roomSize` bytes (-1: in memory).
    QByteArray decode(const QByteArray& frame, qsizetype piece, qint64 roomSize,
                      const fs::MappedFile* reference = nullptr, qsizetype restartAt = -1)
    {
        MemorySink out;
        std::optional<fs::ScratchMapping> room;
        std::optional<ZstdDecodingSink> decoder;
        if (roomSize >= 0) {
            room = fs::ScratchMapping::create(fs::Folder::open(m_work.path()), roomSize);
            decoder.emplace(out, reference, *room);
        } else {
            decoder.emplace(out, reference ? reference->bytes() : QByteArrayView());
        }
        decoder->begin(frame.size());
        for (qsizetype at = 0; at < frame.size(); at += piece) {
            if (at == restartAt) {
                decoder->restart();
                at = 0;
                restartAt = -1;
            }
            decoder->write(frame.constData() + at, std::min(piece, frame.size() - at));
        }
        decoder->end();
        EXPECT_EQ(decoder->decodedBytes(), out.data().size());
        return out.data();
    }

    QTemporaryDir m_work;
};

TEST_F(ZstdDecodingSinkTest, PatchesAndCompressedFilesDecodeAlikeInMemoryAndInARoom)
{
    constexpr qsizetype kSize = 3 * ZstdDecodingSink::kReleaseStep + 4321;
    const QByteArray old = randomBytes(kSize, 1);
    QByteArray current = old;
    for (int place = 0; place < 12; ++place)
        current.replace(place * (kSize / 12) + 99, 5000, randomBytes(5000, 100 + place));
    Sandbox::write(m_work.filePath("old"), old);
    const fs::MappedFile reference = fs::MappedFile::map(fs::Folder::open(m_work.path()), "old", kSize);
    // Its second half repeats its first: matches reach back half the file.
    const QByteArray half = randomBytes(kSize / 2, 7);
    const QByteArray repeating = half + half;

    struct Case
    {
        const char* name;
        QByteArray frame;
        QByteArray expected;
        const fs::MappedFile* reference;
    };
    const Case cases[] = {
        {"patch", zstd({"--long=27", "--patch-from=" + m_work.filePath("old")}, current), current, &reference},
        {"compressed, long matches", zstd({"--long=27", "-3"}, repeating), repeating, nullptr},
        {"compressed, small", zstd({"-19"}, "Rechnung " + QByteArray(1000, 'x')), "Rechnung " + QByteArray(1000, 'x'),
         nullptr},
    };
    for (const Case& c : cases) {
        ASSERT_FALSE(c.frame.isEmpty()) << c.name;
        for (const qsizetype piece : {qsizetype(7), qsizetype(64 * 1024)}) {
            EXPECT_TRUE(decode(c.frame, piece, -1, c.reference) == c.expected) << c.name << " in memory, " << piece;
            EXPECT_TRUE(decode(c.frame, piece, c.expected.size(), c.reference) == c.expected)
                << c.name << " in a room, " << piece;
        }
        // A body that starts over within the run decodes from the start again.
        EXPECT_TRUE(decode(c.frame, 4096, c.expected.size(), c.reference, c.frame.size() / 2 / 4096 * 4096) ==
                    c.expected)
            << c.name << " started over";
    }

    // A frame that decodes to more than its room holds is an error of the transfer.
    EXPECT_THROW(decode(cases[1].frame, 64 * 1024, repeating.size() - 1), platform::Exception);
    // So is a patch without the file it starts from.
    EXPECT_THROW(decode(cases[0].frame, 64 * 1024, current.size()), platform::Exception);
}

} // namespace
