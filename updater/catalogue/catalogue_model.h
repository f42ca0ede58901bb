#pragma once

#include "platform/exception.h"
#include "platform/ini_file.h"
#include "updater/catalogue/deliveries.h"
#include "updater/catalogue/expected_content.h"
#include "updater/catalogue/rollout_turn.h"

#include <QHash>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <optional>
#include <vector>

// The update catalogue's files, read in one place. A catalogue lists its files in [MAIN]:
//   FORMAT=   how far the list goes: without it (or 1) FILE1 to FILE100, with 2 FILE1 to
//             FILE<kMaxFiles>; any other value is a catalogue this updater cannot read, refused
//   FILEn=    the file name of entry n; an entry whose key is missing or empty is no entry, and the
//             numbers may have gaps: the entries are those listed, in the order of their numbers
// and says what it knows of each in the section [FILEn]:
//   VERSION=      the version offered
//   PFAD=         the target folder (updater_folders.h; none: the updater folder)
//   MIN_VERSION=  no restore or rollback goes below it (expected_content.h)
//   SHA256=, SIZE=                      the file's bytes (expected_content.h)
//   PATCHn_..., COMPRESSED_...          other ways to the file (deliveries.h)
//   ROLLOUT_START=, ROLLOUT_HOURS=, ROLLOUT_PERCENT=, URGENT=   its stages (rollout_turn.h)
// File names compare without regard to letter case in ASCII only (platform::sameNameIgnoringCase,
// the one comparison of file names): a name that only looks like a listed one through Unicode case
// folding (the Kelvin sign for a "K") is another name. Reading is linear in the size of the
// catalogue; an entry is found by number or by name in constant or logarithmic time.
namespace updater {

// A catalogue copy or the trusted keys fail a check; the message is the German text for the user,
// the code which check it failed (signature, expiry, serial, product; else CatalogueInvalid).
class CatalogueRefused : public platform::Exception
{
public:
    explicit CatalogueRefused(QString message, platform::ErrorCode code = platform::ErrorCode::CatalogueInvalid)
        : platform::Exception(std::move(message), code)
    {}
};

class CatalogueModel
{
public:
    // Entries read without FORMAT (or with FORMAT=1), and with FORMAT=2 (MAX_FILES).
    static constexpr int kClassicFiles = 100;
    static constexpr int kMaxFiles = 100000;

    // How far the list is read: as the seats read it (by its FORMAT), or every FILEn up to
    // kMaxFiles whatever FORMAT says (the publisher's tool, which writes FORMAT=2 where needed).
    enum class Extent { ByFormat, AllListed };

    struct Entry
    {
        int number = 0;  // n of FILEn
        QString name;    // [MAIN] FILEn, as the catalogue gives it
        QString version; // [FILEn] VERSION; empty when not given
        QString section; // "FILEn"
    };

    CatalogueModel(); // no catalogue: no entries
    // Reads the list of `content`; `where` names the catalogue in messages. Throws CatalogueRefused
    // when FORMAT is given with another value than 1 or 2.
    explicit CatalogueModel(platform::IniSnapshot content, const QString& where = {},
                            Extent extent = Extent::ByFormat);

    const platform::IniSnapshot& content() const { return m_content; }
    int format() const { return m_format; }
    // The highest number read (kClassicFiles or kMaxFiles).
    int lastNumberRead() const { return m_lastRead; }
    bool readsNumber(int number) const { return number >= 1 && number <= m_lastRead; }

    // The entries in the order of their numbers.
    const std::vector<Entry>& entries() const { return m_entries; }
    // The entry FILE<number>, if listed and read.
    const Entry* entry(int number) const;
    // The entry of the first number that lists `name` (letter case aside in ASCII).
    const Entry* entryNamed(QStringView name) const;

    // The [MAIN] keys FILEn with a name that are not read (beyond the last number read), as one
    // German note naming them as ranges; empty when every listed entry is read.
    QString unreadNote() const;
    // The numbers of those keys, ascending.
    const std::vector<int>& unreadNumbers() const { return m_unread; }

    // PFAD of the section FILE<number> (listed in [MAIN] or not, as the target folders were always
    // read); none when the key is missing. A PFAD given for a number this copy does not read (no
    // FORMAT=2) names no folder that counts: throws CatalogueRefused, for the file would otherwise
    // land in the updater folder.
    std::optional<QString> pfad(int number) const;
    ExpectedContent expectedContent(const Entry& entry) const; // SHA256, SIZE, MIN_VERSION
    QString minVersion(const Entry& entry) const;
    Deliveries deliveries(const Entry& entry) const;
    RolloutStages rolloutStages(const Entry& entry) const;

    // "FILE<number>": the key in [MAIN] and the name of the entry's section.
    static QString sectionOf(qint64 number) { return QStringLiteral("FILE%1").arg(number); }

private:
    platform::IniSnapshot m_content;
    QString m_where;
    int m_format = 1;
    int m_lastRead = kClassicFiles;
    std::vector<Entry> m_entries;
    QHash<QString, qsizetype> m_byName; // nameCaseKey -> index of its first entry
    std::vector<int> m_unread;
};

// The names the file steps write beside an entry's file in its target folder (names match there
// without regard to letter case, as the file itself does).
QString downloadNameOf(const QString& name); // "<name>.dat"
// The backup of the installed copy: "<name><version>.old", or "<name>.old" when the installed
// version is not known (kNoInstalledVersion); the change-log file has none (empty text).
QString backupNameOf(const QString& name, const QString& installedVersion);
// Whether `name` is the change-log file, which is replaced without a backup and offered whenever
// its version differs.
bool isChangeLog(QStringView name);

} // namespace updater
