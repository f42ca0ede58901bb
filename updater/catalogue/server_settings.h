#pragma once

#include "updater/catalogue/server_defaults.h"

#include <QString>
#include <QStringList>

namespace updater {

// Address and account of the update server. The defaults are build settings; the file
// zub_zev15.conf in the updater folder (section SERVER; keys URL, HTTP_USER, HTTP_PASS, CA_FILE,
// PUBLIC_KEY, MIRRORS, PRODUCT, MAX_CONNECTIONS,
// MAX_PARALLEL_DOWNLOADS, STALL_SECONDS, TLS_MAX)
// overrides them key by key. It is an administrator's file: there is no per-user or environment
// override, so a user cannot point the updater at another server.
struct ServerSettings
{
    QString url; // base URL, ends in "/"
    QString user;
    QString password;     // never logged or shown
    QString caFile;       // CA bundle for https; empty: the system's store
    QString publicKeys{}; // keys the catalogue must be signed with (Base64, comma-separated); empty: none
    QStringList mirrors{}; // further base URLs (MIRRORS, separated by blanks), same account; each ends in "/"
    // The product a signed catalogue must name (PRODUCT); the build's unless the administrator's
    // zub_zev15.conf names another.
    QString product = QString::fromUtf8(defaults::kProduct);
    // Connections to one server over HTTP/1.1 (MAX_CONNECTIONS); over HTTP/2 one connection carries
    // every file.
    int maxConnections = 4;
    // Files of a run on the line at once over HTTP/2 (MAX_PARALLEL_DOWNLOADS, 1 to 64); 1: one after
    // the other.
    int maxParallelDownloads = 50;
    // Seconds without a byte on a connection that carries files before it is given up and its files
    // go on over a new one (STALL_SECONDS, 2 to 600).
    int stallSeconds = 30;
    // The newest TLS version a connection may use (TLS_MAX) as the file gives it: empty or "1.3",
    // TLS 1.3 where the server offers it; "1.2", TLS 1.2 alone. TLS 1.2 is the floor either way. The
    // transfers refuse any other value (TransferSettings::tlsMax).
    QString tlsMax{};

    // The main server, then the mirrors.
    QStringList baseUrls() const;
};

// Throws platform::IniReadError when zub_zev15.conf is there but cannot be read as text.
ServerSettings loadServerSettings(const QString& updaterFolder);

} // namespace updater
