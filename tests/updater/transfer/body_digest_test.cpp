/*
 * Feeds bodies by hand into a ContentCheckingSink and looks at what reaches the sink behind it.
 * The checks come at three points: begin() compares the announced length, write() stops a body
 * that grows too long, and finish() judges the digest of the whole. A failed check shows as a
 * ContentMismatch.
 */
#include "updater/transfer/body_digest.h"

#include <gtest/gtest.h>

using updater::ContentCheckingSink;
using updater::ContentMismatch;
using updater::ExpectedContent;
using updater::MemorySink;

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

} // namespace
