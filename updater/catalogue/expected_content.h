#pragma once

#include "updater/catalogue/catalogue_keys.h"

#include <QByteArray>
#include <QString>
#include <optional>

namespace updater {

// What the catalogue says about a file's bytes (keys SHA256 and SIZE of its FILEn section).
struct ExpectedContent
{
    std::optional<QByteArray> sha256; // 32 bytes
    std::optional<quint64> size;
    // MIN_VERSION: no restore or rollback takes the file below this version (empty: none).
    QString minVersion;
    QString problem; // set when a value has the wrong form: the file cannot be checked and is not installed

    bool checksSomething() const { return sha256 || size; }
};

// The expectation for `fileName` from the texts of its SHA256 and SIZE keys (no value: key missing).
ExpectedContent expectedContentOf(const QString& fileName, const std::optional<QString>& sha256Text,
                                  const std::optional<QString>& sizeText);

// Reads SHA256 and SIZE of `section` from a catalogue (platform::IniFile or platform::IniSnapshot).
template <typename Catalogue>
ExpectedContent readExpectedContent(const Catalogue& catalogue, const QString& section,
                                    const QString& fileName)
{
    const auto value = [&](const char16_t* key) -> std::optional<QString> {
        if (!catalogue.valueExists(section, key))
            return std::nullopt;
        return catalogue.readString(section, key, QString());
    };
    ExpectedContent expected = expectedContentOf(fileName, value(catalogue::kSha256Key), value(catalogue::kSizeKey));
    expected.minVersion = catalogue.readString(section, catalogue::kMinVersionKey, QString()).trimmed();
    return expected;
}

} // namespace updater
