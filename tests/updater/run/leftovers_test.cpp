#include "updater/run/leftovers.h"

#include "updater/steps/installation_lock.h"

#include "tests/support/sandbox.h"
#include "updater/transfer/download_sink.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

using updater::UpdateRow;

namespace {

UpdateRow listed(int catalogueNumber, const QString& name)
{
    UpdateRow row;
    row.catalogueNumber = catalogueNumber;
    row.name = name;
    row.installed = QStringLiteral("1.0");
    row.offered = QStringLiteral("2.0");
    return row;
}

// Names in order, one text, so that a failure shows them readably.
std::string sorted(QStringList names)
{
    names.sort();
    return names.join(QStringLiteral(" | ")).toStdString();
}

std::string entries(const QString& folder)
{
    return sorted(
        QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot));
}

} // namespace

TEST(LeftoversTest, RemovesOnlyOurOwnLeftoversInTheFoldersARunWritesTo)
{
    Sandbox sandbox;
    const QString app = sandbox.updaterFolder();
    const QString target = sandbox.root() + QStringLiteral("/ziel/");
    const QString targetLink = sandbox.root() + QStringLiteral("/verknuepft");
    const QString appPath = sandbox.root() + QStringLiteral("/appdata/ZUB-Belegix/Rechnung/");
    const QString elsewhere = sandbox.root() + QStringLiteral("/woanders/");
    sandbox.writeUpdaterCatalogue(
        QStringLiteral(
            "[FILE1]\r\n[FILE2]\r\nPFAD=%1\r\n[FILE3]\r\n[FILE4]\r\n[FILE5]\r\n[FILE6]\r\nPFAD=%2/\r\n")
            .arg(target, targetLink)
            .toUtf8());
    Sandbox::write(appPath + "ZUB15.cfg", "[VERSION]\r\nrecorded.bin.dat=1.0\r\n");
    const std::vector<UpdateRow> rows = {listed(1, "a.bin"),        listed(2, "b.bin"),
                                         listed(3, "listed.bin"),   listed(4, "listed.bin.dat"),
                                         listed(5, "recorded.bin"), listed(6, "c.bin")};

    const QStringList ours = {".zub-download-0123456789abcdef.part", ".a.bin.0000000000abc.tmp", "a.bin.dat",
                              ".RECORDED.BIN.0000000000abc.tmp"};
    const QStringList kept = {"a.bin",
                              "a.bin1.0.old",
                              "b.bin.dat", // b.bin goes to the other folder
                              "listed.bin.dat",
                              "recorded.bin.dat",
                              "fremd.dat",
                              ".zub-download-0123456789abcdef.part.keep",
                              ".zub-download-xyz.part",
                              ".ZUB15.cfg.abc123.tmp",          // not of our form
                              ".report.odt.0123456789abc.tmp"}; // of our form, but no file of ours
    for (const QString& name : ours + kept)
        Sandbox::write(app + name, "x");
    // A link and a folder of our names are no files of ours, nor is what the link points to.
    Sandbox::write(elsewhere + "a.bin.dat", "fremde Datei");
    ASSERT_TRUE(QFile::link(elsewhere + "a.bin.dat", app + ".zub-download-fedcba9876543210.part"));
    ASSERT_TRUE(QDir().mkpath(app + ".zub-download-1111111111111111.part"));
    Sandbox::write(target + "b.bin.dat", "x");
    Sandbox::write(target + ".zub-download-aaaaaaaaaaaaaaaa.part", "x");
    Sandbox::write(target + ".zub-backup-00000000000000ff.part", "x");
    Sandbox::write(appPath + ".ZUB15.cfg.0000000k3j4h5.tmp", "x");
    Sandbox::write(appPath + ".ZUB15.cfg.tmp", "x");
    // The user's own folder, where files for the installer are fetched ahead: its downloads go, its
    // catalogue copy and the copy's own replacement stay.
    const QString user = sandbox.root() + QStringLiteral("/appdata/ZUB-BELEGIX/");
    Sandbox::write(user + ".zub-download-dddddddddddddddd.part", "x");
    Sandbox::write(user + "zub_zev15.ini", "[MAIN]\r\n");
    Sandbox::write(user + ".zub_zev15.ini.0000000000abc.tmp", "x");
    // Nothing below a folder reached through a link.
    ASSERT_TRUE(QFile::link(elsewhere, targetLink));
    Sandbox::write(elsewhere + "c.bin.dat", "x");
    Sandbox::write(elsewhere + ".zub-download-bbbbbbbbbbbbbbbb.part", "x");
    // A download still under way in the target folder, and one that another program has open for
    // writing without a lock.
    updater::FileSink busy(target);
    Sandbox::write(target + ".zub-download-cccccccccccccccc.part", "x");
    QFile writer(target + ".zub-download-cccccccccccccccc.part");
    ASSERT_TRUE(writer.open(QIODevice::WriteOnly | QIODevice::Append));

    const QStringList removed = updater::removeLeftovers(app, appPath, rows, {}, user);

    EXPECT_EQ(sorted(removed), sorted({app + ours[0], app + ours[1], app + ours[2], app + ours[3],
                                       user + ".zub-download-dddddddddddddddd.part",
                                       target + "b.bin.dat", target + ".zub-download-aaaaaaaaaaaaaaaa.part",
                                       target + ".zub-backup-00000000000000ff.part",
                                       appPath + ".ZUB15.cfg.0000000k3j4h5.tmp"}));
    EXPECT_EQ(entries(app), sorted(kept + QStringList{"zub_zev15.ini", ".zub-download-fedcba9876543210.part",
                                                      ".zub-download-1111111111111111.part"}));
    EXPECT_EQ(entries(target),
              sorted({QFileInfo(busy.temporaryPath()).fileName(), ".zub-download-cccccccccccccccc.part"}));
    EXPECT_EQ(entries(elsewhere), sorted({"a.bin.dat", "c.bin.dat", ".zub-download-bbbbbbbbbbbbbbbb.part"}));
    EXPECT_EQ(Sandbox::read(elsewhere + "a.bin.dat"), "fremde Datei");
    EXPECT_EQ(entries(appPath), sorted({".ZUB15.cfg.tmp", "ZUB15.cfg"}));
    EXPECT_EQ(entries(user), sorted({"zub_zev15.ini", ".zub_zev15.ini.0000000000abc.tmp"}));
}

// The installation lock's file is a control file: the clean-up never removes it, held or not, even
// when a catalogue lists its name (a run refuses such an entry) or a name whose ".dat" it would be.
TEST(LeftoversTest, NeverRemovesTheInstallationLocksFile)
{
    Sandbox sandbox;
    const QString app = sandbox.updaterFolder();
    sandbox.writeUpdaterCatalogue("[FILE1]\r\n[FILE2]\r\n[FILE3]\r\n");
    const std::vector<UpdateRow> rows = {listed(1, "zub_zev15.lock"), listed(2, "zub_zev15"),
                                         listed(3, "ZUB_ZEV15.LOCK")};
    {
        const auto lock = updater::lockInstallation(app);
        ASSERT_TRUE(lock.held());
        Sandbox::write(app + "zub_zev15.dat", "x");
        EXPECT_EQ(sorted(updater::removeLeftovers(app, app, rows)), sorted({app + "zub_zev15.dat"}));
    }
    EXPECT_TRUE(updater::removeLeftovers(app, app, rows).isEmpty());
    EXPECT_EQ(entries(app), sorted({"zub_zev15.ini", "zub_zev15.lock"}));
}
