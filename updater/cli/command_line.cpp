/*
 * Turns the program's arguments into one command with its flags, or into an Invalid command with a
 * German message, and supplies the help text. Parsing runs in stages: syntax first, then stray
 * arguments, then help and version, and last the rules on which options go together. Nothing is
 * printed or executed here; the caller acts on the returned CommandLine. The help text repeats the
 * combination rules in words, so a change to one needs a change to the other.
 */
#include "updater/cli/command_line.h"

#include <QCommandLineParser>

namespace updater::cli {

namespace {

// No option is declared with a value name, so each one is a plain switch. "--status-file=x" is
// therefore a syntax error, and in "--status-file x" the x counts as a stray argument.
// parseCommandLine() uses the same objects to register the options and to query them.
struct Options
{
    QCommandLineOption check{QStringLiteral("check")};
    QCommandLineOption install{QStringLiteral("install")};
    QCommandLineOption rollback{QStringLiteral("rollback")};
    QCommandLineOption notify{QStringLiteral("notify")};
    QCommandLineOption statusFile{QStringLiteral("status-file")};
    QCommandLineOption json{QStringLiteral("json")};
    QCommandLineOption all{QStringLiteral("all")};
    QCommandLineOption fetchCatalogue{QStringLiteral("fetch-catalogue")};
    QCommandLineOption help{{QStringLiteral("h"), QStringLiteral("help")}};
    QCommandLineOption version{QStringLiteral("version")};
};

} // namespace

CommandLine parseCommandLine(const QStringList& arguments)
{
    const Options o;
    QCommandLineParser parser;
    // Makes "-check" mean "--check"; by default Qt would read it as the short options c, h, e, c
    // and k.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.addOptions({o.check, o.install, o.rollback, o.notify, o.statusFile, o.json, o.all, o.fetchCatalogue, o.help, o.version});

    CommandLine line;
    // Returns a copy of the line as filled so far, so flags read before the error may still be
    // set. Callers have to look at the command before they use any flag.
    const auto invalid = [&line](const QString& error) {
        line.command = CommandLine::Command::Invalid;
        line.error = error;
        return line;
    };
    // parse() only reports failure, whereas process() would print Qt's own message and end the
    // program. Unknown options are named first; other syntax errors carry Qt's text.
    if (!parser.parse(arguments)) {
        const QStringList unknown = parser.unknownOptionNames();
        if (!unknown.isEmpty())
            return invalid(QStringLiteral("Unbekannte Option: %1").arg(unknown.join(QStringLiteral(", "))));
        return invalid(QStringLiteral("Die Befehlszeile ist ungültig: %1").arg(parser.errorText()));
    }
    // Checked before help and version, so "--help foo" is invalid and does not show the help.
    if (!parser.positionalArguments().isEmpty()) {
        return invalid(
            QStringLiteral("Unerwartetes Argument: %1").arg(parser.positionalArguments().join(QStringLiteral(" "))));
    }

    line.json = parser.isSet(o.json);
    line.all = parser.isSet(o.all);
    line.fetchCatalogue = parser.isSet(o.fetchCatalogue);
    // Help wins over version, and both return before the combination rules: "--help --check
    // --install" shows the help instead of an error.
    if (parser.isSet(o.help)) {
        line.command = CommandLine::Command::Help;
        return line;
    }
    if (parser.isSet(o.version)) {
        line.command = CommandLine::Command::Version;
        return line;
    }
    const bool check = parser.isSet(o.check);
    const bool install = parser.isSet(o.install);
    const bool rollback = parser.isSet(o.rollback);
    const bool notify = parser.isSet(o.notify);
    line.statusFile = parser.isSet(o.statusFile);
    // Counts the distinct commands given: --check with --install makes 2 and is refused, while a
    // repeated --check still counts as 1. None at all is allowed and means the window.
    if (int(check) + int(install) + int(rollback) + int(notify) > 1)
        return invalid(QStringLiteral("--check, --install, --rollback und --notify schließen einander aus."));
    if (line.statusFile && !install)
        return invalid(QStringLiteral("--status-file gilt nur mit --install."));
    // The other commands accept --fetch-catalogue, and so does the window.
    if (rollback && line.fetchCatalogue)
        return invalid(QStringLiteral("--fetch-catalogue gilt nicht mit --rollback."));
    // Needs --check itself, so "--notify --json" is refused although --notify looks for updates
    // too.
    if ((line.json || line.all) && !check)
        return invalid(QStringLiteral("--json und --all gelten nur mit --check."));
    // At most one of the four is true by now, so the order of the cases does not matter.
    // "--fetch-catalogue" alone ends at Window with its flag set.
    line.command = check      ? CommandLine::Command::Check
                   : install  ? CommandLine::Command::Install
                   : rollback ? CommandLine::Command::Rollback
                   : notify   ? CommandLine::Command::Notify
                              : CommandLine::Command::Window;
    return line;
}

CommandLine parseCommandLine(int argc, char** argv)
{
    QStringList arguments;
    // Starts at 0 because the parser takes the first entry for the program name and skips it;
    // without that entry the first real option would be lost.
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    return parseCommandLine(arguments);
}

QString helpText(const QString& program)
{
    // arg() replaces both places marked %1 with the program name, so further text must not contain
    // a percent sign followed by a digit. The status folder is joined in as a literal at compile
    // time. The exit codes are only described here, so this list has to follow the code that
    // returns them.
    return QStringLiteral(
               "Aufruf: %1 [--fetch-catalogue] [--check [--json] [--all] | --install [--status-file] | --notify]\n"
               "       %1 --rollback\n"
               "\n"
               "Ohne Option öffnet sich das Fenster des Onlineupdates. Mit --check, --install,\n"
               "--notify oder --rollback arbeitet das Onlineupdate ohne Fenster und ohne Bildschirm\n"
               "(ssh, Dienst, Container).\n"
               "\n"
               "Optionen:\n"
               "  --check            Prüft auf Updates und gibt je Datei mit neuerer Version eine Zeile aus\n"
               "                     (Datei, installierte Version, angebotene Version).\n"
               "  --json             Mit --check: das Ergebnis als ein JSON-Dokument.\n"
               "  --all              Mit --check: alle Dateien des Updatekatalogs, nicht nur die neueren.\n"
               "  --install          Installiert die Dateien, die das Fenster ankreuzen würde, wie das\n"
               "                     Fenster (Sperre, Prüfungen, Sicherungskopien, Protokoll). Startet das\n"
               "                     Hauptprogramm danach nicht. Nennt zub_zev15.conf eine Prüfung nach\n"
               "                     dem Update (HEALTH_CHECK) und schlägt sie fehl, wird das Update\n"
               "                     zurückgenommen und diese Version nicht erneut installiert.\n"
               "  --rollback         Nimmt das letzte bestätigte Update zurück (erneut: das davor, bis zu\n"
               "                     drei); eine seither veränderte Datei bleibt, wie sie ist.\n"
               "  --status-file      Mit --install, als Administrator (root): hinterlässt, wie der Lauf\n"
               "                     ausging, in " ZUB_STATUS_FOLDER "/status.json (lesbar für alle), für\n"
               "                     die Hinweise der Arbeitsplätze. So ruft der Dienst zub-zev15-update es auf.\n"
               "  --notify           Prüft wie --check und zeigt, wenn Updates warten, einen Hinweis auf dem\n"
               "                     Desktop (höchstens einmal am Tag für dasselbe Angebot) mit der Aktion\n"
               "                     „Jetzt aktualisieren“; sagt einmal, was der Dienst im Hintergrund\n"
               "                     installiert hat, und warnt, wenn ein Update zurückgenommen wurde.\n"
               "                     Läuft in der Sitzung des Benutzers (zub-zev15-notify.timer).\n"
               "  --fetch-catalogue  Holt zuerst den Updatekatalog vom Server und verwendet ihn nur, wenn er\n"
               "                     vollständig und (mit Schlüssel) gültig signiert ist.\n"
               "  -h, --help         Zeigt diese Hilfe.\n"
               "  --version          Zeigt die Version.\n"
               "\n"
               "Rückgabewerte:\n"
               "  0    erledigt, nichts zu tun, oder (--check) keine neuere Version\n"
               "  1    Fehler (die Meldung steht auf stderr), nichts zurückzunehmen, oder (--notify)\n"
               "       kein Sitzungsbus\n"
               "  2    (--install) die Prüfung nach dem Update schlug fehl, das Update wurde zurückgenommen\n"
               "  75   ein anderes Update hält die Sperre der Installation\n"
               "  100  (--check, --notify) neuere Versionen werden angeboten\n")
        .arg(program);
}

} // namespace updater::cli
