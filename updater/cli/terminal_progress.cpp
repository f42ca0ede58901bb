/*
 * Redraws one status line per file in place on a terminal and turns byte counts into its text. A
 * run drives it in the order fileBegin, transferBegin, repeated transferWork, then finish or the
 * next fileBegin. These calls only update the shared name, counts and timers; draw puts them on
 * the stream through line. An open-line flag decides whether a line break is still owed, so
 * without a terminal nothing is written.
 */
#include "updater/cli/terminal_progress.h"

#include "updater/transfer/file_progress.h"

#include <QLocale>

#include <algorithm>
#include <sys/ioctl.h>
#include <unistd.h>

namespace updater::cli {

namespace {

constexpr int kDefaultColumns = 80;
constexpr qint64 kRedrawMs = 100;
constexpr int kShortestBar = 10;

QString rate(double bytesPerSecond)
{
    const QLocale german(QLocale::German, QLocale::Germany);
    if (bytesPerSecond >= 1024.0 * 1024.0)
        return german.toString(bytesPerSecond / (1024.0 * 1024.0), 'f', 1) + QStringLiteral(" MB/s");
    return german.toString(bytesPerSecond / 1024.0, 'f', 0) + QStringLiteral(" kB/s");
}

} // namespace

int terminalColumns(int fd)
{
    winsize size{};
    if (::isatty(fd) == 1 && ::ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
        return size.ws_col;
    return 0;
}

TerminalProgress::TerminalProgress(std::FILE* out, bool isTerminal, int columns)
    : m_out(out), m_isTerminal(isTerminal), m_columns(columns > 0 ? columns : kDefaultColumns)
{}

TerminalProgress::~TerminalProgress()
{
    finish();
}

void TerminalProgress::appendLog(const QString& text)
{
    m_fileLog << text;
}

void TerminalProgress::setOverallProgress(int, int) {}

void TerminalProgress::fileBegin(const QString& name)
{
    // Must come before the fields change: finish draws the old file's line once more from them.
    finish();
    m_fileLog.clear();
    m_name = name;
    m_expected = 0;
    m_received = 0;
}

void TerminalProgress::transferBegin(qint64 expectedBytes)
{
    m_expected = expectedBytes;
    m_received = 0;
    m_sinceBegin.start();
    draw(true);
}

void TerminalProgress::transferWork(qint64 receivedBytes)
{
    m_received = receivedBytes;
    // Reaching the expected size forces a draw, so the full count shows even within 100 ms of the
    // last one. With no known size only the time limit applies, and finish shows the final count.
    draw(m_expected > 0 && receivedBytes >= m_expected);
}

void TerminalProgress::finish()
{
    // A second call does nothing, so the destructor may follow an explicit finish without adding
    // an empty line.
    if (!m_lineOpen)
        return;
    draw(true);
    std::fputc('\n', m_out);
    std::fflush(m_out);
    m_lineOpen = false;
}

void TerminalProgress::draw(bool force)
{
    if (!m_isTerminal)
        return;
    if (!force && m_sinceDraw.isValid() && m_sinceDraw.elapsed() < kRedrawMs)
        return;
    m_sinceDraw.start();
    // At least 1 ms is counted, which avoids dividing by zero right after the start: 2048000 bytes
    // after 500 ms give 4096000 bytes/s, shown as 3,9 MB/s.
    const double seconds = m_sinceBegin.isValid() ? double(std::max<qint64>(m_sinceBegin.elapsed(), 1)) / 1000.0 : 1.0;
    const QString text = line(m_name, m_expected, m_received, double(m_received) / seconds, m_columns);
    // Back to the start of the line and over what was there.
    std::fputs(("\r" + text + QStringLiteral("\033[K")).toLocal8Bit().constData(), m_out);
    std::fflush(m_out);
    m_lineOpen = true;
}

QString TerminalProgress::line(const QString& name, qint64 expected, qint64 received, double bytesPerSecond,
                               int columns)
{
    const FileProgress progress = fileProgress(expected, received);
    // "<received> kB von <expected> kB" without the window's words around it.
    QString amount = progress.label;
    amount.remove(QStringLiteral("aktuelle Datei : "));
    amount.remove(QStringLiteral(" empfangen"));
    const QString tail = QStringLiteral(" %1, %2").arg(amount, rate(bytesPerSecond));

    QString shownName = name;
    const int room = columns - 1; // the last column stays free: some terminals wrap there
    // The 3 is the space and two brackets around the bar. With 52 columns, a 12-character name and
    // a 30-character tail, 51 - 12 - 30 - 3 leaves 6, so the name is cut to 8 and the bar gets 10.
    // With 50 columns the bar would get 8 and is dropped.
    const int barWidth = int(room - shownName.size() - tail.size() - 3);
    if (barWidth < kShortestBar) {
        // A narrow terminal shortens the name, then drops the bar.
        const int nameRoom = std::max(8, int(room - tail.size() - 3 - kShortestBar));
        if (shownName.size() > nameRoom)
            shownName = shownName.left(nameRoom - 1) + QChar(0x2026);
    }
    const int bar = int(room - shownName.size() - tail.size() - 3);
    QString text = shownName;
    if (bar >= kShortestBar) {
        const int filled = progress.barMaximum > 0
                               ? int(qint64(bar) * progress.barPosition / progress.barMaximum)
                               : 0;
        text += QStringLiteral(" [") + QString(filled, u'#') + QString(bar - filled, u'.') + u']';
    }
    text += tail;
    // Last guard on the width: a wrapped line could not be redrawn, since the carriage return
    // reaches only the start of the current screen row.
    return text.left(room);
}

} // namespace updater::cli
