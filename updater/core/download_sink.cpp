/*
 * Collects a download in a temporary file and gives it its final name only on commit. Small blocks
 * gather in a buffer in front of the file; commit flushes, closes and renames, while a destroyed
 * or failed sink deletes the temporary file. After a commit or discard further writes are refused.
 */
#include "updater/core/download_sink.h"

#include "platform/exception.h"

#include <QFileInfo>

#include <cstring>

namespace updater {

namespace fs = platform::fs;

FileSink::FileSink(const QString& folder) : FileSink(fs::Folder::open(folder)) {}

FileSink::FileSink(fs::Folder folder) : m_folder(std::move(folder))
{
    m_file = m_folder.createTemporary(fs::TemporaryKind::Download, 0600, m_tempName);
    m_buffer.resize(kBufferSize);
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

void FileSink::write(const char* data, qsizetype size)
{
    requireOpen();
    if (m_used + size > kBufferSize)
        flushBuffer();
    // A block as large as the buffer bypasses it. The flush above has already written what was
    // pending, so the bytes stay in order.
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
    if (size == 0)
        return;
    try {
        m_file.write(data, size);
    } catch (const fs::FileError&) {
        discard();
        throw;
    }
}

void FileSink::commit(const QString& finalPath)
{
    const QFileInfo info(finalPath);
    const fs::Folder target = fs::Folder::open(info.path());
    commitInto(target, info.fileName());
}

void FileSink::commitAs(const QString& name)
{
    commitInto(m_folder, name);
}

void FileSink::commitInto(const fs::Folder& folder, const QString& name)
{
    requireOpen();
    try {
        flushBuffer();
        m_file.flush();
        // Created with 0600, the file gets the normal mode for new files only now that it is
        // complete.
        m_file.setMode(fs::newFileMode());
        m_file.close();
        m_folder.renameInto(m_tempName, folder, name);
    } catch (const fs::FileError&) {
        discard();
        throw;
    }
    // Cleared before the folder flush: the file under its final name is no longer the sink's to
    // delete.
    m_tempName.clear();
    folder.flush();
}

void FileSink::discard() noexcept
{
    m_file = fs::File();
    if (!m_tempName.isEmpty()) {
        m_folder.removeQuietly(m_tempName);
        m_tempName.clear();
    }
    m_used = 0;
}

} // namespace updater
