/*
 * Builds a plan from a handful of update rows, places it with a small catalogue parsed from text,
 * and checks the names, target folder, backup and route the plan holds for a row.
 */
#include "updater/run/run_plan.h"

#include "platform/exception.h"
#include "tests/updater/run/run_support.h"

#include <gtest/gtest.h>

using updater::PlannedFile;
using updater::RunPlan;

// Every row to install gets its names and target folder once, from the catalogue copy given;
// a folder that cannot be told is the row's own error when its turn comes.
TEST(RunPlanTest, WorksOutNamesFoldersAndTheirSourceOncePerRowToInstall)
{
    std::vector<updater::UpdateRow> rows = {row(1, "a.dll", "1.0", "2.0"), row(2, "b.dll", "???", "2.0"),
                                            row(3, "CHANGELOG_BELEGIX.HTML", "1.0", "1.1"),
                                            row(4, "same.dll", "2.0", "2.0"), row(5, "c.dll", "1.0", "2.0")};
    RunPlan plan(rows);
    ASSERT_EQ(plan.files().size(), 4u) << "a row whose versions are the same is not planned";

    // A row finds its section by catalogue number, not by its place in the vector: rows[4] has
    // number 5 and reads [FILE5]. Row 1 has no section, so it falls back to the folder passed
    // below.
    const updater::CatalogueModel targets(platform::IniSnapshot(
        QByteArray("[FILE2]\r\nPFAD=/srv/ziel\r\n[FILE3]\r\nPFAD=$WINSYS\r\n"
                   "[FILE5]\r\nPFAD=\r\n")));
    plan.placeIn(&targets, nullptr, QStringLiteral("/opt/zub-belegix/"));

    const PlannedFile& a = plan.of(rows[0]);
    EXPECT_EQ(a.downloadName, "a.dll.dat");
    EXPECT_EQ(a.backup.kind, updater::files::Backup::Kind::Versioned);
    EXPECT_EQ(a.backup.name, "a.dll1.0.old");
    EXPECT_EQ(a.targetFolder(), "/opt/zub-belegix/");
    EXPECT_EQ(a.folderSource, PlannedFile::FolderSource::UpdaterFolder);

    const PlannedFile& b = plan.of(rows[1]);
    EXPECT_EQ(b.backup.kind, updater::files::Backup::Kind::Single);
    EXPECT_EQ(b.backup.name, "b.dll.old");
    EXPECT_EQ(b.targetFolder(), "/srv/ziel/");
    EXPECT_EQ(b.folderSource, PlannedFile::FolderSource::Pfad);

    const PlannedFile& log = plan.of(rows[2]);
    EXPECT_EQ(log.backup.kind, updater::files::Backup::Kind::None);
    EXPECT_EQ(log.folderSource, PlannedFile::FolderSource::SpecialFolder);

    // An empty PFAD is not treated like a missing one: planning goes through and keeps the
    // problem, and only asking for the folder throws.
    const PlannedFile& c = plan.of(rows[4]);
    EXPECT_TRUE(c.problem);
    EXPECT_THROW(c.targetFolder(), platform::Exception);
    EXPECT_EQ(c.route, PlannedFile::Route::InProcess);
    plan.routeThroughInstaller();
    EXPECT_EQ(plan.of(rows[4]).route, PlannedFile::Route::Installer);
}
