#pragma once

#include "platform/file_system.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <optional>

namespace updater {

// The releases that were taken back, one per file: the timer and --install do not install such a
// release again until the catalogue offers another version or other bytes (SHA256) for the file;
// the window lists it unticked. Kept in "zub_zev15.hold" beside ZUB15.cfg, a small JSON document
// replaced as a whole and crash-safely.
class ReleaseHolds
{
public:
    static constexpr char16_t kFileName[] = u"zub_zev15.hold";

    // The holds in the folder of ZUB15.cfg; none when the file is missing or cannot be read (no
    // regular file, larger than a MiB: never waited on, and why goes to `note` where given).
    static ReleaseHolds read(const platform::fs::Folder& folder, QString* note = nullptr);
    static ReleaseHolds read(const QString& folderPath, QString* note = nullptr);

    // Whether the catalogue's offer (its version, and its SHA256 where it gives one) is the release
    // held for the file. Names match without regard to letter case in ASCII.
    bool holds(const QString& name, const QString& offered, const std::optional<QByteArray>& sha256) const;

    // Holds the release `version` with the bytes of digest `sha256` for the file (replacing a hold of
    // another release of it).
    void add(const QString& name, const QString& version, const QByteArray& sha256);
    void write(const platform::fs::Folder& folder) const;

    bool isEmpty() const { return m_holds.isEmpty(); }

private:
    struct Hold
    {
        QString name;
        QString version;
        QByteArray sha256;
    };
    QHash<QString, Hold> m_holds; // by name in ASCII lower case
};

} // namespace updater
