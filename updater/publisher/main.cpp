// zub_catalogue: the publisher's tool for signed update catalogues.
#include "platform/exception.h"
#include "updater/publisher/catalogue_publisher.h"
#include "updater/publisher/release_patches.h"

#include <QStringList>

#include <algorithm>
#include <cstdio>
#include <map>
#include <optional>

namespace {

constexpr char kUsage[] =
    "Aufruf:\n"
    "  zub_catalogue keygen <private Schlüsseldatei>\n"
    "      legt einen neuen Ed25519-Schlüssel an (nur für den Eigentümer lesbar) und gibt den\n"
    "      öffentlichen Schlüssel für PUBLIC_KEY aus\n"
    "  zub_catalogue pubkey <private Schlüsseldatei>\n"
    "      gibt den öffentlichen Schlüssel aus\n"
    "  zub_catalogue digest <zub_zev15.ini> <Ordner der Dateien>\n"
    "      trägt SHA256 und SIZE jeder Datei FILEn ein, alles andere bleibt unverändert; führt der\n"
    "      Katalog Einträge über FILE100 hinaus, wird FORMAT=2 eingetragen (auch beim Signieren)\n"
    "  zub_catalogue patches [--sign <private Schlüsseldatei>] <zub_zev15.ini> <Ordner der Dateien>\n"
    "                        <Ordner einer früheren Fassung>...\n"
    "      schreibt Patches von jeder früheren Fassung (Ordner mit ihren Dateien und ihrem\n"
    "      zub_zev15.ini) und gepackte Dateien neben die Dateien und trägt ihre Schlüssel ein;\n"
    "      mit --sign wird der Katalog danach signiert\n"
    "  zub_catalogue sign [--product <Produkt>] <zub_zev15.ini> <private Schlüsseldatei>\n"
    "      schreibt die Signatur nach zub_zev15.ini.sig; der Katalog braucht SERIAL und EXPIRES,\n"
    "      PRODUCT wird eingetragen, wo es fehlt (ohne --product das Produkt dieses Builds)\n"
    "  zub_catalogue verify <zub_zev15.ini> <öffentliche Schlüssel, durch Kommas getrennt>\n"
    "      prüft den Katalog wie das Onlineupdate\n"
    "  zub_catalogue trust-init --root <öffentl. Schlüssel>... --catalogue <öffentl. Schlüssel>...\n"
    "                           --threshold <n> --expires <JJJJ-MM-TT> <zub_zev15.trust>\n"
    "      schreibt die erste Vertrauensdatei (VERSION=1)\n"
    "  zub_catalogue trust-rotate <aktuelle Vertrauensdatei> <neue Datei> --sign <private Schlüsseldatei>...\n"
    "                             [--add-root <öffentl. Schlüssel>] [--remove-root <Kennung>]\n"
    "                             [--add-catalogue <öffentl. Schlüssel>] [--remove-catalogue <Kennung>]\n"
    "                             [--threshold <n>] [--expires <JJJJ-MM-TT>] [--serial-floor <n>]\n"
    "      schreibt die nächste Fassung (VERSION=N+1) und ihre Signaturen nach <neue Datei>.sig;\n"
    "      signieren müssen so viele bisherige und so viele neue Wurzelschlüssel, wie THRESHOLD\n"
    "      jeweils verlangt\n";

// The local encoding on the way out mirrors fromLocal8Bit in main, so a path given as an argument
// comes back in the form the terminal uses.
void print(std::FILE* stream, const QString& text)
{
    std::fputs(text.toLocal8Bit().constData(), stream);
    std::fputc('\n', stream);
}

// Options of the form "--name value..." (a value is anything not starting with "--") and the
// arguments before and after them; no value when an option is not one of `known`.
struct Options
{
    // Only the words before the first option; later ones are values of the option in front of
    // them.
    QStringList positional;
    std::map<QString, QStringList> values;

    // Gives the value of an option that may occur once. An absent option and one with several
    // values both yield an empty text, so trustInit turns away both with a single test.
    QString single(const QString& name) const
    {
        const auto found = values.find(name);
        return found == values.end() || found->second.size() != 1 ? QString() : found->second.front();
    }
};

// Traced: "old new --sign a b --threshold 2" gives the positional words old and new, --sign with a
// and b, and --threshold with 2. A repeated option adds to the same list.
std::optional<Options> parseOptions(const QStringList& args, const QStringList& known)
{
    Options options;
    QString current;
    for (const QString& arg : args) {
        if (arg.startsWith(u"--")) {
            if (!known.contains(arg))
                return std::nullopt;
            current = arg;
            // operator[] creates an empty list even if no value follows, which the final loop then
            // finds and refuses.
            options.values[current];
        } else if (current.isEmpty()) {
            options.positional << arg;
        } else {
            options.values[current] << arg;
        }
    }
    // Every option has a value.
    for (const auto& [name, list] : options.values) {
        if (list.isEmpty())
            return std::nullopt;
    }
    return options;
}

std::optional<quint64> number(const QString& text)
{
    bool ok = false;
    const quint64 value = text.toULongLong(&ok);
    // The digit test refuses what toULongLong alone would take, such as "+5" or a leading space; a
    // number too large for 64 bits already fails through `ok`.
    if (!ok || text.isEmpty() || !std::all_of(text.begin(), text.end(), [](QChar c) { return c.isDigit(); }))
        return std::nullopt;
    return value;
}

// The first trust file: the last argument is the file written.
int trustInit(const QStringList& args)
{
    // -1 from here and below tells run to print the usage; failures while writing leave as
    // exceptions instead.
    if (args.size() < 2 || args.last().startsWith(u"--"))
        return -1;
    // The file is cut off before parsing, since parseOptions would count a trailing word as a
    // value of the last option, for example as another --catalogue key.
    const QString out = args.last();
    const auto options =
        parseOptions(args.mid(0, args.size() - 1), {QStringLiteral("--root"), QStringLiteral("--catalogue"),
                                                    QStringLiteral("--threshold"), QStringLiteral("--expires")});
    if (!options || !options->positional.isEmpty())
        return -1;
    const auto threshold = number(options->single(QStringLiteral("--threshold")));
    const QString expires = options->single(QStringLiteral("--expires"));
    // The bound of 1000 is tested on the 64-bit number, before the cast to int could change its
    // value.
    if (expires.isEmpty() || !threshold || *threshold > 1000 || !options->values.count(QStringLiteral("--root")) ||
        !options->values.count(QStringLiteral("--catalogue")))
        return -1;
    publisher::writeFirstTrustFile(options->values.at(QStringLiteral("--root")),
                                   options->values.at(QStringLiteral("--catalogue")), int(*threshold), expires, out);
    print(stdout, QStringLiteral("Vertrauensdatei VERSION=1 geschrieben: ") + out);
    return 0;
}

// Only collects the arguments and checks their form; whether the keys and the threshold make a
// valid rotation is decided by writeTrustRotation.
int trustRotate(const QStringList& args)
{
    const auto options = parseOptions(
        args, {QStringLiteral("--sign"), QStringLiteral("--add-root"), QStringLiteral("--remove-root"),
               QStringLiteral("--add-catalogue"), QStringLiteral("--remove-catalogue"), QStringLiteral("--threshold"),
               QStringLiteral("--expires"), QStringLiteral("--serial-floor")});
    // Both files have to stand before the first option, as parseOptions gives each later word to
    // an option.
    if (!options || options->positional.size() != 2 || !options->values.count(QStringLiteral("--sign")))
        return -1;
    // An absent option becomes an empty list, which TrustChange reads as nothing to add or remove.
    const auto list = [&](const char* name) {
        const auto found = options->values.find(QString::fromLatin1(name));
        return found == options->values.end() ? QStringList() : found->second;
    };
    publisher::TrustChange change;
    change.signingKeys = list("--sign");
    change.addRoots = list("--add-root");
    change.removeRoots = list("--remove-root");
    change.addCatalogueKeys = list("--add-catalogue");
    change.removeCatalogueKeys = list("--remove-catalogue");
    // These three take one value each, unlike --add-root: "--threshold 2 3" or a second
    // --threshold ends in the usage rather than in a silent choice.
    for (const char* single : {"--threshold", "--expires", "--serial-floor"}) {
        if (list(single).size() > 1)
            return -1;
    }
    if (!list("--threshold").isEmpty()) {
        const auto threshold = number(list("--threshold")[0]);
        if (!threshold || *threshold > 1000)
            return -1;
        change.threshold = int(*threshold);
    }
    // value(0) of an empty list is an empty text, which stands for keeping the current date.
    change.expires = list("--expires").value(0);
    if (!list("--serial-floor").isEmpty()) {
        change.serialFloor = number(list("--serial-floor")[0]);
        // An unreadable number leaves the field empty just as a missing option does; without this
        // test the floor would silently be dropped.
        if (!change.serialFloor)
            return -1;
    }
    print(stdout, publisher::writeTrustRotation(options->positional[0], options->positional[1], change));
    return 0;
}

// A command whose arguments do not fit its form falls through the remaining branches to the usage
// and exit code 2. With no argument at all, value(0) is empty and matches nothing.
int run(const QStringList& args)
{
    const QString command = args.value(0);
    if (command == u"keygen" && args.size() == 2) {
        print(stdout, publisher::generateKey(args[1]));
        return 0;
    }
    if (command == u"pubkey" && args.size() == 2) {
        print(stdout, publisher::publicKeyOf(args[1]));
        return 0;
    }
    if (command == u"digest" && args.size() == 3) {
        QStringList notes;
        for (const QString& name : publisher::fillDigests(args[1], args[2], &notes))
            print(stdout, QStringLiteral("SHA256 und SIZE eingetragen: ") + name);
        for (const QString& note : notes)
            print(stdout, note);
        return 0;
    }
    if (command == u"patches") {
        QStringList rest = args.mid(1);
        QString signingKey;
        // --sign is recognised only directly after the command, since the words after the
        // catalogue and the folder are taken as earlier release folders.
        if (rest.value(0) == u"--sign" && rest.size() >= 2) {
            signingKey = rest[1];
            rest = rest.mid(2);
        }
        if (rest.size() >= 2) {
            // A key that cannot sign stops the tool before anything is written.
            if (!signingKey.isEmpty())
                publisher::publicKeyOf(signingKey);
            for (const QString& line : publisher::makePatches(rest[0], rest[1], rest.mid(2)))
                print(stdout, line);
            // Signing comes last, because makePatches enters keys in the catalogue and the
            // signature has to cover its final bytes.
            if (!signingKey.isEmpty()) {
                publisher::signCatalogue(rest[0], signingKey); // FORMAT is in place already
                print(stdout, QStringLiteral("Signatur geschrieben: ") + rest[0] + QStringLiteral(".sig"));
            }
            return 0;
        }
    }
    // With the option the catalogue and the key shift by two places: they stand at 3 and 4 instead
    // of 1 and 2, and the product at 2.
    const bool withProduct = args.size() == 5 && args.value(1) == u"--product";
    if (command == u"sign" && (args.size() == 3 || withProduct)) {
        const QString catalogue = withProduct ? args[3] : args[1];
        QStringList notes;
        publisher::signCatalogue(catalogue, withProduct ? args[4] : args[2], withProduct ? args[2] : QString(), &notes);
        for (const QString& note : notes)
            print(stdout, note);
        print(stdout, QStringLiteral("Signatur geschrieben: ") + catalogue + QStringLiteral(".sig"));
        return 0;
    }
    if (command == u"verify" && args.size() == 3) {
        print(stdout, publisher::verifyCatalogue(args[1], args[2]));
        return 0;
    }
    if (command == u"trust-init") {
        if (const int code = trustInit(args.mid(1)); code >= 0)
            return code;
    }
    if (command == u"trust-rotate") {
        if (const int code = trustRotate(args.mid(1)); code >= 0)
            return code;
    }
    std::fputs(kUsage, stderr);
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    QStringList args;
    for (int i = 1; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    try {
        // The exit code is 0 for success, 1 for a failure that arrives as an exception, and 2 from
        // run for a call that does not fit.
        return run(args);
    } catch (const std::exception& error) {
        print(stderr, QStringLiteral("Fehler: ") + platform::messageOf(error));
        return 1;
    }
}
