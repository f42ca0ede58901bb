#pragma once

#include "platform/file_system.h"
#include "updater/transfer/free_space_reserve.h"

#include <QByteArray>
#include <QString>
#include <functional>
#include <memory>
#include <vector>

namespace updater {

// Where a download client puts the body of a reply, piece by piece as it arrives.
class DownloadSink
{
public:
    virtual ~DownloadSink() = default;

    // The reply is accepted and its body follows, of announcedSize bytes (-1: not announced).
    // Throws platform::Exception when a body of that size cannot be kept; nothing is fetched then.
    virtual void begin(qint64 announcedSize) { (void)announcedSize; }

    // Takes the next piece of the body. Throws platform::Exception when it cannot be kept.
    virtual void write(const char* data, qsizetype size) = 0;

    // Whether the sink itself knows that `received` bytes are the whole body (the catalogue gives
    // that size), for a reply whose end is only the end of the connection.
    virtual bool isWholeBody(qint64 received) const
    {
        (void)received;
        return false;
    }

    // The whole body's length when the sink knows it in advance (the catalogue gives that size);
    // -1 when it does not.
    virtual qint64 knownSize() const { return -1; }

    // The body is complete (said once or more by whoever knows it). Throws platform::Exception
    // when what came cannot be kept; the transfer then fails.
    virtual void end() {}

    // The transfer failed: everything received so far is dropped.
    virtual void discard() noexcept = 0;

    // Resuming a body that broke off (only sinks that keep what they received can):
    // a "206 Partial Content" continues the body after the `from` bytes this sink kept of an
    // earlier reply for the same file of `total` bytes. Throws platform::Exception when the sink
    // holds another number of bytes or cannot take the rest.
    virtual void resume(qint64 from, qint64 total);
    // An earlier reply's bytes are dropped and the body starts again from its first byte (a "200"
    // to a request for the rest).
    virtual void restart();
};

// Keeps the body in memory (small replies, tests).
class MemorySink : public DownloadSink
{
public:
    void write(const char* data, qsizetype size) override { m_data.append(data, size); }
    void discard() noexcept override { m_data.clear(); }
    void resume(qint64 from, qint64 total) override;
    void restart() override { m_data.clear(); }

    const QByteArray& data() const noexcept { return m_data; }

private:
    QByteArray m_data;
};

// Streams the body into a temporary file beside its final place, so a failed or stopped transfer
// never leaves a partial file under the final name. The temporary file is created exclusively
// (never through a symbolic link) and readable only by its owner until commit() gives it its
// final permissions and name. Writes are gathered in a buffer, so memory stays flat whatever the
// size of the file. Without commit() the temporary file is removed. The sink holds a lock on its
// temporary file while it is open, so that a clean-up of leftovers can tell it is in use. A body
// that would leave the file system with less free room than the reserve is refused: before it
// comes when its length is announced, else when it reaches that point.
// A large body is flushed to the disk beside the transfer after every kWriteBackStep bytes, so that
// the flush of commit() finds little left to do.
class FileSink : public DownloadSink
{
public:
    // Creates the temporary file in folder. Throws platform::Exception with the system's reason.
    explicit FileSink(const QString& folder, FreeSpaceReserve reserve = {});
    explicit FileSink(platform::fs::Folder folder, FreeSpaceReserve reserve = {});
    // Takes over `name` in `folder`, a download an earlier run kept: its bytes count as received and
    // the body goes on after them; discard() removes it like a file of the sink's own.
    FileSink(platform::fs::Folder folder, FreeSpaceReserve reserve, const QString& name);
    ~FileSink() override;
    FileSink(const FileSink&) = delete;
    FileSink& operator=(const FileSink&) = delete;

    void begin(qint64 announcedSize) override;
    void write(const char* data, qsizetype size) override;
    void discard() noexcept override;
    void resume(qint64 from, qint64 total) override;
    void restart() override;

    // Writes out what is buffered, starts writing the rest of the file to the disk and gives back
    // the buffer, while the file waits for commit(). Throws like write().
    void end() override;

    // Before commit(): startWriteBack() starts writing the whole file to the disk without waiting,
    // flush() writes it there (throws like commit(); the temporary file is then gone), and
    // commit() finds nothing left to flush. Flushed one after the other once each has been
    // started, the files of a group cost one commit of the file system's journal, not one each.
    void startWriteBack() noexcept;
    void flush();

    // Writes out, flushes, and renames the temporary file to finalPath, replacing a file of that
    // name, then flushes the folder. Throws platform::Exception with the system's reason; the
    // temporary file is then gone.
    void commit(const QString& finalPath);
    // The same for a name in the sink's own folder; with FolderFlush::ByCaller the caller flushes
    // the folder before anything relies on the new name.
    void commitAs(const QString& name, platform::fs::FolderFlush flush = platform::fs::FolderFlush::Now);

    // Keeps what was received under `name` in the sink's folder for a later run (flushed first);
    // the sink holds no file afterwards.
    void keepAs(const QString& name);
    // Reads the bytes received so far, in pieces, from the start of the file.
    void readReceived(const std::function<void(const char* data, qsizetype size)>& piece) const;

    // The temporary file while the sink holds one, else empty.
    QString temporaryPath() const;
    const platform::fs::Folder& folder() const noexcept { return m_folder; }
    qint64 size() const noexcept { return m_size; }

    static constexpr qsizetype kBufferSize = 256 * 1024;
    static constexpr qint64 kWriteBackStep = 32 * 1024 * 1024;
    static constexpr qint64 kStartWriteBackFrom = 1024 * 1024; // the end of a body starts the write-back

private:
    void flushBuffer();
    void flushToDisk(); // what is buffered written out and flushed, unless it was already
    void writeOut(const char* data, qsizetype size);
    void writeBackWritten();
    void commitInto(const platform::fs::Folder& folder, const QString& name, platform::fs::FolderFlush flush);
    void requireOpen() const;

    platform::fs::Folder m_folder;
    platform::fs::File m_file;
    QString m_tempName; // in m_folder while the sink holds one
    FreeSpaceReserve m_reserve;
    std::unique_ptr<char[]> m_buffer; // from the first write until the body ends
    qsizetype m_used = 0;
    qint64 m_size = 0;
    qint64 m_written = 0;       // bytes in the file
    qint64 m_writeBackFrom = 0; // the bytes before this one are on their way to the disk
    bool m_flushed = false;     // flush() wrote the file to the disk, and nothing changed it since
    std::unique_ptr<platform::fs::BackgroundFlusher> m_flusher; // from the first step on
};

} // namespace updater
