#include "updater/installer/install_session.h"

#include "platform/exception.h"
#include "platform/ini_file.h"
#include "updater/core/catalogue_keys.h"
#include "updater/core/expected_content.h"
#include "updater/core/file_names.h"
#include "updater/core/settings_file.h"
#include "updater/core/updater_folders.h"
#include "updater/installer/trusted_folder.h"

#include <QDir>
#include <QFileInfo>
#include <sys/stat.h>

namespace installer {

namespace fs = platform::fs;
namespace protocol = updater::protocol;
using updater::files::Backup;

namespace {

constexpr int kCatalogueEntries = 100;

[[noreturn]] void refuse(const QString& message)
{
    throw platform::Exception(message);
}

bool hasControlCharacter(const QString& text)
{
    for (const QChar c : text) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            return true;
    }
    return false;
}

QString outOfOrder()
{
    return QStringLiteral("Das Installationsprogramm hat eine Nachricht außer der Reihe erhalten.");
}

// A name the installer writes must be a regular file or nothing: never a symbolic link, folder,
// device or pipe, whatever it points to.
void requireRegularOrMissing(const fs::Folder& folder, const QString& name)
{
    const std::optional<struct stat> status = folder.status(name, fs::Links::NoFollow);
    if (status && !S_ISREG(status->st_mode)) {
        refuse(QStringLiteral(
                   "%1 ist keine gewöhnliche Datei (sondern ein symbolischer Verweis, ein Ordner oder "
                   "ein Gerät); das Installationsprogramm schreibt dort nicht.")
                   .arg(folder.pathOf(name)));
    }
}

// A file of the updater folder that decides where the installer writes: root's, and writable by
// nobody else, or missing.
bool trustedOrMissing(const fs::Folder& folder, const QString& name)
{
    const std::optional<struct stat> status = folder.status(name, fs::Links::NoFollow);
    if (!status)
        return false;
    if (!isTrustedFile(*status)) {
        refuse(QStringLiteral(
                   "Die Datei %1 ist nicht allein dem Administrator vorbehalten (Besitzer root, für "
                   "andere nicht beschreibbar); das Installationsprogramm richtet sich nicht nach ihr.")
                   .arg(folder.pathOf(name)));
    }
    return true;
}

// A folder path for comparing: without links where it exists.
QString comparable(const QString& folder)
{
    const QString canonical = QFileInfo(folder).canonicalFilePath();
    return canonical.isEmpty() ? QDir::cleanPath(folder) : canonical;
}

} // namespace

InstallSession::InstallSession(const QString& updaterFolder)
{
    // Files of the updater folder read or written by path go through the path without links, on
    // which nothing can change: the path given might lead elsewhere by the time they are used.
    QString resolved;
    m_updaterFolder = openTrustedFolder(updaterFolder, &resolved);
    m_updaterPath = updater::withTrailingSeparator(resolved);
}

InstallSession::~InstallSession()
{
    dropTemporary();
}

void InstallSession::dropTemporary() noexcept
{
    if (m_temporaryName.isEmpty())
        return;
    m_check.reset();
    m_temporary = fs::File();
    m_folder.removeQuietly(m_temporaryName);
    m_temporaryName.clear();
}

std::optional<QByteArray> InstallSession::handle(const protocol::Message& message)
{
    const bool isHello = message.kind == protocol::Kind::Hello;
    if ((m_state == State::New) != isHello)
        refuse(outOfOrder());
    if (m_state == State::Receiving && message.kind != protocol::Kind::Data &&
        message.kind != protocol::Kind::End && message.kind != protocol::Kind::Abort)
        refuse(outOfOrder());

    const QList<QString>& fields = message.fields;
    switch (message.kind) {
    case protocol::Kind::Hello:
        if (fields[0] != QString::number(protocol::kVersion)) {
            refuse(QStringLiteral("Das Installationsprogramm spricht die Protokollversion %1, nicht %2.")
                       .arg(protocol::kVersion)
                       .arg(fields[0]));
        }
        m_state = State::Idle;
        return protocol::encode(protocol::Kind::Ok, {QString::number(protocol::kVersion)});
    case protocol::Kind::Begin:
        begin(fields);
        return protocol::encode(protocol::Kind::Ok);
    case protocol::Kind::Data:
        if (m_state != State::Receiving)
            refuse(outOfOrder());
        receive(message.data);
        return std::nullopt;
    case protocol::Kind::End:
        if (m_state != State::Receiving)
            refuse(outOfOrder());
        end(fields[0]);
        return protocol::encode(protocol::Kind::Ok);
    case protocol::Kind::Abort:
        if (m_state != State::Receiving)
            refuse(outOfOrder());
        dropTemporary();
        m_state = State::Idle;
        return protocol::encode(protocol::Kind::Ok);
    case protocol::Kind::Version:
        recordVersion(fields[0], fields[1]);
        return protocol::encode(protocol::Kind::Ok);
    case protocol::Kind::Proxy:
        completeProxyKeys();
        return protocol::encode(protocol::Kind::Ok);
    case protocol::Kind::Serial:
        recordCatalogueSerial();
        return protocol::encode(protocol::Kind::Ok);
    case protocol::Kind::Quit:
        m_state = State::Finished;
        return std::nullopt;
    case protocol::Kind::Ok:
    case protocol::Kind::Refused:
        break;
    }
    refuse(outOfOrder());
}

QString InstallSession::cataloguePath() const
{
    return m_updaterPath + QString::fromUtf16(updater::names::kCatalogue);
}

bool InstallSession::hasTrustedCatalogue() const
{
    return trustedOrMissing(m_updaterFolder, QString::fromUtf16(updater::names::kCatalogue));
}

QString InstallSession::targetFolderOf(int catalogueNumber) const
{
    QString pfad = m_updaterPath;
    if (hasTrustedCatalogue()) {
        pfad = platform::IniFile(cataloguePath())
                   .readString(QStringLiteral("FILE%1").arg(catalogueNumber), u"PFAD", m_updaterPath);
    }
    return updater::targetFolderForPfad(pfad, m_updaterPath, platform::FolderOverrides::Ignore);
}

updater::ExpectedContent InstallSession::expectedContentOf(int catalogueNumber, const QString& name) const
{
    if (!hasTrustedCatalogue())
        return {};
    const platform::IniFile catalogue(cataloguePath());
    updater::ExpectedContent expected =
        updater::readExpectedContent(catalogue, QStringLiteral("FILE%1").arg(catalogueNumber), name);
    if (!expected.problem.isEmpty())
        refuse(expected.problem);
    return expected;
}

void InstallSession::begin(const QList<QString>& fields)
{
    bool numberOk = false;
    const int number = fields[0].toInt(&numberOk);
    if (!numberOk || number < 1 || number > kCatalogueEntries)
        refuse(QStringLiteral("Der Katalogeintrag \"%1\" ist ungültig.").arg(fields[0]));
    const QString& name = fields[1];
    const QString& installed = fields[2];
    const QString& windowFolder = fields[3];
    updater::files::checkBareFileName(name);
    const bool changeLog = name.toUpper() == QString::fromUtf16(updater::names::kChangeLog);
    const bool unknownInstalled = installed == QString::fromUtf16(updater::kNoInstalledVersion);
    if (!changeLog && !unknownInstalled)
        updater::files::checkVersionForBackupName(installed);

    const QString folderPath = targetFolderOf(number);
    if (folderPath.isEmpty()) {
        refuse(
            QStringLiteral("Für die Datei %1 ist kein Zielordner angegeben (PFAD ist leer oder unbekannt).")
                .arg(name));
    }
    if (!QDir::isAbsolutePath(folderPath) || comparable(folderPath) != comparable(windowFolder)) {
        refuse(
            QStringLiteral("Der Ordner %1 ist nicht der Zielordner, den der Updatekatalog für die Datei %2 "
                           "angibt; das Installationsprogramm schreibt nicht hinein.")
                .arg(QDir::toNativeSeparators(windowFolder), name));
    }
    fs::Folder folder = openTrustedFolder(folderPath);

    // The installed file, its backup and a download left over, whatever the letter case of their
    // names on disk.
    const QString target = updater::files::resolveNameCase(folder, name);
    Backup backup;
    if (!changeLog) {
        backup.kind = unknownInstalled ? Backup::Kind::Single : Backup::Kind::Versioned;
        backup.name = updater::files::resolveNameCase(
            folder, target + (unknownInstalled ? QString() : installed) + QStringLiteral(".old"));
    }
    const QString downloaded = updater::files::resolveNameCase(folder, target + QStringLiteral(".dat"));
    for (const QString& written : {target, downloaded, backup.name}) {
        if (!written.isEmpty())
            requireRegularOrMissing(folder, written);
    }

    updater::ExpectedContent expected = expectedContentOf(number, name);

    m_temporary = folder.createTemporary(fs::TemporaryKind::Download, 0600, m_temporaryName);
    m_folder = std::move(folder);
    m_check = std::make_unique<updater::ContentCheckingSink>(name, std::move(expected), m_temporarySink);
    m_target = target;
    m_downloaded = downloaded;
    m_backup = backup;
    m_received = 0;
    m_state = State::Receiving;
}

void InstallSession::receive(const QByteArray& data)
{
    // Nothing beyond the catalogue's SIZE reaches the file.
    m_check->write(data.constData(), data.size());
    m_received += data.size();
}

void InstallSession::end(const QString& announced)
{
    bool ok = false;
    const qint64 size = announced.toLongLong(&ok);
    if (!ok || size < 0)
        refuse(QStringLiteral("Die angekündigte Länge \"%1\" ist ungültig.").arg(announced));
    if (size != m_received) {
        refuse(QStringLiteral("Die Datei %1 ist nicht so lang wie angekündigt (%2 statt %3 Bytes).")
                   .arg(m_folder.pathOf(m_target))
                   .arg(m_received)
                   .arg(size));
    }
    m_check->finish();
    m_check.reset();
    // Only a complete body of the expected content becomes the ".dat" copy.
    m_temporary.setMode(fs::newFileMode());
    m_temporary.flush();
    m_temporary.close();
    requireRegularOrMissing(m_folder, m_downloaded);
    m_folder.rename(m_temporaryName, m_downloaded);
    m_temporaryName.clear();
    m_folder.flush();
    updater::files::putInPlace(m_folder, m_downloaded, m_target, m_backup);
    m_state = State::Idle;
}

QString InstallSession::settingsFile() const
{
    const QString name = QString::fromUtf16(updater::names::kSettings);
    const std::optional<struct stat> status = m_updaterFolder.status(name, fs::Links::NoFollow);
    if (!status || !S_ISREG(status->st_mode)) {
        refuse(
            QStringLiteral("Im Ordner %1 liegt keine Datei %2; das Installationsprogramm legt sie nicht an.")
                .arg(QDir::toNativeSeparators(m_updaterPath), name));
    }
    return m_updaterPath + name;
}

void InstallSession::recordVersion(const QString& name, const QString& version)
{
    updater::files::checkBareFileName(name);
    if (hasControlCharacter(version))
        refuse(QStringLiteral("Die Version \"%1\" enthält Steuerzeichen.").arg(version));
    platform::IniFile settings(settingsFile());
    updater::recordInstalledVersion(settings, name, version);
}

void InstallSession::completeProxyKeys()
{
    platform::IniFile settings(settingsFile());
    updater::readProxySettings(settings);
}

void InstallSession::recordCatalogueSerial()
{
    if (!hasTrustedCatalogue())
        return;
    const platform::IniFile catalogue(cataloguePath());
    if (!catalogue.valueExists(u"MAIN", updater::catalogue::kSerialKey))
        return;
    const QString text = catalogue.readString(u"MAIN", updater::catalogue::kSerialKey, QString());
    const std::optional<quint64> serial = updater::catalogue::parseDecimal(text);
    if (!serial) {
        refuse(QStringLiteral("Der Updatekatalog %1 gibt einen ungültigen Wert an: SERIAL=%2. Erwartet wird "
                              "eine Dezimalzahl.")
                   .arg(QDir::toNativeSeparators(cataloguePath()), text));
    }
    platform::IniFile settings(settingsFile());
    updater::recordSerial(settings, *serial);
}

int serve(int in, int out, const QString& updaterFolder)
{
    std::optional<InstallSession> session;
    try {
        session.emplace(updaterFolder);
        for (;;) {
            const std::optional<protocol::Message> message = protocol::readMessage(in);
            if (!message) {
                // The window closed the channel: fine between two files; a body cut off is dropped.
                if (!session->receiving())
                    return 0;
                session->dropTemporary();
                return 1;
            }
            const std::optional<QByteArray> answer = session->handle(*message);
            if (answer && protocol::writeMessage(out, *answer) != 0)
                return 1;
            if (session->finished())
                return 0;
        }
    } catch (const protocol::ProtocolError& error) {
        if (session)
            session->dropTemporary();
        protocol::writeMessage(out, protocol::encode(protocol::Kind::Refused, {error.message}));
    } catch (const std::exception& error) {
        if (session)
            session->dropTemporary();
        protocol::writeMessage(out, protocol::encode(protocol::Kind::Refused, {platform::messageOf(error)}));
    }
    return 1;
}

} // namespace installer
