#include "updater/transfer/body_digest.h"

#include <gtest/gtest.h>

using updater::ContentCheckingSink;
using updater::ContentMismatch;
using updater::ExpectedContent;
using updater::MemorySink;
using updater::StreamDigest;

namespace {

ExpectedContent sizeOnly(quint64 size)
{
    ExpectedContent expected;
    expected.size = size;
    return expected;
}

TEST(ContentCheckingSink, NothingBeyondTheAnnouncedSizeReachesTheFile)
{
    MemorySink file;
    ContentCheckingSink sink(QStringLiteral("a.dll"), sizeOnly(10), file);
    sink.write("0123456", 7);
    // Seven bytes are in, and four more would make 11 against a size of 10. The piece is refused
    // as a whole, so not even the three bytes that still fit are passed on.
    EXPECT_THROW(sink.write("789X", 4), ContentMismatch);
    EXPECT_EQ(file.data(), QByteArray("0123456"));
}

// Records what reaches it, the announced size included.
class RecordingSink : public MemorySink
{
public:
    void begin(qint64 announcedSize) override { announced = announcedSize; }
    // Starts at -2 because -1 is itself a value that begin() can pass on.
    qint64 announced = -2;
};

TEST(ContentCheckingSink, AnnouncedLengthMustBeTheSize)
{
    for (const qint64 announced : {qint64(9), qint64(11)}) {
        RecordingSink file;
        ContentCheckingSink sink(QStringLiteral("a.dll"), sizeOnly(10), file);
        EXPECT_THROW(sink.begin(announced), ContentMismatch);
        EXPECT_EQ(file.announced, -2); // the file never hears of a body that cannot be the release
    }
    for (const qint64 announced : {qint64(10), qint64(-1)}) {
        RecordingSink file;
        ContentCheckingSink sink(QStringLiteral("a.dll"), sizeOnly(10), file);
        EXPECT_NO_THROW(sink.begin(announced));
        EXPECT_EQ(file.announced, announced);
    }
}

TEST(ContentCheckingSink, ExactSizeAndDigestPassInAnyPieces)
{
    const QByteArray body = "released bytes of a.dll";
    ExpectedContent expected = sizeOnly(quint64(body.size()));
    expected.sha256 = updater::Sha256::of(body);
    MemorySink file;
    ContentCheckingSink sink(QStringLiteral("a.dll"), expected, file);
    // The body has 23 bytes, so this writes four pieces of 5 and a last one of 3.
    for (qsizetype at = 0; at < body.size(); at += 5)
        sink.write(body.constData() + at, std::min<qsizetype>(5, body.size() - at));
    EXPECT_NO_THROW(sink.finish());
    EXPECT_EQ(file.data(), body);
}

TEST(ContentCheckingSink, DigestOfTheEmptyBodyIsChecked)
{
    // finish() comes without any write() before it, so a digest that was only looked at while
    // writing would never be compared.
    ExpectedContent expected;
    expected.sha256 = updater::Sha256::of("x");
    MemorySink file;
    ContentCheckingSink sink(QStringLiteral("leer.txt"), expected, file);
    try {
        sink.finish();
        ADD_FAILURE() << "an empty body passed";
    } catch (const ContentMismatch& mismatch) {
        EXPECT_TRUE(mismatch.message().contains(
            QStringLiteral("SHA256 ist e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855")))
            << mismatch.message().toStdString();
    }
}

// Bytes that differ from place to place, so that a block digested twice or left out shows.
QByteArray patterned(qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = char((i * 131 + i / 4093) % 251);
    return bytes;
}

// Small bodies are digested as they come, large ones beside on a thread from kBesideFrom bytes on:
// either way, in whatever pieces, the digest is that of the whole body, around the point where the
// thread takes over and around the edges of its blocks.
TEST(StreamDigest, IsTheDigestOfTheWholeBodyInAnyPieces)
{
    constexpr qsizetype kFrom = StreamDigest::kBesideFrom;
    constexpr qsizetype kBlock = StreamDigest::kBlockSize;
    const QByteArray largest = patterned(kFrom + 2 * StreamDigest::kBlocks * kBlock + 17);
    const qsizetype sizes[] = {
        0, 1, kFrom - 1, kFrom, kFrom + 1, kFrom + kBlock, kFrom + kBlock + 1, largest.size()};
    const qsizetype pieces[] = {1000, 16 * 1024, kBlock + 3, 3 * kBlock, largest.size()};
    for (const qsizetype size : sizes) {
        const QByteArray body = largest.left(size);
        const QByteArray expected = updater::Sha256::of(body);
        for (const qsizetype piece : pieces) {
            StreamDigest digest;
            for (qsizetype at = 0; at < size; at += piece)
                digest.update(body.constData() + at, std::min(piece, size - at));
            EXPECT_EQ(digest.finish().toHex(), expected.toHex()) << size << " bytes in pieces of " << piece;
        }
    }
}

// A body that starts over (a "200" to a request for the rest, another way to the file) counts
// from its first byte again, also while blocks of the dropped one are still on their way; after a
// finish the next body starts from nothing.
TEST(StreamDigest, StartsOverAfterAResetAndAfterAFinish)
{
    const QByteArray dropped = patterned(StreamDigest::kBesideFrom + 5 * StreamDigest::kBlockSize);
    const QByteArray body = patterned(StreamDigest::kBesideFrom + 3 * StreamDigest::kBlockSize + 99).mid(7);
    StreamDigest digest;
    digest.update(dropped.constData(), dropped.size());
    digest.reset();
    digest.update(body.constData(), body.size());
    EXPECT_EQ(digest.finish(), updater::Sha256::of(body));
    digest.update("x", 1);
    EXPECT_EQ(digest.finish(), updater::Sha256::of("x"));
    EXPECT_EQ(digest.finish(), updater::Sha256::of(QByteArray()));
}

// A large body is checked over every byte although its digest is taken beside the transfer: one
// byte changed far beyond the point where the thread takes over is refused; the body as released
// passes, and the sink tells its digest also where the catalogue gives none.
TEST(ContentCheckingSink, ALargeBodyIsCheckedOverEveryByte)
{
    const QByteArray body = patterned(StreamDigest::kBesideFrom + 6 * StreamDigest::kBlockSize + 5);
    ExpectedContent expected = sizeOnly(quint64(body.size()));
    expected.sha256 = updater::Sha256::of(body);
    const auto fed = [&](const QByteArray& bytes, const ExpectedContent& against, MemorySink& file) {
        auto sink = std::make_unique<ContentCheckingSink>(QStringLiteral("gross.bin"), against, file);
        for (qsizetype at = 0; at < bytes.size(); at += 16 * 1024)
            sink->write(bytes.constData() + at, std::min<qsizetype>(16 * 1024, bytes.size() - at));
        return sink;
    };
    QByteArray altered = body;
    altered[altered.size() - StreamDigest::kBlockSize - 3] ^= 1;
    MemorySink alteredFile;
    EXPECT_THROW(fed(altered, expected, alteredFile)->finish(), ContentMismatch);

    MemorySink file;
    const auto passed = fed(body, expected, file);
    EXPECT_NO_THROW(passed->finish());
    EXPECT_EQ(passed->digest(), *expected.sha256);

    MemorySink unchecked;
    const auto told = fed(altered, ExpectedContent(), unchecked);
    EXPECT_NO_THROW(told->finish());
    EXPECT_EQ(told->digest(), updater::Sha256::of(altered));
}

} // namespace
