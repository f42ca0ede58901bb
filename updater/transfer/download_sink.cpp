#include "updater/transfer/download_sink.h"

#include "platform/exception.h"
#include "platform/path_walk.h"

#include <QFileInfo>

#include <algorithm>
#include <cstring>
#include <unistd.h>
#include <vector>
#include <sys/file.h>
#include <sys/stat.h>

namespace updater {

namespace fs = platform::fs;

void DownloadSink::resume(qint64, qint64)
{
    throw platform::Exception(QStringLiteral("Dieser Download kann nicht fortgesetzt werden."));
}

void DownloadSink::restart()
{
    throw platform::Exception(QStringLiteral("Dieser Download kann nicht neu begonnen werden."));
}

namespace {
[[noreturn]] void keptOtherBytes(qint64 kept, qint64 from)
{
    throw platform::Exception(
        QStringLiteral("Der Download kann nicht fortgesetzt werden: %1 Byte liegen vor, der Server setzt bei %2 fort.")
            .arg(kept)
            .arg(from));
}
} // namespace

void MemorySink::resume(qint64 from, qint64)
{
    if (from != m_data.size())
        keptOtherBytes(m_data.size(), from);
}

FileSink::FileSink(const QString& folder, FreeSpaceReserve reserve)
    : FileSink(fs::openFolderForWriting(folder), reserve)
{}

FileSink::FileSink(fs::Folder folder, FreeSpaceReserve reserve)
    : m_folder(std::move(folder)), m_reserve(reserve)
{
    m_file = m_folder.createTemporary(fs::TemporaryKind::Download, 0600, m_tempName);
    // Released when the file is closed, also when the process ends.
    ::flock(m_file.fd(), LOCK_EX | LOCK_NB);
}

FileSink::FileSink(fs::Folder folder, FreeSpaceReserve reserve, const QString& name)
    : m_folder(std::move(folder)), m_reserve(reserve)
{
    fs::File file = m_folder.openForAppending(name);
    // Only a file of our own that no other name shares: the rest of a body appended to a second
    // name of some other file would change that file.
    const struct stat status = file.status();
    if (!S_ISREG(status.st_mode) || status.st_nlink != 1 || status.st_uid != ::geteuid()) {
        throw platform::Exception(
            QStringLiteral("Der angefangene Download %1 wird nicht fortgesetzt: er ist keine eigene Datei des "
                           "Benutzers (ein weiterer Name einer anderen Datei oder eines anderen Besitzers).")
                .arg(m_folder.pathOf(name)));
    }
    m_file = std::move(file);
    // The name is the sink's from here on: discard() removes it.
    m_tempName = name;
    ::flock(m_file.fd(), LOCK_EX | LOCK_NB);
    m_size = m_written = m_writeBackFrom = m_file.status().st_size;
}

void FileSink::keepAs(const QString& name)
{
    requireOpen();
    flushBuffer();
    m_file.flush();
    m_flusher.reset();
    m_folder.rename(m_tempName, name);
    m_tempName.clear();
    m_file.close();
    m_used = 0;
}

void FileSink::readReceived(const std::function<void(const char*, qsizetype)>& piece) const
{
    requireOpen();
    std::vector<char> buffer(static_cast<size_t>(kBufferSize));
    qint64 at = 0;
    while (at < m_written) {
        const ssize_t n = ::pread(m_file.fd(), buffer.data(), size_t(std::min<qint64>(kBufferSize, m_written - at)), at);
        if (n <= 0)
            throw platform::Exception(QStringLiteral("Die Datei %1 kann nicht gelesen werden.").arg(temporaryPath()));
        piece(buffer.data(), qsizetype(n));
        at += n;
    }
    if (m_used > 0)
        piece(m_buffer.get(), m_used);
}

FileSink::~FileSink()
{
    discard();
}

QString FileSink::temporaryPath() const
{
    return m_tempName.isEmpty() ? QString() : m_folder.pathOf(m_tempName);
}

void FileSink::requireOpen() const
{
    if (!m_file.isOpen())
        throw platform::Exception(QStringLiteral("Die Download-Datei wurde bereits geschlossen."));
}

void FileSink::begin(qint64 announcedSize)
{
    requireOpen();
    try {
        checkRoomFor(m_file.fd(), announcedSize - m_size, m_reserve, m_folder.path(), true);
    } catch (...) {
        discard();
        throw;
    }
}

void FileSink::resume(qint64 from, qint64 total)
{
    requireOpen();
    if (from != m_size)
        keptOtherBytes(m_size, from);
    begin(total);
}

void FileSink::restart()
{
    // A sink that a failed write or a refused body has closed gets a fresh file, so that another
    // way to the same file can begin.
    if (!m_file.isOpen()) {
        m_file = m_folder.createTemporary(fs::TemporaryKind::Download, 0600, m_tempName);
        ::flock(m_file.fd(), LOCK_EX | LOCK_NB);
    }
    m_used = 0;
    m_file.truncateToStart();
    m_size = 0;
    m_written = 0;
    m_writeBackFrom = 0;
    m_flushed = false;
}

void FileSink::write(const char* data, qsizetype size)
{
    requireOpen();
    // Not filled beforehand: a small body touches only the pages it needs.
    if (!m_buffer)
        m_buffer = std::make_unique_for_overwrite<char[]>(kBufferSize);
    if (m_used + size > kBufferSize)
        flushBuffer();
    if (size >= kBufferSize) {
        writeOut(data, size);
    } else {
        std::memcpy(m_buffer.get() + m_used, data, size_t(size));
        m_used += size;
    }
    m_size += size;
}

void FileSink::flushBuffer()
{
    writeOut(m_buffer.get(), m_used);
    m_used = 0;
}

void FileSink::writeOut(const char* data, qsizetype size)
{
    if (size == 0)
        return;
    try {
        checkRoomFor(m_file.fd(), size, m_reserve, m_folder.path(), false);
        m_file.write(data, size);
    } catch (const platform::Exception&) {
        discard();
        throw;
    }
    m_written += size;
    m_flushed = false;
    if (m_written - m_writeBackFrom >= kWriteBackStep)
        writeBackWritten();
}

// A step of the file is written: it goes to the disk beside the transfer, which never waits for
// it, so that the final flush has at most about a step left to do.
void FileSink::writeBackWritten()
{
    if (!m_flusher)
        m_flusher = std::make_unique<fs::BackgroundFlusher>(m_file);
    m_flusher->request();
    m_writeBackFrom = m_written;
}

void FileSink::end()
{
    requireOpen();
    if (m_buffer)
        flushBuffer();
    // A small file is written back with the flush before its rename, on the thread that makes it.
    if (m_written - m_writeBackFrom >= kStartWriteBackFrom)
        m_file.startWriteBack(m_writeBackFrom, 0);
    m_writeBackFrom = m_written;
    m_buffer.reset();
}

void FileSink::startWriteBack() noexcept
{
    if (!m_file.isOpen() || m_flushed)
        return;
    if (m_buffer)
        return; // the body has not ended: flush() writes out the rest
    m_file.startWriteBack(m_writeBackFrom, 0);
    m_writeBackFrom = m_written;
}

void FileSink::flush()
{
    requireOpen();
    try {
        flushToDisk();
    } catch (const fs::FileError&) {
        discard();
        throw;
    }
}

void FileSink::flushToDisk()
{
    if (m_buffer)
        flushBuffer();
    if (m_flusher) {
        m_flusher->finish();
        m_flusher.reset();
    }
    if (!m_flushed)
        m_file.flush();
    m_flushed = true;
}

void FileSink::commit(const QString& finalPath)
{
    const QFileInfo info(finalPath);
    const fs::Folder target = fs::openFolderForWriting(info.path());
    commitInto(target, info.fileName(), fs::FolderFlush::Now);
}

void FileSink::commitAs(const QString& name, fs::FolderFlush flush)
{
    commitInto(m_folder, name, flush);
}

void FileSink::commitInto(const fs::Folder& folder, const QString& name, fs::FolderFlush flush)
{
    requireOpen();
    try {
        flushToDisk();
        m_file.setMode(fs::newFileMode());
        m_file.close();
        m_folder.renameInto(m_tempName, folder, name);
    } catch (const fs::FileError&) {
        discard();
        throw;
    }
    m_tempName.clear();
    if (flush == fs::FolderFlush::Now)
        folder.flush();
}

void FileSink::discard() noexcept
{
    m_flusher.reset(); // before the file it flushes is closed
    m_file = fs::File();
    if (!m_tempName.isEmpty()) {
        m_folder.removeQuietly(m_tempName);
        m_tempName.clear();
    }
    m_used = 0;
}

} // namespace updater
