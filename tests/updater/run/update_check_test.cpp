/*
 * Plants catalogue, settings and server files in a sandbox, runs the update check on them and
 * compares the result struct, the rows of the list model and the bytes left in ZUB15.cfg. A test
 * writes its input first and then calls the fixture's check(), which returns a new result but
 * fills the one list the fixture owns. Tests that need untouched rows for a further run therefore
 * build a model of their own. Unreadable files and a refused write surface as exceptions, caught
 * around the call. The last test leaves the check aside and covers the mapping from a catalogue
 * path to a target folder.
 */
#include "platform/ini_file.h"
#include "tests/support/sandbox.h"
#include "updater/catalogue/server_defaults.h"
#include "updater/run/update_check.h"
#include "updater/catalogue/update_list_model.h"
#include "updater/catalogue/updater_folders.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>
#include <sys/stat.h>

using updater::UpdateCheckResult;
using updater::UpdateListModel;

namespace {

class UpdateCheckTest : public ::testing::Test
{
protected:
    // The result is new with each call, the list is not: a second call within a test works on the
    // rows the first one left.
    UpdateCheckResult check()
    {
        UpdateCheckResult result;
        updater::runUpdateCheck({sandbox.updaterFolder(), sandbox.localAppData()}, list, result);
        return result;
    }

    QStringList rowTexts() const
    {
        QStringList rows;
        for (const updater::UpdateRow& r : list.allRows())
            rows << QStringList{r.name, r.installed, r.offered, r.verdict, r.hasCheckBox ? "[x]" : "[ ]"}
                        .join(u'|');
        return rows;
    }

    Sandbox sandbox;
    UpdateListModel list;
};

TEST_F(UpdateCheckTest, MissingCatalogueStopsSilentlyAfterCreatingTheCatalogueFolder)
{
    const UpdateCheckResult result = check();
    EXPECT_FALSE(result.catalogueFound);
    EXPECT_TRUE(QDir(sandbox.catalogueFolder()).exists());
    // The check ends before it writes back proxy defaults, so no settings file may appear.
    EXPECT_FALSE(Sandbox::exists(sandbox.updaterFolder() + "ZUB15.cfg"));
    // The model holds one row even though no entry was read.
    EXPECT_EQ(list.allRows().size(), 1u);
}

TEST_F(UpdateCheckTest, ListsUsableEntriesInCatalogueOrderAndComparesVersions)
{
    // Three entries survive. FILE4 has an empty version, FILE5 an empty name, and FILE101 and
    // FILE007 do not count although versions are there for 101 and 7. FILE6 repeats the name of
    // FILE1 and still gets a row of its own.
    sandbox.writeCatalogue(
        "[MAIN]\r\nFILE1=zub_belegix.exe\r\nFILE3=Kunden.dll\r\nFILE4=leer.dll\r\nFILE5=\r\n"
        "FILE6=zub_belegix.exe\r\nFILE101=nie.dll\r\nFILE007=auch_nie.dll\r\n"
        "[FILE1]\r\nVERSION=1.5.1.7\r\n[FILE3]\r\nVERSION=1.5.0.1\r\n[FILE4]\r\nVERSION=\r\n"
        "[FILE5]\r\nVERSION=9.9\r\n[FILE6]\r\nversion=1.5.1.6\r\n[FILE101]\r\nVERSION=1.0\r\n"
        "[FILE7]\r\nVERSION=1.0\r\n");
    sandbox.writeSettings("[version]\r\nZUB_BELEGIX.EXE=1.5.1.6\r\n");

    const UpdateCheckResult result = check();
    ASSERT_TRUE(result.catalogueFound);
    EXPECT_TRUE(result.anyOffered);
    EXPECT_EQ(result.appPath, sandbox.updaterFolder());
    EXPECT_EQ(rowTexts(),
              (QStringList{"zub_belegix.exe|1.5.1.6|1.5.1.7| Ja|[x]", "Kunden.dll|???|1.5.0.1| Ja|[x]",
                           "zub_belegix.exe|1.5.1.6|1.5.1.6| Nein|[ ]"}));
    // The number comes from the FILEn key, not from the row's position: row 1 is FILE3 and row 2
    // is FILE6.
    EXPECT_EQ(list.allRows()[1].catalogueNumber, 3);
    EXPECT_EQ(list.allRows()[2].catalogueNumber, 6);
    EXPECT_EQ(list.allRows()[0].imageIndex, updater::ImageOk);
    EXPECT_EQ(list.allRows()[2].imageIndex, updater::ImageForbidden);
}

TEST_F(UpdateCheckTest, CatalogueWithoutUsableEntryKeepsOneEmptyRowNotOffered)
{
    sandbox.writeCatalogue("[MAIN]\r\nFILE1=a.dll\r\n");
    // An empty file is enough to settle on the updater folder; with no ZUB15.cfg at all the
    // write-back of the proxy keys would have no folder and throw.
    sandbox.writeSettings("");
    const UpdateCheckResult result = check();
    EXPECT_FALSE(result.anyOffered);
    EXPECT_EQ(rowTexts(), QStringList{"|???|| Nein|[ ]"});
}

TEST_F(UpdateCheckTest, WritesBackMissingProxySettingsInOrder)
{
    sandbox.writeCatalogue("[MAIN]\r\nFILE1=a.dll\r\n[FILE1]\r\nVERSION=1.0\r\n");
    sandbox.writeSettings("[VERSION]\r\na.dll=1.0\r\n");
    const UpdateCheckResult result = check();
    EXPECT_EQ(result.proxy.port, 3128);
    EXPECT_TRUE(result.proxy.host.isEmpty());
    // Existing bytes stay as they are and the new section follows them, with the port first and
    // the empty values written out as keys.
    EXPECT_EQ(sandbox.settings(), "[VERSION]\r\na.dll=1.0\r\n[UPDATE]\r\nPROXY_PORT=3128\r\nPROXY_IP="
                                  "\r\nPROXY_USER=\r\nPROXY_PASS=\r\n");
    // A second start writes nothing.
    const QByteArray before = sandbox.settings();
    // The empty values written by the first run must count as present, or they would be added
    // again here.
    check();
    EXPECT_EQ(sandbox.settings(), before);
}

TEST_F(UpdateCheckTest, ReadsProxySettingsAndRepairsSentinels)
{
    sandbox.writeCatalogue("[MAIN]\r\nFILE1=a.dll\r\n[FILE1]\r\nVERSION=1.0\r\n");
    // The port is hexadecimal: 0x1F90 is 4096 + 3840 + 144 = 8080. The user "@@@" is treated like
    // a missing value.
    sandbox.writeSettings(
        "[UPDATE]\r\nPROXY_PORT=0x1F90\r\nPROXY_IP=proxy.local\r\nPROXY_USER=@@@\r\nPROXY_PASS=geheim\r\n");
    UpdateCheckResult result = check();
    EXPECT_EQ(result.proxy.port, 8080);
    EXPECT_EQ(result.proxy.host, QStringLiteral("proxy.local"));
    EXPECT_EQ(result.proxy.user, QString());
    EXPECT_EQ(result.proxy.password, QStringLiteral("geheim"));
    // The fallback "x" tells a key stored with an empty value from a key that is not there.
    EXPECT_EQ(
        platform::IniFile(sandbox.updaterFolder() + "ZUB15.cfg").readString(u"UPDATE", u"PROXY_USER", "x"),
        "");

    // A port of -1 is replaced by 3128 in the result and in the file; reading back with fallback 0
    // shows that it was really stored.
    sandbox.writeSettings("[UPDATE]\r\nPROXY_PORT=-1\r\nPROXY_IP=\r\nPROXY_USER=\r\nPROXY_PASS=\r\n");
    result = check();
    EXPECT_EQ(result.proxy.port, 3128);
    EXPECT_EQ(
        platform::IniFile(sandbox.updaterFolder() + "ZUB15.cfg").readInteger(u"UPDATE", u"PROXY_PORT", 0),
        3128);
}

TEST_F(UpdateCheckTest, FallsBackToPerUserInstallationFolderInsideTheCatalogueFolder)
{
    sandbox.writeCatalogue("[MAIN]\r\nFILE1=a.dll\r\n[FILE1]\r\nVERSION=1.0\r\n");
    Sandbox::write(sandbox.catalogueFolder() + "Rechnung/ZUB15.cfg", "[VERSION]\r\na.dll=0.9\r\n");

    const UpdateCheckResult result = check();
    // Both paths are resolved before comparing, so a different spelling of the same folder does
    // not matter.
    EXPECT_EQ(QDir(result.appPath).canonicalPath(),
              QDir(sandbox.catalogueFolder() + "Rechnung").canonicalPath());
    EXPECT_EQ(list.allRows()[0].installed, QStringLiteral("0.9"));

    // With ZUB15.cfg in the updater folder, that file wins.
    sandbox.writeSettings("[VERSION]\r\na.dll=1.0\r\n");
    // The fixture's list already holds the row from the first run, so the second run gets an empty
    // model.
    UpdateListModel fresh;
    UpdateCheckResult second;
    updater::runUpdateCheck({sandbox.updaterFolder(), sandbox.localAppData()}, fresh, second);
    EXPECT_EQ(second.appPath, sandbox.updaterFolder());
    // Installed 1.0 equals the catalogue's 1.0. Had the per-user file with 0.9 been read, the row
    // would be offered.
    EXPECT_FALSE(second.anyOffered);
}

TEST_F(UpdateCheckTest, RefusedWriteBackEndsTheCheckWithTheFileNamed)
{
    sandbox.writeCatalogue("[MAIN]\r\nFILE1=a.dll\r\n[FILE1]\r\nVERSION=1.0\r\n");
    // No ZUB15.cfg anywhere and the per-user folder does not exist: the write-back has no folder.
    UpdateCheckResult result;
    try {
        updater::runUpdateCheck({sandbox.updaterFolder(), sandbox.localAppData()}, list, result);
        FAIL() << "expected a refused write";
    } catch (const platform::IniWriteError& error) {
        EXPECT_TRUE(error.message().startsWith(QStringLiteral("In "))) << error.message().toStdString();
        EXPECT_TRUE(error.message().endsWith(QStringLiteral("ZUB15.cfg kann nicht geschrieben werden")));
    }
    // The row is already filled when the write fails, which fixes the order of the steps: list,
    // write back, compare.
    EXPECT_EQ(list.allRows()[0].name, QStringLiteral("a.dll"));
    EXPECT_TRUE(list.allRows()[0].verdict.isEmpty()); // the compare step did not run
}

// The message of the IniReadError the check throws, or "<no error>".
QString readErrorOfCheck(const Sandbox& sandbox, UpdateListModel& list)
{
    UpdateCheckResult result;
    try {
        // An exception of another type, such as a refused write, passes through and fails the
        // calling test.
        updater::runUpdateCheck({sandbox.updaterFolder(), sandbox.localAppData()}, list, result);
    } catch (const platform::IniReadError& error) {
        return error.message();
    }
    return QStringLiteral("<no error>");
}

QByteArray utf16WithoutByteOrderMark(const QString& text)
{
    // Two bytes for each UTF-16 unit, in the machine's byte order. The array copies them, so it
    // does not depend on the text afterwards.
    return QByteArray(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
}

TEST_F(UpdateCheckTest, CatalogueThatIsNoTextIsAnErrorNamingIt)
{
    const QString catalogue = sandbox.catalogueFolder() + "zub_zev15.ini";
    QByteArray large = "[MAIN]\r\nFILE1=a.dll\r\n[FILE1]\r\nVERSION=1.0\r\n";
    // The 43 bytes in front are a valid catalogue and the filler is plain text, so the size, 43
    // bytes over the limit, is what gets the file rejected.
    large.append(QByteArray(platform::IniFile::MaxFileSize, ';'));
    // Binary content is given with an explicit length, because a plain literal would end at its
    // first zero byte.
    const std::pair<QByteArray, const char*> cases[] = {
        {utf16WithoutByteOrderMark("[MAIN]\r\nFILE1=a.dll\r\n[FILE1]\r\nVERSION=1.0\r\n"),
         "Sie enthält keinen Text"},
        {QByteArray("MZ\x90\0\x03\0\0\0[MAIN]\r\nFILE1=a.dll\r\n", 25), "Sie enthält keinen Text"},
        {large, "Sie ist größer als 16 MB."},
    };
    for (const auto& [content, cause] : cases) {
        sandbox.writeCatalogue(content);
        UpdateListModel fresh;
        const QString message = readErrorOfCheck(sandbox, fresh);
        EXPECT_TRUE(
            message.startsWith(QStringLiteral("Die Datei %1 kann nicht gelesen werden: ").arg(catalogue)))
            << message.toStdString();
        EXPECT_TRUE(message.contains(QString::fromUtf8(cause))) << message.toStdString();
        EXPECT_EQ(fresh.allRows().size(), 1u);
    }
    // A catalogue that cannot be read must stop the check before it touches the settings.
    EXPECT_FALSE(Sandbox::exists(sandbox.updaterFolder() + "ZUB15.cfg"));
}

TEST_F(UpdateCheckTest, SettingsFileThatCannotBeReadIsAnErrorNotARefusedWrite)
{
    sandbox.writeCatalogue("[MAIN]\r\nFILE1=a.dll\r\n[FILE1]\r\nVERSION=1.0\r\n");
    const QString settings = sandbox.updaterFolder() + "ZUB15.cfg";
    const QString prefix = QStringLiteral("Die Datei %1 kann nicht gelesen werden: ").arg(settings);

    QDir().mkpath(settings);
    EXPECT_EQ(readErrorOfCheck(sandbox, list),
              prefix + "Dort liegt keine Datei, sondern ein Ordner, eine Pipe oder ein Gerät.");
    // The same name is used for the next kind of obstacle, so the folder has to go first.
    QDir().rmdir(settings);

    // Opening a pipe for reading waits for a writer, so the check has to recognise it without such
    // an open or this test would hang.
    ASSERT_EQ(::mkfifo(QFile::encodeName(settings).constData(), 0600), 0);
    UpdateListModel second;
    EXPECT_EQ(readErrorOfCheck(sandbox, second),
              prefix + "Dort liegt keine Datei, sondern ein Ordner, eine Pipe oder ein Gerät.");
    QFile::remove(settings);

    // The literal is split because E and F are hex digits and would otherwise be read as part of
    // the escape.
    const QByteArray binary("\x7F"
                            "ELF\x02\x01\x01\0\0\0",
                            10);
    sandbox.writeSettings(binary);
    UpdateListModel third;
    EXPECT_TRUE(readErrorOfCheck(sandbox, third).startsWith(prefix + "Sie enthält keinen Text"));
    // The write-back must not replace content that could not be read.
    EXPECT_EQ(sandbox.settings(), binary);
}

TEST_F(UpdateCheckTest, ServerSettingsComeFromTheAdminFileKeyByKey)
{
    sandbox.writeCatalogue("[MAIN]\r\nFILE1=a.dll\r\n[FILE1]\r\nVERSION=1.0\r\n");
    sandbox.writeSettings("");
    EXPECT_EQ(check().server.url, QString::fromUtf8(updater::defaults::kUpdateUrl));

    Sandbox::write(sandbox.updaterFolder() + "zub_zev15.conf",
                   "[SERVER]\r\nURL=https://127.0.0.1:8443/zub_15\r\n");
    const UpdateCheckResult result = check();
    // The address gets a closing slash if the file leaves it out.
    EXPECT_EQ(result.server.url, QStringLiteral("https://127.0.0.1:8443/zub_15/"));
    // The file names no user or password, so these two keep their defaults while the address is
    // replaced.
    EXPECT_EQ(result.server.user, QString::fromUtf8(updater::defaults::kUpdateUser));
    EXPECT_EQ(result.server.password, QString::fromUtf8(updater::defaults::kUpdatePass));
}

// How many files and connections a run uses, and how long it waits on a silent connection: numbers
// within their bounds, else the nearest bound, else the default.
TEST_F(UpdateCheckTest, ParallelTransferSettingsAreBounded)
{
    sandbox.writeCatalogue("[MAIN]\r\nFILE1=a.dll\r\n[FILE1]\r\nVERSION=1.0\r\n");
    sandbox.writeSettings("");
    const struct
    {
        const char* lines;
        int connections;
        int parallel;
        // Left out in the first row, which then expects 30.
        int stall = 30;
    } cases[] = {
        {"", 4, 50},
        {"MAX_CONNECTIONS=2\r\nMAX_PARALLEL_DOWNLOADS=1\r\nSTALL_SECONDS=5\r\n", 2, 1, 5},
        {"MAX_CONNECTIONS=0\r\nMAX_PARALLEL_DOWNLOADS=500\r\nSTALL_SECONDS=0\r\n", 1, 64, 2},
        {"MAX_CONNECTIONS=viele\r\nMAX_PARALLEL_DOWNLOADS=-3\r\nSTALL_SECONDS=lange\r\n", 4, 1, 30},
        {"STALL_SECONDS=100000\r\n", 4, 50, 600},
    };
    for (const auto& c : cases) {
        // The file is replaced in each round. Zero connections become 1, 500 parallel downloads
        // 64, a stall time of 0 becomes 2 and 100000 becomes 600, while words such as "viele" give
        // the default.
        Sandbox::write(sandbox.updaterFolder() + "zub_zev15.conf", QByteArray("[SERVER]\r\n") + c.lines);
        const UpdateCheckResult result = check();
        EXPECT_EQ(result.server.maxConnections, c.connections) << c.lines;
        EXPECT_EQ(result.server.maxParallelDownloads, c.parallel) << c.lines;
        EXPECT_EQ(result.server.stallSeconds, c.stall) << c.lines;
    }
}

TEST(TargetFolderTest, PfadRules)
{
    const QString kUpdater = QStringLiteral("/opt/Rechnung/");
    // The two variables fix the system folders, so the expected paths do not depend on the
    // machine.
    qputenv("ZUB_FOLDER_SYSTEM", "/sys-folder");
    qputenv("ZUB_FOLDER_WINDOWS", "/win-folder");
    EXPECT_EQ(updater::targetFolderForPfad(QStringLiteral("$WINSYS"), kUpdater),
              QStringLiteral("/sys-folder/"));
    EXPECT_EQ(updater::targetFolderForPfad(QStringLiteral("$winSys"), kUpdater),
              QStringLiteral("/sys-folder/"));
    // With a backslash behind it the word no longer counts as $WINSYS and resolves like $WIN.
    EXPECT_EQ(updater::targetFolderForPfad(QStringLiteral("$WINSYS\\"), kUpdater),
              QStringLiteral("/win-folder/"));
    EXPECT_EQ(updater::targetFolderForPfad(QStringLiteral("$WIN"), kUpdater), QStringLiteral("/win-folder/"));
    EXPECT_EQ(updater::targetFolderForPfad(QStringLiteral("/opt/zub"), kUpdater),
              QStringLiteral("/opt/zub/"));
    EXPECT_EQ(updater::targetFolderForPfad(QStringLiteral("/opt/zub/"), kUpdater),
              QStringLiteral("/opt/zub/"));
    // An empty path stays empty; adding the usual separator would turn it into the root folder.
    EXPECT_EQ(updater::targetFolderForPfad(QString(), kUpdater), QString());
    // A relative folder lies below the updater folder, not below the current working folder.
    EXPECT_EQ(updater::targetFolderForPfad(QStringLiteral("plugins"), kUpdater),
              QStringLiteral("/opt/Rechnung/plugins/"));
    // The ".." is kept in the result, not resolved.
    EXPECT_EQ(updater::targetFolderForPfad(QStringLiteral("../Gemeinsam/"), kUpdater),
              QStringLiteral("/opt/Rechnung/../Gemeinsam/"));
    // The environment belongs to the whole process, so later tests would see these values.
    qunsetenv("ZUB_FOLDER_SYSTEM");
    qunsetenv("ZUB_FOLDER_WINDOWS");
}

} // namespace
