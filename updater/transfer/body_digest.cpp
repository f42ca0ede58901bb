/*
 * Hashes a download as it streams through and lets its end reach the target only if size and
 * digest fit the catalogue. Bytes enter the checking sink through write() or takeKept(), which
 * bound the size and feed the digest; write() then hands them on. Up to a threshold the digest
 * runs on the calling thread, beyond it in blocks posted to a worker. From then on the hash state
 * belongs to the queued jobs, so the caller touches it again only after settling every block.
 */
#include "updater/transfer/body_digest.h"

#include "updater/transfer/worker_thread.h"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace updater {

StreamDigest::StreamDigest()
{
    m_sha.emplace();
}

// Defined here because destroying the unique_ptr needs the complete WorkerThread, which the header
// only declares.
StreamDigest::~StreamDigest() = default;

void StreamDigest::update(const char* data, qsizetype size)
{
    // A piece that would cross the limit goes to the worker whole: with 4194304 bytes given, one
    // more byte starts the thread. Once made, the thread stays, so after finish() or reset() even
    // a small body goes through the blocks.
    if (!m_worker && m_given + size <= kBesideFrom) {
        m_sha->update(QByteArrayView(data, size));
        m_given += size;
        return;
    }
    if (!m_worker)
        m_worker = std::make_unique<WorkerThread>();
    m_given += size;
    while (size > 0) {
        if (m_place < 0)
            m_place = freePlace();
        const qsizetype piece = std::min(size, kBlockSize - m_used);
        std::memcpy(m_blocks[size_t(m_place)].get() + m_used, data, size_t(piece));
        m_used += piece;
        data += piece;
        size -= piece;
        if (m_used == kBlockSize)
            post();
    }
}

// Called only while no block is being filled, so each block made is either free or posted. If none
// is free and all four are made, m_posted therefore cannot be empty and settleOldest() has one to
// wait for.
int StreamDigest::freePlace()
{
    // The jobs run in the order posted: when the oldest is done, so are all before the newest.
    if (!m_posted.empty() &&
        m_done[size_t(m_posted.front())].wait_for(std::chrono::seconds(0)) == std::future_status::ready)
        settleOldest();
    if (m_free.empty() && m_made < kBlocks) {
        m_blocks[size_t(m_made)] = std::make_unique_for_overwrite<char[]>(size_t(kBlockSize));
        m_free.push_back(m_made++);
    }
    if (m_free.empty())
        settleOldest();
    const int place = m_free.back();
    m_free.pop_back();
    return place;
}

void StreamDigest::post()
{
    const int place = m_place;
    const char* block = m_blocks[size_t(place)].get();
    const qsizetype used = m_used;
    // Place, block and length are captured by value, since m_place and m_used are reset for the
    // next block while the job may still be waiting.
    m_done[size_t(place)] = m_worker->post([this, place, block, used] {
        try {
            m_sha->update(QByteArrayView(block, used));
        } catch (...) {
            m_failures[size_t(place)] = std::current_exception();
        }
    });
    m_posted.push_back(place);
    m_place = -1;
    m_used = 0;
}

void StreamDigest::settleOldest()
{
    const int place = m_posted.front();
    m_posted.pop_front();
    m_done[size_t(place)].wait();
    m_done[size_t(place)] = {};
    // The place is freed before a failure is rethrown, so the block is not lost; the exchange
    // clears the failure, so the next job from this place starts without it.
    m_free.push_back(place);
    if (std::exception_ptr failure = std::exchange(m_failures[size_t(place)], nullptr))
        std::rethrow_exception(failure);
}

void StreamDigest::settleAll()
{
    // Every block, so that a failure is rethrown only once none is on its way.
    std::exception_ptr first;
    while (!m_posted.empty()) {
        try {
            settleOldest();
        } catch (...) {
            if (!first)
                first = std::current_exception();
        }
    }
    if (first)
        std::rethrow_exception(first);
}

QByteArray StreamDigest::finish()
{
    // A body that ends exactly on a block boundary has nothing left here: update() has already
    // posted its last block.
    if (m_place >= 0 && m_used > 0)
        post();
    try {
        settleAll();
    } catch (...) {
        reset();
        throw;
    }
    m_given = 0;
    return m_sha->finish();
}

void StreamDigest::reset()
{
    // The jobs must be over before m_sha is replaced, as they write to it. Blocks and thread are
    // kept for the next body.
    try {
        settleAll();
    } catch (...) {
        // what was given is dropped anyway
    }
    if (m_place >= 0)
        m_free.push_back(m_place);
    m_place = -1;
    m_used = 0;
    m_given = 0;
    m_sha.emplace();
}

ContentCheckingSink::ContentCheckingSink(QString fileName, ExpectedContent expected, DownloadSink& target)
    : m_fileName(std::move(fileName)), m_expected(std::move(expected)), m_target(target)
{}

// Reads the expected size unchecked, as does shorter() below: callers make sure that the catalogue
// gives one.
ContentMismatch ContentCheckingSink::longer() const
{
    return ContentMismatch(QStringLiteral("Die Datei %1 ist länger als im Updatekatalog angegeben "
                                          "(SIZE=%2). Sie wird nicht installiert.")
                               .arg(m_fileName)
                               .arg(*m_expected.size));
}

ContentMismatch ContentCheckingSink::shorter(quint64 size) const
{
    return ContentMismatch(QStringLiteral("Die Datei %1 ist kürzer als im Updatekatalog angegeben: "
                                          "%2 Byte statt %3 Byte (SIZE). Sie wird nicht installiert.")
                               .arg(m_fileName)
                               .arg(size)
                               .arg(*m_expected.size));
}

void ContentCheckingSink::begin(qint64 announcedSize)
{
    // A negative announced size skips this check; the size is then enforced by takeKept() and
    // finish().
    if (m_expected.size && announcedSize >= 0) {
        if (quint64(announcedSize) > *m_expected.size)
            throw longer();
        if (quint64(announcedSize) < *m_expected.size)
            throw shorter(quint64(announcedSize));
    }
    m_target.begin(announcedSize);
}

void ContentCheckingSink::resume(qint64 from, qint64 total)
{
    if (m_expected.size && total >= 0 && quint64(total) != *m_expected.size)
        throw quint64(total) > *m_expected.size ? longer() : shorter(quint64(total));
    // The digest covers one unbroken run of bytes: with 1000 received, resuming at 900 would hash
    // 100 bytes twice, and at 1100 would leave a gap.
    if (from < 0 || quint64(from) != m_received) {
        throw platform::Exception(
            QStringLiteral("Der Download der Datei %1 kann nicht fortgesetzt werden: %2 Byte liegen vor, der "
                           "Server setzt bei %3 fort.")
                .arg(m_fileName)
                .arg(m_received)
                .arg(from));
    }
    m_target.resume(from, total);
}

void ContentCheckingSink::takeKept(const char* data, qsizetype size)
{
    // The subtraction cannot wrap, because this very check keeps m_received at or below the size.
    // With SIZE 100 and 90 received, 10 more bytes pass and 11 throw before they are counted,
    // hashed or, from write(), passed to the target.
    if (m_expected.size && quint64(size) > *m_expected.size - m_received)
        throw longer();
    m_sha.update(data, size);
    m_received += quint64(size);
}

void ContentCheckingSink::restart()
{
    m_target.restart();
    m_received = 0;
    m_verdict.reset();
    m_digest.clear();
    m_sha.reset();
}

void ContentCheckingSink::write(const char* data, qsizetype size)
{
    takeKept(data, size);
    m_target.write(data, size);
}

void ContentCheckingSink::discard() noexcept
{
    m_target.discard();
}

void ContentCheckingSink::finish()
{
    // The verdict is stored because the digest starts over once it is taken and could not be
    // computed a second time. An empty string means the body matched; restart() clears the verdict
    // for a new body.
    if (!m_verdict) {
        if (m_expected.size && m_received != *m_expected.size) {
            m_verdict = shorter(m_received).message();
        } else {
            const QByteArray actual = m_sha.finish();
            if (!m_expected.sha256 || actual == *m_expected.sha256) {
                m_verdict = QString();
                m_digest = actual;
            } else {
                m_verdict = QStringLiteral("Die Prüfsumme der Datei %1 stimmt nicht mit dem "
                                           "Updatekatalog überein: SHA256 ist %2, erwartet wird %3. "
                                           "Sie wird nicht installiert.")
                                .arg(m_fileName, QString::fromLatin1(actual.toHex()),
                                     QString::fromLatin1(m_expected.sha256->toHex()));
            }
        }
    }
    if (!m_verdict->isEmpty())
        throw ContentMismatch(*m_verdict);
}

void ContentCheckingSink::end()
{
    // Throws on a mismatch, so the target's end() is not reached for a body that failed the check.
    finish();
    m_target.end();
}

} // namespace updater
