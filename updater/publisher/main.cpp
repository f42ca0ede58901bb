// zub_catalogue: the publisher's tool for signed update catalogues.
#include "platform/exception.h"
#include "updater/publisher/catalogue_publisher.h"
#include "updater/publisher/release_patches.h"

#include <QStringList>

#include <cstdio>

namespace {

// Shown on stderr whenever run() finds no matching command, so a new command needs its lines here
// too.
constexpr char kUsage[] =
    "Aufruf:\n"
    "  zub_catalogue keygen <private Schlüsseldatei>\n"
    "      legt einen neuen Ed25519-Schlüssel an (nur für den Eigentümer lesbar) und gibt den\n"
    "      öffentlichen Schlüssel für PUBLIC_KEY aus\n"
    "  zub_catalogue pubkey <private Schlüsseldatei>\n"
    "      gibt den öffentlichen Schlüssel aus\n"
    "  zub_catalogue digest <zub_zev15.ini> <Ordner der Dateien>\n"
    "      trägt SHA256 und SIZE jeder Datei FILEn ein, alles andere bleibt unverändert\n"
    "  zub_catalogue patches [--sign <private Schlüsseldatei>] <zub_zev15.ini> <Ordner der Dateien>\n"
    "                        <Ordner einer früheren Fassung>...\n"
    "      schreibt Patches von jeder früheren Fassung (Ordner mit ihren Dateien und ihrem\n"
    "      zub_zev15.ini) und gepackte Dateien neben die Dateien und trägt ihre Schlüssel ein;\n"
    "      mit --sign wird der Katalog danach signiert\n"
    "  zub_catalogue sign [--product <Produkt>] <zub_zev15.ini> <private Schlüsseldatei>\n"
    "      schreibt die Signatur nach zub_zev15.ini.sig; der Katalog braucht SERIAL und EXPIRES,\n"
    "      PRODUCT wird eingetragen, wo es fehlt (ohne --product das Produkt dieses Builds)\n"
    "  zub_catalogue verify <zub_zev15.ini> <öffentliche Schlüssel, durch Kommas getrennt>\n"
    "      prüft den Katalog wie das Onlineupdate\n";

// Encodes in the locale's 8-bit encoding, the counterpart of the fromLocal8Bit() with which main()
// reads the arguments.
void print(std::FILE* stream, const QString& text)
{
    std::fputs(text.toLocal8Bit().constData(), stream);
    std::fputc('\n', stream);
}

// Each branch tests the command together with its argument count, so a known command with the
// wrong number of arguments falls through to the usage text. The exit code is 0 on success and 2
// for wrong usage; failures leave as exceptions, which main() turns into 1.
int run(const QStringList& args)
{
    // value() gives an empty string when there are no arguments, where args[0] would be out of
    // range.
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
        for (const QString& name : publisher::fillDigests(args[1], args[2]))
            print(stdout, QStringLiteral("SHA256 und SIZE eingetragen: ") + name);
        return 0;
    }
    if (command == u"patches") {
        // Takes "patches --sign k.pem c.ini new old" apart: `rest` starts as the five words after
        // the command, loses two to --sign, and makePatches() gets c.ini, new and the list with
        // old.
        QStringList rest = args.mid(1);
        QString signingKey;
        if (rest.value(0) == u"--sign" && rest.size() >= 2) {
            signingKey = rest[1];
            rest = rest.mid(2);
        }
        // Two arguments are enough: without an earlier release there are no patches, but packed
        // files can still be made.
        if (rest.size() >= 2) {
            // A key that cannot sign stops the tool before anything is written.
            if (!signingKey.isEmpty())
                publisher::publicKeyOf(signingKey);
            for (const QString& line : publisher::makePatches(rest[0], rest[1], rest.mid(2)))
                print(stdout, line);
            // Signing comes last because makePatches() changes the catalogue, and the signature
            // covers its final bytes.
            if (!signingKey.isEmpty()) {
                publisher::signCatalogue(rest[0], signingKey);
                print(stdout, QStringLiteral("Signatur geschrieben: ") + rest[0] + QStringLiteral(".sig"));
            }
            return 0;
        }
    }
    if (command == u"sign" && args.size() == 3) {
        publisher::signCatalogue(args[1], args[2]);
        print(stdout, QStringLiteral("Signatur geschrieben: ") + args[1] + QStringLiteral(".sig"));
        return 0;
    }
    // The option is recognised only directly after "sign"; in another position the five arguments
    // match no branch and the usage text appears.
    if (command == u"sign" && args.size() == 5 && args[1] == u"--product") {
        publisher::signCatalogue(args[3], args[4], args[2]);
        print(stdout, QStringLiteral("Signatur geschrieben: ") + args[3] + QStringLiteral(".sig"));
        return 0;
    }
    if (command == u"verify" && args.size() == 3) {
        print(stdout, publisher::verifyCatalogue(args[1], args[2]));
        return 0;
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
    // The one place where failures are reported: a throw in any command ends here, with the
    // message on stderr and nothing added to stdout.
    try {
        return run(args);
    } catch (const std::exception& error) {
        print(stderr, QStringLiteral("Fehler: ") + platform::messageOf(error));
        return 1;
    }
}
