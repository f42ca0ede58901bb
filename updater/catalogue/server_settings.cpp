#include "updater/catalogue/server_settings.h"

#include "platform/ini_file.h"
#include "updater/catalogue/file_names.h"
#include "updater/catalogue/server_defaults.h"
#include "updater/catalogue/updater_folders.h"

#include <algorithm>

namespace updater {

ServerSettings loadServerSettings(const QString& updaterFolder)
{
    // Read once; a missing file gives the built-in values, an unreadable one an error.
    QByteArray bytes;
    const platform::IniSnapshot conf =
        platform::IniSnapshot::readFile(withTrailingSeparator(updaterFolder) + QString::fromUtf16(names::kServerConf), bytes)
            .value_or(platform::IniSnapshot());
    constexpr char16_t kSection[] = u"SERVER";

    ServerSettings server;
    server.url = conf.readString(kSection, u"URL", QString::fromUtf8(defaults::kUpdateUrl));
    server.user = conf.readString(kSection, u"HTTP_USER", QString::fromUtf8(defaults::kUpdateUser));
    server.password = conf.readString(kSection, u"HTTP_PASS", QString::fromUtf8(defaults::kUpdatePass));
    server.caFile = conf.readString(kSection, u"CA_FILE", QString());
    server.publicKeys = conf.readString(kSection, u"PUBLIC_KEY", QString::fromUtf8(defaults::kPublicKey));
    const QString product = conf.readString(kSection, u"PRODUCT", QString()).trimmed();
    if (!product.isEmpty())
        server.product = product;
    // Out of range or not a number: the nearest bound, or the default.
    const auto boundedInt = [&conf, kSection](const char16_t* key, int fallback, int lowest, int highest) {
        bool ok = false;
        const int value = conf.readString(kSection, key, QString()).trimmed().toInt(&ok);
        return ok ? std::clamp(value, lowest, highest) : fallback;
    };
    server.maxConnections = boundedInt(u"MAX_CONNECTIONS", server.maxConnections, 1, 16);
    server.maxParallelDownloads = boundedInt(u"MAX_PARALLEL_DOWNLOADS", server.maxParallelDownloads, 1, 64);
    server.stallSeconds = boundedInt(u"STALL_SECONDS", server.stallSeconds, 2, 600);
    server.tlsMax = conf.readString(kSection, u"TLS_MAX", QString()).trimmed();
    // The file name is appended directly to the base URL, which therefore has to end in a slash.
    if (!server.url.isEmpty() && !server.url.endsWith(u'/'))
        server.url += u'/';
    for (QString mirror : conf.readString(kSection, u"MIRRORS", QString()).split(u' ', Qt::SkipEmptyParts)) {
        if (!mirror.endsWith(u'/'))
            mirror += u'/';
        server.mirrors << mirror;
    }
    return server;
}

QStringList ServerSettings::baseUrls() const
{
    QStringList urls;
    if (!url.isEmpty())
        urls << url;
    return urls + mirrors;
}

} // namespace updater
