/*
 * Drives a real installer process through its message channel and checks the answers, the exit
 * code and the files left on disk. A session opens with hello; a file then goes through begin, one
 * or more data messages and end, after which its version can be recorded, and quit closes the
 * session. The fixture builds a fresh installation before each test, and the tests join encoded
 * messages into one byte string for it. The table of refusals runs through one shared test, which
 * compares the installation before and after. Data and quit get no answer of their own, so the
 * expected answer counts cover only the other messages.
 */
#include "platform/child_process.h"
#include "tests/updater/installer/root_installation.h"
#include "updater/channel/install_protocol.h"

#include <QList>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <sys/socket.h>

namespace protocol = updater::protocol;
using protocol::Kind;

namespace {

// The digests of "new dll" and of "\x7fELF new".
constexpr char kNewDllSha256[] = "BF4613B739BC590F107983C1CE2AF38A19E60958081D0AC599CF616140D8B2F2";
// This digest is in lower case and the one above in upper case, so the install test passes only if
// the installer accepts both spellings.
constexpr char kNewSoSha256[] = "a7b66f4cc650902829375e56e3a6d0001dfe7e1bcd447a1aba7e275460ed6719";

// The installation's catalogue with digest and size for FILE1 ("new dll", version 2.0) and FILE2
// ("\x7fELF new"), so that the installer takes their bodies from the caller.
void writeCatalogue(const RootInstallation& i, const QByteArray& more = {}, const QByteArray& mainKeys = {})
{
    // The sizes are those of the bodies the tests send: "new dll" has 7 bytes, and the byte 0x7f
    // followed by "ELF new" has 1 + 7 = 8.
    const QByteArray entries = QByteArray("[FILE1]\r\nVERSION=2.0\r\nSHA256=") + kNewDllSha256 +
                               "\r\nSIZE=7\r\n[FILE2]\r\nSHA256=" + kNewSoSha256 + "\r\nSIZE=8\r\n";
    // The replacement matches only while the two sections are empty and directly follow each
    // other. If the catalogue text is laid out differently, replace() changes nothing and the
    // entries go out without digest and size.
    RootInstallation::write(i.updaterFolder() + "zub_zev15.ini",
                            i.catalogue(more, mainKeys).replace("[FILE1]\r\n[FILE2]\r\n", entries));
}

// The installer started straight, as root, on a root-owned installation.
class InstallerProtocolTest : public ::testing::Test
{
public:
    // Runs before each test and before a case's own preparation, so a test may overwrite what is
    // written here.
    void SetUp() override
    {
        // A skip in SetUp also keeps the test body from running, so no test meets a half-built
        // installation.
        if (!RootInstallation::runningAsRoot())
            GTEST_SKIP() << "the installer's tests need root: they build a root-owned installation";
        // FILE1 and FILE4 name the same file. FILE1 always carries digest and size, while FILE4 is
        // left for a test to describe as it needs, chosen by sending the number 4 in begin.
        installation.listedFiles = "FILE1=Kunden.dll\r\nFILE2=neu.so\r\nFILE3=x.dll\r\nFILE4=Kunden.dll\r\n";
        // FILE3 is the entry whose target folder is writable by others; its begin must be refused
        // even though the folder agrees with the catalogue.
        writeCatalogue(installation, "[FILE3]\r\nPFAD=" + installation.root().toUtf8() + "/open\r\n");
        // The recorded version becomes part of the backup's name: Kunden.dll with 1.0 is kept as
        // Kunden.dll1.0.old.
        RootInstallation::write(installation.updaterFolder() + "ZUB15.cfg",
                                "[VERSION]\r\nKunden.dll=1.0\r\n");
        // Mode 0750 differs from the 0755 expected of a new file, so a replacement that lost the
        // old mode would show.
        RootInstallation::write(installation.updaterFolder() + "Kunden.dll", "old dll", 0750);
        // The mode is set by a separate chmod because the permissions of a newly made folder are
        // cut by the umask, which chmod ignores.
        QDir().mkpath(installation.root() + "/open");
        ::chmod(QFile::encodeName(installation.root() + "/open").constData(), 0777);
        // This folder is no install target. Links planted by the refusal cases point into it, so a
        // write that followed one would change or create a file here.
        QDir().mkpath(installation.root() + "/outside");
        RootInstallation::write(installation.root() + "/outside/secret", "keep me");
    }

    // An empty folder stands for the installation's updater folder; a test passes its own to start
    // the installer on another folder or through a link.
    platform::ChildProcess start(const QString& folder = QString())
    {
        return platform::ChildProcess::start({QStringLiteral(ZUB_TEST_INSTALLER), QStringLiteral("--folder"),
                                              folder.isEmpty() ? installation.updaterFolder() : folder});
    }

    // The bytes may hold several messages at once, so the installer has to find their borders from
    // the headers and not from the separate writes.
    static void send(const platform::ChildProcess& installer, const QByteArray& bytes)
    {
        protocol::writeMessage(installer.channel(), bytes); // may fail once the installer has refused
    }

    // The answers until the installer closes the channel.
    static QList<protocol::Message> answers(platform::ChildProcess& installer)
    {
        return answersUntilClosed(installer.channel());
    }

    QByteArray hello() const { return protocol::encode(Kind::Hello, {QString::number(protocol::kVersion)}); }
    // The message carries the number first, then name, installed version and folder, unlike the
    // parameter order here. The number selects the catalogue entry, so it has to fit the name and
    // the folder: neu.so needs 2 and the system folder.
    QByteArray begin(const QString& name, const QString& installed = QStringLiteral("1.0"), int number = 1,
                     const QString& folder = QString()) const
    {
        return protocol::encode(Kind::Begin, {QString::number(number), name, installed,
                                              folder.isEmpty() ? installation.updaterFolder() : folder});
    }
    static QByteArray data(const QByteArray& bytes)
    {
        // Pointer and length are passed on, not a terminated string, so a body may contain any
        // byte.
        return protocol::encodeData(bytes.constData(), quint32(bytes.size()));
    }
    // The size is the total over all data messages of the body: "new " and "dll" are 4 + 3 bytes
    // and end with 7.
    static QByteArray end(qint64 size) { return protocol::encode(Kind::End, {QString::number(size)}); }

    // Public because the lambdas in the table of refusals are no members of the fixture and still
    // read its folders.
    RootInstallation installation;
};

// The old file is given to owner 65534 before the start. A file created by the root process would
// belong to 0, so the owner check below can tell a kept owner from a default one.
TEST_F(InstallerProtocolTest, InstallsAFileKeepsItsBackupModeAndOwnerAndRecordsTheVersion)
{
    ::chown(QFile::encodeName(installation.updaterFolder() + "Kunden.dll").constData(), 65534, 65534);
    platform::ChildProcess installer = start();
    // The body of neu.so is written as two literals because E is a hexadecimal digit: in one
    // literal the escape would take it in and yield a different character.
    send(installer, hello() + begin("Kunden.dll") + data("new ") + data("dll") + end(7) +
                        protocol::encode(Kind::Version, {"Kunden.dll", "2.0"}) +
                        begin("neu.so", "???", 2, installation.systemFolder()) +
                        data("\x7f"
                             "ELF new") +
                        end(8) + protocol::encode(Kind::Quit));
    const QList<protocol::Message> all = answers(installer);
    // Six answers: hello, then begin, end and version for Kunden.dll, then begin and end for
    // neu.so.
    ASSERT_EQ(all.size(), 6);
    for (const protocol::Message& answer : all)
        EXPECT_EQ(answer.kind, Kind::Ok) << answer.fields.value(0).toStdString();
    EXPECT_EQ(installer.wait(), 0);

    const QString app = installation.updaterFolder();
    EXPECT_EQ(RootInstallation::read(app + "Kunden.dll"), "new dll");
    EXPECT_EQ(RootInstallation::read(app + "Kunden.dll1.0.old"), "old dll");
    // The .dat name is the download copy beside the target; it must be gone once the file is in
    // place.
    EXPECT_FALSE(QFileInfo::exists(app + "Kunden.dll.dat"));
    const struct stat replaced = RootInstallation::status(app + "Kunden.dll");
    // The mask keeps the permission bits together with setuid, setgid and sticky, so an extra
    // special bit would fail the comparison too.
    EXPECT_EQ(replaced.st_mode & 07777, 0750u);
    EXPECT_EQ(replaced.st_uid, 65534u);
    EXPECT_TRUE(RootInstallation::read(app + "ZUB15.cfg").contains("Kunden.dll=2.0"));

    const struct stat created = RootInstallation::status(installation.systemFolder() + "neu.so");
    EXPECT_EQ(RootInstallation::read(installation.systemFolder() + "neu.so"), "\x7f"
                                                                              "ELF new");
    // There was no earlier neu.so to take owner and mode from, so the new file belongs to root
    // with mode 0755.
    EXPECT_EQ(created.st_uid, 0u);
    EXPECT_EQ(created.st_mode & 07777, 0755u);
    // Hidden files are listed as well, so a temporary file left under a dotted name would be
    // noticed.
    EXPECT_EQ(QDir(installation.systemFolder()).entryList(QDir::Files | QDir::Hidden), QStringList{"neu.so"});
}

// One request sequence the installer must refuse. A case without a preparation runs on the
// installation as SetUp left it.
struct Refusal
{
    const char* name;
    std::function<QByteArray(const InstallerProtocolTest&)> requests; // sent after hello
    const char* message;                                              // part of the refusal
    std::function<void(const RootInstallation&)> prepare = nullptr;
};

class InstallerRefusalTest : public InstallerProtocolTest, public ::testing::WithParamInterface<Refusal>
{
public:
    using InstallerProtocolTest::begin;
    using InstallerProtocolTest::data;
    using InstallerProtocolTest::end;
};

// Builds a header alone, the kind followed by the length as four bytes, highest first: 0x7fffffff
// becomes 7f ff ff ff. With it a test can announce a length without having to send that many
// bytes.
QByteArray rawHeader(char kind, quint32 length)
{
    QByteArray out(1, kind);
    for (int shift = 24; shift >= 0; shift -= 8)
        out.append(char((length >> shift) & 0xff));
    return out;
}

// FILE4 installs into the updater folder with what the catalogue says of its bytes.
void writeCatalogueWithContent(const RootInstallation& i, const QByteArray& keys)
{
    // The keys are appended right behind the section line, so each needs its own line end. FILE1
    // and FILE2 keep their digests and sizes.
    writeCatalogue(i, "[FILE4]\r\n" + keys);
}

// The German texts are pieces of the installer's own refusals, so rewording one there needs the
// same change here. They also tell the cases apart: a request refused for a different reason fails
// its test.
const Refusal kRefusals[] = {
    {"NameWithSlash", [](auto& t) { return t.begin("../Kunden.dll"); }, "kein einfacher Dateiname"},
    {"NameWithBackslash", [](auto& t) { return t.begin("..\\Kunden.dll"); }, "kein einfacher Dateiname"},
    {"DotDot", [](auto& t) { return t.begin(".."); }, "kein einfacher Dateiname"},
    {"NameWithLineBreak", [](auto& t) { return t.begin("a\nb"); }, "kein einfacher Dateiname"},
    // The backup's name comes from the version ZUB15.cfg records, never from the caller's text; a
    // record that would lead out of the folder is refused all the same.
    {"BackupNameLeavingTheFolder", [](auto& t) { return t.begin("Kunden.dll", "1.0"); },
     "Teil eines Dateinamens",
     [](const RootInstallation& i) {
         // With this record the backup would be called Kunden.dll/../../x.old, which climbs out of
         // the updater folder, although the caller itself sends a harmless 1.0.
         RootInstallation::write(i.updaterFolder() + "ZUB15.cfg", "[VERSION]\r\nKunden.dll=/../../x\r\n");
     }},
    {"FolderOtherThanTheCatalogues",
     [](auto& t) { return t.begin("Kunden.dll", "1.0", 1, t.installation.root() + "/outside/"); },
     "nicht der Zielordner"},
    {"FolderOfAnotherEntry",
     [](auto& t) { return t.begin("neu.so", "1.0", 2, t.installation.updaterFolder()); },
     "nicht der Zielordner"},
    {"FolderWritableByOthers",
     [](auto& t) { return t.begin("x.dll", "1.0", 3, t.installation.root() + "/open/"); },
     "nicht allein dem Administrator"},
    {"CatalogueEntryNumberOutOfRange", [](auto& t) { return t.begin("Kunden.dll", "1.0", 101); }, "ungültig"},
    {"TargetIsALink", [](auto& t) { return t.begin("Kunden.dll"); }, "keine gewöhnliche Datei",
     [](const RootInstallation& i) {
         // The regular file has to go first, since a link cannot be created under a name that is
         // taken.
         QFile::remove(i.updaterFolder() + "Kunden.dll");
         RootInstallation::symlink(i.root() + "/outside/secret", i.updaterFolder() + "Kunden.dll");
     }},
    {"DownloadCopyIsALink", [](auto& t) { return t.begin("Kunden.dll"); }, "keine gewöhnliche Datei",
     [](const RootInstallation& i) {
         RootInstallation::symlink(i.root() + "/outside/secret", i.updaterFolder() + "Kunden.dll.dat");
     }},
    {"BackupIsALink", [](auto& t) { return t.begin("Kunden.dll"); }, "keine gewöhnliche Datei",
     [](const RootInstallation& i) {
         // The link must carry exactly the name formed from the recorded 1.0; under another name
         // the installer would have no reason to look at it.
         RootInstallation::symlink(i.root() + "/outside/secret", i.updaterFolder() + "Kunden.dll1.0.old");
     }},
    {"SingleBackupIsADanglingLink", [](auto& t) { return t.begin("Kunden.dll", "???"); },
     "keine gewöhnliche Datei",
     [](const RootInstallation& i) {
         // Without a recorded version the backup is plainly Kunden.dll.old. The link's target does
         // not exist, so an existence check that follows links would report the name as free, and
         // writing to it would create outside/new.
         RootInstallation::write(i.updaterFolder() + "ZUB15.cfg", "[VERSION]\r\n");
         RootInstallation::symlink(i.root() + "/outside/new", i.updaterFolder() + "Kunden.dll.old");
     }},
    {"DownloadCopyIsAFolder", [](auto& t) { return t.begin("Kunden.dll"); }, "keine gewöhnliche Datei",
     [](const RootInstallation& i) { QDir().mkpath(i.updaterFolder() + "Kunden.dll.dat"); }},
    {"CatalogueWritableByOthers", [](auto& t) { return t.begin("Kunden.dll"); },
     "nicht allein dem Administrator",
     [](const RootInstallation& i) {
         ::chmod(QFile::encodeName(i.updaterFolder() + "zub_zev15.ini").constData(), 0666);
     }},
    {"CatalogueIsALink", [](auto& t) { return t.begin("Kunden.dll"); }, "nicht allein dem Administrator",
     [](const RootInstallation& i) {
         // The catalogue is moved and not rewritten, so its content stays valid and only the link
         // can be the reason for the refusal.
         QFile::rename(i.updaterFolder() + "zub_zev15.ini", i.root() + "/outside/zub_zev15.ini");
         RootInstallation::symlink(i.root() + "/outside/zub_zev15.ini", i.updaterFolder() + "zub_zev15.ini");
     }},
    {"SettingsFileIsALink", [](auto&) { return protocol::encode(Kind::Proxy); }, "keine Datei ZUB15.cfg",
     [](const RootInstallation& i) {
         // As with the catalogue, the settings stay readable through the link; the refusal must
         // come from the link itself.
         QFile::rename(i.updaterFolder() + "ZUB15.cfg", i.root() + "/outside/ZUB15.cfg");
         RootInstallation::symlink(i.root() + "/outside/ZUB15.cfg", i.updaterFolder() + "ZUB15.cfg");
     }},
    {"BodyLongerThanAnnounced",
     [](auto& t) { return t.begin("Kunden.dll") + t.data("new dll") + t.end(5); },
     "nicht so lang wie angekündigt"},
    {"BodyShorterThanAnnounced", [](auto& t) { return t.begin("Kunden.dll") + t.data("new") + t.end(7); },
     "nicht so lang wie angekündigt"},
    {"BodyOtherThanTheCataloguesDigest",
     [](auto& t) { return t.begin("Kunden.dll", "1.0", 4) + t.data("new DLL") + t.end(7); },
     "Die Prüfsumme der Datei Kunden.dll stimmt nicht mit dem Updatekatalog überein",
     [](const RootInstallation& i) {
         // The body sent is "new DLL", also 7 bytes long, so the size check passes and the digest
         // alone decides.
         writeCatalogueWithContent(i, QByteArray("SHA256=") + kNewDllSha256 + "\r\nSIZE=7\r\n");
     }},
    {"BodyShorterThanTheCataloguesSize",
     [](auto& t) { return t.begin("Kunden.dll", "1.0", 4) + t.data("new") + t.end(3); },
     "Die Datei Kunden.dll ist kürzer als im Updatekatalog angegeben: 3 Byte statt 7 Byte",
     [](const RootInstallation& i) {
         // The case sends 3 bytes and announces 3, so the message lengths agree with each other
         // and only the catalogue's 7 is missed.
         writeCatalogueWithContent(i, QByteArray("SHA256=") + kNewDllSha256 + "\r\nSIZE=7\r\n");
     }},
    {"BodyLongerThanTheCataloguesSize",
     [](auto& t) { return t.begin("Kunden.dll", "1.0", 4) + t.data("new ") + t.data("dll!") + t.end(8); },
     "Die Datei Kunden.dll ist länger als im Updatekatalog angegeben (SIZE=7)",
     [](const RootInstallation& i) {
         // The two pieces are 4 bytes each, and neither alone exceeds 7; only their sum of 8 does,
         // so the installer has to count across data messages.
         writeCatalogueWithContent(i, QByteArray("SHA256=") + kNewDllSha256 + "\r\nSIZE=7\r\n");
     }},
    {"BodyForAFileTheInstallerFetchesItself",
     [](auto& t) { return t.begin("Kunden.dll", "1.0", 4) + t.data("new dll") + t.end(7); },
     "selbst vom Updateserver", [](const RootInstallation& i) { writeCatalogueWithContent(i, "SIZE=7\r\n"); }},
    {"EndForAFileTheInstallerFetchesItself", [](auto& t) { return t.begin("Kunden.dll", "1.0", 4) + t.end(0); },
     "selbst vom Updateserver",
     [](const RootInstallation& i) {
         // A digest without a size is not enough for a body from the caller, just as the size
         // without a digest in the case before; the catalogue must give both.
         writeCatalogueWithContent(i, QByteArray("SHA256=") + kNewDllSha256 + "\r\n");
     }},
    {"FetchForABodyTheCallerSends",
     [](auto& t) { return t.begin("Kunden.dll") + protocol::encode(Kind::Fetch); }, "außer der Reihe"},
    {"FetchWithoutBegin", [](auto&) { return protocol::encode(Kind::Fetch); }, "außer der Reihe"},
    {"CatalogueDigestMalformed", [](auto& t) { return t.begin("Kunden.dll", "1.0", 4); },
     "einen ungültigen Wert an: SHA256=abc",
     [](const RootInstallation& i) { writeCatalogueWithContent(i, "SHA256=abc\r\n"); }},
    {"CatalogueSerialMalformed", [](auto&) { return protocol::encode(Kind::Serial); },
     "einen ungültigen Wert an: SERIAL=7a",
     [](const RootInstallation& i) { writeCatalogue(i, {}, "SERIAL=7a\r\n"); }},
    {"DataBeforeBegin", [](auto& t) { return t.data("new dll"); }, "außer der Reihe"},
    {"EndWithoutBegin", [](auto& t) { return t.end(0); }, "außer der Reihe"},
    {"SecondBeginDuringABody", [](auto& t) { return t.begin("Kunden.dll") + t.begin("Kunden.dll"); },
     "außer der Reihe"},
    {"VersionDuringABody",
     [](auto& t) {
         return t.begin("Kunden.dll") + protocol::encode(Kind::Version, {"Kunden.dll", "2.0"});
     },
     "außer der Reihe"},
    {"SecondHello", [](auto& t) { return t.hello(); }, "außer der Reihe"},
    {"UnknownKind", [](auto&) { return rawHeader('Z', 0); }, "kennt die Nachricht"},
    {"ControlMessageTooLong", [](auto&) { return rawHeader('B', 0x7fffffff); }, "zu lang"},
    {"DataMessageTooLong",
     [](auto& t) { return t.begin("Kunden.dll") + rawHeader('D', protocol::kMaxDataPayload + 1); },
     "zu lang"},
    {"TruncatedHeader", [](auto&) { return QByteArray("B\0\0", 3); }, "unvollständig"},
    {"TruncatedPayload", [](auto& t) { return t.begin("Kunden.dll").chopped(3); }, "unvollständig"},
    {"WrongNumberOfFields",
     [](auto&) {
         // Begin has four fields; the installed version and the folder are left out here.
         return protocol::encode(Kind::Begin, {"1", "Kunden.dll"});
     },
     "fehlerhaft"},
    {"FetchWithAField", [](auto&) { return protocol::encode(Kind::Fetch, {"x"}); }, "fehlerhaft"},
    {"FieldNotUtf8",
     [](auto&) {
         // One byte replaces one byte, so the lengths in the message stay true and only the text
         // is at fault. The name Kunden.dll contains no x and is left as it is.
         return protocol::encode(Kind::Version, {"Kunden.dll", "x"}).replace("x", "\xff");
     },
     "kein UTF-8-Text"},
};

// Checks three things for each case: the reason given, the exit code and that the installation is
// unchanged.
TEST_P(InstallerRefusalTest, RefusesWritesNothingAndEnds)
{
    const Refusal& refusal = GetParam();
    if (refusal.prepare)
        refusal.prepare(installation);
    // Taken after the preparation and before the start, so the planted links and edits count as
    // the initial state and only the installer's own changes can make a difference.
    const QMap<QString, QByteArray> before = installation.snapshot();

    platform::ChildProcess installer = start();
    send(installer, hello() + refusal.requests(*this));
    const QList<protocol::Message> all = answers(installer);
    // This has to stop the test on an empty list, because front() and back() below need at least
    // one element.
    ASSERT_FALSE(all.isEmpty());
    EXPECT_EQ(all.front().kind, Kind::Ok); // hello
    // The refusal must be the last answer: nothing may be handled after it. Cases that fail in a
    // later message have further Ok answers before it.
    ASSERT_EQ(all.back().kind, Kind::Refused);
    // The expected text holds umlauts in UTF-8, so it is decoded explicitly before the comparison.
    EXPECT_TRUE(all.back().fields.value(0).contains(QString::fromUtf8(refusal.message)))
        << all.back().fields.value(0).toStdString();
    EXPECT_EQ(installer.wait(), 1);
    EXPECT_EQ(installation.snapshot(), before);
}

// The case names become part of the test names, so they must be unique and consist of letters and
// digits.
INSTANTIATE_TEST_SUITE_P(Requests, InstallerRefusalTest, ::testing::ValuesIn(kRefusals),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(InstallerProtocolTest, InstallsABodyOfTheCataloguesDigestAndRecordsTheCataloguesSerialIfHigher)
{
    const QString settings = installation.updaterFolder() + "ZUB15.cfg";
    writeCatalogue(installation, QByteArray("[FILE4]\r\nSHA256=") + kNewDllSha256 + "\r\nSIZE=7\r\n",
                   "SERIAL=7\r\n");
    // Replaces the settings from SetUp with a recorded serial of 5, below the catalogue's 7, so
    // that the serial request has something to raise.
    RootInstallation::write(settings, "[VERSION]\r\nKunden.dll=1.0\r\n[UPDATE]\r\nSERIAL=5\r\n");
    platform::ChildProcess installer = start();
    send(installer, hello() + begin("Kunden.dll", "1.0", 4) + data("new ") + data("dll") + end(7) +
                        protocol::encode(Kind::Serial) + protocol::encode(Kind::Quit));
    const QList<protocol::Message> all = answers(installer);
    // Four answers: hello, begin, end and serial.
    ASSERT_EQ(all.size(), 4);
    for (const protocol::Message& answer : all)
        EXPECT_EQ(answer.kind, Kind::Ok) << answer.fields.value(0).toStdString();
    EXPECT_EQ(installer.wait(), 0);
    EXPECT_EQ(RootInstallation::read(installation.updaterFolder() + "Kunden.dll"), "new dll");
    EXPECT_TRUE(RootInstallation::read(settings).contains("SERIAL=7"))
        << RootInstallation::read(settings).toStdString();

    // A serial below the recorded one stays unrecorded; so does a catalogue without one.
    for (const QByteArray& main : {QByteArray("SERIAL=6\r\n"), QByteArray()}) {
        // Rewrites the whole catalogue, once with serial 6 and once with none, while the settings
        // keep the 7 from the first session. Both rounds must therefore end with 7 still recorded.
        writeCatalogue(installation, {}, main);
        platform::ChildProcess again = start();
        send(again, hello() + protocol::encode(Kind::Serial) + protocol::encode(Kind::Quit));
        const QList<protocol::Message> answered = answers(again);
        // A serial that is not recorded is still answered with Ok: hello and serial make two
        // answers.
        ASSERT_EQ(answered.size(), 2);
        EXPECT_EQ(answered.back().kind, Kind::Ok) << answered.back().fields.value(0).toStdString();
        EXPECT_EQ(again.wait(), 0);
        EXPECT_TRUE(RootInstallation::read(settings).contains("SERIAL=7"));
    }
}

TEST_F(InstallerProtocolTest, RefusesAnUpdaterFolderOthersCanWriteAndAnOtherProtocolVersion)
{
    // Registered, yet others may write it.
    TestRegistration::add(installation.root() + "/open");
    platform::ChildProcess open = start(installation.root() + "/open");
    send(open, hello());
    QList<protocol::Message> all = answers(open);
    // The registration is removed before the first assertion that can end the test, so a failure
    // does not leave it behind for other tests.
    TestRegistration::remove(installation.root() + "/open");
    // A single answer means that hello itself was refused, before any file could be named.
    ASSERT_EQ(all.size(), 1);
    EXPECT_TRUE(all[0].fields.value(0).contains("nicht allein dem Administrator"));
    EXPECT_EQ(open.wait(), 1);

    platform::ChildProcess other = start();
    // Encoded by hand because hello() always sends the current protocol version.
    send(other, protocol::encode(Kind::Hello, {"1"}));
    all = answers(other);
    ASSERT_EQ(all.size(), 1);
    EXPECT_TRUE(all[0].fields.value(0).contains("Protokollversion"));
    EXPECT_EQ(other.wait(), 1);
}

TEST_F(InstallerProtocolTest, AnUpdaterFolderGivenThroughALinkStaysTheFolderItWasWhenTheLinkChanges)
{
    const QString link = installation.root() + "/link";
    RootInstallation::symlink(installation.updaterFolder(), link);
    // A catalogue at the link's later target that sends FILE1 to the outside folder. An installer
    // that followed the changed link would take this as the target and not the updater folder
    // named in begin.
    RootInstallation::write(installation.root() + "/outside/zub_zev15.ini",
                            "[FILE1]\r\nPFAD=" + installation.root().toUtf8() + "/outside/\r\n");
    platform::ChildProcess installer = start(link);
    send(installer, hello());
    // The link may only be changed once the answer to hello is here, which shows that the
    // installer has already accepted its folder. Changing it earlier would leave open which folder
    // the installer saw first.
    protocol::Message greeting = *protocol::readMessage(installer.channel());
    ASSERT_EQ(greeting.kind, Kind::Ok);

    // Removing the path deletes the link and not the folder behind it; the name is then free for
    // the new link.
    QFile::remove(link);
    RootInstallation::symlink(installation.root() + "/outside", link);
    send(installer, begin("Kunden.dll") + data("new dll") + end(7) + protocol::encode(Kind::Quit));
    const QList<protocol::Message> all = answers(installer);
    // The answer to hello was read above, so begin and end remain.
    ASSERT_EQ(all.size(), 2);
    EXPECT_EQ(all[0].kind, Kind::Ok) << all[0].fields.value(0).toStdString();
    EXPECT_EQ(RootInstallation::read(installation.updaterFolder() + "Kunden.dll"), "new dll");
    EXPECT_EQ(RootInstallation::read(installation.root() + "/outside/secret"), "keep me");
}

TEST_F(InstallerProtocolTest, AChannelClosedDuringABodyLeavesTheInstalledFileAndNoTemporaryFile)
{
    const QMap<QString, QByteArray> before = installation.snapshot();
    platform::ChildProcess installer = start();
    // Four bytes of a body and then neither end nor quit, so the installer never learns that the
    // body is complete.
    send(installer, hello() + begin("Kunden.dll") + data("half"));
    const QList<protocol::Message> all = answers(installer);
    // Hello and begin were answered; the unfinished body gets no answer.
    EXPECT_EQ(all.size(), 2);
    EXPECT_EQ(installer.wait(), 1);
    // The comparison covers both promises: the old Kunden.dll is unchanged, and no backup or
    // partial copy has been added.
    EXPECT_EQ(installation.snapshot(), before);
}

} // namespace
