#pragma once

#include "updater/run/update_check.h"

#include <QString>
#include <QStringList>
#include <functional>

namespace updater {

class CancelToken;

// Fetches the update catalogue (and, with publisher keys, its signature) from the server's base URL
// with the download client and the installation's account, proxy and certificate, and puts it in
// place of the per-user copy only when it is whole and, with keys, verified: a valid signature, a
// SERIAL not below the one recorded in ZUB15.cfg nor below the copy it replaces, and an EXPIRES
// not in the past, nor below the floor of the user's copy (serial_floor.h). Without keys the body
// must be text with a [MAIN] section.
//
// The server sends a file only when it changed: the ETag and Last-Modified of the replies that
// brought the user's copy are kept beside it ("zub_zev15.ini.validators", with the digest of the
// bytes they belong to and the time the whole file came) and sent as If-None-Match and
// If-Modified-Since, but only for a copy that has not expired and came whole less than a day ago:
// a server may give new bytes the validators of old ones. A "304 Not Modified" keeps the copy,
// which then passes the same checks as a fetched one; the signature is asked for so only when the
// catalogue did not change. The floors (serial_floor.h) rise only once the new pair is on the disk. Each copy is replaced as a pair (catalogue_pair.h), and only
// where its bytes differ. Anything else leaves every copy as it was and throws platform::Exception (CatalogueRefused for a failed check,
// TransferError for a failed transfer) with a German message.
//
// `alsoUpdaterFolder`: the updater folder's copy is replaced the same way (and checked against
// itself); for root on a root-owned installation, where that copy gives the target folders.
struct CatalogueFetchResult
{
    QStringList replaced; // the copies written, catalogue files only
    quint64 serial = 0;   // the fetched copy's SERIAL (with keys), else 0
    QString server;       // the base URL that served it (the main server or a mirror)
    QString mainServer;   // the main server's base URL
    bool notModified = false; // the server answered "304 Not Modified": the user's copy is its file
    // What the fetch has to say beside its result, one text each: a file beside the copy that was
    // not read (no regular file, too large), a floor that could not be raised.
    QStringList notes;

    bool fromMirror() const { return server != mainServer; }
};

CatalogueFetchResult fetchCatalogue(const UpdateCheckFolders& folders, bool alsoUpdaterFolder,
                                    const CancelToken* cancel = nullptr);

// Whether this process runs as root and the updater folder belongs to root: the case where a fetch
// also replaces the updater folder's copy.
bool isRootOnRootInstallation(const QString& updaterFolder);

} // namespace updater
