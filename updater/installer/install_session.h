#pragma once

#include "platform/file_system.h"
#include "updater/core/body_digest.h"
#include "updater/core/download_sink.h"
#include "updater/core/file_operations.h"
#include "updater/core/install_protocol.h"

#include <QString>
#include <memory>
#include <optional>

namespace installer {

// The installer's side of the channel (updater/core/install_protocol.h): checks every request
// against what it finds itself in the updater folder and carries out the file steps of one run,
// file by file. It trusts nothing the window sends beyond bare file names, version texts, the
// number of a catalogue entry and the bytes of a body: the target folder of an entry comes from
// the catalogue in the updater folder and from the table of special folders (whose environment
// overrides it ignores), and every name is worked on relative to an open folder without following
// symbolic links. Where that catalogue gives SHA256 and SIZE of an entry, the installer checks the
// bytes it writes against them; the serial it records is that catalogue's SERIAL.
class InstallSession
{
public:
    // `updaterFolder` must be a folder only the administrator can change (openTrustedFolder).
    // Throws platform::Exception.
    explicit InstallSession(const QString& updaterFolder);
    ~InstallSession();
    InstallSession(const InstallSession&) = delete;
    InstallSession& operator=(const InstallSession&) = delete;

    // Carries out one request; returns the answer to send, if the request has one. Throws
    // platform::Exception or protocol::ProtocolError to refuse it; the session is then over.
    std::optional<QByteArray> handle(const updater::protocol::Message& message);

    // Whether the window asked the installer to end.
    bool finished() const noexcept { return m_state == State::Finished; }
    // Whether a file's body is being received.
    bool receiving() const noexcept { return m_state == State::Receiving; }

    // Deletes the temporary file of a file that was not finished.
    void dropTemporary() noexcept;

private:
    enum class State { New, Idle, Receiving, Finished };

    void begin(const QList<QString>& fields);
    void receive(const QByteArray& data);
    void end(const QString& announced);
    void recordVersion(const QString& name, const QString& version);
    void completeProxyKeys();
    void recordCatalogueSerial();
    bool hasTrustedCatalogue() const;
    QString cataloguePath() const;
    QString targetFolderOf(int catalogueNumber) const;
    updater::ExpectedContent expectedContentOf(int catalogueNumber, const QString& name) const;
    QString settingsFile() const;

    platform::fs::Folder m_updaterFolder;
    QString m_updaterPath; // with trailing separator
    State m_state = State::New;

    // The file being received.
    platform::fs::Folder m_folder;
    platform::fs::File m_temporary;
    QString m_temporaryName;
    QString m_target;
    QString m_downloaded;
    updater::files::Backup m_backup;
    qint64 m_received = 0;

    // Writes a body into the temporary file.
    class TemporarySink : public updater::DownloadSink
    {
    public:
        explicit TemporarySink(platform::fs::File& file) : m_file(file) {}
        void write(const char* data, qsizetype size) override { m_file.write(data, size); }
        void discard() noexcept override {}

    private:
        platform::fs::File& m_file;
    };
    TemporarySink m_temporarySink{m_temporary};
    // Checks the body against what the catalogue says of the file being received.
    std::unique_ptr<updater::ContentCheckingSink> m_check;
};

// Serves the channel (requests from `in`, answers to `out`) until the window quits or closes it, or a request
// is refused. Returns the exit code of the installer: 0 after a quit or a closed channel between two files,
// else 1.
int serve(int in, int out, const QString& updaterFolder);

} // namespace installer
