// What an installation run does with the files around the one it installs: backups it must never
// lose, names that differ in letter case, names it must never write over, owners it must keep.

#include "platform/file_system_faults.h"
#include "platform/ini_file.h"
#include "tests/support/nginx_server.h"
#include "tests/support/sandbox.h"
#include "tests/updater/run/run_support.h"
#include "updater/catalogue/settings_file.h"
#include "updater/run/installation_run.h"
#include "updater/transfer/download_client.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace faults = platform::fs::faults;
using testsupport::NginxServer;
using updater::InstallationRun;
using updater::InstallationRunResult;
using updater::UpdateRow;

namespace {

// The same pair is handed to nginx as its basic auth login and to the run as its server login, so
// changing one side alone would make the downloads fail.
constexpr char kUser[] = "zubupdate";
constexpr char kPassword[] = "test-secret";

// A test writes the installed files and ZUB15.cfg into the updater folder, puts new files into the
// server folder with offer(), builds rows with listed() and lets a run fetch them from a real
// nginx. The checks then compare file contents, the folder listing and the recorded version. The
// cfg has to be written before listed() is called, because the rows take their old version from
// it.
class InstallationSafetyTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // This folder becomes the document root of nginx, so it is created before a test offers
        // files or starts the server.
        QDir().mkpath(serverFolder());
        sandbox.writeUpdaterCatalogue("");
    }
    // Injected faults are set through free functions and not held by the fixture, so a test that
    // ends early could otherwise pass them on to the next one.
    void TearDown() override { faults::reset(); }

    QString serverFolder() const { return sandbox.root() + QStringLiteral("/server/"); }
    // The name is appended without a separator, so this relies on updaterFolder() ending in a
    // slash.
    QString app(const QString& name) const { return sandbox.updaterFolder() + name; }
    void offer(const QString& name, const QByteArray& content) const
    {
        Sandbox::write(serverFolder() + name, content);
    }
    QStringList files() const
    {
        // Hidden and system entries are included so that leftovers of a run show up in the
        // comparisons. Sorting by name is case-sensitive, which puts ZUB15.cfg before a.bin in the
        // expected lists.
        return QDir(sandbox.updaterFolder()).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    }

    NginxServer& server()
    {
        // The server starts on first use and is then kept for the whole test, so its access log
        // covers all runs of that test.
        if (!m_server) {
            testsupport::NginxOptions options;
            options.root = serverFolder();
            options.basicAuthUser = QString::fromUtf8(kUser);
            options.basicAuthPassword = QString::fromUtf8(kPassword);
            m_server = std::make_unique<NginxServer>(options);
        }
        return *m_server;
    }

    // Calling this starts the server if it is not running yet, since the URL comes from it.
    updater::InstallationRunSettings settings()
    {
        updater::InstallationRunSettings settings;
        settings.updaterFolder = sandbox.updaterFolder();
        settings.appPath = sandbox.updaterFolder();
        settings.server.url = server().baseUrl();
        settings.server.user = QString::fromUtf8(kUser);
        settings.server.password = QString::fromUtf8(kPassword);
        settings.stallTimeoutSeconds = 2;
        return settings;
    }

    // The view is dropped with its log when this returns. A test that checks the log has to build
    // its own view and run.
    InstallationRunResult install(const std::vector<UpdateRow>& rows)
    {
        RecordingView view;
        InstallationRun run(settings(), view);
        return run.run(rows);
    }

    // The rows as the update check lists them from ZUB15.cfg now.
    std::vector<UpdateRow> listed(const QList<QPair<QString, QString>>& offered) const
    {
        // The cfg is read once per call, so rows are a snapshot: a name listed twice gets the same
        // old version in both rows, and rows built earlier do not notice what a later run records.
        const platform::IniFile cfg(app("ZUB15.cfg"));
        std::vector<UpdateRow> rows;
        for (const auto& [name, version] : offered)
            rows.push_back(
                row(int(rows.size()) + 1, name, updater::readInstalledVersion(cfg, name), version));
        return rows;
    }

    // The cfg is opened anew on each call to see what the run wrote, and the fallback text tells a
    // missing entry from an empty one.
    QString recorded(const QString& name) const
    {
        return platform::IniFile(app("ZUB15.cfg")).readString(u"VERSION", name, "<none>");
    }

    // Members are destroyed in reverse order, so the server goes before the sandbox that holds its
    // document root.
    Sandbox sandbox;
    std::unique_ptr<NginxServer> m_server;
};

// The run that replaced a file could not record its version (a read-only ZUB15.cfg, a full disk, a
// crash): the next run finds the new file under the old version's record and must not make it the
// old version's backup.
TEST_F(InstallationSafetyTest, BackupOfTheOldVersionSurvivesAReplacementThatWasNotRecorded)
{
    struct Case
    {
        const char* cfg;
        const char* backup;
    };
    // The backup name is the file name, the recorded version and ".old": a.bin with 1.0 gives
    // a.bin1.0.old, and without a record it is a.bin.old.
    for (const Case c :
         {Case{"[VERSION]\r\na.bin=1.0\r\n", "a.bin1.0.old"}, Case{"[VERSION]\r\n", "a.bin.old"}}) {
        SCOPED_TRACE(c.backup);
        // Both cases share one folder. Backups and journals of the first would change the second,
        // which again expects its journals to be numbered run1 and run2.
        for (const QString& name : files())
            QFile::remove(app(name));
        sandbox.writeUpdaterCatalogue("");
        sandbox.writeSettings(c.cfg);
        Sandbox::write(app("a.bin"), "a 1.0");
        offer("a.bin", "a 2.0");
        const QByteArray cfg = QFile::encodeName(app("ZUB15.cfg"));

        // Only the cfg is made read-only. Replacing a.bin and making its backup still succeed, and
        // just the recording fails, which counts as the one error.
        ASSERT_EQ(::chmod(cfg.constData(), 0444), 0);
        const InstallationRunResult refused = install(listed({{"a.bin", "2.0"}}));
        EXPECT_EQ(refused.errorCount, 1);
        EXPECT_EQ(Sandbox::read(app("a.bin")), "a 2.0");
        EXPECT_EQ(Sandbox::read(app(c.backup)), "a 1.0");

        ASSERT_EQ(::chmod(cfg.constData(), 0644), 0);
        // The rows are listed again from the unchanged cfg, so a.bin already holds "a 2.0" while
        // the row still names the old version. A fresh backup would go to the same name and
        // overwrite the only copy of "a 1.0".
        const InstallationRunResult again = install(listed({{"a.bin", "2.0"}}));
        EXPECT_EQ(again.errorCount, 0) << again.errorText.toStdString();
        EXPECT_EQ(Sandbox::read(app(c.backup)), "a 1.0");
        EXPECT_EQ(Sandbox::read(app("a.bin")), "a 2.0");
        EXPECT_EQ(recorded("a.bin"), "2.0");
        // The journals of both runs: the first replaced the file before its record was refused.
        EXPECT_EQ(files().join(u' '),
                  QStringLiteral("ZUB15.cfg a.bin %1 zub_zev15.ini zub_zev15.run1.journal zub_zev15.run2.journal")
                      .arg(c.backup));
    }
}

TEST_F(InstallationSafetyTest, AFileListedTwiceKeepsTheBackupOfItsOldVersion)
{
    sandbox.writeSettings("[VERSION]\r\na.bin=1.0\r\n");
    Sandbox::write(app("a.bin"), "a 1.0");
    offer("a.bin", "a 2.0");
    // Both rows carry 1.0 as the old version. Once the first is installed, a backup made for the
    // second would put "a 2.0" into a.bin1.0.old.
    const InstallationRunResult result = install(listed({{"a.bin", "2.0"}, {"a.bin", "2.0"}}));
    EXPECT_EQ(result.errorCount, 0) << result.errorText.toStdString();
    EXPECT_EQ(Sandbox::read(app("a.bin1.0.old")), "a 1.0");
    EXPECT_EQ(Sandbox::read(app("a.bin")), "a 2.0");
}

// A second copy of the updater runs its whole update while the first one downloads.
TEST_F(InstallationSafetyTest, ASecondRunInBetweenKeepsTheBackupOfTheOldVersion)
{
    sandbox.writeSettings("[VERSION]\r\na.bin=1.0\r\n");
    Sandbox::write(app("a.bin"), "a 1.0");
    offer("a.bin", "a 2.0");
    // Listed once, before either run, so both runs believe that 1.0 is installed.
    const std::vector<UpdateRow> rows = listed({{"a.bin", "2.0"}});

    updater::InstallationRunSettings first = settings();
    const updater::DownloadClient client(
        {.user = QString::fromUtf8(kUser), .password = QString::fromUtf8(kPassword)});
    InstallationRunResult second;
    // The hook completes the real download into the outer run's sink and then performs a whole
    // second run before returning. The outer run therefore continues with a.bin already replaced
    // and a.bin1.0.old already made. The inner run uses plain settings() without this hook, so it
    // does not nest further.
    first.fetch = [&](const QString& url, updater::DownloadSink& sink,
                      const updater::ProgressHandlers& progress, const updater::CancelToken* cancel) {
        client.fetch(url, sink, progress, cancel);
        second = install(rows);
    };
    RecordingView view;
    const InstallationRunResult result = InstallationRun(first, view).run(rows);
    EXPECT_EQ(second.errorCount, 0) << second.errorText.toStdString();
    EXPECT_EQ(result.errorCount, 0) << result.errorText.toStdString();
    EXPECT_EQ(Sandbox::read(app("a.bin1.0.old")), "a 1.0");
    EXPECT_EQ(Sandbox::read(app("a.bin")), "a 2.0");
    EXPECT_EQ(recorded("a.bin"), "2.0");
}

// A backup of a version that holds other bytes than the installed file is never replaced nor
// deleted: it is kept aside under the first free numbered name, the backup is made as usual and the
// log says so, so that later runs are not stuck on it.
TEST_F(InstallationSafetyTest, ABackupWithOtherContentIsKeptAsideAndTheRunGoesOn)
{
    sandbox.writeSettings("[VERSION]\r\na.bin=1.0\r\n");
    Sandbox::write(app("a.bin"), "a of some other build");
    Sandbox::write(app("a.bin1.0.old"), "a 1.0");
    // With .old.1 taken, the earlier backup "a 1.0" has to move to .old.2, which frees
    // a.bin1.0.old for the file installed now.
    Sandbox::write(app("a.bin1.0.old.1"), "kept from before");
    offer("a.bin", "a 2.0");
    RecordingView view;
    InstallationRun run(settings(), view);
    const InstallationRunResult result = run.run(listed({{"a.bin", "2.0"}}));
    EXPECT_EQ(result.errorCount, 0) << result.errorText.toStdString();
    EXPECT_EQ(Sandbox::read(app("a.bin")), "a 2.0");
    EXPECT_EQ(Sandbox::read(app("a.bin1.0.old")), "a of some other build");
    EXPECT_EQ(Sandbox::read(app("a.bin1.0.old.1")), "kept from before");
    EXPECT_EQ(Sandbox::read(app("a.bin1.0.old.2")), "a 1.0");
    EXPECT_EQ(recorded("a.bin"), "2.0");
    EXPECT_TRUE(view.log.join(u'\n').contains(QStringLiteral("als a.bin1.0.old.2 aufbewahrt")))
        << view.log.join(u'\n').toStdString();
}

TEST_F(InstallationSafetyTest, ANameInOtherLetterCaseMeansTheInstalledFile)
{
    sandbox.writeSettings("[VERSION]\r\na.bin=1.0\r\n");
    Sandbox::write(app("a.bin"), "a 1.0");
    // The download name is the file name plus ".dat". This leftover has that name in other letter
    // case and must be gone from the listing after the run.
    Sandbox::write(app("A.BIN.DAT"), "left over from an earlier run");
    offer("A.BIN", "a 2.0");
    const InstallationRunResult result = install(listed({{"A.BIN", "2.0"}}));
    EXPECT_EQ(result.errorCount, 0) << result.errorText.toStdString();
    EXPECT_EQ(Sandbox::read(app("a.bin")), "a 2.0");
    EXPECT_EQ(Sandbox::read(app("a.bin1.0.old")), "a 1.0");
    EXPECT_EQ(files().join(u' '), "ZUB15.cfg a.bin a.bin1.0.old zub_zev15.ini zub_zev15.run1.journal");
    // The existing entry is updated under its own spelling; a second entry named A.BIN would leave
    // two records for one file.
    EXPECT_EQ(sandbox.settings(), "[VERSION]\r\na.bin=2.0\r\n");
}

// Rows refused before anything is fetched; nothing on disk changes.
TEST_F(InstallationSafetyTest, RowsThatWouldWriteOverAnotherFileAreRefusedBeforeFetching)
{
    struct Case
    {
        const char* what;
        QByteArray cfg;
        QStringList onDisk;
        QList<QPair<QString, QString>> offered;
        const char* messagePart;
    };
    // In the first four cases a name the run would write itself, a.bin.dat for the download or the
    // backup name, belongs to another recorded or offered file. In the last, a.bin and A.bin both
    // exist, which needs a case-sensitive file system.
    const Case cases[] = {
        {"download name recorded",
         "[VERSION]\r\na.bin.dat=1.0\r\n",
         {"a.bin", "a.bin.dat"},
         {{"a.bin", "2.0"}},
         "a.bin.dat"},
        {"download name offered",
         "[VERSION]\r\n",
         {"a.bin"},
         {{"a.bin", "2.0"}, {"A.bin.DAT", "1.0"}},
         "a.bin.dat"},
        {"backup name recorded",
         "[VERSION]\r\na.bin=1.0\r\na.bin1.0.old=7\r\n",
         {"a.bin", "a.bin1.0.old"},
         {{"a.bin", "2.0"}},
         "a.bin1.0.old"},
        {"backup name offered",
         "[VERSION]\r\n",
         {"a.bin"},
         {{"a.bin", "2.0"}, {"a.bin.old", "1.0"}},
         "a.bin.old"},
        {"two installed files differing in case",
         "[VERSION]\r\n",
         {"a.bin", "A.bin"},
         {{"a.bin", "2.0"}},
         "Groß- und Kleinschreibung"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const QString& name : files())
            QFile::remove(app(name));
        sandbox.writeUpdaterCatalogue("");
        sandbox.writeSettings(c.cfg);
        // Each file holds its own name as content, so a swapped or overwritten file is noticed.
        for (const QString& name : c.onDisk)
            Sandbox::write(app(name), name.toUtf8());
        for (const auto& [name, version] : c.offered)
            offer(name, "new");
        // Taken after the setup and before the run, so the comparison also catches a new journal
        // or download file.
        const QStringList before = files();

        const InstallationRunResult result = install(listed(c.offered));
        // Two of the cases offer two rows, yet one error is counted and neither file is installed.
        EXPECT_EQ(result.errorCount, 1);
        EXPECT_TRUE(result.errorText.startsWith(" Fehlernummer 1\r\n")) << result.errorText.toStdString();
        EXPECT_TRUE(result.errorText.contains(QString::fromUtf8(c.messagePart)))
            << result.errorText.toStdString();
        EXPECT_EQ(files().join(u' '), before.join(u' '));
        for (const QString& name : c.onDisk)
            EXPECT_EQ(Sandbox::read(app(name)), name.toUtf8());
        EXPECT_EQ(sandbox.settings(), c.cfg);
    }
    // One server serves all cases, so a single check after the loop proves that none of them sent
    // a request.
    EXPECT_TRUE(server().accessLog().isEmpty());
}

TEST_F(InstallationSafetyTest, AReplacedFileKeepsItsModeOwnerAndGroup)
{
    // The test itself has to give a.bin to another user first. As root, a replacement created
    // without copying the owner would belong to root and fail the checks below.
    if (::geteuid() != 0)
        GTEST_SKIP() << "giving a file to another user needs root";
    sandbox.writeSettings("[VERSION]\r\na.bin=1.0\r\n");
    Sandbox::write(app("a.bin"), "a 1.0");
    const QByteArray target = QFile::encodeName(app("a.bin"));
    ASSERT_EQ(::chmod(target.constData(), 0640), 0);
    ASSERT_EQ(::chown(target.constData(), 65534, 65534), 0); // nobody:nogroup
    offer("a.bin", "a 2.0");

    const InstallationRunResult result = install(listed({{"a.bin", "2.0"}}));
    EXPECT_EQ(result.errorCount, 0) << result.errorText.toStdString();
    EXPECT_EQ(Sandbox::read(app("a.bin")), "a 2.0");
    struct stat st
    {
    };
    ASSERT_EQ(::stat(target.constData(), &st), 0);
    // The mask drops the file type bits that st_mode also carries.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_gid, 65534u);
}

// A flush that fails, of the file or of its folder, may lose the replacement at a power loss: the
// run reports it and records nothing.
TEST_F(InstallationSafetyTest, AFailedFlushIsAnErrorOfTheRun)
{
    for (const auto operation : {faults::Operation::FlushFile, faults::Operation::FlushFolder}) {
        SCOPED_TRACE(int(operation));
        for (const QString& name : files())
            QFile::remove(app(name));
        sandbox.writeUpdaterCatalogue("");
        sandbox.writeSettings("[VERSION]\r\na.bin=1.0\r\n");
        Sandbox::write(app("a.bin"), "a 1.0");
        offer("a.bin", "a 2.0");
        // The fault stays active until reset, so it is lifted right after the run and before the
        // checks and the next pass.
        faults::failAlways(operation, EIO);
        const InstallationRunResult result = install(listed({{"a.bin", "2.0"}}));
        faults::reset();
        EXPECT_EQ(result.errorCount, 1);
        EXPECT_TRUE(result.errorText.contains("Datenträger")) << result.errorText.toStdString();
        // The old content is expected for the failed folder flush too, so the installed file and
        // its record still agree on 1.0.
        EXPECT_EQ(Sandbox::read(app("a.bin")), "a 1.0");
        EXPECT_EQ(recorded("a.bin"), "1.0");
    }
}

} // namespace
