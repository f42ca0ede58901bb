#pragma once

#include "platform/ini_file.h"

#include <QList>
#include <QString>
#include <utility>

// What the updater reads from and writes to the installation's settings file ZUB15.cfg.
namespace updater {

inline constexpr char16_t kNoInstalledVersion[] = u"???";

// The installation's settings file at `path`, written like every other file of a run: a symbolic
// link in its place is an error that names it, never a way to write elsewhere.
inline platform::IniFile settingsFileAt(const QString& path)
{
    return platform::IniFile(path, platform::IniFile::Links::Refuse);
}

struct ProxySettings
{
    QString host; // empty: no proxy
    qint32 port = 3128;
    QString user;
    QString password;
};

// Reads the proxy keys of [UPDATE] and writes back the ones that are missing: PROXY_PORT first
// (missing, not a number or -1 becomes 3128), then PROXY_IP, PROXY_USER and PROXY_PASS (missing or
// "@@@" become empty). Throws platform::IniWriteError when a write-back is refused.
ProxySettings readProxySettings(platform::IniFile& settings);

// The proxy settings as readProxySettings gives them, without writing anything.
ProxySettings peekProxySettings(const platform::IniFile& settings);

// Whether readProxySettings would write a key back.
bool proxyKeysMissing(const platform::IniFile& settings);

// The installed version of a file as recorded under [VERSION], or "???".
QString readInstalledVersion(const platform::IniFile& settings, const QString& fileName);
// The same from the file's content taken once.
QString readInstalledVersion(const platform::IniSnapshot& settings, const QString& fileName);

// Records a newly installed version under [VERSION]. Throws platform::IniWriteError.
void recordInstalledVersion(platform::IniFile& settings, const QString& fileName, const QString& version);
// Records several in one write of the file, in the given order.
void recordInstalledVersions(platform::IniFile& settings, const QList<std::pair<QString, QString>>& fileVersions);

// The highest SERIAL of a signed catalogue that a run has used, from [UPDATE] SERIAL; 0 when none
// is recorded. A value that is no decimal number throws platform::Exception: it never reads as 0,
// which would switch the check against older catalogues off.
quint64 readRecordedSerial(const platform::IniFile& settings);

// Records `serial` under [UPDATE] SERIAL unless a higher one is recorded already. Throws
// platform::IniWriteError.
void recordSerial(platform::IniFile& settings, quint64 serial);
// Records `serial` there when a higher one is recorded: a rotation of the trust file that names
// SERIAL_FLOOR (trust_file.h) lowers what a catalogue signed with a stolen key left. Throws
// platform::IniWriteError, or platform::Exception as readRecordedSerial.
void lowerRecordedSerial(platform::IniFile& settings, quint64 serial);

} // namespace updater
