#include "platform/ini_file.h"
#include "tests/support/fault_server.h"
#include "tests/support/nginx_server.h"
#include "tests/support/signing_key.h"
#include "tests/updater/installer/root_installation.h"
#include "updater/steps/installation_lock.h"

#include <QCryptographicHash>
#include <QDirIterator>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QThread>
#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <memory>

namespace {

// The same account goes into the server's options, zub_zev15.conf and the probe's arguments, so a
// change here reaches all three together.
constexpr char kUser[] = "zubupdate";
constexpr char kPassword[] = "test-secret";

// What the window's side of a run reported.
struct ProbeResult
{
    // -1 stands for "not reported". A probe that printed nothing usable therefore fails an
    // expectation of 0 errors as well as one of 1 error, and is not mistaken for a quiet success.
    int errorCount = -1;
    QString errorText;
    int installedFiles = -1;
    QStringList log;
};

// A root-owned installation updated by a run whose window side runs as the unprivileged user
// "nobody"; the stand-in for pkexec, chosen in the administrator's zub_zev15.conf, starts the
// installer as root.
class InstallerRunTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // GTEST_SKIP returns from this function only. A derived SetUp that calls this one has to
        // ask IsSkipped() before it goes on.
        if (!RootInstallation::runningAsRoot())
            GTEST_SKIP() << "the installer's tests need root: they build a root-owned installation";
        // Set before catalogue() is called below. The two replacements there hang on the exact
        // section headers: if "[FILE1]\r\n" is not in the text, replace() changes nothing and the
        // version is silently absent.
        installation.listedFiles = "FILE1=zub_belegix.exe\r\nFILE2=libneu.so\r\n";
        // The versions the installer records are the ones its own copy names.
        RootInstallation::write(app("zub_zev15.ini"),
                                installation.catalogue().replace("[FILE1]\r\n", "[FILE1]\r\nVERSION=1.5.1.7\r\n")
                                    .replace("[FILE2]\r\n", "[FILE2]\r\nVERSION=2.0\r\n"));
        RootInstallation::write(app("ZUB15.cfg"), "[VERSION]\r\nzub_belegix.exe=1.5.1.6\r\n");
        // Mode 0750 is unusual on purpose of the checks: the replaced program must have it again.
        // It also keeps the file unreadable for users outside the owner and group, so the patch
        // test has to widen it.
        RootInstallation::write(app("zub_belegix.exe"), "old program", 0750);

        // Has to come before writeConf(), which writes m_launcher into the configuration.
        m_launcher = installStandIn();
        ::chmod(QFile::encodeName(m_served.path()).constData(), 0755);
        // The first call of serverUrl() also starts the server, so it is up before the test body
        // begins.
        writeConf(serverUrl());
    }

    // The administrator's zub_zev15.conf: our installer through the stand-in, and the installation's
    // server with its account (and `serverKeys`, further lines of section SERVER).
    void writeConf(const QString& url, const QByteArray& serverKeys = {}) const
    {
        // Each call replaces the whole file, so nothing from an earlier call survives. SERVER is
        // the last section, which is why `serverKeys` can simply be appended; its lines need their
        // own "\r\n".
        RootInstallation::write(app("zub_zev15.conf"), "[INSTALL]\r\nPROGRAM=" ZUB_TEST_INSTALLER "\r\nLAUNCHER=" +
                                                           m_launcher.toUtf8() + "\r\n[SERVER]\r\nURL=" +
                                                           url.toUtf8() + "\r\nHTTP_USER=" + kUser +
                                                           "\r\nHTTP_PASS=" + kPassword + "\r\n" + serverKeys);
    }

    // Plain concatenation: the folder has to end in a slash. An empty name gives the folder
    // itself, as installAsUser() uses it.
    QString app(const QString& name) const { return installation.updaterFolder() + name; }
    QString launcherFolder() const { return installation.root() + "/launcher/"; }

    // The "::" picks the free function. Without it the name would find this member, which takes no
    // argument, and the call would not compile.
    QString installStandIn() const { return ::installStandIn(launcherFolder()); }
    // The folder is the root of the server that SetUp already started, so a file counts as offered
    // once it is written and no restart is needed.
    void offer(const QString& name, const QByteArray& content) const
    {
        RootInstallation::write(m_served.filePath(name), content);
    }

    QString serverUrl()
    {
        // Created once per test, since later calls reuse it. Its address stays the same and its
        // access log covers the whole test, which the tests that count requests depend on.
        if (!m_server) {
            testsupport::NginxOptions options;
            options.root = m_served.path();
            options.basicAuthUser = QString::fromUtf8(kUser);
            options.basicAuthPassword = QString::fromUtf8(kPassword);
            m_server = std::make_unique<testsupport::NginxServer>(options);
        }
        return m_server->baseUrl();
    }

    // Starts the window's side of a run as "nobody"; rows are "<number>|<name>|<installed>|<offered>".
    // With `publicKeys` the catalogue must be signed with one of them.
    void startRun(QProcess& probe, const QString& url, const QStringList& rows,
                  const QString& publicKeys = QString())
    {
        // The probe inherits the environment of the test process. The two variables are removed
        // first so that values set outside cannot turn on signature checking in a run that asked
        // for none.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove(QStringLiteral("ZUB_PROBE_PUBLIC_KEYS"));
        environment.remove(QStringLiteral("ZUB_PROBE_LISTED_CATALOGUE"));
        if (!publicKeys.isEmpty()) {
            environment.insert(QStringLiteral("ZUB_PROBE_PUBLIC_KEYS"), publicKeys);
            // The list comes from the same signed catalogue as the updater folder's copy.
            environment.insert(QStringLiteral("ZUB_PROBE_LISTED_CATALOGUE"), app("zub_zev15.ini"));
        }
        probe.setProcessEnvironment(environment);
        // setpriv changes the ids and then executes the probe in its own place. Without
        // --clear-groups the probe would keep the supplementary groups of root's process and could
        // reach files that an ordinary user cannot.
        probe.setProgram(QStringLiteral("setpriv"));
        probe.setArguments(QStringList{"--reuid=nobody", "--regid=nogroup", "--clear-groups",
                                       ZUB_TEST_RUN_PROBE, installation.updaterFolder(),
                                       installation.updaterFolder(), url, QString::fromUtf8(kUser),
                                       QString::fromUtf8(kPassword)} +
                           rows);
        // Standard output carries the JSON report that finish() parses, so error output is passed
        // through to the test's own instead of being mixed in.
        probe.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        probe.start();
        // ASSERT_TRUE needs a function returning void, hence the probe as a parameter. It leaves
        // only startRun(), not the caller: a caller that goes on to finish() gets a second failure
        // there.
        ASSERT_TRUE(probe.waitForStarted());
    }

    static ProbeResult finish(QProcess& probe)
    {
        // On a timeout the test is marked as failed but the function goes on, and the output read
        // so far is parsed.
        EXPECT_TRUE(probe.waitForFinished(120000));
        // Output that is not valid JSON gives an empty object. The two counts then fall back to -1
        // and the text and log stay empty.
        const QJsonObject out = QJsonDocument::fromJson(probe.readAllStandardOutput()).object();
        ProbeResult result;
        result.errorCount = out.value("errorCount").toInt(-1);
        result.errorText = out.value("errorText").toString();
        result.installedFiles = out.value("installedFiles").toInt(-1);
        for (const QJsonValue& line : out.value("log").toArray())
            result.log << line.toString();
        return result;
    }

    // For runs that need no interference. A test that acts while the run is going on, or gives the
    // window another server, calls startRun() and finish() itself.
    ProbeResult run(const QStringList& rows, const QString& publicKeys = QString())
    {
        QProcess probe;
        startRun(probe, serverUrl(), rows, publicKeys);
        return finish(probe);
    }

    // The program itself, copied into the root-owned updater folder and told the server, run as
    // "nobody" with `--install` and the user's own folders in `home` (catalogue copy `catalogue`,
    // run log). Answers the exit code; `out` and `err` what it printed.
    int installAsUser(const QTemporaryDir& home, const QByteArray& catalogue, QByteArray& out, QByteArray& err)
    {
        return runProgramAsNobody(app(QString()), home.path(), catalogue, QStringLiteral("--install"), out, err);
    }

    // The installation without the launcher's own files.
    QMap<QString, QByteArray> installedState() const
    {
        // Starting an installer leaves "pid" behind, so without the removal a before-and-after
        // comparison would differ even when the installation was untouched. Removing a key that is
        // not there does nothing. A "refuse" file stays in the map, so it must be written before
        // the first snapshot.
        QMap<QString, QByteArray> state = installation.snapshot();
        state.remove(launcherFolder() + "pid");
        return state;
    }

    RootInstallation installation;
    QTemporaryDir m_served;
    // Declared after m_served because members are destroyed in reverse order: the server object
    // goes first, then the folder it serves.
    std::unique_ptr<testsupport::NginxServer> m_server;
    QString m_launcher;
};

TEST_F(InstallerRunTest, InstallsIntoRootOwnedFoldersAsTheUnprivilegedWindowAsks)
{
    offer("zub_belegix.exe", "new program");
    // The literal is split because a hex escape takes every hex digit that follows it. Written in
    // one piece, the "E" of "ELF" would become part of the escape.
    offer("libneu.so", "\x7f"
                       "ELF library");
    // The program is replaced and the library is new, so one run covers both cases: the first has
    // a predecessor to back up, the second has none.
    const ProbeResult result = run({"1|zub_belegix.exe|1.5.1.6|1.5.1.7", "2|libneu.so|???|2.0"});

    EXPECT_EQ(result.errorCount, 0) << result.errorText.toStdString();
    EXPECT_EQ(result.installedFiles, 2);
    // The catalogue gives no digests: the installer fetched both files itself.
    EXPECT_EQ(result.log,
              (QStringList{"Starte Download : zub_belegix.exe",
                           "zub_belegix.exe wird vom Installationsprogramm selbst geladen, da der Updatekatalog "
                           "keine Prüfsumme angibt.",
                           "Starte Download : libneu.so",
                           "libneu.so wird vom Installationsprogramm selbst geladen, da der Updatekatalog keine "
                           "Prüfsumme angibt."}));

    EXPECT_EQ(RootInstallation::read(app("zub_belegix.exe")), "new program");
    EXPECT_EQ(RootInstallation::read(app("zub_belegix.exe1.5.1.6.old")), "old program");
    // The new program has the mode of the file it replaced, not a default. The library below has
    // no predecessor and gets 0755.
    EXPECT_EQ(RootInstallation::status(app("zub_belegix.exe")).st_mode & 07777, 0750u);
    EXPECT_FALSE(QFileInfo::exists(app("zub_belegix.exe.dat")));
    const QString library = installation.systemFolder() + "libneu.so";
    EXPECT_EQ(RootInstallation::read(library), "\x7f"
                                               "ELF library");
    EXPECT_EQ(RootInstallation::status(library).st_uid, 0u);
    EXPECT_EQ(RootInstallation::status(library).st_mode & 07777, 0755u);
    const QByteArray settings = RootInstallation::read(app("ZUB15.cfg"));
    EXPECT_TRUE(settings.contains("zub_belegix.exe=1.5.1.7")) << settings.toStdString();
    EXPECT_TRUE(settings.contains("libneu.so=2.0")) << settings.toStdString();
}

TEST_F(InstallerRunTest, AFileThatDiffersFromItsDigestIsNotInstalledThroughTheInstaller)
{
    // Upper and lower case give the same length, 11 bytes, so the file agrees with SIZE=11 and
    // only the digest can tell it from the released one.
    offer("zub_belegix.exe", "NEW PROGRAM");
    const QByteArray released = "new program";
    const QString digest =
        QString::fromLatin1(QCryptographicHash::hash(released, QCryptographicHash::Sha256).toHex());
    // The installer's copy gives the digest too, so it takes the body the window checks.
    RootInstallation::write(app("zub_zev15.ini"), RootInstallation::read(app("zub_zev15.ini"))
                                                      .replace("[FILE1]\r\n", "[FILE1]\r\nSHA256=" +
                                                                                     digest.toLatin1() + "\r\nSIZE=11\r\n"));
    // The fifth field is the digest the window expects and the sixth the size, with "-" where none
    // is given. The digest is the one of "new program", not of the bytes on offer.
    const ProbeResult result = run({"1|zub_belegix.exe|1.5.1.6|1.5.1.7|" + digest + "|-"});

    EXPECT_EQ(result.errorCount, 1);
    EXPECT_EQ(result.installedFiles, 0);
    EXPECT_TRUE(
        result.errorText.contains(QStringLiteral("Die Prüfsumme der Datei zub_belegix.exe stimmt nicht")))
        << result.errorText.toStdString();
    // A rejected file must leave no trace: the old program is in place, there is neither a partial
    // file nor a backup, and the record still says 1.5.1.6.
    EXPECT_EQ(RootInstallation::read(app("zub_belegix.exe")), "old program");
    EXPECT_FALSE(QFileInfo::exists(app("zub_belegix.exe.dat")));
    EXPECT_FALSE(QFileInfo::exists(app("zub_belegix.exe1.5.1.6.old")));
    EXPECT_TRUE(RootInstallation::read(app("ZUB15.cfg")).contains("zub_belegix.exe=1.5.1.6"));
}

TEST_F(InstallerRunTest, TheSerialOfASignedCatalogueIsRecordedThroughTheInstaller)
{
    const testsupport::SigningKey key;
    const QString digest =
        QString::fromLatin1(QCryptographicHash::hash("new program", QCryptographicHash::Sha256).toHex());
    // Writes the catalogue anew with a serial, after which the version, digest and size are
    // inserted into section FILE1 once more.
    installation.writeCatalogue({}, "SERIAL=9\r\n");
    RootInstallation::write(app("zub_zev15.ini"),
                            RootInstallation::read(app("zub_zev15.ini"))
                                .replace("[FILE1]\r\n", "[FILE1]\r\nVERSION=1.5.1.7\r\nSHA256=" +
                                                            digest.toLatin1() + "\r\nSIZE=11\r\n"));
    // The catalogue has to be final before it is signed, because the signature covers its exact
    // bytes. Any edit below the signing step would make the signature invalid.
    RootInstallation::write(app("zub_zev15.ini"), testsupport::releasable(RootInstallation::read(app("zub_zev15.ini"))));
    RootInstallation::write(app("zub_zev15.ini.sig"),
                            key.signatureFile(RootInstallation::read(app("zub_zev15.ini"))));
    // The installer's side learns the key from the configuration, the window's side from the
    // argument given to run(). Both have to name the key that signed the catalogue.
    writeConf(serverUrl(), "PUBLIC_KEY=" + key.publicKeyBase64().toLatin1() + "\r\n");
    // The record starts at serial 5, below the catalogue's 9, so finding SERIAL=9 afterwards shows
    // that this run wrote it.
    RootInstallation::write(app("ZUB15.cfg"),
                            "[VERSION]\r\nzub_belegix.exe=1.5.1.6\r\n[UPDATE]\r\nSERIAL=5\r\n");
    offer("zub_belegix.exe", "new program");
    const ProbeResult result =
        run({"1|zub_belegix.exe|1.5.1.6|1.5.1.7|" + digest + "|11"}, key.publicKeyBase64());

    EXPECT_EQ(result.errorCount, 0) << result.errorText.toStdString();
    EXPECT_EQ(result.installedFiles, 1);
    const QByteArray settings = RootInstallation::read(app("ZUB15.cfg"));
    EXPECT_TRUE(settings.contains("SERIAL=9")) << settings.toStdString();
    EXPECT_TRUE(settings.contains("zub_belegix.exe=1.5.1.7")) << settings.toStdString();
    EXPECT_EQ(RootInstallation::status(app("ZUB15.cfg")).st_uid, 0u);
}

// An administrator's unattended install, started as the user: the program itself elevates as its
// window does and installs what the window would tick.
TEST_F(InstallerRunTest, TheCommandLineInstallElevatesLikeTheWindow)
{
    offer("zub_belegix.exe", "new program");
    offer("libneu.so", "library");
    QTemporaryDir home;
    QByteArray out, err;
    // The catalogue given here is the user's own copy in `home`. It lists the same files and
    // versions as the one SetUp put into the updater folder for the installer.
    EXPECT_EQ(installAsUser(home,
                            "[MAIN]\r\nFILE1=zub_belegix.exe\r\nFILE2=libneu.so\r\n[FILE1]\r\nVERSION=1.5.1.7\r\n"
                            "[FILE2]\r\nVERSION=2.0\r\n",
                            out, err),
              0)
        << err.toStdString();
    EXPECT_TRUE(out.contains("fehlerfrei"));

    EXPECT_EQ(RootInstallation::read(app("zub_belegix.exe")), "new program");
    EXPECT_EQ(RootInstallation::read(app("zub_belegix.exe1.5.1.6.old")), "old program");
    // The library had no recorded version, yet it is installed too: the command line takes files
    // that are new as well as those that are outdated.
    EXPECT_EQ(RootInstallation::read(installation.systemFolder() + "libneu.so"), "library");
    EXPECT_EQ(RootInstallation::status(installation.systemFolder() + "libneu.so").st_uid, 0u);
    const QByteArray settings = RootInstallation::read(app("ZUB15.cfg"));
    EXPECT_TRUE(settings.contains("zub_belegix.exe=1.5.1.7")) << settings.toStdString();
    EXPECT_TRUE(settings.contains("libneu.so=2.0")) << settings.toStdString();
    EXPECT_TRUE(RootInstallation::read(home.path() + "/state/zub_zev15/update.log").contains("Starte Download : libneu.so"));
    // The user could not hold the installation lock; the installer held it for the run.
    const struct stat lockFile = RootInstallation::status(installation.lockFile());
    EXPECT_TRUE(S_ISREG(lockFile.st_mode));
    EXPECT_EQ(lockFile.st_mode & 07777, 0600u);
    EXPECT_EQ(lockFile.st_uid, 0u);
}

// A catalogue that says FORMAT=2 and numbers its entries up to FILE5000, with gaps: the user's
// `--install` lists them all, fetches them over HTTP/2 and hands every one to root's installer,
// which takes each number the catalogue reads; all are installed and recorded, and the run says so.
// (Every 25th number: root's installer writes ZUB15.cfg once per file, which keeps a test of all
// 5,000 through it beyond the seconds a test may take.)
TEST_F(InstallerRunTest, EveryEntryOfAFormat2CatalogueNumberedToFiveThousandIsInstalled)
{
    constexpr int kLast = 5000;
    constexpr int kStep = 25;
    testsupport::NginxOptions options;
    options.root = m_served.path();
    options.tls = true; // HTTP/2
    options.basicAuthUser = QString::fromUtf8(kUser);
    options.basicAuthPassword = QString::fromUtf8(kPassword);
    m_server = std::make_unique<testsupport::NginxServer>(options);
    // The CA where the user can read it.
    const QString ca = installation.root() + "/ca.pem";
    RootInstallation::write(ca, RootInstallation::read(m_server->caFile()));
    writeConf(m_server->baseUrl(), "CA_FILE=" + ca.toUtf8() + "\r\n");

    QByteArray catalogue = "[MAIN]\r\nFORMAT=2\r\n";
    QByteArray sections;
    QStringList names;
    for (int n = kStep; n <= kLast; n += kStep) {
        const QByteArray name = "teil" + QByteArray::number(n).rightJustified(4, '0') + ".bin";
        const QByteArray body = "neu " + name;
        offer(QString::fromLatin1(name), body);
        names << QString::fromLatin1(name);
        catalogue += "FILE" + QByteArray::number(n) + "=" + name + "\r\n";
        sections += "[FILE" + QByteArray::number(n) + "]\r\nVERSION=2.0\r\nSHA256=" +
                    QCryptographicHash::hash(body, QCryptographicHash::Sha256).toHex() +
                    "\r\nSIZE=" + QByteArray::number(body.size()) + "\r\n";
    }
    catalogue += sections;
    RootInstallation::write(app("zub_zev15.ini"), catalogue);
    RootInstallation::write(app("ZUB15.cfg"), "[VERSION]\r\n");

    QTemporaryDir home;
    QByteArray out, err;
    ASSERT_EQ(installAsUser(home, catalogue, out, err), 0) << err.right(2000).toStdString();
    EXPECT_TRUE(out.contains("fehlerfrei")) << out.toStdString();

    const platform::IniSnapshot recorded(RootInstallation::read(app("ZUB15.cfg")));
    int installed = 0;
    for (const QString& name : names) {
        installed += RootInstallation::read(app(name)) == "neu " + name.toUtf8() &&
                     recorded.readString(u"VERSION", name, QString()) == u"2.0";
    }
    EXPECT_EQ(installed, kLast / kStep);
    const auto served = m_server->accessLog(kLast / kStep);
    EXPECT_EQ(served.size(), kLast / kStep);
    EXPECT_TRUE(served.back().request.endsWith(u"HTTP/2.0")) << served.back().request.toStdString();
}

// Files for the installer travel together as well: fetched ahead into the user's own folder while
// the files before them are handed over, then handed over in list order and checked by the
// installer again. The small second file arrives while the throttled first one is still on its way.
TEST_F(InstallerRunTest, FilesForTheInstallerAreFetchedAheadAndHandedOverInListOrder)
{
    // The list is in name order: libneu.so, then zub_belegix.exe. The first is large and throttled,
    // so it streams to the installer at its turn; the second is fetched ahead meanwhile.
    const QByteArray library(16 * 1024 * 1024, 'l');
    const QByteArray program = "new program";
    offer("zub_belegix.exe", program);
    offer("libneu.so", library);
    testsupport::NginxOptions options;
    options.root = m_served.path();
    options.basicAuthUser = QString::fromUtf8(kUser);
    options.basicAuthPassword = QString::fromUtf8(kPassword);
    options.serverDirectives = "limit_rate 8m;";
    m_server = std::make_unique<testsupport::NginxServer>(options);
    writeConf(m_server->baseUrl());
    const auto checked = [](const QByteArray& bytes) {
        return "SHA256=" + QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex() +
               "\r\nSIZE=" + QByteArray::number(bytes.size()) + "\r\n";
    };
    RootInstallation::write(app("zub_zev15.ini"), RootInstallation::read(app("zub_zev15.ini"))
                                                      .replace("[FILE1]\r\n", "[FILE1]\r\n" + checked(program))
                                                      .replace("[FILE2]\r\n", "[FILE2]\r\n" + checked(library)));
    QTemporaryDir home;
    QByteArray out, err;
    EXPECT_EQ(installAsUser(home,
                            "[MAIN]\r\nFILE1=zub_belegix.exe\r\nFILE2=libneu.so\r\n[FILE1]\r\nVERSION=1.5.1.7\r\n" +
                                checked(program) + "[FILE2]\r\nVERSION=2.0\r\n" + checked(library),
                            out, err),
              0)
        << err.toStdString();

    EXPECT_EQ(RootInstallation::read(app("zub_belegix.exe")), program);
    EXPECT_EQ(RootInstallation::read(installation.systemFolder() + "libneu.so"), library);
    const QByteArray settings = RootInstallation::read(app("ZUB15.cfg"));
    EXPECT_TRUE(settings.contains("zub_belegix.exe=1.5.1.7")) << settings.toStdString();
    EXPECT_TRUE(settings.contains("libneu.so=2.0")) << settings.toStdString();
    // The second file was asked for while the first was still on its way (nginx logs when each request
    // came and when its reply had gone out), whatever else the machine is doing.
    const auto served = m_server->accessLog(2);
    ASSERT_EQ(served.size(), 2);
    const auto servedFor = [&served](const char16_t* name) {
        for (const auto& entry : served) {
            if (entry.request.contains(name))
                return entry;
        }
        return testsupport::AccessLogEntry{};
    };
    const auto ahead = servedFor(u"zub_belegix.exe");
    const auto first = servedFor(u"libneu.so");
    ASSERT_FALSE(ahead.request.isEmpty() || first.request.isEmpty());
    EXPECT_LT(ahead.startedMs, first.endedMs)
        << "zub_belegix.exe asked for at " << ahead.startedMs << ", libneu.so done at " << first.endedMs;
    // The log keeps the list's order.
    const QByteArray log = RootInstallation::read(home.path() + "/state/zub_zev15/update.log");
    EXPECT_LT(log.indexOf("Starte Download : libneu.so"), log.indexOf("Starte Download : zub_belegix.exe"))
        << log.toStdString();
    // Nothing fetched ahead is left in the user's folders.
    QDirIterator left(home.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (left.hasNext()) {
        const QString name = left.next();
        EXPECT_FALSE(QFileInfo(name).fileName().endsWith(u".part")) << name.toStdString();
    }
}

// While root's own run holds the installation lock, a user's run (which cannot hold it) gets no file
// step through the installer: it is refused with the message that names root's run, and nothing
// changes.
TEST_F(InstallerRunTest, AUsersRunWhileRootsRunHoldsTheLockIsRefusedAndNamesIt)
{
    offer("zub_belegix.exe", "new program");
    // Held by the test process itself until the end of the test, so it stands in the way of both
    // runs below, the window's and the command line's.
    const platform::InstanceLock rootsRun = updater::lockInstallation(installation.updaterFolder());
    ASSERT_TRUE(rootsRun.held());
    // Taken after the lock, so that whatever taking it leaves on disk belongs to the state before.
    const QMap<QString, QByteArray> before = installedState();

    const ProbeResult result = run({"1|zub_belegix.exe|1.5.1.6|1.5.1.7"});

    EXPECT_EQ(result.errorCount, 1);
    // The lock's holder is this process, so the expected message is built from its own data. The
    // command line's output is checked below for the same process number.
    EXPECT_TRUE(result.errorText.contains(updater::alreadyRunningMessage(platform::LockHolder::thisProcess())))
        << result.errorText.toStdString();
    EXPECT_EQ(installedState(), before);

    // The user's command line says so by its exit code, as for a second copy of its own.
    QTemporaryDir home;
    QByteArray out, err;
    EXPECT_EQ(installAsUser(home, "[MAIN]\r\nFILE1=zub_belegix.exe\r\n[FILE1]\r\nVERSION=1.5.1.7\r\n", out, err), 75)
        << err.toStdString();
    EXPECT_TRUE(err.contains(QStringLiteral("Prozess %1").arg(::getpid()).toUtf8())) << err.toStdString();
    EXPECT_EQ(RootInstallation::read(app("zub_belegix.exe")), "old program");
}

// A patch into a root-owned installation: the window's side builds the new file from the installed
// one, which it may read, and streams the result; the installer checks it as any other.
TEST_F(InstallerRunTest, APatchIsAppliedOnTheWindowsSideAndItsResultInstalledThroughTheInstaller)
{
    // Both programs are 131072 bytes long and differ in 12 bytes at offset 1000: the inserted text
    // has exactly the length of the part it replaces.
    QByteArray oldProgram(128 * 1024, 'p');
    QByteArray newProgram = oldProgram;
    newProgram.replace(1000, 12, "new release!");
    RootInstallation::write(app("zub_belegix.exe"), oldProgram, 0750);
    QTemporaryDir work;
    RootInstallation::write(work.path() + "/old", oldProgram);
    RootInstallation::write(work.path() + "/new", newProgram);
    QProcess zstd;
    zstd.start(QStringLiteral(ZUB_TEST_ZSTD), {"-q", "-f", "--patch-from=" + work.path() + "/old", work.path() + "/new",
                                              "-o", work.path() + "/patch"});
    ASSERT_TRUE(zstd.waitForFinished(60000));
    const QByteArray patch = RootInstallation::read(work.path() + "/patch");
    // Only the patch is offered, not the full program. The new version can therefore reach the
    // installation only by way of the patch.
    offer("zub_belegix.exe.1.5.1.6.zst", patch);
    const auto hex = [](const QByteArray& bytes) {
        return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
    };
    // Three digests with different jobs: SHA256 is that of the finished file, PATCH1_FROM_SHA256
    // that of the installed file the patch starts from, and PATCH1_SHA256 that of the downloaded
    // patch. All are computed from the real bytes, so the entry fits whatever patch zstd produces.
    const QByteArray entry = "[FILE1]\r\nVERSION=1.5.1.7\r\nSHA256=" + hex(newProgram) + "\r\nSIZE=" +
                             QByteArray::number(newProgram.size()) + "\r\nPATCH1_FROM=1.5.1.6\r\nPATCH1_FROM_SHA256=" +
                             hex(oldProgram) + "\r\nPATCH1_FILE=zub_belegix.exe.1.5.1.6.zst\r\nPATCH1_SHA256=" +
                             hex(patch) + "\r\nPATCH1_SIZE=" + QByteArray::number(patch.size()) + "\r\n";
    // The installer takes the digest from its own copy of the catalogue.
    installation.listedFiles = "FILE1=zub_belegix.exe\r\n";
    // The same entry goes into the installer's copy here and into the user's copy below, so both
    // sides expect the same finished file.
    RootInstallation::write(app("zub_zev15.ini"), "[MAIN]\r\nFILE1=zub_belegix.exe\r\n" + entry);
    ::chmod(QFile::encodeName(app("zub_belegix.exe")).constData(), 0755); // readable by the user

    QTemporaryDir home;
    QByteArray out, err;
    EXPECT_EQ(installAsUser(home, "[MAIN]\r\nFILE1=zub_belegix.exe\r\n" + entry, out, err), 0) << err.toStdString();

    EXPECT_EQ(RootInstallation::read(app("zub_belegix.exe")), newProgram);
    EXPECT_EQ(RootInstallation::status(app("zub_belegix.exe")).st_uid, 0u);
    EXPECT_TRUE(RootInstallation::read(app("ZUB15.cfg")).contains("zub_belegix.exe=1.5.1.7"));
    const auto requests = m_server->accessLog(1);
    // Exactly one request, the one for the patch: no attempt was made to load the full program.
    // ASSERT is needed because the next line reads the first element.
    ASSERT_EQ(requests.size(), 1);
    EXPECT_EQ(requests[0].request, "GET /zub_belegix.exe.1.5.1.6.zst HTTP/1.1");
    EXPECT_TRUE(RootInstallation::read(home.path() + "/state/zub_zev15/update.log").contains("Patch von Version 1.5.1.6"));
}

TEST_F(InstallerRunTest, ARefusedAuthenticationIsAnErrorOfTheRunThatChangesNothing)
{
    offer("zub_belegix.exe", "new program");
    // Written before the snapshot, so the file is part of both states and does not count as a
    // change.
    RootInstallation::write(launcherFolder() + "refuse", "");
    const QMap<QString, QByteArray> before = installedState();

    const ProbeResult result = run({"1|zub_belegix.exe|1.5.1.6|1.5.1.7"});

    EXPECT_EQ(result.errorCount, 1);
    EXPECT_TRUE(
        result.errorText.startsWith(" Fehlernummer 1\r\nDie Anmeldung als Administrator wurde abgebrochen."))
        << result.errorText.toStdString();
    // Not even the "Starte Download" line appears: the run ends at the authentication, before its
    // first file.
    EXPECT_TRUE(result.log.isEmpty());
    EXPECT_EQ(installedState(), before);
}

TEST_F(InstallerRunTest, AnUnregisteredInstallationIsNamedWithTheFileThatRegistersIt)
{
    offer("zub_belegix.exe", "new program");
    // The registration is taken away for this one run only and put back as soon as the run has
    // ended, before the results are checked.
    TestRegistration::remove(installation.updaterFolder());
    const QMap<QString, QByteArray> before = installedState();

    const ProbeResult result = run({"1|zub_belegix.exe|1.5.1.6|1.5.1.7"});
    TestRegistration::add(installation.updaterFolder());

    EXPECT_EQ(result.errorCount, 1);
    EXPECT_TRUE(result.errorText.contains("ist nicht für Updates mit Administratorrechten eingetragen"))
        << result.errorText.toStdString();
    EXPECT_TRUE(result.errorText.contains(QDir::cleanPath(installation.updaterFolder())));
    EXPECT_TRUE(result.errorText.contains(TestRegistration::file()));
    EXPECT_FALSE(QFileInfo::exists(launcherFolder() + "pid")) << "no installer was started";
    EXPECT_EQ(installedState(), before);
}

TEST_F(InstallerRunTest, AMissingLauncherIsNamed)
{
    // Replaces the configuration of SetUp, including its server section. The probe gets the
    // server's address as an argument, so the launcher's path is what the run stumbles over.
    RootInstallation::write(app("zub_zev15.conf"), "[INSTALL]\r\nPROGRAM=" ZUB_TEST_INSTALLER
                                                   "\r\nLAUNCHER=/nonexistent/pkexec\r\n");
    const QMap<QString, QByteArray> before = installedState();

    const ProbeResult result = run({"1|zub_belegix.exe|1.5.1.6|1.5.1.7"});

    EXPECT_EQ(result.errorCount, 1);
    EXPECT_TRUE(result.errorText.contains("Das Programm /nonexistent/pkexec wurde nicht gefunden."))
        << result.errorText.toStdString();
    EXPECT_EQ(installedState(), before);
}

TEST_F(InstallerRunTest, AnInstallerKilledDuringABodyLeavesTheInstalledFileAndTheRecordAsTheyWere)
{
    testsupport::FaultReply reply;
    // 1 MiB in pieces of 64 KiB makes 16 pieces. With a pause of 200 ms between them the transfer
    // takes about three seconds, long enough to catch the installer in the middle of it.
    reply.body = QByteArray(1024 * 1024, 'n');
    reply.chunkSize = 64 * 1024;
    reply.chunkPause = std::chrono::milliseconds(200);
    testsupport::FaultServer server(reply);
    writeConf(server.baseUrl()); // the installer fetches the file (the catalogue gives no digest)
    const QByteArray settingsBefore = RootInstallation::read(app("ZUB15.cfg"));

    QProcess probe;
    startRun(probe, server.baseUrl(), {"1|zub_belegix.exe|1.5.1.6|1.5.1.7"});
    // Once the installer holds part of the body in its temporary file (which has no name), it is
    // killed.
    const auto installerPid = [&] {
        return pid_t(RootInstallation::read(launcherFolder() + "pid").trimmed().toLong());
    };
    // Looks through the installer's open descriptors for the download. A link count of 0 means an
    // open file without a name, a size above 0 that some of the body has arrived, and the same
    // device as the updater folder tells it from nameless files on other file systems.
    const auto receiving = [&] {
        const QString fds = QStringLiteral("/proc/%1/fd").arg(installerPid());
        for (const QFileInfo& entry : QDir(fds).entryInfoList(QDir::Files | QDir::System)) {
            struct stat status{};
            if (installerPid() > 0 && ::stat(QFile::encodeName(entry.filePath()).constData(), &status) == 0 &&
                S_ISREG(status.st_mode) && status.st_nlink == 0 && status.st_size > 0 &&
                status.st_dev == RootInstallation::status(installation.updaterFolder()).st_dev)
                return true;
        }
        return false;
    };
    // Polls every 10 ms for up to 3000 rounds, about 30 seconds of waiting, and gives up early if
    // the probe has ended, since then no installer can be caught at work.
    for (int i = 0; i < 3000 && !receiving() && probe.state() == QProcess::Running; ++i)
        QThread::msleep(10);
    ASSERT_TRUE(receiving());
    const pid_t installer = installerPid();
    ASSERT_GT(installer, 0);
    // SIGKILL cannot be handled, so no clean-up code of the installer runs. Only the installer is
    // hit: the probe lives on and has to report the loss.
    ASSERT_EQ(::kill(installer, SIGKILL), 0);

    const ProbeResult result = finish(probe);
    EXPECT_EQ(result.errorCount, 1);
    EXPECT_TRUE(result.errorText.contains("wurde unerwartet beendet (Signal 9)"))
        << result.errorText.toStdString();
    EXPECT_EQ(RootInstallation::read(app("zub_belegix.exe")), "old program");
    // None of the three possible leftovers may exist: no partial file, no backup, no named
    // temporary file. The download had no name, so the kernel frees it when the process dies.
    EXPECT_FALSE(QFileInfo::exists(app("zub_belegix.exe.dat")));
    EXPECT_FALSE(QFileInfo::exists(app("zub_belegix.exe1.5.1.6.old")));
    EXPECT_TRUE(QDir(installation.updaterFolder())
                    .entryList({".zub-download-*"}, QDir::Files | QDir::Hidden)
                    .isEmpty());
    EXPECT_EQ(RootInstallation::read(app("ZUB15.cfg")), settingsBefore);
}

TEST_F(InstallerRunTest, TheStandInForPkexecServesTheTestsUserAloneAndLeavesNoNameBehind)
{
    EXPECT_FALSE(QFileInfo::exists(launcherFolder() + "pkexec"));
    EXPECT_EQ(RootInstallation::status(launcherFolder()).st_mode & 07777, 0700u);
    // Another user who got hold of the open file is refused as pkexec refuses, and nothing runs.
    const QString launcher = QStringLiteral("/proc/self/fd/%1").arg(kStandInDescriptor);
    EXPECT_EQ(QProcess::execute("setpriv", {"--reuid=12345", "--regid=12345", "--clear-groups", launcher,
                                            ZUB_TEST_INSTALLER, "--folder", installation.updaterFolder()}),
              127);
    EXPECT_FALSE(QFileInfo::exists(launcherFolder() + "pid"));
}

// The update check of an unprivileged window on a root-owned ZUB15.cfg without proxy keys.
class InstallerCheckTest : public InstallerRunTest
{
protected:
    void SetUp() override
    {
        InstallerRunTest::SetUp();
        // The base's skip returns only from the base's SetUp. Without this check the setup would
        // go on, without root, to hand folders to another user.
        if (IsSkipped())
            return;
        QDir().mkpath(m_appData.path() + "/ZUB-BELEGIX");
        RootInstallation::write(m_appData.path() + "/ZUB-BELEGIX/zub_zev15.ini",
                                "[MAIN]\r\nFILE1=zub_belegix.exe\r\n[FILE1]\r\nVERSION=1.5.1.7\r\n");
        // A QTemporaryDir is accessible to its owner alone. Both folders change hands so that the
        // probe, which does not run as root, can enter them and write there.
        for (const QString& path : {m_appData.path(), m_appData.path() + "/ZUB-BELEGIX"})
            ::chown(QFile::encodeName(path).constData(), 65534, 65534);
    }

    QJsonObject check()
    {
        QProcess probe;
        probe.setProgram(QStringLiteral("setpriv"));
        probe.setArguments({"--reuid=nobody", "--regid=nogroup", "--clear-groups", ZUB_TEST_RUN_PROBE,
                            "--check", installation.updaterFolder(), m_appData.path()});
        probe.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        probe.start();
        // After a timeout the object may be empty and then has no "error" either. The tests
        // therefore also check "rows", which would be 0.
        EXPECT_TRUE(probe.waitForFinished(60000));
        return QJsonDocument::fromJson(probe.readAllStandardOutput()).object();
    }

    QTemporaryDir m_appData;
};

TEST_F(InstallerCheckTest, MissingProxyKeysAreWrittenThroughTheInstaller)
{
    const QJsonObject result = check();
    EXPECT_FALSE(result.contains("error")) << result.value("error").toString().toStdString();
    EXPECT_EQ(result.value("rows").toInt(), 1);
    // Compares the whole file: the version section is unchanged, and the missing keys follow in a
    // section of their own with port 3128 and the other values empty.
    EXPECT_EQ(
        RootInstallation::read(app("ZUB15.cfg")),
        "[VERSION]\r\nzub_belegix.exe=1.5.1.6\r\n[UPDATE]\r\nPROXY_PORT=3128\r\nPROXY_IP=\r\nPROXY_USER=\r\n"
        "PROXY_PASS=\r\n");
    EXPECT_EQ(RootInstallation::status(app("ZUB15.cfg")).st_uid, 0u);

    // Complete now: the next check starts no installer (a refusal would change nothing either way).
    RootInstallation::write(launcherFolder() + "refuse", "");
    // The first check left its "pid" behind. It has to go, or its presence after the second check
    // would prove nothing.
    QFile::remove(launcherFolder() + "pid");
    EXPECT_EQ(check().value("rows").toInt(), 1);
    EXPECT_FALSE(QFileInfo::exists(launcherFolder() + "pid"));
}

TEST_F(InstallerCheckTest, ARefusedAuthenticationLeavesTheFileAndShowsTheList)
{
    RootInstallation::write(launcherFolder() + "refuse", "");
    const QByteArray before = RootInstallation::read(app("ZUB15.cfg"));

    const QJsonObject result = check();

    EXPECT_FALSE(result.contains("error")) << result.value("error").toString().toStdString();
    EXPECT_TRUE(result.value("catalogueFound").toBool());
    EXPECT_EQ(result.value("rows").toInt(), 1);
    // The file still has no PROXY_PORT, yet the check answers 3128: the default applies even when
    // it could not be written.
    EXPECT_EQ(result.value("proxyPort").toInt(), 3128);
    EXPECT_EQ(RootInstallation::read(app("ZUB15.cfg")), before);
}

// A root-owned installation whose plain catalogue gives no digests keeps working through the
// window: the installer fetches each file itself from the server of the installation's
// zub_zev15.conf, never from the server the window uses, and the version is recorded.
TEST_F(InstallerRunTest, APlainCatalogueWithoutDigestsIsFetchedByTheInstallerFromTheInstallationsServer)
{
    offer("zub_belegix.exe", "new program");
    // The two servers give different bodies for the program, so the installed content alone shows
    // which of them it came from.
    testsupport::FaultReply elsewhere;
    elsewhere.body = "the window's own bytes";
    testsupport::FaultServer windowServer(elsewhere);

    QProcess probe;
    // Only the window is given this address. The configuration written by SetUp still names the
    // nginx server.
    startRun(probe, windowServer.baseUrl(), {"1|zub_belegix.exe|1.5.1.6|1.5.1.7"});
    const ProbeResult result = finish(probe);

    EXPECT_EQ(result.errorCount, 0) << result.errorText.toStdString();
    EXPECT_EQ(result.installedFiles, 1);
    EXPECT_TRUE(result.log.contains("zub_belegix.exe wird vom Installationsprogramm selbst geladen, da der "
                                    "Updatekatalog keine Prüfsumme angibt."))
        << result.log.join(u'|').toStdString();
    EXPECT_EQ(RootInstallation::read(app("zub_belegix.exe")), "new program");
    EXPECT_EQ(RootInstallation::read(app("zub_belegix.exe1.5.1.6.old")), "old program");
    EXPECT_TRUE(RootInstallation::read(app("ZUB15.cfg")).contains("zub_belegix.exe=1.5.1.7"));
    // The window's server was not asked for anything, so its bytes were not even fetched and
    // thrown away.
    EXPECT_TRUE(windowServer.requests().isEmpty());
    const auto requests = m_server->accessLog(1);
    ASSERT_EQ(requests.size(), 1);
    EXPECT_EQ(requests[0].request, "GET /zub_belegix.exe HTTP/1.1");
    // The download was made with the account, not anonymously.
    EXPECT_EQ(requests[0].remoteUser, QString::fromUtf8(kUser));
}

} // namespace

namespace {

// A catalogue key was stolen and published SERIAL=2^62, which root's copy, record and floor hold;
// the publisher rotates the key and resets the floor. The user's own run takes the rotation from
// the server, hands it over, and root, checking it itself, installs the next genuine catalogue.
TEST_F(InstallerRunTest, ARotationTheUsersRunTakesIsHandedOverAndRootsOwnCheckUndoesAStolenKey)
{
    using testsupport::catalogueKey;
    using testsupport::rootKey;
    const QByteArray stolenSerial = QByteArray::number(quint64(1) << 62);
    installation.listedFiles = "FILE1=zub_belegix.exe\r\n";
    const QByteArray digest = QCryptographicHash::hash("new program", QCryptographicHash::Sha256).toHex();
    const auto release = [&](const QByteArray& serial) {
        return testsupport::releasable(installation.catalogue({}, "SERIAL=" + serial + "\r\n")
                                           .replace("[FILE1]\r\n", "[FILE1]\r\nVERSION=1.5.1.7\r\nSHA256=" + digest +
                                                                         "\r\nSIZE=11\r\n"));
    };
    RootInstallation::write(app("zub_zev15.trust"), testsupport::firstTrust().text());
    RootInstallation::write(app("zub_zev15.ini"), release(stolenSerial));
    RootInstallation::write(app("zub_zev15.ini.sig"), catalogueKey(0).signedLine(release(stolenSerial)));
    RootInstallation::write(app("ZUB15.cfg"),
                            "[VERSION]\r\nzub_belegix.exe=1.5.1.6\r\n[UPDATE]\r\nSERIAL=" + stolenSerial + "\r\n");
    RootInstallation::write(app("zub_zev15.serial"), stolenSerial + "\n");

    testsupport::TrustText recovery = testsupport::secondTrust();
    recovery.serialFloor = 0;
    offer("zub_zev15.trust.2", recovery.text());
    offer("zub_zev15.trust.2.sig", testsupport::signedLines(recovery.text(), {&rootKey(0), &rootKey(1), &rootKey(3)}));
    offer("zub_zev15.ini", release("6"));
    offer("zub_zev15.ini.sig", catalogueKey(1).signedLine(release("6")));
    offer("zub_belegix.exe", "new program");

    QTemporaryDir home;
    QByteArray out, err;
    EXPECT_EQ(runProgramAsNobody(app(QString()), home.path(), release(stolenSerial),
                                 {QStringLiteral("--fetch-catalogue"), QStringLiteral("--install")}, out, err),
              0)
        << out.toStdString() << err.toStdString();
    EXPECT_EQ(RootInstallation::read(app("zub_belegix.exe")), "new program");
    EXPECT_EQ(RootInstallation::read(app("zub_zev15.trust.2")), recovery.text());
    EXPECT_EQ(RootInstallation::status(app("zub_zev15.trust.2")).st_uid, 0u);
    EXPECT_EQ(RootInstallation::read(app("zub_zev15.serial")), "6\n");
    EXPECT_EQ(RootInstallation::read(app("zub_zev15.ini")), release("6"));
    const QByteArray settings = RootInstallation::read(app("ZUB15.cfg"));
    EXPECT_TRUE(settings.contains("SERIAL=6\r\n")) << settings.toStdString();
    EXPECT_TRUE(settings.contains("zub_belegix.exe=1.5.1.7")) << settings.toStdString();
}

} // namespace
