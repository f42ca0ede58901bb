#pragma once

#include "platform/child_process.h"
#include "updater/channel/install_protocol.h"
#include "updater/transfer/download_sink.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

namespace updater {

// The installer did not start its work because another update holds the installation's lock; the
// message names the holder.
class InstallationBusy : public platform::Exception
{
public:
    explicit InstallationBusy(QString message) : platform::Exception(std::move(message), platform::ErrorCode::Locked) {}
};

// How the window starts the installer zub_zev15-install when a run writes where the user may not:
// zub_zev15.conf in the updater folder (an administrator's file), section INSTALL, keys PROGRAM (the
// installer; default: the installed one) and LAUNCHER (the program that runs it with administrator
// rights after asking for them; default: pkexec, with the policy of our action).
struct InstallerLaunch
{
    QString program;
    QString launcher;
    QString rollbackProgram; // ROLLBACK_PROGRAM: the program of a rollback by hand (its own polkit action)
};

InstallerLaunch loadInstallerLaunch(const QString& updaterFolder);

// What the installer's own check after the update made of the run it installed.
struct InstallerVerdict
{
    enum class Outcome { NoCheck, Passed, Failed, RestoreFailed };
    // NoCheck and Passed: the run is confirmed; Failed: taken back; RestoreFailed: the check failed
    // and not every file could be put back (restoreNotes say which).
    Outcome outcome = Outcome::NoCheck;
    QString command;                    // the check that ran
    QString failure;                    // why it failed (German)
    QString output;                     // the end of what the check wrote
    QStringList restoreNotes;           // what the restore did, for the log
};

// The window's side of the channel to the installer (install_protocol.h). One installer serves a
// whole run: it is started once, through the launcher, so that the user authenticates once. Every
// call blocks until the installer has answered; a refusal, a refused authentication, a missing
// launcher and an installer that ends unexpectedly all throw platform::Exception with a German
// message. After a throw the installer is gone; the object only cleans up.
class InstallerClient
{
public:
    InstallerClient(const InstallerLaunch& launch, const QString& updaterFolder);
    ~InstallerClient(); // asks the installer to end and waits for it
    InstallerClient(const InstallerClient&) = delete;
    InstallerClient& operator=(const InstallerClient&) = delete;

    // Hands over a rotation of the trust file this user took, with its signature file, before the
    // catalogue; the installer checks it against its own trust file.
    void sendRotation(const QByteArray& rotation, const QByteArray& signature);
    // Hands over the catalogue copy the list came from, with its signature, before the first file.
    void sendCatalogue(const QByteArray& catalogue, const QByteArray& signature);
    // Announces the file of a catalogue entry; the installer prepares a temporary file in `folder`.
    // Returns whether the installer fetches the file itself (the catalogue it trusts gives no digest
    // and size for it): then fetchFile() follows instead of a body.
    bool beginFile(int catalogueNumber, const QString& name, const QString& installed, const QString& folder);
    // The next bytes of the body (collected into messages of kChunk bytes).
    void send(const char* data, qsizetype size);
    // The body is complete: the installer makes it the ".dat" copy, keeps the backup and replaces the
    // installed file. Returns what the installer has to say for the log (a backup kept aside), or
    // an empty text.
    QString endFile();
    // The installer fetches the file begun from the installation's own server and puts it in place as
    // endFile() does; returns what it has to say for the log, or an empty text.
    QString fetchFile();
    // Drops the file begun; errors are left to the next call.
    void abortFile() noexcept;
    // Records a version in ZUB15.cfg of the updater folder.
    void recordVersion(const QString& name, const QString& version);
    // Writes the missing proxy keys into ZUB15.cfg of the updater folder.
    void completeProxyKeys();
    // Records the SERIAL of the catalogue in the updater folder in ZUB15.cfg of that folder, when it is
    // higher than the recorded one; the installer reads the serial itself.
    void recordCatalogueSerial();
    // The check after the update of the files this session installed: the installer runs its own
    // (HEALTH_CHECK of the installation's zub_zev15.conf, as HEALTH_USER), and confirms the run or
    // takes it back as its journal records it and holds the releases. Returns what became of it.
    InstallerVerdict checkRun();
    // Through the rollback program only: takes back the last confirmed run of the installer's
    // journals. Returns what it did, for the log.
    QStringList rollBack();

    static constexpr qsizetype kChunk = 256 * 1024;

private:
    void write(const QByteArray& message);
    QString awaitOk(); // the field of the answer, when it has one
    // The answer of kind `kind`; a refusal, a busy installation or anything else throws.
    protocol::Message awaitAnswer(protocol::Kind kind);
    void flushData();
    [[noreturn]] void failChannel();

    platform::ChildProcess m_process;
    QString m_program;
    bool m_greeted = false;
    bool m_broken = false;
    QByteArray m_pending;
    qint64 m_sent = 0;
};

// Starts the installer for one request: the missing proxy keys of ZUB15.cfg in the updater folder.
// Throws platform::Exception as InstallerClient does.
void completeProxyKeysThroughInstaller(const QString& updaterFolder);

// Starts the rollback program (ROLLBACK_PROGRAM, under its own polkit action) for one request: take
// back the last confirmed run of the installation's journals. Returns what it did, for the log;
// throws platform::Exception as InstallerClient does (also when there is nothing to take back).
QStringList rollBackThroughInstaller(const QString& updaterFolder);

// A download sink that streams the body to the installer.
class InstallerSink : public DownloadSink
{
public:
    // `restartFile` makes the installer drop what it received of the file and begin it anew.
    InstallerSink(InstallerClient& client, std::function<void()> restartFile)
        : m_client(client), m_restartFile(std::move(restartFile))
    {}
    void write(const char* data, qsizetype size) override
    {
        m_client.send(data, size);
        m_sent += size;
    }
    void discard() noexcept override {}
    // The installer holds what was sent; a resumed body goes on from there.
    void resume(qint64 from, qint64 total) override
    {
        if (from != m_sent)
            DownloadSink::resume(from, total);
    }
    void restart() override
    {
        m_restartFile();
        m_sent = 0;
    }

private:
    InstallerClient& m_client;
    std::function<void()> m_restartFile;
    qint64 m_sent = 0;
};

} // namespace updater
