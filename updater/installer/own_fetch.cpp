/*
 * Loads one named file over the network for an installer session and hands its bytes to the
 * caller's sink. The settings come first, server then proxy, and each settings file is checked
 * before it is read. They configure one client, which a retrying wrapper calls for its attempts,
 * so a retry or a mirror runs with the same settings.
 */
#include "updater/installer/own_fetch.h"

#include "platform/exception.h"
#include "platform/ini_file.h"
#include "updater/catalogue/file_names.h"
#include "updater/catalogue/server_settings.h"
#include "updater/catalogue/settings_file.h"
#include "updater/channel/trusted_folder.h"
#include "updater/transfer/download_client.h"
#include "updater/transfer/transfer_error.h"

#include <QDir>
#include <QUrl>
#include <sys/stat.h>

namespace installer {

namespace fs = platform::fs;

namespace {

// A server's address as a message shows it: without an account.
QString shownUrl(const QString& url)
{
    const QUrl parsed(url);
    return parsed.isValid() ? parsed.toString(QUrl::RemoveUserInfo) : url;
}

} // namespace

QStringList fetchFromOwnServer(const fs::Folder& updaterFolder, const QString& updaterPath, const QString& name,
                               updater::DownloadSink& sink, bool resumeWithout, const updater::RetryPolicy& retries)
{
    // The server of the installation: its administrator's zub_zev15.conf over the built-in values.
    updater::trustedFileOrMissing(updaterFolder, QString::fromUtf16(updater::names::kServerConf));
    // The check's result is not needed here: without the file the built-in values apply.
    const updater::ServerSettings server = updater::loadServerSettings(updaterPath);
    const QStringList baseUrls = server.baseUrls();
    if (baseUrls.isEmpty()) {
        throw platform::Exception(
            QStringLiteral("Für die Installation %1 ist kein Updateserver eingetragen (URL in %2); das "
                           "Installationsprogramm kann die Datei %3 nicht laden.")
                .arg(QDir::toNativeSeparators(updaterPath), QString::fromUtf16(updater::names::kServerConf), name));
    }
    // Keeps its default values when the settings file is missing.
    updater::ProxySettings proxy;
    if (updater::trustedFileOrMissing(updaterFolder, QString::fromUtf16(updater::names::kSettings)))
        proxy = updater::peekProxySettings(
            updater::settingsFileAt(updaterPath + QString::fromUtf16(updater::names::kSettings)));

    const updater::DownloadClient client(updater::transferSettingsFor(server, proxy));
    // The lambda holds the client by reference, so the client must be declared first and outlive
    // the wrapper.
    const updater::RetryingFetch retrying(
        [&client](const QString& url, updater::DownloadSink& into, const updater::ProgressHandlers& handlers,
                  const updater::CancelToken* cancel, const updater::RangeRequest* range,
                  updater::ReplyFacts* facts) { client.fetch(url, into, handlers, cancel, range, facts); },
        retries);
    QStringList notes;
    try {
        // No progress handlers and a null cancel token: nothing here can cancel the transfer.
        const updater::FetchOutcome outcome =
            retrying.fetch(baseUrls, name, sink, {}, nullptr, resumeWithout,
                           [&notes](const QString& note) { notes << note; });
        // first() needs the check for an empty list above. With bases A and B, a file from B adds
        // a note, one from A none.
        if (outcome.baseUrl != baseUrls.first())
            notes << QStringLiteral("%1 kam von %2").arg(name, shownUrl(outcome.baseUrl));
    } catch (const updater::TransferError& error) {
        // Notes gathered so far are lost here; exceptions of other types pass through unchanged.
        throw platform::Exception(
            QStringLiteral("Das Installationsprogramm konnte die Datei %1 nicht vom Updateserver laden: %2")
                .arg(name, error.message()));
    }
    return notes;
}

} // namespace installer
