/*
 * Turns the outcome of a service run into a small JSON document and back, and stores it at a fixed
 * name in a status folder. The writer serialises with toJson and replaces the file's content; the
 * reader fetches the bytes under a size limit and hands them to fromJson, which yields a status or
 * nothing. Both directions share the key names and the format number, so they must change
 * together.
 */
#include "updater/cli/service_status.h"

#include "platform/file_system.h"
#include "platform/path_walk.h"
#include "platform/special_folders.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace updater::cli {

namespace {

// Written by toJson and demanded by fromJson: raising it makes documents already on disk
// unreadable.
constexpr int kFormat = 1;
// A status document is a few lines; anything larger is not one.
constexpr qint64 kMostStatusBytes = 256 * 1024;

} // namespace

QByteArray ServiceStatus::toJson() const
{
    QJsonArray files;
    for (const auto& [name, version] : installed)
        files.append(QJsonObject{{QStringLiteral("name"), name}, {QStringLiteral("version"), version}});
    // ISODate carries whole seconds, so milliseconds in `time` are lost on a round trip.
    const QJsonObject document{{QStringLiteral("format"), kFormat},
                               {QStringLiteral("time"), time.toUTC().toString(Qt::ISODate)},
                               {QStringLiteral("outcome"), outcome},
                               {QStringLiteral("installed"), files}};
    return QJsonDocument(document).toJson(QJsonDocument::Indented);
}

std::optional<ServiceStatus> ServiceStatus::fromJson(const QByteArray& json)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();
    // A missing or non-numeric format gives 0 here and is refused too.
    if (object.value(QStringLiteral("format")).toInt() != kFormat)
        return std::nullopt;
    ServiceStatus status;
    status.time = QDateTime::fromString(object.value(QStringLiteral("time")).toString(), Qt::ISODate);
    status.outcome = object.value(QStringLiteral("outcome")).toString();
    if (!status.time.isValid() || status.outcome.isEmpty())
        return std::nullopt;
    // Lenient, unlike the fields above: a missing list reads as empty, and an entry without a name
    // is skipped while the rest count.
    for (const QJsonValue& file : object.value(QStringLiteral("installed")).toArray()) {
        const QString name = file.toObject().value(QStringLiteral("name")).toString();
        const QString version = file.toObject().value(QStringLiteral("version")).toString();
        if (!name.isEmpty())
            status.installed.emplace_back(name, version);
    }
    return status;
}

QString serviceStatusPath()
{
    const QString folder = platform::specialFolderPath(platform::SpecialFolder::ServiceStatus);
    // Without this an empty folder would give "/status.json", a path in the root folder.
    if (folder.isEmpty())
        return {};
    return folder + u'/' + QString::fromUtf16(kServiceStatusFile);
}

void writeServiceStatus(const QString& folderPath, const ServiceStatus& status)
{
    namespace fs = platform::fs;
    const QString name = QString::fromUtf16(kServiceStatusFile);
    const fs::Folder folder = fs::createFolderForWriting(folderPath, 0755);
    // NoFollow looks at a link itself, so even a link to a regular file is refused; a missing file
    // passes.
    if (const std::optional<struct stat> existing = folder.status(name, fs::Links::NoFollow);
        existing && !S_ISREG(existing->st_mode)) {
        throw platform::Exception(
            QStringLiteral("%1 ist keine gewöhnliche Datei; der Stand des Updatedienstes wird dort nicht geschrieben.")
                .arg(folder.pathOf(name)));
    }
    // Readable by every user of the machine, whatever the umask.
    fs::replaceContent(folder, name, status.toJson(), fs::FolderFlush::Now, 0644);
}

std::optional<ServiceStatus> readServiceStatus(const QString& path, QString* note)
{
    const platform::fs::SmallFile read = platform::fs::readSmallFileAt(path, kMostStatusBytes);
    // Set before the result is checked, so the caller gets the reason on failure as well.
    if (note)
        *note = read.note;
    if (!read.ok())
        return std::nullopt;
    return ServiceStatus::fromJson(read.bytes);
}

} // namespace updater::cli
