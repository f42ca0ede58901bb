#pragma once

#include "updater/catalogue/rollout_turn.h"
#include "updater/catalogue/version_key.h"
#include "updater/catalogue/server_settings.h"
#include "updater/catalogue/settings_file.h"

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <functional>

namespace updater {

class UpdateListModel;

// Indexes of the window's image list.
enum ListImage { ImageForbidden = 0, ImageOk = 1, ImageDownload = 2 };

// Where the check looks; the window passes the real folders, tests temporary ones.
struct UpdateCheckFolders
{
    QString updaterFolder; // folder of the updater's executable
    QString localAppData;  // the user's local application data folder, may be empty
    // The user's state folder (userStateFolder()), which keeps the floor of the user's catalogue
    // copy; empty: that floor is kept in the catalogue folder.
    QString userState{};
};

struct UpdateCheckResult
{
    bool catalogueFound = false;
    bool anyOffered = false;
    QString catalogueFile;
    QString appPath; // installation folder holding ZUB15.cfg, ends in a separator
    ServerSettings server;
    ProxySettings proxy;
    bool catalogueSigned = false; // the copies are checked against keys (PUBLIC_KEY or the trust file)
    // The updater folder's copy dates from before a rotation of the trust file: the listed copy
    // names the target folders until root replaces it.
    bool updaterCopyRetired = false;
    quint64 catalogueSerial = 0; // highest SERIAL of the signed catalogue copies; recorded when a run ends
    // With publisher keys: the exact bytes and signature of the listed copy, which a run hands to
    // the installer to check on its own.
    QByteArray listedCatalogue;
    QByteArray listedSignature;
    // What the check has to say beside the list, one line each: catalogue values it could not read.
    QStringList notes;
};


// The update check behind the window's first showing: finds the catalogue and the settings file,
// with publisher keys configured checks both catalogue copies (the listed one and the one in the
// updater folder) and throws CatalogueRefused before it lists anything or writes, fills the list in
// catalogue order with the entries the catalogue model reads (catalogue_model.h: a FORMAT it cannot
// read throws CatalogueRefused before anything is listed, and the entries listed beyond what its
// FORMAT reads are one line of `notes`), reads (and writes back) the proxy settings, compares the versions and finds this
// seat's turn in each offered release's stages (a stage value of the wrong form: a note). Steps run
// in that order. A catalogue, zub_zev15.conf or ZUB15.cfg that is there but cannot be read as text
// throws platform::IniReadError naming the file; a refused write to ZUB15.cfg throws
// platform::IniWriteError; either leaves the list as far as it was filled. Missing proxy keys in a
// ZUB15.cfg beside the updater that the user may not write go through completeProxyKeys when it is
// set (the installer writes them); when that throws, the file stays as it is and the check goes on.
// `result` is filled as the steps go, so the caller sees how far the check came also when it throws.
// Sets each offered row's turn in the stages of its release for the seat with `machineId` at `now`
// (the check passes the machine id file of the build and the current time); a stage value of the
// wrong form adds its line to `notes`.
void findRolloutTurns(UpdateListModel& list, const std::optional<QByteArray>& machineId, const QDateTime& now,
                      QStringList& notes);

void runUpdateCheck(const UpdateCheckFolders& folders, UpdateListModel& list, UpdateCheckResult& result,
                    const std::function<void()>& completeProxyKeys = {});

} // namespace updater
