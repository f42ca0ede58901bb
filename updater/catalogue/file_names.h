#pragma once

// The fixed file and folder names the updater works with.
namespace updater::names {
inline constexpr char16_t kCatalogue[] = u"zub_zev15.ini";              // update catalogue
inline constexpr char16_t kCatalogueSignature[] = u"zub_zev15.ini.sig"; // its signature
inline constexpr char16_t kCatalogueValidators[] = u"zub_zev15.ini.validators"; // ETag, Last-Modified of the copy
inline constexpr char16_t kSettings[] = u"ZUB15.cfg";                   // the installation's settings file
inline constexpr char16_t kServerConf[] = u"zub_zev15.conf";            // admin settings of the update server
inline constexpr char16_t kSerialFloor[] = u"zub_zev15.serial";        // the highest SERIAL ever accepted
inline constexpr char16_t kTrustFile[] = u"zub_zev15.trust";         // the keys trusted, and who may rotate them (trust_file.h)
inline constexpr char16_t kInstallationLock[] = u"zub_zev15.lock";      // one copy at a time (installation_lock.h)
inline constexpr char16_t kMainProgram[] = u"zub_belegix.exe";          // started again after a failed run
inline constexpr char16_t kChangeLog[] = u"CHANGELOG_BELEGIX.HTML";
inline constexpr char16_t kCatalogueFolder[] = u"ZUB-BELEGIX";     // below the local application data
inline constexpr char16_t kInstallationsFolder[] = u"ZUB-Belegix"; // the same folder, other spelling
} // namespace updater::names
