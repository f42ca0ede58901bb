#include "tests/support/immutable_file.h"
#include "tests/support/nginx_server.h"
#include "tests/support/program_run.h"
#include "tests/support/sandbox.h"
#include "tests/support/signing_key.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QThread>
#include <sys/stat.h>

#include <gtest/gtest.h>
#include <memory>

// The check after the update, the hold and --rollback as an administrator or a timer meets them: the
// program itself against nginx, on an installation the test's user may write (the run's own file
// steps, no installer).
namespace {

// nginx is set up with this name and the password below, and configure() writes the same pair into
// the conf, so the two sides agree.
constexpr char kUser[] = "zubupdate";
// The check tests also search the run log for this text and fail if it appears there.
constexpr char kPassword[] = "recovery-test-secret";

using Outcome = testsupport::ProgramOutcome;

// Gives lower-case hex. It fills the SHA256 lines of the catalogue and is compared with the digest
// a journal holds.
QByteArray sha256Hex(const QByteArray& bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
}

class RecoveryProgramTest : public ::testing::Test
{
protected:
    // Leaves the state the tests start from: a.dll with the bytes "old a", recorded as 1.0, no
    // neu.so, and a conf without a check. expectAsBeforeTheRun() compares with these values, so
    // change both together.
    void SetUp() override
    {
        ASSERT_TRUE(QFile::copy(QStringLiteral(ZUB_TEST_PROGRAM), program()));
        QFile::setPermissions(program(), QFile::permissions(program()) | QFileDevice::ExeOwner);
        // Run by root, the check runs as "nobody": it must reach its script and the updater folder.
        for (const QString& folder : {sandbox.root(), sandbox.updaterFolder()})
            ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0755), 0);
        sandbox.writeSettings("[VERSION]\r\na.dll=1.0\r\n");
        Sandbox::write(app("a.dll"), "old a");
        configure();
    }

    QString program() const { return sandbox.updaterFolder() + "zub_zev15"; }
    // updaterFolder() has to end in a slash for this to work, whereas root() is joined with one by
    // its callers.
    QString app(const QString& name) const { return sandbox.updaterFolder() + name; }

    Outcome run(const QStringList& arguments) const { return testsupport::runProgram(program(), sandbox, arguments); }

    // zub_zev15.conf of the updater folder: the server, a public key for signed catalogues, and the
    // lines of [INSTALL].
    void configure(const QByteArray& install = {}, const QString& publicKey = {})
    {
        // The conf is written anew on each call, so whatever an earlier call set and this one
        // leaves out is gone. configure() without arguments thus ends a check, and healthCheck()
        // drops a public key.
        QByteArray conf = "[SERVER]\r\nURL=" + nginxUrl().toUtf8() + "\r\nHTTP_USER=" + kUser +
                          "\r\nHTTP_PASS=" + kPassword + "\r\n";
        // This line must come before [INSTALL] is opened, since a key belongs to the section above
        // it.
        if (!publicKey.isEmpty())
            conf += "PUBLIC_KEY=" + publicKey.toUtf8() + "\r\n";
        if (!install.isEmpty())
            conf += "[INSTALL]\r\n" + install;
        Sandbox::write(app("zub_zev15.conf"), conf);
    }

    // A check after the update: `script` run by /bin/sh, from a folder "nobody" can read.
    void healthCheck(const QByteArray& script, int timeoutSeconds = 60)
    {
        const QString path = sandbox.root() + "/pruefung/check.sh";
        Sandbox::write(path, script);
        ::chmod(QFile::encodeName(sandbox.root() + "/pruefung").constData(), 0755);
        ::chmod(QFile::encodeName(path).constData(), 0644);
        // The script is an argument of /bin/sh, so it needs to be readable but not executable. The
        // time limit is in seconds.
        configure("HEALTH_CHECK=/bin/sh " + path.toUtf8() + "\r\nHEALTH_TIMEOUT=" + QByteArray::number(timeoutSeconds) +
                  "\r\n");
    }

    // Starts nginx on the first call and gives the same address afterwards. SetUp() gets here
    // through configure(), so the server is up before a test's body begins. Files put into
    // `served` later are offered without a restart.
    QString nginxUrl()
    {
        if (!m_nginx) {
            testsupport::NginxOptions options;
            options.root = served.path();
            options.basicAuthUser = QString::fromUtf8(kUser);
            options.basicAuthPassword = QString::fromUtf8(kPassword);
            m_nginx = std::make_unique<testsupport::NginxServer>(options);
        }
        return m_nginx->baseUrl();
    }

    // The catalogue offers a.dll in `version` with `bytes` and neu.so 1.0, a file new with the
    // release; with `withSha256` it gives each file's SHA256 and SIZE (as a signed catalogue must).
    void release(const QByteArray& version, const QByteArray& bytes, bool withSha256 = false,
                 const QByteArray& newBytes = "new library") const
    {
        // Digest and size, where asked for, are computed from the same bytes that are written
        // here, so the catalogue fits what nginx delivers.
        Sandbox::write(served.filePath("a.dll"), bytes);
        Sandbox::write(served.filePath("neu.so"), newBytes);
        sandbox.writeCatalogue(catalogue(version, bytes, withSha256, newBytes));
    }
    // Builds the text and writes nothing, so a test can alter or sign it first. `aExtra` lands in
    // [FILE1], before [FILE2] opens, and must bring its own line end, as "MIN_VERSION=2.0\r\n"
    // does.
    static QByteArray catalogue(const QByteArray& version, const QByteArray& bytes, bool withSha256,
                                const QByteArray& newBytes = "new library", const QByteArray& aExtra = {})
    {
        QByteArray text = "[MAIN]\r\nFILE1=a.dll\r\nFILE2=neu.so\r\n[FILE1]\r\nVERSION=" + version + "\r\n" + aExtra;
        // SIZE counts bytes: "new a" gives 5, and "new library" below gives 11.
        if (withSha256)
            text += "SHA256=" + sha256Hex(bytes) + "\r\nSIZE=" + QByteArray::number(bytes.size()) + "\r\n";
        text += "[FILE2]\r\nVERSION=1.0\r\n";
        if (withSha256)
            text += "SHA256=" + sha256Hex(newBytes) + "\r\nSIZE=" + QByteArray::number(newBytes.size()) + "\r\n";
        return text;
    }

    // The version ZUB15.cfg records for a file; empty when none.
    QString recorded(const QString& name) const
    {
        // Goes through the lines without regard to sections and takes the first match. trimmed()
        // removes the \r that splitting at \n leaves, so "a.dll=1.0\r" gives "1.0". The '=' in the
        // prefix keeps a longer name that begins alike from matching.
        for (const QByteArray& line : sandbox.settings().split('\n')) {
            const QByteArray trimmed = line.trimmed();
            if (trimmed.startsWith(name.toUtf8() + '='))
                return QString::fromUtf8(trimmed.mid(name.toUtf8().size() + 1));
        }
        return {};
    }

    // The run journal of `run` as it was last written whole (its first line), with the changes
    // since applied by the program itself: read through --check --json's lastRun where it matters.
    QJsonObject firstLineOf(int run) const
    {
        const QByteArray bytes = Sandbox::read(app(QStringLiteral("zub_zev15.run%1.journal").arg(run)));
        return QJsonDocument::fromJson(bytes.left(bytes.indexOf('\n'))).object();
    }
    // Rewrites journal `run` whole with `changes` applied to its document.
    void rewriteJournal(int run, const QJsonObject& changes) const
    {
        QJsonObject journal = firstLineOf(run);
        for (auto it = changes.begin(); it != changes.end(); ++it)
            journal.insert(it.key(), it.value());
        Sandbox::write(app(QStringLiteral("zub_zev15.run%1.journal").arg(run)), QJsonDocument(journal).toJson());
    }

    // The run journals beside ZUB15.cfg, by run number.
    QMap<int, QJsonObject> journals() const
    {
        QMap<int, QJsonObject> found;
        for (const QString& name : QDir(sandbox.updaterFolder()).entryList({"zub_zev15.run*.journal"}, QDir::Files)) {
            const QJsonObject journal = QJsonDocument::fromJson(Sandbox::read(app(name))).object();
            // The key is the number in the journal's own "run" field, which is held as text, not
            // the one in the file name. A journal that cannot be parsed lands under 0, and of two
            // with the same number the later one read replaces the other.
            found.insert(journal.value("run").toString().toInt(), journal);
        }
        return found;
    }
    QJsonObject newestJournal() const
    {
        const QMap<int, QJsonObject> all = journals();
        // QMap sorts its keys, and as numbers, so last() is the highest run: 10 comes after 2.
        // Without a journal the empty object makes "state" read as an empty string.
        return all.isEmpty() ? QJsonObject() : all.last();
    }

    // `--check --json`: the document, with the files by name.
    struct Report
    {
        int exitCode = -1;
        QJsonObject document;
        // Looking up a name that is not listed gives an empty object, whose "held" reads as false.
        QMap<QString, QJsonObject> files;
    };
    Report report() const
    {
        const Outcome outcome = run({"--check", "--json"});
        Report result;
        result.exitCode = outcome.exitCode;
        QJsonParseError error{};
        result.document = QJsonDocument::fromJson(outcome.out.toUtf8(), &error).object();
        // A parse error fails the test but does not end it. The document is then empty, and the
        // message shows both outputs of the program.
        EXPECT_EQ(error.error, QJsonParseError::NoError) << outcome.out.toStdString() << outcome.err.toStdString();
        for (const QJsonValue& file : result.document.value("files").toArray())
            result.files.insert(file.toObject().value("name").toString(), file.toObject());
        return result;
    }

    // Installs a.dll 2.0 ("new a") and neu.so 1.0 with no check configured; the run stands at once.
    void goodRun()
    {
        // An ASSERT that fails in here leaves this function, not the test that called it.
        release("2.0", "new a");
        const Outcome outcome = run({"--install"});
        ASSERT_EQ(outcome.exitCode, 0) << outcome.err.toStdString();
        ASSERT_EQ(Sandbox::read(app("a.dll")), "new a");
        // --rollback takes back confirmed runs, so the tests that call this rest on that state.
        ASSERT_EQ(newestJournal().value("state").toString(), "confirmed");
    }

    // Bytes and recorded version are compared for both files, since a restore must bring them back
    // together. neu.so did not exist before the release, so its old state is no file and no entry.
    // `what` tells which stage failed when a test calls this more than once.
    void expectAsBeforeTheRun(const char* what) const
    {
        EXPECT_EQ(Sandbox::read(app("a.dll")), "old a") << what;
        EXPECT_EQ(recorded("a.dll"), "1.0") << what;
        EXPECT_FALSE(Sandbox::exists(app("neu.so"))) << what;
        EXPECT_EQ(recorded("neu.so"), "") << what << ": " << sandbox.settings().toStdString();
    }

    Sandbox sandbox;
    QTemporaryDir served;
    // Serves the test with the signed catalogue: its public half goes into the conf, and it signs
    // the catalogue's text.
    testsupport::SigningKey key;
    // Declared last and so destroyed first, while the folder `served`, its root, still exists.
    std::unique_ptr<testsupport::NginxServer> m_nginx;
};

// --- The check after the update -----------------------------------------------------------------

struct CheckCase
{
    // Becomes part of the test's name, so it must be unique and made of letters, digits and
    // underscores.
    const char* name;
    QByteArray script;
    int timeoutSeconds;
    // Selects the half of the test that applies; when true, `failure` is not looked at.
    bool passes;
    const char* output;  // what the script wrote, as the log holds it
    const char* failure; // the reason, as the log and the message give it
};

// GoogleTest finds this function by the argument's type and shows the name in its messages, where
// it would otherwise print the bytes of the struct.
void PrintTo(const CheckCase& c, std::ostream* out)
{
    *out << c.name;
}

class CheckAfterTheUpdateProgramTest : public RecoveryProgramTest, public ::testing::WithParamInterface<CheckCase>
{
};

TEST_P(CheckAfterTheUpdateProgramTest, ConfirmsTheRunOrRestoresTheOldBytesAndVersionsAndHoldsTheRelease)
{
    const CheckCase& c = GetParam();
    healthCheck(c.script, c.timeoutSeconds);
    // The cases share this release and differ in the script and its time limit, so the outcome
    // below follows from the check's verdict.
    release("2.0", "new a");

    const Outcome outcome = run({"--install"});
    const QByteArray log = Sandbox::read(sandbox.runLog());
    EXPECT_TRUE(log.contains(c.output)) << log.toStdString();
    EXPECT_FALSE(log.contains(kPassword));
    const QJsonObject journal = newestJournal();
    if (c.passes) {
        ASSERT_EQ(outcome.exitCode, 0) << outcome.err.toStdString();
        EXPECT_TRUE(outcome.out.contains(u"Das Update wurde fehlerfrei verarbeitet.")) << outcome.out.toStdString();
        EXPECT_EQ(Sandbox::read(app("a.dll")), "new a");
        EXPECT_EQ(Sandbox::read(app("neu.so")), "new library");
        EXPECT_EQ(recorded("a.dll"), "2.0");
        EXPECT_EQ(recorded("neu.so"), "1.0");
        EXPECT_EQ(journal.value("state").toString(), "confirmed");
        EXPECT_TRUE(log.contains("Die Prüfung nach dem Update ist bestanden.")) << log.toStdString();
        const Report after = report();
        // --check gives 0 when there is nothing to install and 100 when there is an update.
        EXPECT_EQ(after.exitCode, 0);
        EXPECT_FALSE(after.files["a.dll"].value("held").toBool());
        EXPECT_EQ(after.document.value("lastRun").toObject().value("state").toString(), "confirmed");
        return;
    }

    // An update that was installed and then taken back gives 2, which sets it apart from the 1 of
    // a --rollback with nothing to take back.
    ASSERT_EQ(outcome.exitCode, 2) << outcome.out.toStdString() << outcome.err.toStdString();
    EXPECT_TRUE(outcome.err.contains(u"zurückgenommen")) << outcome.err.toStdString();
    EXPECT_TRUE(outcome.err.contains(QString::fromUtf8(c.failure))) << outcome.err.toStdString();
    expectAsBeforeTheRun(c.name);
    // The backup's name joins the file's name, its old version and ".old": a.dll at 1.0 gives
    // a.dll1.0.old.
    EXPECT_EQ(Sandbox::read(app("a.dll1.0.old")), "old a") << "the backup stays";
    EXPECT_TRUE(log.contains("Die Prüfung nach dem Update ist fehlgeschlagen: ")) << log.toStdString();
    EXPECT_TRUE(log.contains(c.failure)) << log.toStdString();
    EXPECT_EQ(journal.value("state").toString(), "restored");
    // Tells this restore from one asked for with --rollback, which leaves "rollback" here.
    EXPECT_EQ(journal.value("restoreKind").toString(), "failed-check");

    const Report after = report();
    EXPECT_EQ(after.exitCode, 0) << "a held release is no update to install";
    EXPECT_FALSE(after.document.value("updatesAvailable").toBool());
    EXPECT_TRUE(after.files["a.dll"].value("held").toBool());
    // The hold covers what the run brought, including a file that had no older version to go back
    // to.
    EXPECT_TRUE(after.files["neu.so"].value("held").toBool());
    const QJsonObject lastRun = after.document.value("lastRun").toObject();
    EXPECT_EQ(lastRun.value("state").toString(), "restored");
    EXPECT_EQ(lastRun.value("restoreKind").toString(), "failed-check");
    EXPECT_TRUE(lastRun.value("reason").toString().contains(QString::fromUtf8(c.failure)))
        << lastRun.value("reason").toString().toStdString();

    // The timer's next run installs nothing.
    const Outcome again = run({"--install"});
    EXPECT_EQ(again.exitCode, 0) << again.err.toStdString();
    EXPECT_TRUE(again.out.contains(u"Zurzeit kein Update verfügbar!")) << again.out.toStdString();
    EXPECT_TRUE(again.err.contains(u"Zurückgehalten")) << again.err.toStdString();
    expectAsBeforeTheRun("second run");
    // A run that finds nothing to install must not open a journal, so the run taken back stays the
    // newest and lastRun still tells of it.
    EXPECT_EQ(journals().size(), 1) << "no further run";
}

// One case each for exit code 0, another exit code, death by a signal and the time limit. $$ is
// the shell's own process number, so the third script kills itself. The last would sleep 60
// seconds against a limit of 1, so the program has to end it. Each script writes a line first,
// because output from before a bad end must reach the log too.
const CheckCase kCheckCases[] = {
    {"passes", "echo Dienst antwortet\nexit 0\n", 60, true, "Dienst antwortet", ""},
    {"fails", "echo Dienst antwortet nicht\nexit 1\n", 60, false, "Dienst antwortet nicht", "endete mit dem Rückgabewert 1"},
    {"kills_itself", "echo Abbruch\nkill -9 $$\n", 60, false, "Abbruch", "wurde durch das Signal 9 beendet"},
    {"hangs", "echo warte auf den Dienst\nsleep 60\n", 1, false, "warte auf den Dienst",
     "antwortete nicht innerhalb von einer Sekunde und wurde beendet"},
};

// The lambda names the tests after their cases, such as "hangs", instead of numbering them.
INSTANTIATE_TEST_SUITE_P(Verdicts, CheckAfterTheUpdateProgramTest, ::testing::ValuesIn(kCheckCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The hold ends when the catalogue offers another release of the file: a newer version, or the same
// version with other bytes. The same release again, now with its SHA256, stays held.
struct OtherRelease
{
    const char* name;
    QByteArray version;
    QByteArray bytes;
};

void PrintTo(const OtherRelease& c, std::ostream* out)
{
    *out << c.name;
}

class HeldReleaseProgramTest : public RecoveryProgramTest, public ::testing::WithParamInterface<OtherRelease>
{
};

TEST_P(HeldReleaseProgramTest, EndsWhenTheCatalogueOffersAnotherRelease)
{
    // The failing check is the means to a held release here: exit code 2 below shows that the run
    // was taken back.
    healthCheck("exit 1\n");
    release("2.0", "new a");
    ASSERT_EQ(run({"--install"}).exitCode, 2);
    configure(); // the administrator has repaired what the check found; it is no longer configured

    release("2.0", "new a", true);
    // With no check configured, an installation would now succeed and stay. Files that remain as
    // they were therefore show the hold at work.
    const Outcome same = run({"--install"});
    EXPECT_EQ(same.exitCode, 0) << same.err.toStdString();
    EXPECT_TRUE(same.out.contains(u"Zurzeit kein Update verfügbar!")) << same.out.toStdString();
    expectAsBeforeTheRun("the same release with its SHA256");

    const OtherRelease& c = GetParam();
    // neu.so keeps its bytes, version and digest, so a.dll is the one file whose release changes.
    Sandbox::write(served.filePath("a.dll"), c.bytes);
    sandbox.writeCatalogue(catalogue(c.version, c.bytes, true));
    const Report listed = report();
    // One file that may be installed is enough for 100, though neu.so is still held.
    EXPECT_EQ(listed.exitCode, 100);
    EXPECT_FALSE(listed.files["a.dll"].value("held").toBool());
    EXPECT_TRUE(listed.files["neu.so"].value("held").toBool()) << "neu.so's release is the same";

    const Outcome outcome = run({"--install"});
    ASSERT_EQ(outcome.exitCode, 0) << outcome.err.toStdString();
    EXPECT_EQ(Sandbox::read(app("a.dll")), c.bytes);
    EXPECT_EQ(recorded("a.dll"), QString::fromUtf8(c.version));
    // The hold counts per file: a.dll's new release does not bring neu.so along.
    EXPECT_FALSE(Sandbox::exists(app("neu.so"))) << "still held";
    EXPECT_EQ(newestJournal().value("state").toString(), "confirmed");
}

// The held release is 2.0 with "new a". The first row differs by its version. The second keeps
// 2.0, so the catalogue can show the change by SHA256 and SIZE alone, 9 bytes instead of 5.
const OtherRelease kOtherReleases[] = {
    {"newer_version", "2.1", "newer a"},
    {"same_version_other_bytes", "2.0", "rebuilt a"},
};

INSTANTIATE_TEST_SUITE_P(Offers, HeldReleaseProgramTest, ::testing::ValuesIn(kOtherReleases),
                         [](const auto& info) { return std::string(info.param.name); });

// --- --rollback ---------------------------------------------------------------------------------

TEST_F(RecoveryProgramTest, RollbackTakesBackTheLastRunAndHoldsItsRelease)
{
    goodRun();
    const Outcome outcome = run({"--rollback"});
    ASSERT_EQ(outcome.exitCode, 0) << outcome.err.toStdString();
    EXPECT_TRUE(outcome.out.contains(u"Das letzte Update wurde zurückgenommen.")) << outcome.out.toStdString();
    EXPECT_TRUE(outcome.out.contains(u"a.dll wurde auf den Stand vor dem Update zurückgesetzt."))
        << outcome.out.toStdString();
    expectAsBeforeTheRun("after the rollback");
    EXPECT_EQ(Sandbox::read(app("a.dll1.0.old")), "old a");

    const Report after = report();
    EXPECT_TRUE(after.files["a.dll"].value("held").toBool());
    EXPECT_TRUE(after.files["neu.so"].value("held").toBool());
    EXPECT_EQ(after.document.value("lastRun").toObject().value("state").toString(), "restored");
    EXPECT_EQ(after.document.value("lastRun").toObject().value("restoreKind").toString(), "rollback");

    // The catalogue still offers 2.0. Without the hold this run would install again what was just
    // taken back.
    const Outcome install = run({"--install"});
    EXPECT_EQ(install.exitCode, 0);
    EXPECT_TRUE(install.out.contains(u"Zurzeit kein Update verfügbar!")) << install.out.toStdString();
    expectAsBeforeTheRun("after --install");
}

TEST_F(RecoveryProgramTest, RollbackLeavesAFileTheUserChangedAloneAndNamesIt)
{
    goodRun();
    // These bytes are neither those the run installed nor those it replaced, so restoring the old
    // ones would destroy the user's work.
    Sandbox::write(app("a.dll"), "a patched by hand");
    const Outcome outcome = run({"--rollback"});
    // Leaving a file alone is not a failure: the rollback goes on with the others and still gives
    // 0.
    ASSERT_EQ(outcome.exitCode, 0) << outcome.err.toStdString();
    EXPECT_TRUE(outcome.out.contains(u"a.dll wurde seit dem Update verändert und bleibt, wie sie ist."))
        << outcome.out.toStdString();
    EXPECT_TRUE(outcome.out.contains(u"neu.so wurde auf den Stand vor dem Update zurückgesetzt."))
        << outcome.out.toStdString();
    EXPECT_EQ(Sandbox::read(app("a.dll")), "a patched by hand");
    // Since the file is not restored, its recorded version must not go back to 1.0 either.
    EXPECT_EQ(recorded("a.dll"), "2.0");
    EXPECT_FALSE(Sandbox::exists(app("neu.so")));
    EXPECT_EQ(recorded("neu.so"), "");
}

TEST_F(RecoveryProgramTest, RollbackTwiceTakesBackTheRunBefore)
{
    goodRun();
    Sandbox::write(served.filePath("a.dll"), "newer a");
    // neu.so is offered as 1.0 again, which is already installed, so the second run replaces a.dll
    // alone.
    sandbox.writeCatalogue(catalogue("3.0", "newer a", false));
    ASSERT_EQ(run({"--install"}).exitCode, 0);
    ASSERT_EQ(Sandbox::read(app("a.dll")), "newer a");

    const Outcome first = run({"--rollback"});
    ASSERT_EQ(first.exitCode, 0) << first.err.toStdString();
    // One rollback goes back one run: from 3.0 to the 2.0 of the first run, not to 1.0.
    EXPECT_EQ(Sandbox::read(app("a.dll")), "new a");
    EXPECT_EQ(recorded("a.dll"), "2.0");
    EXPECT_EQ(Sandbox::read(app("neu.so")), "new library") << "not the second run's";
    EXPECT_EQ(recorded("neu.so"), "1.0");

    // Run 2 now reads "restored", so run 1 is the newest one still confirmed.
    const Outcome second = run({"--rollback"});
    ASSERT_EQ(second.exitCode, 0) << second.err.toStdString();
    expectAsBeforeTheRun("after the second rollback");
    const QMap<int, QJsonObject> all = journals();
    // Still two journals after two rollbacks: a rollback changes the state in the journal of the
    // run it takes back and opens none of its own.
    ASSERT_EQ(all.size(), 2);
    EXPECT_EQ(all[1].value("state").toString(), "restored");
    EXPECT_EQ(all[2].value("state").toString(), "restored");

    // A third has nothing left to take back.
    const Outcome third = run({"--rollback"});
    EXPECT_EQ(third.exitCode, 1);
    EXPECT_TRUE(third.err.contains(u"kein bestätigtes Update")) << third.err.toStdString();
    expectAsBeforeTheRun("after the third rollback");
}

TEST_F(RecoveryProgramTest, RollbackKeepsAFileWhoseOldVersionIsBelowMinVersionOfTheSignedCatalogue)
{
    configure({}, key.publicKeyBase64());
    // Writes a catalogue together with its signature. SERIAL is inserted right after the [MAIN]
    // line, and the caller raises it from 1 to 2 for the later catalogue.
    const auto signedRelease = [this](const QByteArray& serial, const QByteArray& aExtra) {
        const QByteArray text = testsupport::releasable(
            catalogue("2.0", "new a", true, "new library", aExtra).replace("[MAIN]\r\n", "[MAIN]\r\nSERIAL=" + serial + "\r\n"));
        sandbox.writeCatalogue(text);
        // Signed after the last change to the text. Signature and catalogue must come from the
        // same bytes, so one cannot be renewed without the other.
        Sandbox::write(sandbox.catalogueFolder() + "zub_zev15.ini.sig", key.signatureFile(text));
    };
    // release() would write an unsigned catalogue as well, so the two files are put out directly.
    Sandbox::write(served.filePath("a.dll"), "new a");
    Sandbox::write(served.filePath("neu.so"), "new library");
    signedRelease("1", {});
    const Outcome install = run({"--install"});
    ASSERT_EQ(install.exitCode, 0) << install.err.toStdString();
    ASSERT_EQ(Sandbox::read(app("a.dll")), "new a");

    // Version 1.0 is found to be unsafe: the next catalogue allows nothing below 2.0.
    signedRelease("2", "MIN_VERSION=2.0\r\n");
    // Going back would give a.dll version 1.0, below the 2.0 now demanded, so it has to stay.
    // neu.so has no such limit and is removed as usual, which shows that the rule works per file.
    const Outcome outcome = run({"--rollback"});
    ASSERT_EQ(outcome.exitCode, 0) << outcome.err.toStdString();
    EXPECT_TRUE(outcome.out.contains(u"a.dll bleibt in Version 2.0")) << outcome.out.toStdString();
    EXPECT_TRUE(outcome.out.contains(u"MIN_VERSION")) << outcome.out.toStdString();
    EXPECT_EQ(Sandbox::read(app("a.dll")), "new a");
    EXPECT_EQ(recorded("a.dll"), "2.0");
    EXPECT_FALSE(Sandbox::exists(app("neu.so")));
    EXPECT_EQ(recorded("neu.so"), "");
    const Report after = report();
    EXPECT_FALSE(after.files["a.dll"].value("held").toBool()) << "kept, so not taken back";
    EXPECT_TRUE(after.files["neu.so"].value("held").toBool());
}

TEST_F(RecoveryProgramTest, RollbackWithNothingToTakeBackFailsInGerman)
{
    // SetUp() alone has run, so there is no journal and no run to take back.
    const Outcome outcome = run({"--rollback"});
    EXPECT_EQ(outcome.exitCode, 1);
    EXPECT_TRUE(outcome.out.isEmpty()) << outcome.out.toStdString();
    EXPECT_TRUE(outcome.err.contains(u"Es gibt kein bestätigtes Update, das zurückgenommen werden könnte"))
        << outcome.err.toStdString();
    EXPECT_EQ(Sandbox::read(app("a.dll")), "old a");
    EXPECT_EQ(recorded("a.dll"), "1.0");
}

// Another update holds the installation's lock: a run waiting for its check.
TEST_F(RecoveryProgramTest, RollbackWhileAnotherRunHoldsTheLockGivesExitCode75)
{
    // Must come before healthCheck(), so that this first run is confirmed without waiting for the
    // script.
    goodRun();
    const QString signals = sandbox.root() + "/signale";
    ASSERT_TRUE(QDir().mkpath(signals));
    // The check may run as "nobody", which must be able to create a file in this folder.
    ASSERT_EQ(::chmod(QFile::encodeName(signals).constData(), 0777), 0);
    // Two files serve as signals: the script creates "laeuft" once it runs and then waits for
    // "weiter". The test thus knows that the update has reached its check and stays there, up to
    // the time limit of 60 seconds, without relying on the timing of the installation.
    healthCheck("touch " + signals.toUtf8() + "/laeuft\nwhile [ ! -e " + signals.toUtf8() +
                "/weiter ]; do sleep 0.1; done\nexit 0\n");
    Sandbox::write(served.filePath("a.dll"), "newer a");
    sandbox.writeCatalogue(catalogue("3.0", "newer a", false));

    // run() gives back an exit code and so has to wait for the program's end; this update must
    // stay alive while another one is tried.
    QProcess running;
    // The environment starts empty and takes over just PATH from the test's own. HOME and the XDG
    // folders are set from the sandbox, away from those of the user who runs the tests.
    running.setProcessEnvironment([this] {
        QProcessEnvironment environment;
        environment.insert("PATH", qEnvironmentVariable("PATH"));
        environment.insert("HOME", sandbox.root());
        environment.insert("XDG_DATA_HOME", sandbox.localAppData());
        environment.insert("XDG_STATE_HOME", sandbox.root() + "/state");
        environment.insert("LANG", "C.UTF-8");
        return environment;
    }());
    running.start(program(), {"--install"});
    ASSERT_TRUE(running.waitForStarted());
    QDeadlineTimer deadline(60000);
    // Also ends when the program stops early, so the ASSERT below can show its error output at
    // once instead of after a minute.
    while (!QFile::exists(signals + "/laeuft") && !deadline.hasExpired() && running.state() == QProcess::Running)
        QThread::msleep(50);
    ASSERT_TRUE(QFile::exists(signals + "/laeuft")) << running.readAllStandardError().toStdString();

    const Outcome outcome = run({"--rollback"});
    // A code of its own lets a caller tell an installation that is busy from one with nothing to
    // take back, which gives 1.
    EXPECT_EQ(outcome.exitCode, 75) << outcome.out.toStdString() << outcome.err.toStdString();
    // The message names the process that holds the lock, here the update started above.
    EXPECT_TRUE(outcome.err.contains(QStringLiteral("Prozess %1").arg(running.processId()))) << outcome.err.toStdString();
    EXPECT_EQ(Sandbox::read(app("a.dll")), "newer a") << "the running update's file is untouched";

    // Lets the script end with 0, which confirms the waiting run. Without this file the check
    // would run into its time limit and the update would be taken back.
    Sandbox::write(signals + "/weiter", "");
    ASSERT_TRUE(running.waitForFinished(60000));
    EXPECT_EQ(running.exitCode(), 0) << running.readAllStandardError().toStdString();

    // Once it has ended, the rollback takes back that run.
    const Outcome after = run({"--rollback"});
    ASSERT_EQ(after.exitCode, 0) << after.err.toStdString();
    // The run that waited is now the newest confirmed one, so a.dll goes back from 3.0 to the
    // state goodRun() left.
    EXPECT_EQ(Sandbox::read(app("a.dll")), "new a");
    EXPECT_EQ(recorded("a.dll"), "2.0");
}

// --- A restore the program did not finish -------------------------------------------------------

// The program was killed while it took a run back: a.dll already holds its old bytes, neu.so is still
// there and no version is restored. The next --install finishes the restore before anything else, so
// its own run finds the old bytes and version of a.dll.
TEST_F(RecoveryProgramTest, AnInterruptedRestoreIsFinishedBeforeTheNextInstall)
{
    goodRun();
    const QString journalFile = app("zub_zev15.run1.journal");
    ASSERT_TRUE(Sandbox::exists(journalFile));
    // The journal of the finished run 1 is changed rather than written from nothing, so its
    // entries for the files stay as the program recorded them and the restore can work from them.
    QJsonObject journal = QJsonDocument::fromJson(Sandbox::read(journalFile)).object();
    journal.insert("state", "restoring");
    journal.insert("restoreKind", "rollback");
    journal.insert("reason", "von Hand zurückgenommen");
    Sandbox::write(journalFile, QJsonDocument(journal).toJson());
    // The bytes are old again while the recorded version is still 2.0. The restore has to accept a
    // file that is already back and still set its version.
    Sandbox::write(app("a.dll"), "old a");

    Sandbox::write(served.filePath("a.dll"), "newer a");
    sandbox.writeCatalogue(catalogue("3.0", "newer a", false));
    const Outcome outcome = run({"--install"});
    ASSERT_EQ(outcome.exitCode, 0) << outcome.err.toStdString();
    EXPECT_TRUE(outcome.err.contains(u"Ein unterbrochenes Update (Lauf 1) wurde zurückgenommen."))
        << outcome.err.toStdString();
    // Finishing the restore also holds its release, so neu.so 1.0 is not installed again although
    // the catalogue offers it. a.dll 3.0 is another release than the held 2.0 and goes through.
    EXPECT_TRUE(outcome.err.contains(u"Zurückgehalten, da schon einmal zurückgenommen: neu.so 1.0"))
        << outcome.err.toStdString();

    // The restore: neu.so gone with its version, run 1 restored and its release held.
    EXPECT_FALSE(Sandbox::exists(app("neu.so")));
    EXPECT_EQ(recorded("neu.so"), "");
    const QMap<int, QJsonObject> all = journals();
    ASSERT_EQ(all.size(), 2) << "the restore, then one run";
    EXPECT_EQ(all[1].value("state").toString(), "restored");
    // Then the run: it replaced the old bytes of version 1.0, not those of run 1.
    const QJsonArray files = all[2].value("files").toArray();
    // neu.so is held, so a.dll is the run's one file.
    ASSERT_EQ(files.size(), 1);
    const QJsonObject a = files[0].toObject();
    EXPECT_EQ(a.value("recordedName").toString(), "a.dll");
    // 1.0 instead of 2.0 shows that the restore had put the version back before this run read it.
    EXPECT_EQ(a.value("versionBefore").toString(), "1.0");
    EXPECT_EQ(a.value("before").toString().toLatin1(), sha256Hex("old a"));
    EXPECT_EQ(Sandbox::read(app("a.dll")), "newer a");
    EXPECT_EQ(recorded("a.dll"), "3.0");
    // A backup with 2.0 in its name would mean that the run had started from the half-restored
    // state, taking the old bytes for version 2.0.
    EXPECT_FALSE(Sandbox::exists(app("a.dll2.0.old")));
}

// --- The update service under its unit's restrictions -------------------------------------------

// The restrictions of the update service's unit, as the build generated it, that decide what root
// may do: its CapabilityBoundingSet as setpriv's --bounding-set (and nothing inherited), and
// NoNewPrivileges. Where systemd is not the one to start the service (here, and in CI), setpriv
// applies them.
QStringList unitRestrictions()
{
    QFile unit(QStringLiteral(ZUB_TEST_UPDATE_SERVICE));
    if (!unit.open(QIODevice::ReadOnly)) {
        ADD_FAILURE() << "cannot read " << unit.fileName().toStdString();
        return {};
    }
    QStringList capabilities{"-all"};
    bool noNewPrivileges = false;
    for (const QByteArray& raw : unit.readAll().split('\n')) {
        const QString line = QString::fromUtf8(raw).trimmed();
        if (line.startsWith(u"CapabilityBoundingSet=")) {
            for (const QString& name : line.section(u'=', 1).split(u' ', Qt::SkipEmptyParts)) {
                EXPECT_TRUE(name.startsWith(u"CAP_")) << name.toStdString();
                capabilities << u'+' + name.mid(4).toLower();
            }
        }
        noNewPrivileges = noNewPrivileges || line == u"NoNewPrivileges=true";
    }
    EXPECT_GT(capabilities.size(), 1) << "the unit names no CapabilityBoundingSet";
    QStringList restrictions{"--bounding-set", capabilities.join(u','), "--inh-caps", "-all"};
    if (noNewPrivileges)
        restrictions << "--no-new-privs";
    return restrictions;
}

struct ServiceCheckCase
{
    const char* name;
    QByteArray script;
    bool passes;
};

void PrintTo(const ServiceCheckCase& c, std::ostream* out)
{
    *out << c.name;
}

class UpdateServiceProgramTest : public RecoveryProgramTest, public ::testing::WithParamInterface<ServiceCheckCase>
{
};

// The service's --install under the unit's restrictions runs the check after the update as
// HEALTH_USER: a check that passes confirms the run; one that fails takes it back and holds it.
TEST_P(UpdateServiceProgramTest, RunsTheCheckAfterTheUpdateUnderTheUnitsCapabilities)
{
    const ServiceCheckCase& c = GetParam();
    healthCheck(c.script);
    release("2.0", "new a");

    const QStringList restrictions = unitRestrictions();
    ASSERT_FALSE(restrictions.isEmpty());
    QProcess service;
    service.setProcessEnvironment(testsupport::programEnvironment(sandbox));
    service.start(QStringLiteral(ZUB_TEST_SETPRIV), restrictions + QStringList{"--", program(), "--install"});
    ASSERT_TRUE(service.waitForFinished(120000));
    const QString err = QString::fromUtf8(service.readAllStandardError());
    const QByteArray log = Sandbox::read(sandbox.runLog());
    EXPECT_FALSE(log.contains("ließ sich nicht als Benutzer")) << log.toStdString();
    EXPECT_TRUE(log.contains("Prüfung als nobody")) << log.toStdString();

    if (c.passes) {
        EXPECT_EQ(service.exitCode(), 0) << err.toStdString();
        EXPECT_TRUE(log.contains("Die Prüfung nach dem Update ist bestanden.")) << log.toStdString();
        EXPECT_EQ(Sandbox::read(app("a.dll")), "new a");
        EXPECT_EQ(newestJournal().value("state").toString(), "confirmed");
        EXPECT_FALSE(report().files["a.dll"].value("held").toBool());
        return;
    }
    EXPECT_EQ(service.exitCode(), 2) << err.toStdString();
    EXPECT_TRUE(log.contains("endete mit dem Rückgabewert 1")) << log.toStdString();
    expectAsBeforeTheRun(c.name);
    const QJsonObject journal = newestJournal();
    EXPECT_EQ(journal.value("state").toString(), "restored");
    EXPECT_EQ(journal.value("restoreKind").toString(), "failed-check");
    const Report after = report();
    EXPECT_TRUE(after.files["a.dll"].value("held").toBool());
    EXPECT_TRUE(after.files["neu.so"].value("held").toBool());
}

// The check says who it runs as, so that a check that ran as root would show.
const ServiceCheckCase kServiceCheckCases[] = {
    {"passes", "echo \"Prüfung als $(id -un)\"\nexit 0\n", true},
    {"fails", "echo \"Prüfung als $(id -un)\"\nexit 1\n", false},
};

INSTANTIATE_TEST_SUITE_P(Verdicts, UpdateServiceProgramTest, ::testing::ValuesIn(kServiceCheckCases),
                         [](const auto& info) { return std::string(info.param.name); });

// --- What the next start makes of a run a kill or a fault left ----------------------------------

// A run killed after its files were in place, before its check, with the record of a.dll lost (a
// full disk): the next start records a.dll from its bytes and runs the check; the verdict decides.
// The run is never taken back merely for having been interrupted, nor fetched again.
struct UnsettledCase
{
    const char* name;
    const char* state; // as the journal was left
    QByteArray script;
    bool passes;
};

void PrintTo(const UnsettledCase& c, std::ostream* out)
{
    *out << c.name;
}

class UnsettledRunProgramTest : public RecoveryProgramTest, public ::testing::WithParamInterface<UnsettledCase>
{
};

TEST_P(UnsettledRunProgramTest, IsRecordedFromItsBytesAndGoesOnToItsCheck)
{
    const UnsettledCase& c = GetParam();
    healthCheck("exit 0\n");
    release("2.0", "new a");
    ASSERT_EQ(run({"--install"}).exitCode, 0);
    rewriteJournal(1, {{"state", c.state}});
    sandbox.writeSettings("[VERSION]\r\na.dll=1.0\r\nneu.so=1.0\r\n");
    healthCheck(c.script);

    const Outcome outcome = run({"--install"});
    EXPECT_EQ(outcome.exitCode, 0) << outcome.err.toStdString();
    const Report after = report();
    if (c.passes) {
        EXPECT_TRUE(outcome.err.contains(u"Ein unterbrochenes Update (Lauf 1) wurde zu Ende gebracht und bestätigt."))
            << outcome.err.toStdString();
        EXPECT_TRUE(outcome.out.contains(u"Zurzeit kein Update verfügbar!")) << "not fetched again";
        EXPECT_EQ(Sandbox::read(app("a.dll")), "new a");
        EXPECT_EQ(recorded("a.dll"), "2.0") << "from the bytes";
        EXPECT_EQ(after.document.value("lastRun").toObject().value("state").toString(), "confirmed");
    } else {
        EXPECT_TRUE(outcome.err.contains(u"Ein unterbrochenes Update (Lauf 1) wurde zurückgenommen."))
            << outcome.err.toStdString();
        expectAsBeforeTheRun(c.name);
        EXPECT_EQ(after.document.value("lastRun").toObject().value("restoreKind").toString(), "failed-check");
        EXPECT_TRUE(after.files["a.dll"].value("held").toBool());
    }
    EXPECT_EQ(journals().size(), 1) << "no run started again";
    EXPECT_FALSE(after.document.value("restorePending").toBool());
}

const UnsettledCase kUnsettledCases[] = {
    {"in_place_check_passes", "in-place", "exit 0\n", true},
    {"checking_check_passes", "checking", "exit 0\n", true},
    {"in_place_check_fails", "in-place", "exit 1\n", false},
};

INSTANTIATE_TEST_SUITE_P(States, UnsettledRunProgramTest, ::testing::ValuesIn(kUnsettledCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The check failed, and a.dll could not be put back (here it may not be replaced while the check
// runs): --install says which file still holds the update and exits 1, status.json says so, --check
// says a restore is pending; once a.dll can be replaced again, the next start finishes the restore.
TEST_F(RecoveryProgramTest, ARestoreThatCannotPutAFileBackFailsNamingItAndTheNextStartFinishesIt)
{
    const QString signals = sandbox.root() + "/signale";
    ASSERT_TRUE(QDir().mkpath(signals));
    ASSERT_EQ(::chmod(QFile::encodeName(signals).constData(), 0777), 0);
    healthCheck("touch " + signals.toUtf8() + "/laeuft\nwhile [ ! -e " + signals.toUtf8() +
                "/weiter ]; do sleep 0.1; done\nexit 1\n");
    release("2.0", "new a");
    const QString statusFolder = sandbox.root() + "/service-status";
    QProcess running;
    running.setProcessEnvironment(testsupport::programEnvironment(sandbox, {{"ZUB_FOLDER_SERVICE_STATUS", statusFolder}}));
    running.start(program(), {"--install", "--status-file"});
    ASSERT_TRUE(running.waitForStarted());
    QDeadlineTimer deadline(60000);
    while (!QFile::exists(signals + "/laeuft") && !deadline.hasExpired() && running.state() == QProcess::Running)
        QThread::msleep(50);
    ASSERT_TRUE(QFile::exists(signals + "/laeuft")) << running.readAllStandardError().toStdString();
    const bool immutable = testsupport::setImmutable(app("a.dll"), true);
    Sandbox::write(signals + "/weiter", "");
    ASSERT_TRUE(running.waitForFinished(60000));
    if (!immutable)
        GTEST_SKIP() << "the file system of " << app("a.dll").toStdString() << " has no immutable files";
    const auto mutableAgain = qScopeGuard([this] { testsupport::setImmutable(app("a.dll"), false); });

    const QString err = QString::fromUtf8(running.readAllStandardError());
    EXPECT_EQ(running.exitCode(), 1) << err.toStdString();
    EXPECT_TRUE(err.contains(u"Das Update (Lauf 1) konnte nicht vollständig zurückgenommen werden")) << err.toStdString();
    EXPECT_TRUE(err.contains(u"a.dll hält weiter die Daten des Updates (Version 2.0)")) << err.toStdString();
    EXPECT_FALSE(err.contains(u"wurde zurückgenommen, weil")) << err.toStdString();
    EXPECT_EQ(QJsonDocument::fromJson(Sandbox::read(statusFolder + "/status.json")).object().value("outcome").toString(),
              "restore-failed");
    // What is on the disk says the same: a.dll and its version as installed, neu.so taken back.
    EXPECT_EQ(Sandbox::read(app("a.dll")), "new a");
    EXPECT_EQ(recorded("a.dll"), "2.0");
    EXPECT_FALSE(Sandbox::exists(app("neu.so")));
    EXPECT_EQ(recorded("neu.so"), "");

    // --check tries to finish it, cannot, and says so.
    const Report pending = report();
    EXPECT_TRUE(pending.document.value("restorePending").toBool());
    EXPECT_EQ(pending.document.value("lastRun").toObject().value("state").toString(), "restore-failed");
    EXPECT_EQ(pending.files["a.dll"].value("installed").toString(), "2.0");

    testsupport::setImmutable(app("a.dll"), false);
    const Outcome next = run({"--install"});
    EXPECT_EQ(next.exitCode, 0) << next.err.toStdString();
    EXPECT_TRUE(next.err.contains(u"Ein unterbrochenes Update (Lauf 1) wurde zurückgenommen.")) << next.err.toStdString();
    expectAsBeforeTheRun("after the next start");
    const Report after = report();
    EXPECT_FALSE(after.document.value("restorePending").toBool());
    EXPECT_EQ(after.document.value("lastRun").toObject().value("state").toString(), "restored");
}

// From 1.0 over 2.0 to 3.0; a rollback killed once its journal says restoring, then asked for again:
// it finishes taking back 3.0 and takes back nothing more.
TEST_F(RecoveryProgramTest, ARollbackAskedForAgainAfterAKillTakesBackOneRun)
{
    goodRun();
    Sandbox::write(served.filePath("a.dll"), "newer a");
    sandbox.writeCatalogue(catalogue("3.0", "newer a", false));
    ASSERT_EQ(run({"--install"}).exitCode, 0);
    ASSERT_EQ(Sandbox::read(app("a.dll")), "newer a");
    rewriteJournal(2, {{"state", "restoring"}, {"restoreKind", "rollback"}, {"reason", "von Hand zurückgenommen"}});

    const Outcome outcome = run({"--rollback"});
    ASSERT_EQ(outcome.exitCode, 0) << outcome.err.toStdString();
    EXPECT_TRUE(outcome.out.contains(u"Das letzte Update wurde zurückgenommen.")) << outcome.out.toStdString();
    EXPECT_EQ(Sandbox::read(app("a.dll")), "new a");
    EXPECT_EQ(recorded("a.dll"), "2.0");
    EXPECT_EQ(Sandbox::read(app("neu.so")), "new library");
    EXPECT_EQ(recorded("neu.so"), "1.0");
    const QMap<int, QJsonObject> all = journals();
    EXPECT_EQ(all[1].value("state").toString(), "confirmed");
    EXPECT_EQ(all[2].value("state").toString(), "restored");
}

// A run of a.dll alone whose backup is gone: the rollback has no way back, changes nothing, says
// so and fails; the run stays confirmed.
TEST_F(RecoveryProgramTest, ARollbackWithoutABackupChangesNothingAndFailsNamingTheFile)
{
    Sandbox::write(served.filePath("a.dll"), "new a");
    sandbox.writeCatalogue("[MAIN]\r\nFILE1=a.dll\r\n[FILE1]\r\nVERSION=2.0\r\n");
    ASSERT_EQ(run({"--install"}).exitCode, 0);
    ASSERT_TRUE(QFile::remove(app("a.dll1.0.old")));

    const Outcome outcome = run({"--rollback"});
    EXPECT_EQ(outcome.exitCode, 1);
    EXPECT_FALSE(outcome.out.contains(u"zurückgenommen.")) << outcome.out.toStdString();
    EXPECT_TRUE(outcome.err.contains(u"wird nicht zurückgenommen")) << outcome.err.toStdString();
    EXPECT_TRUE(outcome.err.contains(app("a.dll1.0.old"))) << outcome.err.toStdString();
    EXPECT_EQ(Sandbox::read(app("a.dll")), "new a");
    EXPECT_EQ(recorded("a.dll"), "2.0");
    EXPECT_EQ(journals()[1].value("state").toString(), "confirmed");
    EXPECT_FALSE(report().files["a.dll"].value("held").toBool());
}

// A restore a kill left half done: a.dll holds its old bytes again, ZUB15.cfg still says 2.0.
// --check finishes it before it lists versions, so it never shows 2.0 for the bytes of 1.0.
TEST_F(RecoveryProgramTest, CheckFinishesAPendingRestoreBeforeItListsVersions)
{
    goodRun();
    rewriteJournal(1, {{"state", "restoring"}, {"restoreKind", "rollback"}, {"reason", "von Hand zurückgenommen"}});
    Sandbox::write(app("a.dll"), "old a");

    const Report listed = report();
    EXPECT_EQ(listed.files["a.dll"].value("installed").toString(), "1.0");
    EXPECT_FALSE(listed.document.value("restorePending").toBool());
    EXPECT_EQ(listed.document.value("lastRun").toObject().value("state").toString(), "restored");
    expectAsBeforeTheRun("after --check");
}

} // namespace
