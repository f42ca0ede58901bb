#include "updater/run/run_log.h"

#include "platform/file_system.h"
#include "platform/path_walk.h"
#include "platform/special_folders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <algorithm>

namespace updater {

namespace fs = platform::fs;

namespace {

constexpr char16_t kLogFolder[] = u"zub_zev15";
constexpr char16_t kLogFile[] = u"update.log";
constexpr char kCutShort[] = "[gekürzt]\n";

QString stamp(const QDateTime& time)
{
    return time.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

// `text` without the passwords and without the user part of URLs.
QString withoutSecrets(QString text, QStringList secrets)
{
    // The part before the @ may contain no slash or white space, so an @ later in a path is left
    // alone; behind a scheme, user:pw@host becomes ***@host.
    static const QRegularExpression userInUrl(QStringLiteral("([A-Za-z][A-Za-z0-9+.-]*://)[^/\\s@]+@"));
    text.replace(userInUrl, QStringLiteral("\\1***@"));
    // Longer secrets first, so that one that contains another is still found whole.
    std::sort(secrets.begin(), secrets.end(),
              [](const QString& a, const QString& b) { return a.size() > b.size(); });
    for (const QString& secret : secrets) {
        // An empty text would match at every position and scatter *** through the whole entry.
        if (!secret.isEmpty())
            text.replace(secret, QStringLiteral("***"));
    }
    return text;
}

// The lines of one entry: the first behind the time, the others indented below it.
void addEntry(QString& block, const QDateTime& time, const QString& text)
{
    // CR LF stands first in the pattern, so it counts as one break, not as two with an empty line
    // between them.
    static const QRegularExpression lineBreak(QStringLiteral("\r\n|\n|\r"));
    const QString head = stamp(time) + u' ';
    // The stamp has 19 characters and the blank makes 20, so continuation lines start right below
    // the text of the first line.
    const QString indent(head.size(), u' ');
    const QStringList lines = text.split(lineBreak);
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (i > 0 && lines[i].isEmpty())
            block += u'\n';
        else
            block += (i == 0 ? head : indent) + lines[i] + u'\n';
    }
}

// `block` cut to `maxBytes` at a character boundary, marked as cut short.
QByteArray cutShort(const QByteArray& block, qint64 maxBytes)
{
    const QByteArray marker(kCutShort);
    qsizetype size = qsizetype(std::max<qint64>(maxBytes - marker.size(), 0));
    // Bytes of the form 10xxxxxx continue a UTF-8 character, so the cut moves back to the byte
    // that starts it: with an ü in bytes 88 and 89 and size 89 it steps to 88, and the ü is
    // dropped whole. The block must be longer than maxBytes, as append() ensures, or block[size]
    // could lie outside it.
    while (size > 0 && (static_cast<unsigned char>(block[size]) & 0xC0) == 0x80)
        --size;
    // The outer left() matters when maxBytes is smaller than the marker: the marker itself is then
    // cut to fit.
    return (block.left(size) + marker).left(qsizetype(maxBytes));
}

} // namespace

QString defaultRunLogPath()
{
    const QString state = platform::specialFolderPath(platform::SpecialFolder::UserState);
    if (state.isEmpty())
        return {};
    return state + u'/' + QString::fromUtf16(kLogFolder) + u'/' + QString::fromUtf16(kLogFile);
}

RunLogFile::RunLogFile(QString path, qint64 maxBytes) : m_path(std::move(path)), m_maxBytes(maxBytes) {}

QByteArray RunLogFile::format(const RunLogRecord& record, const QStringList& secrets)
{
    QString block;
    addEntry(block, record.started, QStringLiteral("Update gestartet"));
    // Secrets are replaced before addEntry() splits and indents the text, so one that contains a
    // line break is still found.
    for (const RunLogRecord::Entry& entry : record.entries)
        addEntry(block, entry.time, withoutSecrets(entry.text, secrets));
    addEntry(block, record.ended, QStringLiteral("Ergebnis: ") + withoutSecrets(record.outcome, secrets));
    block += u'\n';
    return block.toUtf8();
}

bool RunLogFile::append(const RunLogRecord& record, const QStringList& secrets) const
{
    if (m_path.isEmpty())
        return false;
    QByteArray block = format(record, secrets);
    if (block.size() > m_maxBytes)
        block = cutShort(block, m_maxBytes);

    try {
        // Root writes only into a folder that root alone can change, reached without a link; the
        // names in it are never followed either.
        const QFileInfo info(m_path);
        const fs::Folder folder = fs::createFolderForWriting(info.absolutePath(), 0700);
        const QString name = info.fileName();
        const std::optional<struct stat> status = folder.status(name, fs::Links::NoFollow);
        fs::File file;
        // An empty file is never moved aside, as that would gain no room. With a limit of 524288,
        // a log of 520000 bytes and a block of 5000 make 525000, so the log is renamed first.
        if (status && status->st_size > 0 && status->st_size + block.size() > m_maxBytes) {
            // The older half of the log moves aside; when it cannot, the log starts again.
            const QString older = name + QStringLiteral(".1");
            try {
                folder.rename(name, older);
            } catch (const fs::FileError&) {
                file = folder.createOrTruncate(name, 0600);
            }
        } else if (status) {
            file = folder.openForAppending(name);
        }
        // Reached with no open file in two cases: there was no log yet, or it has just been
        // renamed away.
        if (!file.isOpen())
            file = folder.createNew(name, 0600);
        file.write(block);
        // Closed inside the try, so that an error thrown on closing also makes the result false.
        file.close();
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

RunLogRecorder::RunLogRecorder(InstallationRunView& page) : m_page(page)
{
    m_record.started = QDateTime::currentDateTime();
}

void RunLogRecorder::appendLog(const QString& text)
{
    // Recorded before it is passed on, so the entry is kept even if the page throws.
    m_record.entries.push_back({QDateTime::currentDateTime(), text});
    m_page.appendLog(text);
}

void RunLogRecorder::setOverallProgress(int position, int maximum)
{
    m_page.setOverallProgress(position, maximum);
}

void RunLogRecorder::transferBegin(qint64 expectedBytes)
{
    m_page.transferBegin(expectedBytes);
}

void RunLogRecorder::transferWork(qint64 receivedBytes)
{
    m_page.transferWork(receivedBytes);
}

void RunLogRecorder::fileBegin(const QString& name)
{
    m_page.fileBegin(name);
}

void RunLogRecorder::transferTally(const TransferTally& tally)
{
    m_page.transferTally(tally);
}

// The note is in the record with the log line that follows it.
void RunLogRecorder::retryWait(const QString& note)
{
    m_page.retryWait(note);
}

RunLogRecord RunLogRecorder::finish(const InstallationRunResult& result) const
{
    // Works on a copy, so the recorder's own entries stay as they are.
    RunLogRecord record = m_record;
    record.ended = QDateTime::currentDateTime();
    record.outcome = result.cancelled
                         ? QStringLiteral("Abgebrochen: Das Fenster wurde während des Laufs geschlossen.")
                         : InstallationRun::finalMessage(result);
    return record;
}

} // namespace updater
