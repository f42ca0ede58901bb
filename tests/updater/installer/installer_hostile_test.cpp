// Requests no window would send, sent to the installer as a hostile local user would: as "nobody",
// through the stand-in for pkexec, straight over the documented protocol. Whatever comes, the
// installer grants one thing only: the files the publisher released, into a registered
// installation.
#include "platform/child_process.h"
#include "tests/support/fault_server.h"
#include "tests/support/signing_key.h"
#include "tests/updater/installer/root_installation.h"
#include "updater/channel/install_protocol.h"
#include "updater/installer/install_session.h"
#include "updater/steps/installation_lock.h"
#include "updater/transfer/free_space_reserve.h"

#include <QCryptographicHash>
#include <QList>
#include <QScopeGuard>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <set>
#include <sys/socket.h>
#include <sys/stat.h>

namespace protocol = updater::protocol;
using protocol::Kind;

namespace {

const QByteArray kNewA = "new a";

QByteArray hexDigest(const QByteArray& content)
{
    return QCryptographicHash::hash(content, QCryptographicHash::Sha256).toHex();
}

// A registered root-owned installation whose catalogue lists a.bin as FILE7 (with digest and size,
// 1.0 installed), the installation's control files, and b.bin (without digest); beside it a victim
// folder that root owns but that is no installation.
class HostileRequestTest : public ::testing::Test
{
public:
    void SetUp() override
    {
        if (!RootInstallation::runningAsRoot())
            GTEST_SKIP() << "the installer's tests need root: they build a root-owned installation";
        installation.listedFiles = "FILE7=a.bin\r\nFILE2=zub_zev15.ini\r\nFILE3=zub_zev15.ini.sig\r\n"
                                   "FILE4=zub_zev15.conf\r\nFILE5=ZUB15.cfg\r\nFILE6=b.bin\r\n";
        writeCatalogue();
        RootInstallation::write(app("ZUB15.cfg"), "[VERSION]\r\na.bin=1.0\r\n");
        RootInstallation::write(app("a.bin"), "old a");
        RootInstallation::write(app("zub_zev15.conf"), "[SERVER]\r\nURL=https://127.0.0.1/\r\n");
        ::chmod(QFile::encodeName(m_victim.path()).constData(), 0755);
        RootInstallation::write(m_victim.path() + "/secret", "keep me");
        ::chmod(QFile::encodeName(m_launcher.path()).constData(), 0755);
        m_standIn = installStandIn(m_launcher.path() + "/stand-in");
    }

    QString app(const QString& name) const { return installation.updaterFolder() + name; }
    QString victim() const { return m_victim.path(); }

    void writeCatalogue(const QByteArray& mainKeys = {}) const
    {
        installation.writeCatalogue("[FILE7]\r\nVERSION=2.0\r\nSHA256=" + hexDigest(kNewA) +
                                        "\r\nSIZE=5\r\n[FILE6]\r\nVERSION=3.0\r\n",
                                    mainKeys);
    }

    // The catalogue of writeCatalogue() with `mainKeys` and what a signed one must carry besides.
    QByteArray releasedCatalogue(const QByteArray& mainKeys) const
    {
        return testsupport::releasable(
            installation.catalogue("[FILE7]\r\nVERSION=2.0\r\nSHA256=" + hexDigest(kNewA) +
                                       "\r\nSIZE=5\r\n[FILE6]\r\nVERSION=3.0\r\n",
                                   mainKeys));
    }

    // Configures `key` as the publisher's and signs the installer's own copy with it.
    void requireSignatures(const testsupport::SigningKey& key) const
    {
        RootInstallation::write(app("zub_zev15.ini"), testsupport::releasable(RootInstallation::read(app("zub_zev15.ini"))));
        RootInstallation::write(app("zub_zev15.conf"),
                                "[SERVER]\r\nPUBLIC_KEY=" + key.publicKeyBase64().toLatin1() + "\r\n");
        RootInstallation::write(app("zub_zev15.ini.sig"),
                                key.signatureFile(RootInstallation::read(app("zub_zev15.ini"))));
    }

    // The installation's own server (URL of its zub_zev15.conf) answers every request with `content`.
    void serve(const QByteArray& content)
    {
        testsupport::FaultReply reply;
        reply.body = content;
        server = std::make_unique<testsupport::FaultServer>(reply);
        RootInstallation::write(app("zub_zev15.conf"), "[SERVER]\r\nURL=" + server->baseUrl().toUtf8() + "\r\n");
    }

    // The installer as a hostile user starts it: "nobody" runs the stand-in for pkexec.
    platform::ChildProcess start(const QString& folder) const
    {
        return platform::ChildProcess::start({QStringLiteral("/usr/bin/setpriv"), "--reuid=nobody",
                                              "--regid=nogroup", "--clear-groups", m_standIn,
                                              ZUB_TEST_INSTALLER, "--folder", folder});
    }

    // Sends hello and `requests`; the answers until the installer closes the channel.
    QList<protocol::Message> exchange(const QString& folder, const QByteArray& requests) const
    {
        platform::ChildProcess installer = start(folder);
        protocol::writeMessage(installer.channel(),
                               protocol::encode(Kind::Hello, {QString::number(protocol::kVersion)}) +
                                   requests);
        const QList<protocol::Message> all = answersUntilClosed(installer.channel());
        installer.wait();
        return all;
    }

    // Everything in the installation and in the victim folder.
    QMap<QString, QByteArray> snapshot() const
    {
        QMap<QString, QByteArray> all = installation.snapshot();
        QDirIterator it(victim(), QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            all.insert(path, RootInstallation::read(path) +
                                 QByteArray::number(RootInstallation::status(path).st_mode, 8));
        }
        return all;
    }

    RootInstallation installation;
    std::unique_ptr<testsupport::FaultServer> server;

private:
    QTemporaryDir m_victim;
    QTemporaryDir m_launcher;
    QString m_standIn;
};

QByteArray begin(int number, const QString& name, const QString& folder, const QString& installed = "1.0")
{
    return protocol::encode(Kind::Begin, {QString::number(number), name, installed, folder});
}
QByteArray body(const QByteArray& bytes)
{
    return protocol::encodeData(bytes.constData(), quint32(bytes.size())) +
           protocol::encode(Kind::End, {QString::number(bytes.size())});
}
QByteArray version(const QString& name, const QString& text)
{
    return protocol::encode(Kind::Version, {name, text});
}
QByteArray fetch()
{
    return protocol::encode(Kind::Fetch);
}

struct Hostile
{
    const char* name;
    // The folder given with --folder (default: the updater folder).
    std::function<QString(const HostileRequestTest&)> folder;
    // Sent after hello.
    std::function<QByteArray(const HostileRequestTest&)> requests;
    const char* message; // part of the refusal
    std::function<void(HostileRequestTest&)> prepare = nullptr;
    std::set<QString> mayChange = {}; // names in the updater folder a legitimate step before may change
    // The file a legitimate step before installed: the session leaves its run journal, root's alone,
    // which lists that file and, as no check after the update is configured, counts as confirmed.
    const char* journaled = nullptr;
};

class HostileRequestTableTest : public HostileRequestTest, public ::testing::WithParamInterface<Hostile>
{
};

// With a publisher key configured, and a key of somebody else's.
struct Keys
{
    testsupport::SigningKey publisher;
    testsupport::SigningKey other;
};
Keys& keys()
{
    static Keys k;
    return k;
}

QByteArray catalogueMessage(const HostileRequestTest& t, const testsupport::SigningKey& signer)
{
    const QByteArray bytes = RootInstallation::read(t.app("zub_zev15.ini"));
    return protocol::encodeCatalogue(bytes, signer.signatureFile(bytes));
}

// A catalogue message of other bytes than the installer's own copy, signed by the publisher.
QByteArray signedMessage(const QByteArray& catalogue)
{
    return protocol::encodeCatalogue(catalogue, keys().publisher.signatureFile(catalogue));
}

// The publisher's own copy in the installation is SERIAL=7.
void ownCopyOfSerial7(HostileRequestTest& t)
{
    t.writeCatalogue("SERIAL=7\r\n");
    t.requireSignatures(keys().publisher);
}

const Hostile kHostile[] = {
    {"UnregisteredRootOwnedFolder", [](auto& t) { return t.victim(); },
     [](auto& t) { return begin(7, "pwned", t.victim()) + body("x"); }, "nicht als Installation eingetragen"},
    {"LinkInARegisteredFolderLeadingElsewhere", [](auto& t) { return t.app("elsewhere"); },
     [](auto& t) { return begin(7, "pwned", t.victim()) + body("x"); }, "nicht als Installation eingetragen",
     [](auto& t) { RootInstallation::symlink(t.victim(), t.app("elsewhere")); }},
    {"EntryNumberWithoutSection", nullptr,
     [](auto& t) { return begin(50, "a.bin", t.installation.updaterFolder()) + body("x"); },
     "führt unter FILE50 nicht"},
    {"NameTheEntryDoesNotList", nullptr,
     [](auto& t) { return begin(7, "kunden.dll", t.installation.updaterFolder()) + body(kNewA); },
     "führt unter FILE7 nicht die Datei kunden.dll"},
    {"Catalogue", nullptr,
     [](auto& t) { return begin(2, "zub_zev15.ini", t.installation.updaterFolder()) + body("x"); },
     "gehört zur Steuerung"},
    {"CatalogueOfAnUnlistedEntry", nullptr,
     [](auto& t) { return begin(50, "ZUB_ZEV15.INI", t.installation.updaterFolder()) + body("x"); },
     "gehört zur Steuerung"},
    {"TrustFile", nullptr,
     [](auto& t) { return begin(50, "zub_zev15.trust", t.installation.updaterFolder()) + body("x"); },
     "gehört zur Steuerung"},
    {"TrustRotationSignature", nullptr,
     [](auto& t) { return begin(50, "ZUB_ZEV15.TRUST.2.sig", t.installation.updaterFolder()) + body("x"); },
     "gehört zur Steuerung"},
    {"Signature", nullptr,
     [](auto& t) { return begin(3, "zub_zev15.ini.sig", t.installation.updaterFolder()) + body("x"); },
     "gehört zur Steuerung"},
    {"ServerConf", nullptr,
     [](auto& t) { return begin(4, "zub_zev15.conf", t.installation.updaterFolder()) + body("x"); },
     "gehört zur Steuerung"},
    {"Settings", nullptr,
     [](auto& t) { return begin(5, "ZUB15.cfg", t.installation.updaterFolder()) + body("x"); },
     "gehört zur Steuerung"},
    {"LockFileIsALink", nullptr,
     [](auto& t) { return begin(7, "a.bin", t.installation.updaterFolder()) + body(kNewA); },
     "ist ein symbolischer Verweis",
     [](auto& t) { RootInstallation::symlink(t.victim() + "/secret", t.installation.lockFile()); }},
    {"LockFileOfAnotherUser", nullptr,
     [](auto& t) { return begin(7, "a.bin", t.installation.updaterFolder()) + body(kNewA); },
     "gehört dem Benutzer nobody",
     [](auto& t) {
         RootInstallation::write(t.installation.lockFile(), "PID=1\n", 0600);
         EXPECT_EQ(::chown(QFile::encodeName(t.installation.lockFile()).constData(), kNobody, kNobody), 0);
     }},
    {"VersionBeforeAnyEnd", nullptr, [](auto&) { return version("a.bin", "999"); }, "nicht installiert"},
    {"VersionOfAnotherFileThanTheOneInstalled",
     nullptr,
     [](auto& t) {
         return begin(7, "a.bin", t.installation.updaterFolder()) + body(kNewA) + version("b.bin", "3.0");
     },
     "nicht installiert",
     nullptr,
     {"a.bin", "a.bin1.0.old"},
     "a.bin"},
    {"VersionOtherThanTheDigestsEntry",
     nullptr,
     [](auto& t) {
         return begin(7, "a.bin", t.installation.updaterFolder()) + body(kNewA) + version("a.bin", "999");
     },
     "nicht die Version 2.0",
     nullptr,
     {"a.bin", "a.bin1.0.old"},
     "a.bin"},
    {"VersionWithLineBreak",
     nullptr,
     [](auto& t) {
         return begin(6, "b.bin", t.installation.updaterFolder(), "???") + fetch() +
                version("b.bin", "3.0\r\n[UPDATE]");
     },
     "nicht die Version 3.0",
     [](auto& t) { t.serve("new b"); },
     {"b.bin", "zub_zev15.conf"},
     "b.bin"},
    {"MalformedRecordedSerial", nullptr, [](auto& t) { return catalogueMessage(t, keys().publisher); },
     "keine Dezimalzahl",
     [](auto& t) {
         t.requireSignatures(keys().publisher);
         RootInstallation::write(t.app("ZUB15.cfg"), "[VERSION]\r\na.bin=1.0\r\n[UPDATE]\r\nSERIAL=12x\r\n");
     }},
    {"UnsignedCatalogueUnderAKey", nullptr,
     [](auto& t) {
         return protocol::encodeCatalogue(RootInstallation::read(t.app("zub_zev15.ini")), {}) +
                begin(7, "a.bin", t.installation.updaterFolder()) + body(kNewA);
     },
     "nicht gültig signiert", [](auto& t) { t.requireSignatures(keys().publisher); }},
    {"CatalogueSignedByAnotherKey", nullptr,
     [](auto& t) {
         return catalogueMessage(t, keys().other) + begin(7, "a.bin", t.installation.updaterFolder()) +
                body(kNewA);
     },
     "nicht gültig signiert", [](auto& t) { t.requireSignatures(keys().publisher); }},
    {"NoCatalogueUnderAKey", nullptr,
     [](auto& t) { return begin(7, "a.bin", t.installation.updaterFolder()) + body(kNewA); },
     "nicht erhalten", [](auto& t) { t.requireSignatures(keys().publisher); }},
    {"OwnCopyUnsignedUnderAKey", nullptr,
     [](auto& t) {
         return catalogueMessage(t, keys().publisher) + begin(7, "a.bin", t.installation.updaterFolder()) +
                body(kNewA);
     },
     "nicht gültig signiert",
     [](auto& t) {
         t.requireSignatures(keys().publisher);
         QFile::remove(t.app("zub_zev15.ini.sig"));
     }},
    // A trust file in the updater folder wins over PUBLIC_KEY, for root too; one that is not root's
    // alone decides nothing.
    {"CatalogueSignedByPublicKeyUnderATrustFile", nullptr,
     [](auto& t) {
         return catalogueMessage(t, keys().publisher) + begin(7, "a.bin", t.installation.updaterFolder()) +
                body(kNewA);
     },
     "nicht gültig signiert",
     [](auto& t) {
         t.requireSignatures(keys().publisher);
         testsupport::TrustText trust;
         trust.threshold = 1;
         trust.roots = {&keys().other};
         trust.catalogueKeys = {&keys().other};
         RootInstallation::write(t.app("zub_zev15.trust"), trust.text());
     }},
    {"TrustFileNotRootsAlone", nullptr,
     [](auto& t) {
         return catalogueMessage(t, keys().publisher) + begin(7, "a.bin", t.installation.updaterFolder()) +
                body(kNewA);
     },
     "nicht allein dem Administrator vorbehalten",
     [](auto& t) {
         t.requireSignatures(keys().publisher);
         testsupport::TrustText trust;
         trust.threshold = 1;
         trust.roots = {&keys().publisher};
         trust.catalogueKeys = {&keys().publisher};
         RootInstallation::write(t.app("zub_zev15.trust"), trust.text());
         ::chmod(QFile::encodeName(t.app("zub_zev15.trust")).constData(), 0666);
     }},
    {"EntryWithoutDigestAndSizeUnderAKey", nullptr,
     [](auto& t) {
         return catalogueMessage(t, keys().publisher) +
                begin(6, "b.bin", t.installation.updaterFolder(), "???") + body("anything");
     },
     "nicht SHA256 und SIZE", [](auto& t) { t.requireSignatures(keys().publisher); }},
    {"CatalogueAfterABegin",
     nullptr,
     [](auto& t) {
         return begin(7, "a.bin", t.installation.updaterFolder()) + body(kNewA) +
                catalogueMessage(t, keys().publisher);
     },
     "außer der Reihe",
     nullptr,
     {"a.bin", "a.bin1.0.old"},
     "a.bin"},
    // A genuine catalogue the publisher signed once, older than the installer's own copy.
    {"OlderSignedCatalogueThanTheInstallersOwn", nullptr,
     [](auto& t) {
         return signedMessage(t.releasedCatalogue("SERIAL=5\r\n")) +
                begin(7, "a.bin", t.installation.updaterFolder()) + body(kNewA);
     },
     "SERIAL=5, zuletzt SERIAL=7", ownCopyOfSerial7},
    // ZUB15.cfg lags behind (nothing was installed since), the floor does not, even where the
    // installer's own copy is gone.
    {"OlderSignedCatalogueThanTheFloorWhileTheRecordLags", nullptr,
     [](auto& t) {
         return signedMessage(t.releasedCatalogue("SERIAL=6\r\n")) +
                begin(7, "a.bin", t.installation.updaterFolder()) + body(kNewA);
     },
     "SERIAL=6, zuletzt SERIAL=8",
     [](auto& t) {
         t.writeCatalogue("SERIAL=5\r\n");
         t.requireSignatures(keys().publisher);
         RootInstallation::write(t.app("ZUB15.cfg"), "[VERSION]\r\na.bin=1.0\r\n[UPDATE]\r\nSERIAL=5\r\n");
         RootInstallation::write(t.app("zub_zev15.serial"), "8\n");
         QFile::remove(t.app("zub_zev15.ini"));
         QFile::remove(t.app("zub_zev15.ini.sig"));
     }},
    {"SignedCatalogueOfAnotherProduct", nullptr,
     [](auto& t) {
         return signedMessage(t.releasedCatalogue("SERIAL=8\r\nPRODUCT=ZUB-KASSE-15\r\n")) +
                begin(7, "a.bin", t.installation.updaterFolder()) + body(kNewA);
     },
     "für das Produkt \"ZUB-KASSE-15\" bestimmt", ownCopyOfSerial7},
    {"SignedCatalogueWithoutSerial", nullptr,
     [](auto& t) {
         return signedMessage(t.releasedCatalogue("SERIAL=8\r\n").replace("SERIAL=8\r\n", "")) +
                begin(7, "a.bin", t.installation.updaterFolder()) + body(kNewA);
     },
     "keine SERIAL", ownCopyOfSerial7},
    {"SignedCatalogueWithoutExpires", nullptr,
     [](auto& t) {
         return signedMessage(t.releasedCatalogue("SERIAL=8\r\n").replace("EXPIRES=2099-12-31\r\n", "")) +
                begin(7, "a.bin", t.installation.updaterFolder()) + body(kNewA);
     },
     "kein Ablaufdatum", ownCopyOfSerial7},
    // Two genuine copies of one serial that number their entries otherwise: the window's names a.bin
    // where the installer's own names a control file whose PFAD is the system folder.
    {"SignedCatalogueOfTheSameSerialNumberingEntriesOtherwise", nullptr,
     [](auto& t) {
         return signedMessage(t.releasedCatalogue("SERIAL=7\r\n")
                                  .replace("FILE7=a.bin", "FILE7=zub_zev15.ini_")
                                  .replace("FILE2=zub_zev15.ini", "FILE2=a.bin")
                                  .replace("FILE7=zub_zev15.ini_", "FILE7=zub_zev15.ini")) +
                begin(2, "a.bin", t.installation.systemFolder()) + body(kNewA);
     },
     "verschiedene Dateien oder Ordner", ownCopyOfSerial7},
    // "K" is the Kelvin sign here, which Unicode case folding takes for a "k".
    {"NameWithAKelvinSign", nullptr,
     [](auto& t) {
         return begin(8, QString::fromUtf8("\u212Aunden.dll"), t.installation.updaterFolder()) + body("x");
     },
     "führt unter FILE8 nicht die Datei",
     [](auto& t) {
         t.installation.listedFiles += "FILE8=kunden.dll\r\n";
         t.writeCatalogue();
     }},
};

TEST_P(HostileRequestTableTest, IsRefusedAndChangesNothing)
{
    const Hostile& hostile = GetParam();
    if (hostile.prepare)
        hostile.prepare(*this);
    QMap<QString, QByteArray> before = snapshot();

    const QList<protocol::Message> all = exchange(
        hostile.folder ? hostile.folder(*this) : installation.updaterFolder(), hostile.requests(*this));

    ASSERT_FALSE(all.isEmpty());
    EXPECT_EQ(all.back().kind, Kind::Refused);
    EXPECT_TRUE(all.back().fields.value(0).contains(QString::fromUtf8(hostile.message)))
        << all.back().fields.value(0).toStdString();
    QMap<QString, QByteArray> after = snapshot();
    const QString journal = app("zub_zev15.run1.journal");
    if (hostile.journaled) {
        EXPECT_EQ(runJournals(installation.updaterFolder()), QStringList{"zub_zev15.run1.journal"});
        const QJsonObject run = rootsJournal(journal);
        EXPECT_EQ(run.value("state").toString(), "confirmed");
        EXPECT_EQ(journalFileNames(run), QStringList{QString::fromUtf8(hostile.journaled)});
        after.remove(journal);
    }
    for (const QString& name : hostile.mayChange) {
        before.remove(app(name));
        after.remove(app(name));
    }
    EXPECT_EQ(after, before);
}

INSTANTIATE_TEST_SUITE_P(Requests, HostileRequestTableTest, ::testing::ValuesIn(kHostile),
                         [](const auto& info) { return std::string(info.param.name); });

// The same requests in their legitimate form go through: with a key, the window's signed copy names
// the files, and the version recorded is the catalogue's.
TEST_F(HostileRequestTest, ASignedCatalogueFromTheWindowInstallsWhatItReleasesAndRecordsItsVersionAndSerial)
{
    writeCatalogue("SERIAL=8\r\n");
    requireSignatures(keys().publisher);
    RootInstallation::write(app("ZUB15.cfg"), "[VERSION]\r\na.bin=1.0\r\n[UPDATE]\r\nSERIAL=7\r\n");
    const QList<protocol::Message> all =
        exchange(installation.updaterFolder(),
                 catalogueMessage(*this, keys().publisher) + begin(7, "A.BIN", installation.updaterFolder()) +
                     body(kNewA) + version("a.bin", "2.0") + protocol::encode(Kind::Serial) +
                     protocol::encode(Kind::Quit));
    ASSERT_EQ(all.size(), 6);
    for (const protocol::Message& answer : all)
        EXPECT_EQ(answer.kind, Kind::Ok) << answer.fields.value(0).toStdString();
    EXPECT_EQ(RootInstallation::read(app("a.bin")), kNewA);
    const QByteArray settings = RootInstallation::read(app("ZUB15.cfg"));
    EXPECT_TRUE(settings.contains("a.bin=2.0")) << settings.toStdString();
    EXPECT_TRUE(settings.contains("SERIAL=8")) << settings.toStdString();
}

// A set-id program is replaced by content without those bits, and its backup keeps none either, so
// the old program does not stay runnable with its rights.
TEST_F(HostileRequestTest, NewContentAndBackupsOfASetIdTargetCarryNoSetIdBits)
{
    ::chmod(QFile::encodeName(app("a.bin")).constData(), 06755);
    const QList<protocol::Message> all =
        exchange(installation.updaterFolder(), begin(7, "a.bin", installation.updaterFolder()) + body(kNewA) +
                                                   protocol::encode(Kind::Quit));
    ASSERT_EQ(all.size(), 3);
    EXPECT_EQ(all.back().kind, Kind::Ok) << all.back().fields.value(0).toStdString();
    EXPECT_EQ(RootInstallation::read(app("a.bin")), kNewA);
    EXPECT_EQ(RootInstallation::status(app("a.bin")).st_mode & 07777, 0755u);
    EXPECT_EQ(RootInstallation::read(app("a.bin1.0.old")), "old a");
    EXPECT_EQ(RootInstallation::status(app("a.bin1.0.old")).st_mode & 07777, 0755u);
}

// A backup of the installed version with other bytes is kept aside, never lost, and the answer to
// the end of the body tells the window's log.
TEST_F(HostileRequestTest, ABackupWithOtherBytesIsKeptAsideAndTheWindowIsTold)
{
    RootInstallation::write(app("a.bin1.0.old"), "another build");
    const QList<protocol::Message> all =
        exchange(installation.updaterFolder(), begin(7, "a.bin", installation.updaterFolder()) + body(kNewA) +
                                                   protocol::encode(Kind::Quit));
    ASSERT_EQ(all.size(), 3);
    EXPECT_EQ(all.back().kind, Kind::Ok);
    EXPECT_TRUE(all.back().fields.value(0).contains("als a.bin1.0.old.1 aufbewahrt"))
        << all.back().fields.value(0).toStdString();
    EXPECT_EQ(RootInstallation::read(app("a.bin")), kNewA);
    EXPECT_EQ(RootInstallation::read(app("a.bin1.0.old")), "old a");
    EXPECT_EQ(RootInstallation::read(app("a.bin1.0.old.1")), "another build");
}

// The window of a user who may not write the installation holds no lock; the installer's session
// holds it from its start, and while another copy holds it the session refuses, naming that copy.
TEST_F(HostileRequestTest, TheSessionHoldsTheInstallationLockAndRefusesWhileAnotherCopyHoldsIt)
{
    {
        const QMap<QString, QByteArray> before = snapshot();
        const platform::InstanceLock rootsRun = updater::lockInstallation(installation.updaterFolder());
        ASSERT_TRUE(rootsRun.held());
        const QList<protocol::Message> all =
            exchange(installation.updaterFolder(), begin(7, "a.bin", installation.updaterFolder()) + body(kNewA));
        ASSERT_FALSE(all.isEmpty());
        EXPECT_EQ(all.back().kind, Kind::Busy);
        EXPECT_EQ(all.back().fields.value(0), updater::alreadyRunningMessage(platform::LockHolder::thisProcess()));
        EXPECT_TRUE(all.back().fields.value(0).contains(QStringLiteral("Prozess %1").arg(::getpid())))
            << all.back().fields.value(0).toStdString();
        EXPECT_EQ(snapshot(), before);
    }

    platform::ChildProcess installer = start(installation.updaterFolder());
    protocol::writeMessage(installer.channel(),
                           protocol::encode(Kind::Hello, {QString::number(protocol::kVersion)}));
    const std::optional<protocol::Message> hello = protocol::readMessage(installer.channel());
    ASSERT_TRUE(hello);
    EXPECT_EQ(hello->kind, Kind::Ok);
    {
        const platform::InstanceLock second = updater::lockInstallation(installation.updaterFolder());
        ASSERT_TRUE(second.busy()) << "the session holds the lock";
        EXPECT_EQ(second.holder().program, QStringLiteral("zub_zev15-install"));
        EXPECT_EQ(second.holder().user, QStringLiteral("root"));
        EXPECT_GT(second.holder().processId, 0);
        EXPECT_TRUE(updater::alreadyRunningMessage(second.holder()).contains(QStringLiteral("zub_zev15-install")));
    }
    protocol::writeMessage(installer.channel(), protocol::encode(Kind::Quit));
    answersUntilClosed(installer.channel());
    EXPECT_EQ(installer.wait(), 0);
    EXPECT_TRUE(updater::lockInstallation(installation.updaterFolder()).held()) << "released at the session's end";
    const struct stat lockFile = RootInstallation::status(installation.lockFile());
    EXPECT_TRUE(S_ISREG(lockFile.st_mode));
    EXPECT_EQ(lockFile.st_mode & 07777, 0600u);
    EXPECT_EQ(lockFile.st_uid, 0u);
}

// The installer keeps the room on the disk that downloads leave free: a body without SIZE (one it
// fetches itself, here from a stand-in server) is refused once it would cross the reserve, one with
// SIZE before it starts; nothing stays behind.
TEST_F(HostileRequestTest, BodiesThatWouldCrossTheFreeSpaceReserveAreRefused)
{
    installer::SessionPolicy policy;
    policy.registered = {
        QStringLiteral("/nonexistent"), TestRegistration::file(), {installation.updaterFolder()}};
    policy.reserve.fixedBytes = qint64(1) << 60; // more than any disk has free
    policy.fetch = [](const platform::fs::Folder&, const QString&, const QString&, updater::DownloadSink& sink,
                      bool) {
        sink.begin(-1);
        const QByteArray piece(4096, 'b');
        sink.write(piece.constData(), piece.size());
        return QStringList();
    };
    const QMap<QString, QByteArray> before = snapshot();
    for (const QByteArray& requests : {begin(6, "b.bin", installation.updaterFolder(), "???"),
                                       begin(7, "a.bin", installation.updaterFolder())}) {
        installer::InstallSession session(installation.updaterFolder(), policy);
        session.handle({Kind::Hello, {QString::number(protocol::kVersion)}, {}});
        const bool withSize = requests.contains("a.bin");
        try {
            session.handle({Kind::Begin,
                            {withSize ? "7" : "6", withSize ? "a.bin" : "b.bin", withSize ? "1.0" : "???",
                             installation.updaterFolder()},
                            {}});
            EXPECT_FALSE(withSize) << "a body of a known size that does not fit is refused at its begin";
            session.handle({Kind::Fetch, {}, {}});
            ADD_FAILURE() << "a body beyond the reserve was taken";
        } catch (const platform::Exception& error) {
            EXPECT_TRUE(error.message().contains("frei")) << error.message().toStdString();
        }
        session.dropTemporary();
    }
    EXPECT_EQ(snapshot(), before);
}

// The attack on an installation without a publisher key: for an entry whose catalogue gives no digest
// the caller sends a script of its own. The installer takes none of it; asked to, it fetches the
// file from the installation's own server, whatever proxy the caller's environment names.
TEST_F(HostileRequestTest, AFileWithoutDigestComesFromTheInstallationsServerNeverFromTheCaller)
{
    serve("b from the server");
    testsupport::FaultReply proxied;
    proxied.body = "b from the proxy";
    testsupport::FaultServer proxy(proxied);
    qputenv("http_proxy", proxy.baseUrl().toUtf8());
    qputenv("ALL_PROXY", proxy.baseUrl().toUtf8());
    const auto unset = qScopeGuard([] {
        qunsetenv("http_proxy");
        qunsetenv("ALL_PROXY");
    });
    const QByteArray script = "#!/bin/sh\nid > /tmp/pwned\n";
    const QMap<QString, QByteArray> before = snapshot();

    QList<protocol::Message> all =
        exchange(installation.updaterFolder(), begin(6, "b.bin", installation.updaterFolder(), "???") + body(script));
    ASSERT_EQ(all.size(), 3);
    EXPECT_EQ(all[1].kind, Kind::Ok);
    EXPECT_EQ(all[1].fields, QList<QString>{"fetch"});
    EXPECT_EQ(all[2].kind, Kind::Refused);
    EXPECT_TRUE(all[2].fields.value(0).contains("selbst vom Updateserver")) << all[2].fields.value(0).toStdString();
    EXPECT_EQ(snapshot(), before);
    EXPECT_TRUE(server->requests().isEmpty());

    all = exchange(installation.updaterFolder(), begin(6, "b.bin", installation.updaterFolder(), "???") + fetch() +
                                                     protocol::encode(Kind::Quit));
    ASSERT_EQ(all.size(), 3);
    for (const protocol::Message& answer : all)
        EXPECT_EQ(answer.kind, Kind::Ok) << answer.fields.value(0).toStdString();
    EXPECT_EQ(RootInstallation::read(app("b.bin")), "b from the server");
    EXPECT_EQ(RootInstallation::status(app("b.bin")).st_uid, 0u);
    const QList<QByteArray> requests = server->requests();
    ASSERT_EQ(requests.size(), 1);
    EXPECT_TRUE(requests[0].startsWith("GET /b.bin HTTP/1.1\r\n")) << requests[0].toStdString();
    EXPECT_TRUE(proxy.requests().isEmpty());
}

// A PFAD is taken as it is written: a folder of a user's on it (here below /tmp) may hold a link to
// any folder of root's, and the installer writes nothing there, nor where the link leads.
TEST_F(HostileRequestTest, APfadThroughAUsersFolderWithALinkIsRefusedWhereverTheLinkLeads)
{
    QTemporaryDir users;
    ASSERT_EQ(::chown(QFile::encodeName(users.path()).constData(), kNobody, kNobody), 0);
    ::chmod(QFile::encodeName(users.path()).constData(), 0755);
    RootInstallation::symlink(victim(), users.path() + "/a");
    RootInstallation::write(victim() + "/a.bin", "victim's a");
    const QString pfad = users.path() + "/a/";
    installation.writeCatalogue("[FILE7]\r\nVERSION=2.0\r\nSHA256=" + hexDigest(kNewA) + "\r\nSIZE=5\r\nPFAD=" +
                                pfad.toUtf8() + "\r\n");
    const QMap<QString, QByteArray> before = snapshot();

    const QList<protocol::Message> all = exchange(installation.updaterFolder(), begin(7, "a.bin", pfad) + body(kNewA));

    ASSERT_FALSE(all.isEmpty());
    EXPECT_EQ(all.back().kind, Kind::Refused);
    EXPECT_TRUE(all.back().fields.value(0).contains(u"gehört nicht allein dem Administrator"))
        << all.back().fields.value(0).toStdString();
    EXPECT_EQ(snapshot(), before);
}

// The legitimate newer copy: it replaces the installer's own copy before anything else happens, and
// the floor rises at once, so that the copy it replaced is refused from then on although nothing
// was installed and ZUB15.cfg records no serial.
TEST_F(HostileRequestTest, ANewerSignedCopyReplacesTheInstallersOwnAndRaisesTheFloorAtOnce)
{
    writeCatalogue("SERIAL=7\r\n");
    requireSignatures(keys().publisher);
    const QByteArray newer = releasedCatalogue("SERIAL=9\r\n");
    const QList<protocol::Message> accepted =
        exchange(installation.updaterFolder(), signedMessage(newer) + protocol::encode(Kind::Quit));
    ASSERT_EQ(accepted.size(), 2);
    EXPECT_EQ(accepted[1].kind, Kind::Ok) << accepted[1].fields.value(0).toStdString();
    EXPECT_EQ(RootInstallation::read(app("zub_zev15.ini")), newer);
    EXPECT_EQ(RootInstallation::read(app("zub_zev15.ini.sig")), keys().publisher.signatureFile(newer));
    EXPECT_EQ(RootInstallation::read(app("zub_zev15.serial")), "9\n");
    EXPECT_EQ(RootInstallation::status(app("zub_zev15.serial")).st_uid, 0u);
    EXPECT_FALSE(RootInstallation::read(app("ZUB15.cfg")).contains("SERIAL"));

    const QList<protocol::Message> refused = exchange(
        installation.updaterFolder(), signedMessage(releasedCatalogue("SERIAL=8\r\n")) +
                                          begin(7, "a.bin", installation.updaterFolder()) + body(kNewA));
    ASSERT_FALSE(refused.isEmpty());
    EXPECT_EQ(refused.back().kind, Kind::Refused);
    EXPECT_TRUE(refused.back().fields.value(0).contains("SERIAL=8, zuletzt SERIAL=9"))
        << refused.back().fields.value(0).toStdString();
    EXPECT_EQ(RootInstallation::read(app("a.bin")), "old a");
}

// What the caller says of the installed version labels nothing: the backup is named from the
// version ZUB15.cfg records, the file as the catalogue lists it, and the version recorded is the
// catalogue's.
TEST_F(HostileRequestTest, TheBackupIsNamedFromTheRecordedVersionNeverFromTheCallersText)
{
    const QList<protocol::Message> all =
        exchange(installation.updaterFolder(), begin(7, "A.BIN", installation.updaterFolder(), "7.7-zubtest") +
                                                   body(kNewA) + version("a.bin", "2.0") +
                                                   protocol::encode(Kind::Quit));
    ASSERT_EQ(all.size(), 4);
    for (const protocol::Message& answer : all)
        EXPECT_EQ(answer.kind, Kind::Ok) << answer.fields.value(0).toStdString();
    EXPECT_EQ(RootInstallation::read(app("a.bin")), kNewA);
    EXPECT_EQ(RootInstallation::read(app("a.bin1.0.old")), "old a");
    EXPECT_FALSE(QFileInfo::exists(app("a.bin7.7-zubtest.old")));
    EXPECT_FALSE(QFileInfo::exists(app("A.BIN")));
    EXPECT_TRUE(RootInstallation::read(app("ZUB15.cfg")).contains("a.bin=2.0"));
}

// What a killed installer left in a target folder (a download where no file without a name could
// be made, a backup copy under way) is root's to clear at the next file begun there; a file of the
// same form that is not root's is left alone.
TEST_F(HostileRequestTest, AKilledInstallersTemporaryFilesAreClearedAtTheNextBegin)
{
    const QString download = app(".zub-download-0123456789abcdef.part");
    const QString backup = app(".zub-backup-0123456789abcdef.part");
    const QString usersFile = app(".zub-backup-fedcba9876543210.part");
    RootInstallation::write(download, QByteArray(4096, 'd'), 0600);
    RootInstallation::write(backup, "old a", 0600);
    RootInstallation::write(usersFile, "somebody's", 0600);
    ASSERT_EQ(::chown(QFile::encodeName(usersFile).constData(), kNobody, kNobody), 0);

    const QList<protocol::Message> all =
        exchange(installation.updaterFolder(),
                 begin(7, "a.bin", installation.updaterFolder()) + body(kNewA) + protocol::encode(Kind::Quit));
    ASSERT_EQ(all.size(), 3);
    EXPECT_EQ(all.back().kind, Kind::Ok) << all.back().fields.value(0).toStdString();
    EXPECT_FALSE(QFileInfo::exists(download));
    EXPECT_FALSE(QFileInfo::exists(backup));
    EXPECT_EQ(RootInstallation::read(usersFile), "somebody's");
    EXPECT_EQ(RootInstallation::read(app("a.bin")), kNewA);
}

} // namespace

// Rotations of the trust file handed over by the caller: root takes one only by its own check
// against its own trust file, whatever else the caller sends.
class RotationHandoverTest : public HostileRequestTest
{
public:
    static constexpr quint64 kStolenSerial = quint64(1) << 62;

    // Root's trust file of version 1 (catalogue key 0), and what a stolen catalogue key left: root's
    // own copy, its record and its floor at SERIAL=2^62.
    void SetUp() override
    {
        HostileRequestTest::SetUp();
        if (IsSkipped())
            return;
        RootInstallation::write(app("zub_zev15.trust"), testsupport::firstTrust().text());
        const QByteArray stolen = releasedCatalogue("SERIAL=" + QByteArray::number(kStolenSerial) + "\r\n");
        RootInstallation::write(app("zub_zev15.ini"), stolen);
        RootInstallation::write(app("zub_zev15.ini.sig"), testsupport::catalogueKey(0).signedLine(stolen));
        RootInstallation::write(app("ZUB15.cfg"), "[VERSION]\r\na.bin=1.0\r\n[UPDATE]\r\nSERIAL=" +
                                                      QByteArray::number(kStolenSerial) + "\r\n");
        RootInstallation::write(app("zub_zev15.serial"), QByteArray::number(kStolenSerial) + "\n");
    }

    // Version 2: root 2 retired for root 3, catalogue key 1, the floor back to 0.
    static testsupport::TrustText recovery()
    {
        testsupport::TrustText text = testsupport::secondTrust();
        text.serialFloor = 0;
        return text;
    }
    static QByteArray rotation(const testsupport::TrustText& text,
                               const std::vector<const testsupport::SigningKey*>& signers)
    {
        return protocol::encodeRotation(text.text(), testsupport::signedLines(text.text(), signers));
    }
    // The genuine catalogue after the recovery: SERIAL=6 under catalogue key 1.
    QByteArray genuineCatalogue() const
    {
        const QByteArray bytes = releasedCatalogue("SERIAL=6\r\n");
        return protocol::encodeCatalogue(bytes, testsupport::catalogueKey(1).signedLine(bytes));
    }
    QByteArray installA() const
    {
        return begin(7, "a.bin", installation.updaterFolder()) + body(kNewA) + version("a.bin", "2.0") +
               protocol::encode(Kind::Serial) + protocol::encode(Kind::Quit);
    }
};

TEST_F(RotationHandoverTest, ARotationRootChecksItselfUndoesAStolenKeysSerialAndItsNewKeyInstalls)
{
    using testsupport::rootKey;
    const QList<protocol::Message> all = exchange(
        installation.updaterFolder(),
        rotation(recovery(), {&rootKey(0), &rootKey(1), &rootKey(3)}) + genuineCatalogue() + installA());

    ASSERT_EQ(all.size(), 7);
    for (const protocol::Message& answer : all)
        EXPECT_EQ(answer.kind, Kind::Ok) << answer.fields.value(0).toStdString();
    EXPECT_EQ(RootInstallation::read(app("a.bin")), kNewA);
    // Root keeps the rotation beside its trust file, its own; the shipped file stays.
    EXPECT_EQ(RootInstallation::read(app("zub_zev15.trust.2")), recovery().text());
    EXPECT_EQ(RootInstallation::status(app("zub_zev15.trust.2")).st_uid, 0u);
    EXPECT_EQ(RootInstallation::status(app("zub_zev15.trust.2.sig")).st_uid, 0u);
    EXPECT_EQ(RootInstallation::read(app("zub_zev15.trust")), testsupport::firstTrust().text());
    // Every floor of root's is the genuine catalogue's now.
    EXPECT_EQ(RootInstallation::read(app("zub_zev15.serial")), "6\n");
    const QByteArray settings = RootInstallation::read(app("ZUB15.cfg"));
    EXPECT_TRUE(settings.contains("SERIAL=6\r\n")) << settings.toStdString();
    EXPECT_TRUE(settings.contains("a.bin=2.0")) << settings.toStdString();

    // A rotation handed over again, which root holds already, changes nothing; the old key is retired.
    const QByteArray stolenAgain = releasedCatalogue("SERIAL=" + QByteArray::number(kStolenSerial + 1) + "\r\n");
    const QList<protocol::Message> again = exchange(
        installation.updaterFolder(),
        rotation(recovery(), {&rootKey(0), &rootKey(1), &rootKey(3)}) +
            protocol::encodeCatalogue(stolenAgain, testsupport::catalogueKey(0).signedLine(stolenAgain)));
    ASSERT_EQ(again.size(), 3);
    EXPECT_EQ(again[1].kind, Kind::Ok);
    EXPECT_EQ(again[2].kind, Kind::Refused);
    EXPECT_TRUE(again[2].fields.value(0).contains(QString::fromLatin1(testsupport::catalogueKey(0).keyId())))
        << again[2].fields.value(0).toStdString();
    EXPECT_EQ(RootInstallation::read(app("zub_zev15.serial")), "6\n");
}

TEST_F(RotationHandoverTest, ForgedRotationsAreRefusedAndRootsTrustAndFloorsStay)
{
    using testsupport::catalogueKey;
    using testsupport::rootKey;
    testsupport::TrustText version3 = recovery();
    version3.version = 3;
    testsupport::TrustText ownRoots = recovery();
    ownRoots.roots = {&catalogueKey(1), &catalogueKey(2), &rootKey(4)};
    const QByteArray signedText = recovery().text();
    const QByteArray changedAfterSigning = QByteArray(signedText).replace("THRESHOLD=2", "THRESHOLD=1");
    const struct
    {
        const char* name;
        QByteArray message;
        const char* refusal;
    } cases[] = {
        {"one_old_root", rotation(recovery(), {&rootKey(0), &rootKey(3)}), "1 der bisherigen"},
        {"one_old_root_three_times", rotation(recovery(), {&rootKey(0), &rootKey(0), &rootKey(0)}), "1 der bisherigen"},
        {"version_3_after_1", rotation(version3, {&rootKey(0), &rootKey(1), &rootKey(3)}), "VERSION=3"},
        {"signed_by_catalogue_keys", rotation(recovery(), {&catalogueKey(0), &catalogueKey(1)}), "0 der bisherigen"},
        // Two old roots alone (stolen, say) cannot name new roots that do not sign.
        {"new_roots_that_do_not_sign", rotation(ownRoots, {&rootKey(0), &rootKey(1)}), "0 ihrer eigenen"},
        {"changed_after_signing",
         protocol::encodeRotation(changedAfterSigning,
                                  testsupport::signedLines(signedText, {&rootKey(0), &rootKey(1), &rootKey(3)})),
         "0 der bisherigen"},
        {"no_trust_file_at_all", protocol::encodeRotation("[TRUST]\r\nVERSION=2\r\n", {}), "ungültig"},
    };
    for (const auto& c : cases) {
        const QMap<QString, QByteArray> before = snapshot();
        const QList<protocol::Message> all =
            exchange(installation.updaterFolder(), c.message + genuineCatalogue() + installA());
        ASSERT_EQ(all.size(), 2) << c.name;
        EXPECT_EQ(all.back().kind, Kind::Refused) << c.name;
        EXPECT_TRUE(all.back().fields.value(0).contains(QString::fromUtf8(c.refusal)))
            << c.name << ": " << all.back().fields.value(0).toStdString();
        EXPECT_EQ(snapshot(), before) << c.name;
    }
    // Without the rotation root goes on trusting the old key only: the new one's catalogue is refused.
    const QList<protocol::Message> unrotated = exchange(installation.updaterFolder(), genuineCatalogue() + installA());
    ASSERT_EQ(unrotated.size(), 2);
    EXPECT_EQ(unrotated.back().kind, Kind::Refused);
    EXPECT_EQ(RootInstallation::read(app("a.bin")), "old a");
    EXPECT_FALSE(QFileInfo::exists(app("zub_zev15.trust.2")));
}
