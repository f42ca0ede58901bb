#include "updater/core/download_sink.h"

#include "platform/system_info.h"

#include "platform/exception.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace updater {

namespace {

// The permissions a new file gets from the process's umask; read without changing the umask,
// since other threads may create files at the same time.
mode_t newFileMode()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : status.readAll().split('\n')) {
            if (line.startsWith("Umask:")) {
                bool ok = false;
                const uint mask = line.mid(6).trimmed().toUInt(&ok, 8);
                if (ok)
                    return 0666 & ~mode_t(mask);
            }
        }
    }
    return 0644;
}

void syncFolderOf(const QByteArray& path)
{
    const QByteArray folder = QFile::encodeName(QFileInfo(QFile::decodeName(path)).absolutePath());
    const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd); // best effort: some file systems do not sync folders
        ::close(fd);
    }
}

} // namespace

FileSink::FileSink(const QString& folder)
{
    const QDir dir(folder);
    for (int attempt = 0; attempt < 16 && m_fd < 0; ++attempt) {
        const QString name = QStringLiteral(".zub-download-%1.part")
                                 .arg(QRandomGenerator::global()->generate64(), 16, 16, QLatin1Char('0'));
        m_tempPath = QFile::encodeName(dir.filePath(name));
        m_fd = ::open(m_tempPath.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (m_fd < 0 && errno != EEXIST)
            break;
    }
    if (m_fd < 0) {
        const int error = errno;
        m_tempPath.clear();
        throw platform::Exception(
            QStringLiteral("Im Ordner %1 kann keine Datei angelegt werden: %2")
                .arg(QDir::toNativeSeparators(folder), platform::systemErrorText(error)));
    }
    m_buffer.resize(kBufferSize);
}

FileSink::~FileSink()
{
    discard();
}

QString FileSink::temporaryPath() const
{
    return QFile::decodeName(m_tempPath);
}

void FileSink::write(const char* data, qsizetype size)
{
    if (m_fd < 0)
        throw platform::Exception(QStringLiteral("Die Download-Datei wurde bereits geschlossen."));
    if (m_used + size > kBufferSize)
        flushBuffer();
    if (size >= kBufferSize) {
        writeOut(data, size);
    } else {
        std::memcpy(m_buffer.data() + m_used, data, size_t(size));
        m_used += size;
    }
    m_size += size;
}

void FileSink::flushBuffer()
{
    writeOut(m_buffer.data(), m_used);
    m_used = 0;
}

void FileSink::writeOut(const char* data, qsizetype size)
{
    while (size > 0) {
        const ssize_t written = ::write(m_fd, data, size_t(size));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            fail(QStringLiteral("Die Datei %1 kann nicht geschrieben werden: %2"), errno);
        }
        data += written;
        size -= written;
    }
}

void FileSink::commit(const QString& finalPath)
{
    if (m_fd < 0)
        throw platform::Exception(QStringLiteral("Die Download-Datei wurde bereits geschlossen."));
    flushBuffer();
    if (::fsync(m_fd) != 0)
        fail(QStringLiteral("Die Datei %1 kann nicht gesichert werden: %2"), errno);
    if (::fchmod(m_fd, newFileMode()) != 0)
        fail(QStringLiteral("Die Rechte der Datei %1 können nicht gesetzt werden: %2"), errno);
    const int fd = m_fd;
    m_fd = -1;
    if (::close(fd) != 0)
        fail(QStringLiteral("Die Datei %1 kann nicht geschrieben werden: %2"), errno);
    const QByteArray target = QFile::encodeName(finalPath);
    if (::rename(m_tempPath.constData(), target.constData()) != 0) {
        const int error = errno;
        ::unlink(m_tempPath.constData());
        m_tempPath.clear();
        throw platform::Exception(
            QStringLiteral("Die Datei %1 kann nicht angelegt werden: %2")
                .arg(QDir::toNativeSeparators(finalPath), platform::systemErrorText(error)));
    }
    m_tempPath.clear();
    syncFolderOf(target);
}

void FileSink::discard() noexcept
{
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    if (!m_tempPath.isEmpty()) {
        ::unlink(m_tempPath.constData());
        m_tempPath.clear();
    }
    m_used = 0;
}

void FileSink::fail(const QString& what, int error)
{
    const QString path = QDir::toNativeSeparators(temporaryPath());
    discard();
    throw platform::Exception(what.arg(path, platform::systemErrorText(error)));
}

} // namespace updater
