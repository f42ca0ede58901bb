/*
 * Checks a download against the size and SHA-256 expected of it while passing the bytes on to
 * another sink. Sizes are compared as early as possible: when the server announces one, again with
 * each block, and at the end. The count and the hash must cover the same bytes, so kept bytes of
 * an earlier attempt go through takeKept() before resume(), and restart() resets both. The
 * target's end() is reached only after finish() has found no mismatch.
 */
#include "updater/transfer/body_digest.h"

namespace updater {

ContentCheckingSink::ContentCheckingSink(QString fileName, ExpectedContent expected, DownloadSink& target)
    : m_fileName(std::move(fileName)), m_expected(std::move(expected)), m_target(target)
{
    if (m_expected.sha256)
        m_sha.emplace();
}

// Reads the expected size without testing for it, so call it only when one is set; the same holds
// for shorter().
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
    // A negative size means the server announced none. The check precedes the target's begin(), so
    // with SIZE=1000 and 900 announced the target is never started.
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
    // The hash has covered exactly m_received bytes. If 400 are kept and the server goes on at
    // 300, 100 bytes would be counted and hashed twice.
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
    // m_received never exceeds the expected size, because this check guards each increase, so the
    // subtraction cannot wrap. With SIZE=1000 and 990 received, a block of 20 exceeds the 10 left
    // and is refused before it is hashed.
    if (m_expected.size && quint64(size) > *m_expected.size - m_received)
        throw longer();
    if (m_sha)
        m_sha->update(QByteArrayView(data, size));
    m_received += quint64(size);
}

void ContentCheckingSink::restart()
{
    m_target.restart();
    m_received = 0;
    // A verdict left from the previous attempt would make finish() repeat it for the new bytes.
    m_verdict.reset();
    if (m_sha)
        m_sha.emplace();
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
    // The verdict is kept because the hash can be completed only once, while end() calls finish()
    // again after a caller may have done so. An empty text means the content passed.
    if (!m_verdict) {
        // Too many bytes were already refused in takeKept(), so a difference here can only mean
        // too few.
        if (m_expected.size && m_received != *m_expected.size) {
            m_verdict = shorter(m_received).message();
        } else if (m_sha) {
            const QByteArray actual = m_sha->finish();
            m_verdict = actual == *m_expected.sha256
                            ? QString()
                            : QStringLiteral("Die Prüfsumme der Datei %1 stimmt nicht mit dem "
                                             "Updatekatalog überein: SHA256 ist %2, erwartet wird %3. "
                                             "Sie wird nicht installiert.")
                                  .arg(m_fileName, QString::fromLatin1(actual.toHex()),
                                       QString::fromLatin1(m_expected.sha256->toHex()));
        } else {
            m_verdict = QString();
        }
    }
    if (!m_verdict->isEmpty())
        throw ContentMismatch(*m_verdict);
}

void ContentCheckingSink::end()
{
    finish();
    m_target.end();
}

} // namespace updater
