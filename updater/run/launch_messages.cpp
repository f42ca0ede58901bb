/*
 * Maps the result code of a failed program start to a German sentence for the user. It is a plain
 * lookup without state: a listed code has a fixed text, and any other falls through to a general
 * text that carries the number.
 */
#include "updater/run/launch_messages.h"

namespace updater {

// Does not test for success: 33 would also come back as an unknown error, so callers compare with
// kShellExecuteSuccessAbove first.
QString launchErrorText(int code)
{
    switch (code) {
    case 0:
        return QStringLiteral(
            "Zu wenig Speicher, ausführbare Datei war zerstört, Relokationswerte waren ungültig");
    case 2:
        return QStringLiteral("Datei wurde nicht gefunden.");
    case 3:
        return QStringLiteral("Verzeichnis wurde nicht gefunden.");
    case 5:
        // The adjacent literals join into one sentence at compile time, so the space at the end of
        // a piece is what separates its last word from the next piece.
        return QStringLiteral(
            "Fehler beim gemeinsamen Zugriff auf eine Datei im Netz oder Fehler beim Zugriff auf "
            "eine gesperrte Datei im Netz.");
    case 6:
        return QStringLiteral("Bibliothek forderte separate Datensegmente für jeden Task an.");
    case 8:
        return QStringLiteral("Zu wenig Speicher, um die Anwendung zu starten.");
    case 10:
        return QStringLiteral("Falsche Windows-Version.");
    case 11:
        return QStringLiteral(
            "Ungültige ausführbare Datei. Entweder keine Windows-Anwendung oder Fehler in der EXE-Datei.");
    case 12:
        return QStringLiteral("Anwendung für ein anderes Betriebssystem.");
    case 13:
        return QStringLiteral("Anwendung für MS-DOS 4.0.");
    case 14:
        return QStringLiteral("Typ der ausführbaren Datei unbekannt.");
    case 15:
        return QStringLiteral(
            "Versuch, eine Real-Mode-Anwendung (für eine frühere Windows-Version) zu laden.");
    case 16:
        return QStringLiteral(
            "Versuch, eine zweite Instanz einer ausführbaren Datei mit mehreren Datensegmenten, "
            "die nicht als nur lesbar gekennzeichnet waren, zu laden.");
    case 19:
        return QStringLiteral("Versuch, eine komprimierte ausführbare Datei zu laden. Die Datei muss "
                              "dekomprimiert werden, bevor sie geladen werden kann.");
    case 20:
        return QStringLiteral(
            "Ungültige dynamische Linkbibliothek (DLL). Eine der DLLs, die benötigt wurde, um "
            "die Anwendung auszuführen, war beschädigt.");
    case 21:
        return QStringLiteral("Anwendung benötigt Windows-32-Bit-Erweiterungen.");
    default:
        // Also takes the gaps in the list, such as 1, 4 or 7. The number follows the colon
        // directly: 4 gives "Unbekannter Fehler Code :4".
        return QStringLiteral("Unbekannter Fehler Code :") + QString::number(code);
    }
}

} // namespace updater
