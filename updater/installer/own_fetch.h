#pragma once

#include "platform/file_system.h"
#include "updater/transfer/download_sink.h"
#include "updater/transfer/free_space_reserve.h"
#include "updater/transfer/retrying_fetch.h"

#include <QString>
#include <QStringList>
#include <functional>

namespace installer {

// Fetches the file `name` of a catalogue entry from the installation's own update server into
// `sink`, with the transfer code of a run: the base URLs, account and CA bundle of the root-owned
// zub_zev15.conf in the updater folder (section SERVER) over the built-in defaults, and the proxy of
// the root-owned ZUB15.cfg there; a file of the two that is anything but root's and writable by
// nobody else is not used but refused. The URL is the base URL followed by the bare name, as a
// window's run builds it; transient failures are tried again and the mirrors stand in, as in a
// run. `resumeWithout`: a body that broke off may be continued without a validator (a digest checks
// the joined body). Returns notes for the window's log (waits, a mirror that served the file).
// Throws platform::Exception with a German message.
QStringList fetchFromOwnServer(const platform::fs::Folder& updaterFolder, const QString& updaterPath,
                               const QString& name, updater::DownloadSink& sink, bool resumeWithout,
                               const updater::RetryPolicy& retries = {});

// How an installer session fetches a file itself (fetchFromOwnServer, or a stand-in in tests that
// serve no network).
using OwnFetch = std::function<QStringList(const platform::fs::Folder& updaterFolder, const QString& updaterPath,
                                           const QString& name, updater::DownloadSink& sink, bool resumeWithout)>;

// Puts a body the installer fetches itself into its open temporary file, keeping the free-space
// reserve of downloads: an announced length that would cross it is refused before the body comes,
// any other body once it would. It keeps what it received, so that a broken body can be continued
// or started over.
class FetchedBodySink : public updater::DownloadSink
{
public:
    FetchedBodySink(platform::fs::File& file, updater::FreeSpaceReserve reserve, QString folder)
        : m_file(file), m_reserve(reserve), m_folder(std::move(folder))
    {}

    void begin(qint64 announcedSize) override
    {
        if (announcedSize > m_received)
            updater::checkRoomFor(m_file.fd(), announcedSize - m_received, m_reserve, m_folder, true);
    }
    void write(const char* data, qsizetype size) override
    {
        updater::checkRoomFor(m_file.fd(), size, m_reserve, m_folder, false);
        m_file.write(data, size);
        m_received += size;
    }
    void discard() noexcept override
    {
        try {
            m_file.truncateToStart();
        } catch (...) {
            // The session drops the whole temporary file after a failed fetch.
        }
        m_received = 0;
    }
    void resume(qint64 from, qint64 total) override
    {
        if (from != m_received)
            updater::DownloadSink::resume(from, total);
        begin(total);
    }
    void restart() override
    {
        m_file.truncateToStart();
        m_received = 0;
    }

    qint64 received() const noexcept { return m_received; }

private:
    platform::fs::File& m_file;
    updater::FreeSpaceReserve m_reserve;
    QString m_folder;
    qint64 m_received = 0;
};

} // namespace installer
