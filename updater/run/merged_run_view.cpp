/*
 * Collects reports in members and hands them to the target in one go. Each setter stores its value
 * and calls changed(), which either flushes at once or arms the timer; flush() empties the members
 * in a fixed order. Whatever is still held at destruction is lost, so flush() must be called
 * before.
 */
#include "updater/run/merged_run_view.h"

#include <utility>

namespace updater {

MergedRunView::MergedRunView(InstallationRunView& target) : m_target(target)
{
    m_timer.setSingleShot(true);
    m_timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&m_timer, &QTimer::timeout, [this] { flush(); });
}

MergedRunView::~MergedRunView() = default;

void MergedRunView::appendLog(const QString& text)
{
    m_log.append(text);
    changed();
}

void MergedRunView::setOverallProgress(int position, int maximum)
{
    m_overall = {position, maximum};
    changed();
}

void MergedRunView::transferBegin(qint64 expectedBytes)
{
    m_begin = expectedBytes;
    // Work held from the previous transfer would otherwise be passed on after the new begin.
    m_work.reset();
    changed();
}

void MergedRunView::transferWork(qint64 receivedBytes)
{
    m_work = receivedBytes;
    changed();
}

// Within one frame, file A, log 1, file B, log 2 reach the target as log 1, B, log 2. The overall
// progress is kept, as it belongs to the run.
void MergedRunView::fileBegin(const QString& name)
{
    // What came before belongs to the previous file; its transfer no longer matters.
    m_logBeforeFile.append(std::exchange(m_log, {}));
    m_file = name;
    m_begin.reset();
    m_work.reset();
    changed();
}

void MergedRunView::changed()
{
    // A running timer is not restarted, so a steady stream of reports cannot put off the flush.
    if (m_timer.isActive())
        return;
    // Before the first flush a full frame counts as passed. Five milliseconds after a flush, the
    // timer gets the remaining 11.
    const qint64 since = m_sinceFlush.isValid() ? m_sinceFlush.elapsed() : kFrameMs;
    if (since >= kFrameMs) {
        flush();
        return;
    }
    m_timer.start(int(kFrameMs - since));
}

void MergedRunView::flush()
{
    m_timer.stop();
    m_sinceFlush.start();
    // Entries held back go on as one, their lines separated as within an entry.
    if (!m_logBeforeFile.isEmpty())
        m_target.appendLog(std::exchange(m_logBeforeFile, {}).join(QStringLiteral("\r\n")));
    if (const auto file = std::exchange(m_file, std::nullopt))
        m_target.fileBegin(*file);
    if (!m_log.isEmpty())
        m_target.appendLog(std::exchange(m_log, {}).join(QStringLiteral("\r\n")));
    if (const auto overall = std::exchange(m_overall, std::nullopt))
        m_target.setOverallProgress(overall->first, overall->second);
    if (const auto begin = std::exchange(m_begin, std::nullopt))
        m_target.transferBegin(*begin);
    if (const auto work = std::exchange(m_work, std::nullopt))
        m_target.transferWork(*work);
}

} // namespace updater
