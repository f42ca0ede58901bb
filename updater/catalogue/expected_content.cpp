/*
 * Turns the catalogue's SHA256 and SIZE texts into typed values. A missing text leaves its value
 * empty without a problem, while a malformed one also sets the problem text.
 */
#include "updater/catalogue/expected_content.h"

namespace updater {

ExpectedContent expectedContentOf(const QString& fileName, const std::optional<QString>& sha256Text,
                                  const std::optional<QString>& sizeText)
{
    ExpectedContent expected;
    if (sha256Text) {
        expected.sha256 = catalogue::parseSha256(*sha256Text);
        if (!expected.sha256) {
            expected.problem =
                QStringLiteral("Der Updatekatalog gibt für die Datei %1 einen ungültigen Wert an: "
                               "SHA256=%2. Erwartet werden 64 Hexadezimalziffern.")
                    .arg(fileName, *sha256Text);
        }
    }
    if (sizeText) {
        expected.size = catalogue::parseDecimal(*sizeText);
        // The first problem stays: with SHA256 "abc" and SIZE "x" both values are empty, but the
        // message names only SHA256. A valid SIZE is still stored beside a bad SHA256.
        if (!expected.size && expected.problem.isEmpty()) {
            expected.problem =
                QStringLiteral("Der Updatekatalog gibt für die Datei %1 einen ungültigen Wert an: "
                               "SIZE=%2. Erwartet wird die Größe der Datei in Byte als Dezimalzahl.")
                    .arg(fileName, *sizeText);
        }
    }
    return expected;
}

} // namespace updater
