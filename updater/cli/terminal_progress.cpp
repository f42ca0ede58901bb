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
constexpr int kShortestName = 8;
constexpr qint64 kRateWindowMs = 3000;
constexpr qint64 kMegabyte = 1024 * 1024;

QString rate(double bytesPerSecond)
{
    const QLocale german(QLocale::German, QLocale::Germany);
    if (bytesPerSecond >= 1024.0 * 1024.0)
        return german.toString(bytesPerSecond / (1024.0 * 1024.0), 'f', 1) + QStringLiteral(" MB/s");
    return german.toString(bytesPerSecond / 1024.0, 'f', 0) + QStringLiteral(" kB/s");
}

QString amountOfAll(qint64 received, qint64 expected)
{
    // Kilobytes as the per-file line has them; a large run in megabytes, so the numbers stay short.
    const qint64 larger = std::max(received, expected);
    const QLocale german(QLocale::German, QLocale::Germany);
    const auto shown = [&](qint64 bytes) {
        if (larger >= 10 * kMegabyte)
            return german.toString(double(bytes) / double(kMegabyte), 'f', 1) + QStringLiteral(" MB");
        return QString::number(bytes / 1024) + QStringLiteral(" kB");
    };
    if (expected <= 0)
        return shown(received) + QStringLiteral(" empfangen");
    return QStringLiteral("%1 von %2").arg(shown(received), shown(expected));
}

// A terminal takes control characters as commands: what the run says is shown, never obeyed.
QString printable(QString text)
{
    for (QChar& c : text) {
        const char16_t u = c.unicode();
        if (u < 0x20 || u == 0x7f || (u >= 0x80 && u < 0xa0))
            c = u' ';
    }
    return text;
}

// `name`, a bar as full as `progress` where there is room and the first of `tails` that fits in
// `room` columns; a narrow terminal shortens the name, then drops the bar, then takes the next tail.
QString layout(const QString& name, const FileProgress& progress, const QStringList& tails, int room)
{
    QString text;
    for (const QString& tail : tails) {
        QString shownName = name;
        const auto shorten = [&shownName](int nameRoom) {
            if (shownName.size() > nameRoom)
                shownName = shownName.left(nameRoom - 1) + QChar(0x2026);
        };
        if (room - shownName.size() - tail.size() - 3 < kShortestBar) {
            const int nameRoomWithBar = int(room - tail.size() - 3 - kShortestBar);
            shorten(nameRoomWithBar >= kShortestName ? nameRoomWithBar
                                                     : std::max(kShortestName, int(room - tail.size())));
        }
        const int bar = int(room - shownName.size() - tail.size() - 3);
        text = shownName;
        if (bar >= kShortestBar) {
            const int filled =
                progress.barMaximum > 0 ? int(qint64(bar) * progress.barPosition / progress.barMaximum) : 0;
            text += QStringLiteral(" [") + QString(filled, u'#') + QString(bar - filled, u'.') + u']';
        }
        text += tail;
        if (text.size() <= room)
            return text;
    }
    return text;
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
    // With a tally the line is the run's and stays; without one each file has a line of its own.
    if (!m_tally)
        finish();
    m_fileLog.clear();
    m_name = name;
    m_expected = 0;
    m_received = 0;
    m_changed = true;
    if (m_tally)
        draw(false);
}

void TerminalProgress::transferBegin(qint64 expectedBytes)
{
    m_changed = true;
    m_expected = expectedBytes;
    m_received = 0;
    m_sinceBegin.start();
    draw(!m_tally);
}

void TerminalProgress::transferWork(qint64 receivedBytes)
{
    m_changed = true;
    m_received = receivedBytes;
    draw(!m_tally && m_expected > 0 && receivedBytes >= m_expected);
}

void TerminalProgress::transferTally(const TransferTally& tally)
{
    if (!m_sinceTally.isValid())
        m_sinceTally.start();
    if (m_tally && tally.bytesReceived < m_tally->bytesReceived)
        m_tallySamples.clear(); // a file started over: the rate counts from here
    m_tally = tally;
    m_changed = true;
    m_tallySamples.emplace_back(m_sinceTally.elapsed(), tally.bytesReceived);
    dropOldSamples();
    const bool allDone = tally.filesInFlight == 0 && tally.filesWaiting == 0;
    draw(allDone);
}

void TerminalProgress::retryWait(const QString& note)
{
    if (!m_isTerminal)
        return;
    // The note above, on a line of its own; the progress drawn again below it.
    const bool shown = m_lineOpen;
    QString text = note;
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    while (text.endsWith(u'\n'))
        text.chop(1);
    QStringList lines = text.split(u'\n');
    for (QString& l : lines)
        l = printable(l);
    std::fputs((QStringLiteral("\r\033[K") + lines.join(u'\n') + u'\n').toLocal8Bit().constData(), m_out);
    std::fflush(m_out);
    m_lineOpen = false;
    if (shown || m_tally)
        draw(true);
}

void TerminalProgress::dropOldSamples()
{
    // The oldest sample kept is the newest one that is at least the window old.
    const qint64 now = m_sinceTally.elapsed();
    while (m_tallySamples.size() > 1 && m_tallySamples[1].first <= now - kRateWindowMs)
        m_tallySamples.pop_front();
}

double TerminalProgress::tallyRate()
{
    // What arrived since the oldest sample, over the time from it to now: while nothing arrives
    // (a wait before a retry) the rate falls to zero.
    dropOldSamples();
    if (m_tallySamples.empty())
        return 0.0;
    const qint64 now = m_sinceTally.elapsed();
    const qint64 bytes = m_tallySamples.back().second - m_tallySamples.front().second;
    const qint64 ms = now - m_tallySamples.front().first;
    if (bytes <= 0 || ms <= 0)
        return 0.0;
    return double(bytes) * 1000.0 / double(ms);
}

void TerminalProgress::finish()
{
    if (!m_lineOpen)
        return;
    // The run's line stays as the last tally left it: drawn again later, its rate would count
    // the time after the last byte.
    if (m_changed || !m_tally)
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
    m_changed = false;
    QString text;
    if (m_tally) {
        text = line(printable(m_name), *m_tally, tallyRate(), m_columns);
    } else {
        const double seconds =
            m_sinceBegin.isValid() ? double(std::max<qint64>(m_sinceBegin.elapsed(), 1)) / 1000.0 : 1.0;
        text = line(printable(m_name), m_expected, m_received, double(m_received) / seconds, m_columns);
    }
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
    const int room = columns - 1; // the last column stays free: some terminals wrap there
    return layout(name, progress, {tail}, room).left(room);
}

QString TerminalProgress::line(const QString& name, const TransferTally& tally, double bytesPerSecond,
                               int columns)
{
    const FileProgress progress = fileProgress(tally.bytesExpected, tally.bytesReceived);
    const QString files = QStringLiteral("%1 fertig, %2 unterwegs, %3 wartend")
                              .arg(tally.filesDone)
                              .arg(tally.filesInFlight)
                              .arg(tally.filesWaiting);
    const QString amount =
        files + QStringLiteral("; ") + amountOfAll(tally.bytesReceived, tally.bytesExpected);
    const int room = columns - 1;
    // What goes first when the terminal is narrow: the bar, the name's end, the rate, the name.
    const QString text = layout(
        name, progress, {u' ' + amount + QStringLiteral(", ") + rate(bytesPerSecond), u' ' + amount}, room);
    if (text.size() <= room)
        return text;
    return amount.left(room);
}

} // namespace updater::cli
