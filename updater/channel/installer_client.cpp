/*
 * Talks to a separately started installer process that replaces files with administrator rights.
 * The constructor starts it through the launcher and exchanges a greeting; after that each request
 * is a message through write() and a wait for its answer, except that the pieces of a file's body
 * go out unanswered until End. For one file the order is beginFile(), then send() and endFile(),
 * or fetchFile() when beginFile() returned true. m_broken marks a channel that is no longer
 * usable: the destructor then sends no Quit, and later writes go straight to failChannel(), which
 * turns the failure into an exception.
 */
#include "updater/channel/installer_client.h"

#include "platform/exception.h"
#include "platform/ini_file.h"
#include "platform/system_info.h"
#include "updater/catalogue/file_names.h"
#include "updater/catalogue/updater_folders.h"
#include "updater/channel/install_protocol.h"

#include <QDir>
#include <cerrno>

namespace updater {

namespace protocol = updater::protocol;

namespace {
// What pkexec reports when the user dismissed the authentication, and when it could not be had
// (not authorised, no authentication agent, or no such program).
constexpr int kAuthenticationDismissed = 126;
constexpr int kNotAuthorised = 127;
} // namespace

InstallerLaunch loadInstallerLaunch(const QString& updaterFolder)
{
    const platform::IniFile conf(withTrailingSeparator(updaterFolder) +
                                 QString::fromUtf16(names::kServerConf));
    constexpr char16_t kSection[] = u"INSTALL";
    InstallerLaunch launch;
    // Each key falls back on its own, so a conf that sets only LAUNCHER still runs the built-in
    // program paths.
    launch.program = conf.readString(kSection, u"PROGRAM", QStringLiteral(ZUB_INSTALLER_PATH));
    launch.launcher = conf.readString(kSection, u"LAUNCHER", QStringLiteral("/usr/bin/pkexec"));
    launch.rollbackProgram = conf.readString(kSection, u"ROLLBACK_PROGRAM", QStringLiteral(ZUB_ROLLBACK_PATH));
    return launch;
}

InstallerClient::InstallerClient(const InstallerLaunch& launch, const QString& updaterFolder)
    : m_program(launch.program)
{
    try {
        // The launcher receives the installer and its options as arguments, so a StartError
        // concerns the launcher; a missing installer shows only later, in the launcher's exit
        // status.
        m_process = platform::ChildProcess::start(
            {launch.launcher, launch.program, QStringLiteral("--folder"), QDir::cleanPath(updaterFolder)});
    } catch (const platform::ChildProcess::StartError& error) {
        if (error.error() == ENOENT) {
            throw platform::Exception(
                QStringLiteral("Das Programm %1 wurde nicht gefunden. Es wird gebraucht, um die Dateien mit "
                               "Administratorrechten zu ersetzen (Paket pkexec).")
                    .arg(QDir::toNativeSeparators(launch.launcher)));
        }
        throw platform::Exception(
            QStringLiteral("Das Programm %1 kann nicht gestartet werden: %2")
                .arg(QDir::toNativeSeparators(launch.launcher), platform::systemErrorText(error.error())));
    }
    // The greeting carries the protocol version, and its Ok shows that the installer itself is
    // running. m_greeted is set only after that, because failChannel() reads the codes 126 and 127
    // as the launcher's only while it is false.
    write(protocol::encode(protocol::Kind::Hello, {QString::number(protocol::kVersion)}));
    awaitOk();
    m_greeted = true;
}

InstallerClient::~InstallerClient()
{
    // A destructor must not throw, so this bypasses write() and ignores the result.
    if (!m_broken)
        protocol::writeMessage(m_process.channel(), protocol::encode(protocol::Kind::Quit));
    // Closed before the wait, as an installer still reading from the channel could otherwise keep
    // this side waiting.
    m_process.closeChannel();
    m_process.wait();
}

void InstallerClient::write(const QByteArray& message)
{
    if (m_broken || protocol::writeMessage(m_process.channel(), message) != 0)
        failChannel();
}

QString InstallerClient::awaitOk()
{
    // value(0) gives an empty text when the Ok carries no field, so callers need no check of their
    // own.
    return awaitAnswer(protocol::Kind::Ok).fields.value(0);
}

protocol::Message InstallerClient::awaitAnswer(protocol::Kind kind)
{
    std::optional<protocol::Message> answer;
    // An unreadable answer and a failed read are handled like a closed channel: the answer stays
    // empty, and failChannel() looks for a more telling cause, such as the exit status.
    try {
        answer = protocol::readMessage(m_process.channel());
    } catch (const protocol::ProtocolError&) {
        answer.reset();
    } catch (const platform::Exception&) {
        answer.reset();
    }
    if (answer && answer->kind == kind)
        return std::move(*answer);
    if (answer && answer->kind == protocol::Kind::Refused) {
        // Set before the throw, so that the destructor does not send Quit after a refusal.
        m_broken = true;
        throw platform::Exception(answer->fields.value(0));
    }
    if (answer && answer->kind == protocol::Kind::Busy) {
        m_broken = true;
        throw InstallationBusy(answer->fields.value(0));
    }
    failChannel();
}

// Looks for the best explanation of a failed exchange and throws it, a refusal still unread before
// the exit status. It does not return, which is why awaitAnswer() can end with this call and no
// return value.
void InstallerClient::failChannel()
{
    // A refusal may wait in the channel behind the write that failed.
    m_broken = true;
    std::optional<QString> refusal;
    try {
        while (const std::optional<protocol::Message> message = protocol::readMessage(m_process.channel())) {
            if (message->kind == protocol::Kind::Refused) {
                refusal = message->fields.value(0);
                break;
            }
            if (message->kind == protocol::Kind::Busy)
                throw InstallationBusy(message->fields.value(0));
        }
    } catch (const protocol::ProtocolError&) {
    } catch (const platform::Exception&) {
    }
    if (refusal)
        throw platform::Exception(*refusal);
    // The exit status is known only after the wait. The destructor later closes and waits again,
    // so both calls have to tolerate being repeated.
    m_process.closeChannel();
    const int status = m_process.wait();
    if (!m_greeted && status == kAuthenticationDismissed) {
        throw platform::Exception(QStringLiteral("Die Anmeldung als Administrator wurde abgebrochen. Ohne "
                                                 "sie kann das Update die Dateien nicht ersetzen."));
    }
    if (!m_greeted && status == kNotAuthorised) {
        throw platform::Exception(
            QStringLiteral(
                "Das Installationsprogramm %1 konnte nicht mit Administratorrechten gestartet werden: "
                "die Anmeldung wurde abgelehnt, es läuft kein Anmeldedienst (polkit-Agent), oder das "
                "Programm fehlt.")
                .arg(QDir::toNativeSeparators(m_program)));
    }
    // A status above 128 is read as 128 plus a signal number: 137 gives "Signal 9", while 3 gives
    // "Code 3".
    const QString how =
        status > 128 ? QStringLiteral("Signal %1").arg(status - 128) : QStringLiteral("Code %1").arg(status);
    throw platform::Exception(QStringLiteral("Das Installationsprogramm %1 wurde unerwartet beendet (%2).")
                                  .arg(QDir::toNativeSeparators(m_program), how));
}

void InstallerClient::sendRotation(const QByteArray& rotation, const QByteArray& signature)
{
    write(protocol::encodeRotation(rotation, signature));
    awaitOk();
}

void InstallerClient::sendCatalogue(const QByteArray& catalogue, const QByteArray& signature)
{
    write(protocol::encodeCatalogue(catalogue, signature));
    awaitOk();
}

bool InstallerClient::beginFile(int catalogueNumber, const QString& name, const QString& installed,
                                const QString& folder)
{
    // Bytes left from a file that failed midway must not reach this one, and the count starts at
    // zero because endFile() reports it as the total.
    m_pending.clear();
    m_sent = 0;
    write(
        protocol::encode(protocol::Kind::Begin, {QString::number(catalogueNumber), name, installed, folder}));
    return awaitOk() == QString::fromUtf16(protocol::kFetchesItself);
}

void InstallerClient::send(const char* data, qsizetype size)
{
    m_pending.append(data, size);
    // Counts bytes accepted, not bytes written: it runs ahead of the channel by what still waits
    // in m_pending.
    m_sent += size;
    if (m_pending.size() >= kChunk)
        flushData();
}

void InstallerClient::flushData()
{
    // Cuts the buffer into pieces of at most kChunk (262144) bytes: 600000 pending bytes go out as
    // 262144, 262144 and 75712. The short last piece is sent too, and an empty buffer sends no
    // message.
    for (qsizetype at = 0; at < m_pending.size(); at += kChunk) {
        const qsizetype piece = std::min(kChunk, m_pending.size() - at);
        write(protocol::encodeData(m_pending.constData() + at, quint32(piece)));
    }
    m_pending.clear();
}

QString InstallerClient::endFile()
{
    // The remainder has to go out before End, whose total covers every byte given to send() since
    // beginFile().
    flushData();
    write(protocol::encode(protocol::Kind::End, {QString::number(m_sent)}));
    return awaitOk();
}

QString InstallerClient::fetchFile()
{
    write(protocol::encode(protocol::Kind::Fetch));
    return awaitOk();
}

void InstallerClient::abortFile() noexcept
{
    m_pending.clear();
    if (m_broken)
        return;
    // Written directly, because write() would throw through failChannel() and this method is
    // noexcept. A failure only sets m_broken, and the next request then throws from write().
    if (protocol::writeMessage(m_process.channel(), protocol::encode(protocol::Kind::Abort)) != 0) {
        m_broken = true;
        return;
    }
    try {
        awaitOk();
    } catch (...) {
        m_broken = true;
    }
}

void InstallerClient::recordVersion(const QString& name, const QString& version)
{
    write(protocol::encode(protocol::Kind::Version, {name, version}));
    awaitOk();
}

void InstallerClient::completeProxyKeys()
{
    write(protocol::encode(protocol::Kind::Proxy));
    awaitOk();
}

void InstallerClient::recordCatalogueSerial()
{
    write(protocol::encode(protocol::Kind::Serial));
    awaitOk();
}

InstallerVerdict InstallerClient::checkRun()
{
    write(protocol::encode(protocol::Kind::Check));
    const protocol::Message answer = awaitAnswer(protocol::Kind::Verdict);
    InstallerVerdict verdict;
    const QString outcome = answer.fields[0];
    if (outcome == QString::fromUtf16(protocol::kVerdictNone)) {
        verdict.outcome = InstallerVerdict::Outcome::NoCheck;
    } else if (outcome == QString::fromUtf16(protocol::kVerdictPassed)) {
        verdict.outcome = InstallerVerdict::Outcome::Passed;
    } else if (outcome == QString::fromUtf16(protocol::kVerdictFailed)) {
        verdict.outcome = InstallerVerdict::Outcome::Failed;
    } else if (outcome == QString::fromUtf16(protocol::kVerdictRestoreFailed)) {
        verdict.outcome = InstallerVerdict::Outcome::RestoreFailed;
    } else {
        // An unknown outcome must not fall through: the default in InstallerVerdict is NoCheck,
        // which counts as a confirmed run.
        m_broken = true;
        throw platform::Exception(
            QStringLiteral("Das Installationsprogramm %1 hat auf die Prüfung nach dem Update unverständlich "
                           "geantwortet.")
                .arg(QDir::toNativeSeparators(m_program)));
    }
    verdict.command = answer.fields[1];
    verdict.failure = answer.fields[2];
    verdict.output = answer.fields[3];
    // Splitting an empty text would give a list with one empty note, so the list stays empty here;
    // two notes joined by one line break give two entries.
    if (!answer.fields[4].isEmpty())
        verdict.restoreNotes = answer.fields[4].split(QStringLiteral("\r\n"));
    return verdict;
}

QStringList InstallerClient::rollBack()
{
    write(protocol::encode(protocol::Kind::Restore, {QString::fromUtf16(protocol::kRestoreRollback)}));
    const QString notes = awaitOk();
    // Guarded as in checkRun(), so that no notes means an empty list.
    return notes.isEmpty() ? QStringList() : notes.split(QStringLiteral("\r\n"));
}

QStringList rollBackThroughInstaller(const QString& updaterFolder)
{
    InstallerLaunch launch = loadInstallerLaunch(updaterFolder);
    // Only the program changes, the launcher stays. The client keeps the program's name, so its
    // error messages name the rollback program as well.
    launch.program = launch.rollbackProgram;
    InstallerClient client(launch, updaterFolder);
    return client.rollBack();
}

void completeProxyKeysThroughInstaller(const QString& updaterFolder)
{
    // The client lives for this one request; leaving the function closes the channel and waits for
    // the installer to exit.
    InstallerClient client(loadInstallerLaunch(updaterFolder), updaterFolder);
    client.completeProxyKeys();
}

} // namespace updater
