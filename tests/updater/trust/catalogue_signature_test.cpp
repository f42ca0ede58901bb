/*
 * Checks which update catalogues are accepted and with what message the others are refused. The
 * fixture writes a catalogue and its signature file into a sandbox, builds the trust settings, and
 * turns the result of readVerifiedCatalogue() into a text that is empty on success. Two tables of
 * cases run through it: one varies signature and keys over a nearly constant catalogue, the other
 * signs every catalogue correctly and varies its content, so a refusal there comes from the
 * content checks. Separate tests cover missing or unreadable copies and the parsing of public
 * keys.
 */
#include "tests/support/sandbox.h"
#include "tests/support/signing_key.h"
#include "updater/trust/catalogue_signature.h"
#include "updater/catalogue/server_defaults.h"
#include "updater/trust/verified_catalogue.h"

#include <QDir>
#include <gtest/gtest.h>

using testsupport::SigningKey;
using updater::CatalogueRefused;
using updater::CatalogueTrust;

namespace {

// Has to stay above kCatalogue, which is built from it: within one file such constants are
// initialised in the order they are written.
const QByteArray kProduct = updater::defaults::kProduct;
// Passes the content checks under trust(): SERIAL=7 is not below a recorded 0, and the date lies
// after the fixed day used there.
const QByteArray kCatalogue = "[MAIN]\r\nFILE1=zub_belegix.exe\r\nSERIAL=7\r\nEXPIRES=2099-12-31\r\nPRODUCT=" +
                              kProduct + "\r\n[FILE1]\r\nVERSION=1.5.1.7\r\nSHA256=" +
                              QByteArray(64, 'a') + "\r\nSIZE=12\r\n";

// The publisher's key and one that is not trusted, made once for all cases.
const SigningKey& publisher()
{
    // Created on the first call, so the key is ready whenever the case tables are built.
    // Signatures and public keys of a whole run must come from this one object to match.
    static const SigningKey key;
    return key;
}
const SigningKey& stranger()
{
    // A second key pair of its own; what it signs must fail wherever only the publisher is
    // trusted.
    static const SigningKey key;
    return key;
}

class CatalogueCheck : public ::testing::Test
{
protected:
    // The file need not exist: nothing is written before publish().
    QString path() const { return sandbox.catalogueFolder() + "zub_zev15.ini"; }
    // readVerifiedCatalogue() is given only the catalogue's path, so the signature has to lie
    // beside it under this name.
    QString signaturePath() const { return path() + ".sig"; }

    // Writes the catalogue and its signature file (none when `signature` is null).
    void publish(const QByteArray& catalogue, const QByteArray& signature) const
    {
        // The two arguments are written as given and need not belong together; the cases with
        // changed bytes rely on that.
        Sandbox::write(path(), catalogue);
        if (!signature.isNull())
            Sandbox::write(signaturePath(), signature);
    }

    // A highestSerial of 0 stands for no catalogue used so far. Bad key text makes
    // parsePublicKeys() throw here, before a refusal() around it has begun.
    CatalogueTrust trust(const QString& keys, quint64 highestSerial = 0) const
    {
        CatalogueTrust trust;
        trust.keys = updater::parsePublicKeys(keys);
        trust.highestSerial = highestSerial;
        // A fixed day keeps the expiry cases independent of the clock: 2026-06-14 has expired,
        // 2026-06-15 is still valid.
        trust.today = QDate(2026, 6, 15);
        trust.product = QString::fromUtf8(kProduct);
        return trust;
    }

    // Empty when the catalogue passes, else the message of the refusal.
    QString refusal(const CatalogueTrust& trust) const
    {
        // Only CatalogueRefused becomes a text; another exception leaves the function and fails
        // the test.
        try {
            const auto verified = updater::readVerifiedCatalogue(path(), trust);
            // A missing copy gives an empty optional without an exception, which would otherwise
            // pass for an accepted catalogue.
            EXPECT_TRUE(verified.has_value());
            return QString();
        } catch (const CatalogueRefused& refused) {
            return refused.message();
        }
    }

    Sandbox sandbox;
};

// One combination of catalogue, signature file and keys.
struct SignatureCase
{
    // Becomes part of the test's name, so it has to be unique and made of letters, digits and
    // underscores.
    const char* name;
    QByteArray catalogueWritten; // what lies on disk
    // Null and empty differ: QByteArray() writes no file, QByteArray("") writes an empty one, and
    // the two get different messages.
    QByteArray signatureFile;    // null: no signature file
    QString keys;
    const char* expected; // empty: accepted; else a part of the message
};

// Lets the test framework print a case by its name instead of dumping its bytes.
std::ostream& operator<<(std::ostream& out, const SignatureCase& c)
{
    return out << c.name;
}

// Flips the lowest bit of one byte in a copy. At index 20 of kCatalogue that is the l of
// zub_belegix.exe, which becomes m, so the text stays readable and only the signature shows the
// change.
QByteArray flipped(QByteArray bytes, qsizetype at)
{
    bytes[at] = char(bytes[at] ^ 0x01);
    return bytes;
}

std::vector<SignatureCase> signatureCases()
{
    const QByteArray good = publisher().signatureFile(kCatalogue);
    const QString key = publisher().publicKeyBase64();
    const QString other = stranger().publicKeyBase64();
    // The raw 64 bytes, which the cases shorten, lengthen or encode themselves.
    const QByteArray signature = publisher().sign(kCatalogue);
    // The case keeps only a pointer into this array, so it must outlive the function; hence
    // static.
    static const QByteArray strangerId = stranger().keyId();
    // Accepted cases have an empty last field. A key ID has 16 characters; standing alone it is
    // read as Base64, and 16 characters decode to 12 bytes, which explains the length in the
    // message of key_id_without_signature. Without a configured key the signature file is not
    // judged at all, so even a changed catalogue passes.
    return {
        {"valid", kCatalogue, good, key, ""},
        {"valid_with_crlf_and_blanks", kCatalogue, " " + signature.toBase64() + "\r\n", key, ""},
        {"one_byte_of_the_catalogue_changed", flipped(kCatalogue, 20), good, key, "passt nicht"},
        {"catalogue_with_a_line_added", kCatalogue + "[FILE2]\r\n", good, key, "passt nicht"},
        {"one_byte_of_the_signature_changed", kCatalogue, flipped(signature, 10).toBase64(), key,
         "passt nicht"},
        {"signed_by_another_key", kCatalogue, stranger().signatureFile(kCatalogue), key, "passt nicht"},
        {"second_of_two_keys", kCatalogue, good, other + QStringLiteral(", ") + key, ""},
        {"first_of_two_keys", kCatalogue, good, key + QStringLiteral(",") + other, ""},
        {"missing_signature_file", kCatalogue, QByteArray(), key, "fehlt"},
        {"empty_signature_file", kCatalogue, QByteArray(""), key, "ist leer"},
        {"blank_signature_file", kCatalogue, QByteArray(" \r\n"), key, "ist leer"},
        {"not_base64", kCatalogue, QByteArray("Das ist keine Signatur!\n"), key, "keinen Base64-Text"},
        {"too_short", kCatalogue, signature.left(63).toBase64(), key, "63 Byte lang statt 64 Byte"},
        {"too_long", kCatalogue, (signature + "x").toBase64(), key, "65 Byte lang statt 64 Byte"},
        // While a copy is replaced its signature file also signs the copy before (catalogue_pair.h).
        {"second_of_two_lines", kCatalogue, publisher().signatureFile("[MAIN]\r\n") + good, key, ""},
        {"first_of_two_lines", kCatalogue, good + publisher().signatureFile("[MAIN]\r\n"), key, ""},
        {"neither_of_two_lines", kCatalogue,
         publisher().signatureFile("[MAIN]\r\n") + stranger().signatureFile(kCatalogue), key, "passt nicht"},
        {"three_lines", kCatalogue, good + good + good, key, "mehr als zwei Zeilen"},
        // Lines naming the key that made them.
        {"line_with_key_id", kCatalogue, publisher().signedLine(kCatalogue), key, ""},
        {"line_with_key_id_among_two_keys", kCatalogue, publisher().signedLine(kCatalogue),
         other + QStringLiteral(",") + key, ""},
        {"key_id_and_signature_of_different_keys", kCatalogue,
         stranger().keyId() + ' ' + signature.toBase64() + "\n", other + QStringLiteral(",") + key, "passt nicht"},
        {"key_id_of_a_key_not_trusted_names_it", kCatalogue, stranger().signedLine(kCatalogue), key,
         strangerId.constData()},
        {"key_id_in_upper_case", kCatalogue, publisher().keyId().toUpper() + ' ' + signature.toBase64(), key,
         "Schlüsselkennung"},
        {"key_id_too_short", kCatalogue, publisher().keyId().left(15) + ' ' + signature.toBase64(), key,
         "Schlüsselkennung"},
        {"key_id_with_two_blanks", kCatalogue, publisher().keyId() + "  " + signature.toBase64(), key, ""},
        {"key_id_without_signature", kCatalogue, publisher().keyId() + " \n", key, "12 Byte lang statt 64"},
        {"old_form_and_key_id_lines", kCatalogue,
         publisher().signatureFile("[MAIN]\r\n") + publisher().signedLine(kCatalogue), key, ""},
        {"no_key_configured_ignores_a_bad_signature", flipped(kCatalogue, 20), QByteArray("@@"), QString(),
         ""},
        {"no_key_configured_ignores_a_missing_signature", kCatalogue, QByteArray(), QStringLiteral("  "), ""},
    };
}

// Joins the fixture's helpers with GetParam(), as TEST_P requires.
class SignatureCases : public CatalogueCheck, public ::testing::WithParamInterface<SignatureCase>
{
};

TEST_P(SignatureCases, AcceptOrRefuse)
{
    const SignatureCase& c = GetParam();
    publish(c.catalogueWritten, c.signatureFile);
    // trust() runs first as the argument, so the keys are parsed before the catalogue is read.
    const QString message = refusal(trust(c.keys));
    // Compares the text, not the pointer: an empty literal is still a non-null pointer.
    if (QByteArray(c.expected).isEmpty()) {
        EXPECT_TRUE(message.isEmpty()) << message.toStdString();
        return;
    }
    // Every signature refusal opens with this sentence and the path in the platform's notation,
    // then gives the reason.
    EXPECT_TRUE(message.startsWith(QStringLiteral("Der Updatekatalog ist nicht gültig signiert:\r\n") +
                                   QDir::toNativeSeparators(path())))
        << message.toStdString();
    // The expected parts contain umlauts, so they are decoded as UTF-8.
    EXPECT_TRUE(message.contains(QString::fromUtf8(c.expected))) << message.toStdString();
    EXPECT_TRUE(message.contains(QStringLiteral("nichts heruntergeladen oder installiert")));
}

// Without the naming function the tests would carry only numbers.
INSTANTIATE_TEST_SUITE_P(Catalogue, SignatureCases, ::testing::ValuesIn(signatureCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CatalogueCheck, VerifiedCatalogueIsReadFromTheCheckedBytes)
{
    publish(kCatalogue, publisher().signatureFile(kCatalogue));
    const auto verified = updater::readVerifiedCatalogue(path(), trust(publisher().publicKeyBase64()));
    // Stops here when there is no catalogue, since the lines below dereference it.
    ASSERT_TRUE(verified);
    // The file changes after the check: what is read stays what was checked.
    Sandbox::write(path(), "[MAIN]\r\nFILE1=boese.exe\r\n");
    // The file on disk now names boese.exe, so the old name proves that the content comes from the
    // bytes whose signature was checked.
    EXPECT_EQ(verified->catalogue.content().readString(u"MAIN", u"FILE1", QString()), QStringLiteral("zub_belegix.exe"));
    EXPECT_EQ(verified->serial, 7u);
}

// Nothing is published here. An absent copy is an ordinary state and gives an empty result, not a
// refusal.
TEST_F(CatalogueCheck, MissingCopyGivesNoCatalogue)
{
    EXPECT_FALSE(updater::readVerifiedCatalogue(path(), trust(publisher().publicKeyBase64())));
}

TEST_F(CatalogueCheck, CopyThatIsNoTextIsAReadErrorNamingIt)
{
    // A folder in the file's place exists but cannot be read, which must be told apart both from a
    // missing copy and from a bad signature.
    QDir().mkpath(path());
    try {
        updater::readVerifiedCatalogue(path(), trust(publisher().publicKeyBase64()));
        ADD_FAILURE() << "a folder was read as a catalogue";
    } catch (const platform::IniReadError& error) {
        EXPECT_TRUE(
            error.message().startsWith(QStringLiteral("Die Datei %1 kann nicht gelesen werden").arg(path())))
            << error.message().toStdString();
    }
}

TEST(PublicKeys, BlankTextMeansNoKeysAndCommasSeparateKeys)
{
    EXPECT_TRUE(updater::parsePublicKeys(QString()).empty());
    EXPECT_TRUE(updater::parsePublicKeys(QStringLiteral(" ")).empty());
    // Blanks around each key are dropped, and the order of the text is kept.
    const auto keys = updater::parsePublicKeys(
        QStringLiteral(" %1 ,%2 ").arg(publisher().publicKeyBase64(), stranger().publicKeyBase64()));
    ASSERT_EQ(keys.size(), 2u);
    EXPECT_EQ(keys[0].raw(), publisher().publicKey());
    EXPECT_EQ(keys[1].raw(), stranger().publicKey());
}

TEST(PublicKeys, TextsThatAreNoKeysAreRefused)
{
    const QString key = publisher().publicKeyBase64();
    // Keys of 31 and 33 bytes miss the required 32. A trailing or doubled comma leaves an empty
    // entry, 40 Base64 characters hold only 30 bytes, and a semicolon does not separate keys.
    for (const QString& text :
         {QStringLiteral("kein Schlüssel"), QString::fromLatin1(QByteArray(31, 'k').toBase64()),
          QString::fromLatin1(QByteArray(33, 'k').toBase64()), key + QStringLiteral(","),
          key + QStringLiteral(",,") + key, key.left(40), QStringLiteral("%1;%1").arg(key)}) {
        try {
            updater::parsePublicKeys(text);
            ADD_FAILURE() << "accepted: " << text.toStdString();
        } catch (const CatalogueRefused& refused) {
            // The message has to name the setting at fault, whichever way the text is wrong.
            EXPECT_TRUE(refused.message().contains(QStringLiteral("PUBLIC_KEY")))
                << refused.message().toStdString();
        }
    }
}

// One catalogue content, to be signed correctly by the test.
struct ContentCase
{
    const char* name;
    // Lines of [MAIN]; SERIAL=7, EXPIRES and PRODUCT of this build are added unless it gives them,
    // and a line "-KEY" leaves KEY out.
    QByteArray main;
    QByteArray file; // extra lines of [FILE1]
    // The serial recorded from the last catalogue used; 0 means none.
    quint64 highestSerial;
    const char* expected; // empty: accepted; else a part of the message
};

std::ostream& operator<<(std::ostream& out, const ContentCase& c)
{
    return out << c.name;
}

class ContentCases : public CatalogueCheck, public ::testing::WithParamInterface<ContentCase>
{
};

TEST_P(ContentCases, AcceptOrRefuse)
{
    const ContentCase& c = GetParam();
    QByteArray main = c.main;
    // Fills in what the case leaves open. For "-SERIAL" the text holds no "SERIAL=" but does hold
    // "-SERIAL", so no serial is added, while EXPIRES and PRODUCT are. A case that gives
    // "SERIAL=6" keeps its own value.
    for (const QByteArray& line : QList<QByteArray>{"SERIAL=7", "EXPIRES=2099-12-31", "PRODUCT=" + kProduct}) {
        const QByteArray key = line.left(line.indexOf('=') + 1);
        if (!main.contains(key) && !main.contains("-" + key.chopped(1)))
            main += line + "\r\n";
    }
    QList<QByteArray> lines = main.split('\n');
    // Removes the "-KEY" markers once they have done their work. SERIAL=-1 stays, because only a
    // minus at the start of a line counts.
    lines.removeIf([](const QByteArray& line) { return line.startsWith('-'); });
    main = lines.join('\n');
    const QByteArray catalogue =
        "[MAIN]\r\nFILE1=zub_belegix.exe\r\n" + main + "[FILE1]\r\nVERSION=1.5.1.7\r\n" + c.file;
    // Signed after all changes, so the signature fits and the content alone decides.
    publish(catalogue, publisher().signatureFile(catalogue));
    const QString message = refusal(trust(publisher().publicKeyBase64(), c.highestSerial));
    if (QByteArray(c.expected).isEmpty()) {
        EXPECT_TRUE(message.isEmpty()) << message.toStdString();
        return;
    }
    // Another opening than for a bad signature, so the two kinds of refusal stay distinct.
    EXPECT_TRUE(message.startsWith(QStringLiteral("Der Updatekatalog ") + QDir::toNativeSeparators(path()) +
                                   QStringLiteral(" wird nicht verwendet:\r\n")))
        << message.toStdString();
    EXPECT_TRUE(message.contains(QString::fromUtf8(c.expected))) << message.toStdString();
}

// The serials cover the edges: 7 after 7 passes, 6 after 7 is a rollback, 0008 counts as 8, and
// 18446744073709551615 is the largest 64-bit value while one more is refused. The digest may mix
// upper and lower case but needs exactly 64 hex digits, and a size of 0 is valid whereas an empty
// one is not.
INSTANTIATE_TEST_SUITE_P(
    Catalogue, ContentCases,
    ::testing::Values(
        ContentCase{"same_serial", "SERIAL=7\r\n", "", 7, ""},
        ContentCase{"higher_serial", "SERIAL=0008\r\n", "", 7, ""},
        ContentCase{"rollback", "SERIAL=6\r\n", "", 7,
                    "älter als der zuletzt verwendete Katalog (SERIAL=6, zuletzt SERIAL=7)"},
        ContentCase{"no_serial_after_one_was_recorded", "-SERIAL\r\n", "", 7, "keine SERIAL"},
        ContentCase{"no_serial_before_any_was_recorded", "-SERIAL\r\n", "", 0, "keine SERIAL"},
        ContentCase{"no_expires", "-EXPIRES\r\n", "", 0, "kein Ablaufdatum (EXPIRES)"},
        ContentCase{"no_product", "-PRODUCT\r\n", "", 0, "nennt kein Produkt"},
        ContentCase{"another_product", "PRODUCT=ZUB-KASSE-15\r\n", "", 0,
                    "für das Produkt \"ZUB-KASSE-15\" bestimmt"},
        ContentCase{"another_channel_of_the_product", "PRODUCT=" + kProduct + "-beta\r\n", "", 0,
                    "-beta\" bestimmt"},
        ContentCase{"serial_not_a_number", "SERIAL=sieben\r\n", "", 0, "SERIAL=sieben ist keine Dezimalzahl"},
        ContentCase{"serial_negative", "SERIAL=-1\r\n", "", 0, "SERIAL=-1"},
        ContentCase{"serial_beyond_64_bits", "SERIAL=18446744073709551616\r\n", "", 0, "keine Dezimalzahl"},
        ContentCase{"largest_serial", "SERIAL=18446744073709551615\r\n", "", 7, ""},
        ContentCase{"expired", "EXPIRES=2026-06-14\r\n", "", 0,
                    "abgelaufen: er galt bis zum 14.06.2026 (EXPIRES=2026-06-14)"},
        ContentCase{"expires_today", "EXPIRES=2026-06-15\r\n", "", 0, ""},
        ContentCase{"expires_not_a_date", "EXPIRES=2026-02-30\r\n", "", 0,
                    "EXPIRES=2026-02-30 ist kein Datum"},
        ContentCase{"expires_in_another_form", "EXPIRES=15.06.2027\r\n", "", 0,
                    "kein Datum der Form JJJJ-MM-TT"},
        ContentCase{"digest_and_size", "",
                    "SHA256=" + QByteArray(32, 'F') + QByteArray(32, 'e') + "\r\nSIZE=0\r\n", 0, ""},
        ContentCase{"digest_too_short", "", "SHA256=" + QByteArray(63, 'a') + "\r\n", 0, "SHA256="},
        ContentCase{"digest_not_hex", "", "SHA256=" + QByteArray(63, 'a') + "g\r\n", 0,
                    "64 Hexadezimalziffern"},
        ContentCase{"size_negative", "", "SIZE=-5\r\n", 0, "SIZE=-5"},
        ContentCase{"size_not_a_number", "", "SIZE=12kB\r\n", 0, "SIZE=12kB"},
        ContentCase{"size_empty", "", "SIZE=\r\n", 0, "SIZE="},
        ContentCase{"size_beyond_64_bits", "", "SIZE=18446744073709551616\r\n", 0,
                    "Größe der Datei in Byte"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
