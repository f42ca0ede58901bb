/*
 * Reads and writes three things in the settings file: the proxy keys and the used catalogue's
 * serial under [UPDATE], and the installed versions under [VERSION]. Missing proxy keys are
 * detected by reading with a marker as the default, and readProxySettings, peekProxySettings and
 * proxyKeysMissing must use the same markers to agree. The serial functions both go through
 * readRecordedSerial, so a malformed entry throws before anything is written over it.
 */
#include "updater/catalogue/settings_file.h"

#include "platform/ini_file.h"
#include "updater/catalogue/catalogue_keys.h"

#include <QDir>

namespace updater {

namespace {
constexpr char16_t kUpdate[] = u"UPDATE";
constexpr char16_t kVersion[] = u"VERSION";
constexpr char16_t kSerial[] = u"SERIAL";
// Passed as the default of a read, this tells a missing key from one that is there but empty. A
// key holding this very text counts as missing too.
constexpr char16_t kUnsetText[] = u"@@@";
constexpr qint32 kUnsetPort = -1;
constexpr qint32 kDefaultPort = 3128;

// Returns a stored value as it is, even an empty one; only the marker leads to a write, which
// leaves the key in the file for later editing.
QString readTextOrBlankIt(platform::IniFile& settings, QStringView key)
{
    const QString unset = QString::fromUtf16(kUnsetText);
    const QString value = settings.readString(kUpdate, key, unset);
    if (value != unset)
        return value;
    settings.writeString(kUpdate, key, QString());
    return QString();
}
} // namespace

ProxySettings readProxySettings(platform::IniFile& settings)
{
    ProxySettings proxy;
    proxy.port = settings.readInteger(kUpdate, u"PROXY_PORT", kUnsetPort);
    if (proxy.port == kUnsetPort) {
        proxy.port = kDefaultPort;
        settings.writeInteger(kUpdate, u"PROXY_PORT", kDefaultPort);
    }
    proxy.host = readTextOrBlankIt(settings, u"PROXY_IP");
    proxy.user = readTextOrBlankIt(settings, u"PROXY_USER");
    proxy.password = readTextOrBlankIt(settings, u"PROXY_PASS");
    return proxy;
}

// Applies the same defaults as readProxySettings but only in the result, which is why a const file
// is enough. A change to a default or marker there has to be made here as well.
ProxySettings peekProxySettings(const platform::IniFile& settings)
{
    const QString unset = QString::fromUtf16(kUnsetText);
    const auto text = [&](QStringView key) {
        const QString value = settings.readString(kUpdate, key, unset);
        return value == unset ? QString() : value;
    };
    ProxySettings proxy;
    proxy.port = settings.readInteger(kUpdate, u"PROXY_PORT", kUnsetPort);
    if (proxy.port == kUnsetPort)
        proxy.port = kDefaultPort;
    proxy.host = text(u"PROXY_IP");
    proxy.user = text(u"PROXY_USER");
    proxy.password = text(u"PROXY_PASS");
    return proxy;
}

bool proxyKeysMissing(const platform::IniFile& settings)
{
    const QString unset = QString::fromUtf16(kUnsetText);
    if (settings.readInteger(kUpdate, u"PROXY_PORT", kUnsetPort) == kUnsetPort)
        return true;
    for (const QStringView key : {u"PROXY_IP", u"PROXY_USER", u"PROXY_PASS"}) {
        if (settings.readString(kUpdate, key, unset) == unset)
            return true;
    }
    return false;
}

namespace {
// One body for the live file and the snapshot, so both give the same answer. An empty file name
// names no key and is answered without a lookup.
template <typename Settings> QString installedVersionIn(const Settings& settings, const QString& fileName)
{
    const QString unknown = QString::fromUtf16(kNoInstalledVersion);
    if (fileName.isEmpty())
        return unknown;
    return settings.readString(kVersion, fileName, unknown);
}
} // namespace

QString readInstalledVersion(const platform::IniFile& settings, const QString& fileName)
{
    return installedVersionIn(settings, fileName);
}

QString readInstalledVersion(const platform::IniSnapshot& settings, const QString& fileName)
{
    return installedVersionIn(settings, fileName);
}

void recordInstalledVersion(platform::IniFile& settings, const QString& fileName, const QString& version)
{
    settings.writeString(kVersion, fileName, version);
}

void recordInstalledVersions(platform::IniFile& settings, const QList<std::pair<QString, QString>>& fileVersions)
{
    settings.writeStrings(kVersion, fileVersions);
}

// An absent and an empty entry both give 0; only text that is there and fails to parse throws.
quint64 readRecordedSerial(const platform::IniFile& settings)
{
    const QString text = settings.readString(kUpdate, kSerial, QString());
    if (text.isEmpty())
        return 0;
    const std::optional<quint64> serial = catalogue::parseDecimal(text);
    if (!serial) {
        // Read as 0 it would let any older catalogue through again.
        throw platform::Exception(
            QStringLiteral("In %1 ist unter [UPDATE] SERIAL=%2 keine Dezimalzahl. Die Seriennummer des zuletzt "
                           "verwendeten Updatekatalogs ist damit unbekannt; bitte lassen Sie den Eintrag "
                           "von einem Administrator prüfen.")
                .arg(QDir::toNativeSeparators(settings.fileName()), text));
    }
    return *serial;
}

// With 7 recorded, 7 or 5 writes nothing and 9 replaces it.
void recordSerial(platform::IniFile& settings, quint64 serial)
{
    if (serial > readRecordedSerial(settings))
        settings.writeString(kUpdate, kSerial, QString::number(serial));
}

// The mirror of recordSerial: with 900 recorded, 40 replaces it, while with 12 recorded 40 changes
// nothing. Where none is recorded the comparison is against 0, which no unsigned serial is below,
// so no entry is created.
void lowerRecordedSerial(platform::IniFile& settings, quint64 serial)
{
    if (serial < readRecordedSerial(settings))
        settings.writeString(kUpdate, kSerial, QString::number(serial));
}

} // namespace updater
