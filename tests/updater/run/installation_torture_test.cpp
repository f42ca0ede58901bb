// A five-file installation run, stopped or failed at every file-system call that changes the disk,
// followed by a normal run. After every such run the installation must be one a user can live with.
// The same for taking the run back: a rollback stopped or failed at every such call, then the next
// start of the program, which finishes what the journal says; an install whose check fails, stopped
// anywhere in the run or its restore; and a rollback of the second of two runs, which must take
// back that run and nothing more, however often it is stopped and asked for again.

#include "platform/file_system.h"
#include "platform/file_system_faults.h"
#include "platform/ini_file.h"
#include "updater/catalogue/settings_file.h"
#include "updater/run/installation_run.h"
#include "updater/steps/run_journal.h"
#include "updater/run/run_recovery.h"
#include "updater/transfer/download_sink.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QTemporaryDir>
#include <climits>
#include <gtest/gtest.h>
#include <optional>

namespace faults = platform::fs::faults;
using updater::InstallationRun;
using updater::InstallationRunResult;
using updater::UpdateRow;

namespace {

struct InstalledFile
{
    QString name;
    QByteArray before; // empty: the file is new
    QString recorded;  // in ZUB15.cfg before the run; empty: none ("???")
    QString offered;
    QByteArray offeredBytes;
    QString backup; // the backup the update makes; empty: none
};

const QList<InstalledFile>& files()
{
    static const QList<InstalledFile> list = {
        {"a.bin", "a 1.0", "1.0", "2.0", "a 2.0, longer", "a.bin1.0.old"},
        {"b.dll", "b of unknown version", "", "2.0", "b 2.0", "b.dll.old"},
        {"c.txt", "", "", "1.0", "c, a new file", ""},
        {"changelog_belegix.html", "log 1.0", "1.0", "1.1", "log 1.1", ""},
        // Larger than the download buffer: written out in more than one piece.
        {"e.exe", QByteArray(300 * 1024, 'e'), "3.0", "3.1", QByteArray(300 * 1024 + 7, 'E'), "e.exe3.0.old"},
    };
    return list;
}

class NullView : public updater::InstallationRunView
{
public:
    void appendLog(const QString&) override {}
    void setOverallProgress(int, int) override {}
    void transferBegin(qint64) override {}
    void transferWork(qint64) override {}
};

// The installation lies on a memory file system where there is one, so the many flushes cost
// nothing; the bodies come from memory, so no server is involved.
class InstallationTortureTest : public ::testing::Test
{
protected:
    InstallationTortureTest()
    {
        if (!m_dir->isValid())
            m_dir.emplace();
    }

    void TearDown() override { faults::reset(); }

    // Disarms the fault of the last run; a missing feature of the file system stays.
    void resetFaults()
    {
        faults::reset();
        if (m_linksUnsupported)
            faults::failAlways(faults::Operation::Link, EPERM);
    }

    QString folder() const { return m_dir->path() + u'/'; }
    QString settingsPath() const { return folder() + QStringLiteral("ZUB15.cfg"); }

    static void write(const QString& path, const QByteArray& bytes)
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
    }
    static QByteArray read(const QString& path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // The release a run installs: 1 (the table's offered bytes) or 2 (a later one over it).
    static QString offeredVersion(const InstalledFile& file, int release)
    {
        return release == 1 ? file.offered : file.offered + QStringLiteral(".5");
    }
    static QByteArray offeredBytes(const InstalledFile& file, int release)
    {
        return release == 1 ? file.offeredBytes : file.offeredBytes + " (release 2)";
    }

    void prepare()
    {
        QDir dir(folder());
        for (const QString& name : dir.entryList(QDir::Files | QDir::Hidden | QDir::System))
            dir.remove(name);
        QByteArray settings = "[UPDATE]\r\nPROXY_PORT=3128\r\n[VERSION]\r\n";
        for (const InstalledFile& file : files()) {
            if (!file.before.isEmpty())
                write(folder() + file.name, file.before);
            if (!file.recorded.isEmpty())
                settings += file.name.toUtf8() + '=' + file.recorded.toUtf8() + "\r\n";
        }
        write(settingsPath(), settings);
        write(folder() + QStringLiteral("zub_zev15.ini"), "[MAIN]\r\n");
        if (!m_check.isEmpty())
            write(folder() + QStringLiteral("zub_zev15.conf"), "[INSTALL]\r\nHEALTH_CHECK=" + m_check + "\r\n");
    }

    // A run over the rows as the update check lists them from ZUB15.cfg now.
    InstallationRunResult runOnce(int release = 1)
    {
        std::vector<UpdateRow> rows;
        const platform::IniFile settings(settingsPath());
        int number = 0;
        for (const InstalledFile& file : files()) {
            UpdateRow row;
            row.catalogueNumber = ++number;
            row.name = file.name;
            row.installed = updater::readInstalledVersion(settings, file.name);
            row.offered = offeredVersion(file, release);
            if (file.name == m_minimumFor)
                row.expected.minVersion = m_minimum;
            row.hasCheckBox = true;
            row.checked = true;
            rows.push_back(row);
        }
        updater::InstallationRunSettings runSettings;
        runSettings.updaterFolder = folder();
        runSettings.appPath = folder();
        runSettings.server.url = QStringLiteral("http://127.0.0.1:9/");
        runSettings.fetch = [release](const QString& url, updater::DownloadSink& sink,
                                      const updater::ProgressHandlers& progress, const updater::CancelToken*) {
            const QString name = url.section(u'/', -1);
            for (const InstalledFile& file : files()) {
                if (file.name != name)
                    continue;
                const QByteArray body = offeredBytes(file, release);
                if (progress.onBegin)
                    progress.onBegin(body.size());
                for (qsizetype at = 0; at < body.size(); at += 64 * 1024)
                    sink.write(body.constData() + at, std::min<qsizetype>(64 * 1024, body.size() - at));
                return;
            }
            FAIL() << "no such file " << name.toStdString();
        };
        NullView view;
        InstallationRun run(runSettings, view);
        return run.run(rows);
    }

    enum class Stop { Failed, Crashed };

    // The invariants that hold after any run, finished or not.
    void checkInvariants(Stop stop, bool finished)
    {
        const platform::IniFile settings(settingsPath());
        // ZUB15.cfg is whole, whichever of its writes was stopped.
        EXPECT_EQ(settings.readString(u"UPDATE", u"PROXY_PORT", QString()), QStringLiteral("3128"));
        QStringList expected = {QStringLiteral("ZUB15.cfg"), QStringLiteral("zub_zev15.ini")};
        for (const InstalledFile& file : files()) {
            SCOPED_TRACE(file.name.toStdString());
            const QString target = folder() + file.name;
            const bool present = QFileInfo::exists(target);
            const QByteArray now = read(target);
            const QString recorded = settings.readString(u"VERSION", file.name, QString());
            // Whole old or whole new; a new version recorded only for a new file.
            if (finished) {
                EXPECT_EQ(now, file.offeredBytes);
                EXPECT_EQ(recorded, file.offered);
            } else if (file.before.isEmpty()) {
                EXPECT_TRUE(!present || now == file.offeredBytes);
            } else {
                EXPECT_TRUE(now == file.before || now == file.offeredBytes) << now.left(40).toStdString();
            }
            if (recorded == file.offered)
                EXPECT_EQ(now, file.offeredBytes);
            else
                EXPECT_EQ(recorded, file.recorded);
            if (present)
                expected.append(file.name);
            // A backup holds the installed version and nothing else; after a finished run it is there.
            if (!file.backup.isEmpty()) {
                if (QFileInfo::exists(folder() + file.backup)) {
                    EXPECT_EQ(read(folder() + file.backup), file.before) << file.backup.toStdString();
                    expected.append(file.backup);
                } else {
                    EXPECT_FALSE(finished) << "missing backup " << file.backup.toStdString();
                }
            }
            // A stopped run may leave its ".dat" copy; the next one takes it over.
            if (!finished && QFileInfo::exists(target + QStringLiteral(".dat")))
                expected.append(file.name + QStringLiteral(".dat"));
        }
        for (const QString& name : QDir(folder()).entryList(QDir::Files | QDir::Hidden | QDir::System)) {
            // The run's journal, and the holds of a run taken back.
            if (expected.contains(name) || updater::RunJournalStore::isJournalName(name) ||
                name == QStringLiteral("zub_zev15.hold"))
                continue;
            // Only a killed program leaves its temporary files; the next start removes them.
            EXPECT_TRUE(stop == Stop::Crashed && platform::fs::isTemporaryName(name))
                << "left behind: " << name.toStdString();
        }
    }

    // For every changing call k of a clean run: the run is stopped at k, then a normal run follows.
    void tortureAll(Stop stop, int error)
    {
        prepare();
        faults::crashAt(LONG_MAX); // counts only
        ASSERT_EQ(runOnce().errorCount, 0);
        const long calls = faults::calls();
        resetFaults();
        ASSERT_GT(calls, 40);

        for (long k = 1; k <= calls; ++k) {
            SCOPED_TRACE("stopped at call " + std::to_string(k));
            prepare();
            bool crashed = false;
            if (stop == Stop::Crashed)
                faults::crashAt(k);
            else
                faults::failAt(k, error);
            try {
                const InstallationRunResult result = runOnce();
                // Every failure of the disk is an error of the run.
                EXPECT_EQ(result.errorCount, 1) << "fehlerfrei despite a failed call";
            } catch (const faults::SimulatedCrash&) {
                crashed = true;
            }
            EXPECT_TRUE(faults::fired());
            EXPECT_EQ(crashed, stop == Stop::Crashed);
            resetFaults();
            checkInvariants(stop, false);

            const InstallationRunResult next = runOnce();
            EXPECT_EQ(next.errorCount, 0) << next.errorText.toStdString();
            checkInvariants(stop, true);
            if (HasFailure())
                return;
        }
    }

    // The newest journal's state.
    updater::JournalState newestState() const
    {
        const platform::fs::Folder at = platform::fs::Folder::open(folder());
        const std::vector<updater::RunJournal> journals = updater::RunJournalStore(at).load();
        return journals.empty() ? updater::JournalState::Confirmed : journals.front().state;
    }

    // After a rollback stopped anywhere and the next start: every file its old or its new bytes, the
    // version recorded the one of those bytes, no backup lost or changed; once the journal says
    // restored, every file that has a backup or was new is back.
    void checkTakenBack(bool restored)
    {
        const platform::IniFile settings(settingsPath());
        EXPECT_EQ(settings.readString(u"UPDATE", u"PROXY_PORT", QString()), QStringLiteral("3128"));
        for (const InstalledFile& file : files()) {
            SCOPED_TRACE(file.name.toStdString());
            const QString target = folder() + file.name;
            const bool present = QFileInfo::exists(target);
            const QByteArray now = read(target);
            const QString recorded = settings.readString(u"VERSION", file.name, QString());
            const bool isNew = present && now == file.offeredBytes;
            if (file.before.isEmpty()) {
                EXPECT_TRUE(!present || isNew);
            } else {
                EXPECT_TRUE(now == file.before || isNew) << now.left(40).toStdString();
            }
            EXPECT_EQ(recorded, isNew ? file.offered : file.recorded);
            if (!file.backup.isEmpty()) {
                EXPECT_EQ(read(folder() + file.backup), file.before) << "backup " << file.backup.toStdString();
            }
            const bool hasWayBack = !file.backup.isEmpty() || file.before.isEmpty();
            if (restored && hasWayBack) {
                EXPECT_FALSE(isNew) << "not taken back";
            }
        }
    }

    // For every changing call k of a rollback of a finished run: the rollback is stopped at k, the
    // program starts again (and finishes a restore under way), and a rollback asked for again ends
    // the work.
    void tortureRollback(Stop stop, int error)
    {
        const auto rollBack = [this] { updater::rollBackLastRun(folder(), folder(), {}); };
        prepare();
        ASSERT_EQ(runOnce().errorCount, 0);
        faults::crashAt(LONG_MAX); // counts only
        rollBack();
        const long calls = faults::calls();
        resetFaults();
        ASSERT_GT(calls, 8);

        for (long k = 1; k <= calls; ++k) {
            SCOPED_TRACE("rollback stopped at call " + std::to_string(k));
            prepare();
            ASSERT_EQ(runOnce().errorCount, 0);
            bool crashed = false;
            bool failed = false;
            if (stop == Stop::Crashed)
                faults::crashAt(k);
            else
                faults::failAt(k, error);
            try {
                rollBack();
            } catch (const faults::SimulatedCrash&) {
                crashed = true;
            } catch (const std::exception&) {
                failed = true;
            }
            EXPECT_TRUE(faults::fired());
            EXPECT_EQ(crashed, stop == Stop::Crashed);
            EXPECT_EQ(failed, stop == Stop::Failed) << "a failed call reported as success";
            resetFaults();

            // The next start.
            updater::finishInterruptedRunsAt(folder(), folder());
            const bool restored = newestState() == updater::JournalState::Restored;
            checkTakenBack(restored);
            if (!restored)
                rollBack();
            checkTakenBack(true);
            if (HasFailure())
                return;
        }
    }

    std::vector<updater::RunJournal> journals() const
    {
        const platform::fs::Folder at = platform::fs::Folder::open(folder());
        return updater::RunJournalStore(at).load();
    }

    // Each file holds the bytes of one release (0: as before the runs) and, with `recordsTrue`,
    // ZUB15.cfg records that release's version (a write of ZUB15.cfg that failed leaves it behind
    // until the next start); `releases` how many runs there were. The release each file holds.
    QMap<QString, int> checkEachFileWhole(int releases, bool recordsTrue = true)
    {
        const platform::IniFile settings(settingsPath());
        QMap<QString, int> held;
        for (const InstalledFile& file : files()) {
            SCOPED_TRACE(file.name.toStdString());
            const QString target = folder() + file.name;
            const bool present = QFileInfo::exists(target);
            const QByteArray now = read(target);
            const QString recorded = settings.readString(u"VERSION", file.name, QString());
            int release = -1;
            if (file.before.isEmpty() ? !present : now == file.before)
                release = 0;
            for (int r = 1; r <= releases; ++r) {
                if (present && now == offeredBytes(file, r))
                    release = r;
            }
            EXPECT_NE(release, -1) << "torn or foreign bytes: " << now.left(40).toStdString();
            if (recordsTrue) {
                EXPECT_EQ(recorded, release <= 0 ? file.recorded : offeredVersion(file, release))
                    << "recorded ahead of (or behind) the bytes";
            }
            // No backup lost: the first run's backup holds the bytes before it, whenever it is there
            // and whenever the file holds a later release.
            if (!file.backup.isEmpty()) {
                if (release >= 1) {
                    EXPECT_TRUE(QFileInfo::exists(folder() + file.backup)) << "lost backup " << file.backup.toStdString();
                }
                if (QFileInfo::exists(folder() + file.backup)) {
                    EXPECT_EQ(read(folder() + file.backup), file.before) << "backup " << file.backup.toStdString();
                }
            }
            held.insert(file.name, release);
        }
        return held;
    }

    // A file that can be put back: it has a backup or was new with the run.
    static bool hasWayBack(const InstalledFile& file) { return !file.backup.isEmpty() || file.before.isEmpty(); }

    // An install whose check after the update fails, stopped or failed at every call of the run
    // and of its restore; what it said must be true, and the next start (whose check fails too)
    // takes the run back whole.
    void tortureFailedCheck(Stop stop, int error)
    {
        m_check = "/bin/false";
        prepare();
        faults::crashAt(LONG_MAX); // counts only
        const InstallationRunResult clean = runOnce();
        const long calls = faults::calls();
        resetFaults();
        ASSERT_TRUE(clean.restored) << clean.errorText.toStdString();
        ASSERT_GT(calls, 50);

        for (long k = 1; k <= calls; ++k) {
            SCOPED_TRACE("stopped at call " + std::to_string(k));
            prepare();
            if (stop == Stop::Crashed)
                faults::crashAt(k);
            else
                faults::failAt(k, error);
            std::optional<InstallationRunResult> result;
            try {
                result = runOnce();
            } catch (const faults::SimulatedCrash&) {
            }
            EXPECT_TRUE(faults::fired());
            EXPECT_EQ(result.has_value(), stop == Stop::Failed);
            resetFaults();
            const QMap<QString, int> held = checkEachFileWhole(1, false);
            if (result) {
                // Never "fehlerfrei", never taken back unless every file with a way back is back.
                EXPECT_TRUE(result->errorCount > 0 || result->restored || result->restoreFailed);
                if (result->restored) {
                    checkEachFileWhole(1);
                    for (const InstalledFile& file : files()) {
                        if (keptAt(file, 1) == 0) {
                            EXPECT_EQ(held[file.name], 0) << file.name.toStdString() << " said taken back";
                        }
                    }
                }
                if (result->restoreFailed) {
                    EXPECT_FALSE(journals().front().isSettled());
                    EXPECT_TRUE(result->restoreFailure.contains(u"hält weiter")) << result->restoreFailure.toStdString();
                }
            }

            // The next start settles every run, and the bytes say the same as the records.
            updater::finishInterruptedRunsAt(folder(), folder());
            for (const updater::RunJournal& journal : journals()) {
                EXPECT_EQ(journal.state, updater::JournalState::Restored)
                    << updater::journalStateText(journal.state).toStdString();
            }
            const QMap<QString, int> after = checkEachFileWhole(1);
            for (const InstalledFile& file : files()) {
                // A file kept for MIN_VERSION stays, unless the run was stopped before it was in place.
                if (keptAt(file, 1) == 0) {
                    EXPECT_EQ(after[file.name], 0) << file.name.toStdString() << " not taken back";
                }
            }
            if (HasFailure())
                return;
        }
    }

    // Two runs (release 1, then 2 over it); the rollback of the second stopped at every call, then
    // asked for again until it has ended: every file holds release 1 again (or is kept), never the
    // bytes before both runs.
    void tortureRollbackOfTheSecondRun(Stop stop, int error)
    {
        const auto rollBack = [this] {
            updater::rollBackLastRun(folder(), folder(), [this](const QString& name) {
                return name == m_minimumFor ? m_minimum : QString();
            });
        };
        const auto twoRuns = [this] {
            prepare();
            ASSERT_EQ(runOnce(1).errorCount, 0);
            ASSERT_EQ(runOnce(2).errorCount, 0);
        };
        twoRuns();
        faults::crashAt(LONG_MAX); // counts only
        rollBack();
        const long calls = faults::calls();
        resetFaults();
        ASSERT_GT(calls, 8);

        for (long k = 1; k <= calls; ++k) {
            SCOPED_TRACE("rollback stopped at call " + std::to_string(k));
            twoRuns();
            if (stop == Stop::Crashed)
                faults::crashAt(k);
            else
                faults::failAt(k, error);
            try {
                rollBack();
            } catch (const faults::SimulatedCrash&) {
            } catch (const std::exception&) {
            }
            resetFaults();
            checkEachFileWhole(2, false);

            // Asked for again while the second run is not taken back.
            for (int attempt = 0; attempt < 3 && journals().front().state != updater::JournalState::Restored; ++attempt)
                rollBack();
            const std::vector<updater::RunJournal> kept = journals();
            ASSERT_EQ(kept.size(), 2u);
            EXPECT_EQ(kept[0].state, updater::JournalState::Restored);
            EXPECT_EQ(kept[1].state, updater::JournalState::Confirmed) << "the first run was taken back too";
            const QMap<QString, int> held = checkEachFileWhole(2);
            for (const InstalledFile& file : files())
                EXPECT_EQ(held[file.name], keptAt(file, 2)) << file.name.toStdString();
            if (HasFailure())
                return;
        }
    }

    std::optional<QTemporaryDir> m_dir{std::in_place, QStringLiteral("/dev/shm/zub-torture-XXXXXX")};
    bool m_linksUnsupported = false;
    QByteArray m_check; // HEALTH_CHECK of zub_zev15.conf; empty: none
    // MIN_VERSION of the catalogue for one file: no restore takes it below.
    QString m_minimumFor;
    QString m_minimum;
    // The release a file stays at when a run is taken back: kept for MIN_VERSION, or (the
    // change-log file) for want of a backup; else the one before.
    int keptAt(const InstalledFile& file, int release) const
    {
        if (file.name == m_minimumFor || (file.backup.isEmpty() && !file.before.isEmpty()))
            return release;
        return release - 1;
    }
};

TEST_F(InstallationTortureTest, EveryCallFailingWithAnIoError)
{
    tortureAll(Stop::Failed, EIO);
}

TEST_F(InstallationTortureTest, EveryCallFailingOnAFullDisk)
{
    tortureAll(Stop::Failed, ENOSPC);
}

TEST_F(InstallationTortureTest, KilledAtEveryCall)
{
    tortureAll(Stop::Crashed, 0);
}

TEST_F(InstallationTortureTest, KilledAtEveryCallWhereFilesCannotBeLinked)
{
    // Backups are copies then, written under a temporary name.
    m_linksUnsupported = true;
    resetFaults();
    tortureAll(Stop::Crashed, 0);
}

TEST_F(InstallationTortureTest, RollbackFailingAtEveryCall)
{
    tortureRollback(Stop::Failed, EIO);
}

TEST_F(InstallationTortureTest, RollbackKilledAtEveryCall)
{
    tortureRollback(Stop::Crashed, 0);
}

TEST_F(InstallationTortureTest, RollbackKilledAtEveryCallWhereFilesCannotBeLinked)
{
    m_linksUnsupported = true;
    resetFaults();
    tortureRollback(Stop::Crashed, 0);
}

TEST_F(InstallationTortureTest, InstallWhoseCheckFailsFailingAtEveryCallWithAnIoError)
{
    tortureFailedCheck(Stop::Failed, EIO);
}

TEST_F(InstallationTortureTest, InstallWhoseCheckFailsFailingAtEveryCallOnAFullDisk)
{
    tortureFailedCheck(Stop::Failed, ENOSPC);
}

TEST_F(InstallationTortureTest, InstallWhoseCheckFailsKilledAtEveryCall)
{
    tortureFailedCheck(Stop::Crashed, 0);
}

TEST_F(InstallationTortureTest, RollbackOfTheSecondRunKilledAtEveryCallTakesBackThatRunAlone)
{
    tortureRollbackOfTheSecondRun(Stop::Crashed, 0);
}

TEST_F(InstallationTortureTest, RollbackOfTheSecondRunFailingAtEveryCallTakesBackThatRunAlone)
{
    tortureRollbackOfTheSecondRun(Stop::Failed, ENOSPC);
}

// MIN_VERSION keeps a.bin where it is; every other file goes back.
TEST_F(InstallationTortureTest, InstallWhoseCheckFailsWithMinVersionKilledAtEveryCall)
{
    m_minimumFor = QStringLiteral("a.bin");
    m_minimum = QStringLiteral("2.0");
    tortureFailedCheck(Stop::Crashed, 0);
}

TEST_F(InstallationTortureTest, RollbackOfTheSecondRunWithMinVersionKilledAtEveryCall)
{
    m_minimumFor = QStringLiteral("a.bin");
    m_minimum = QStringLiteral("2.0.5");
    tortureRollbackOfTheSecondRun(Stop::Crashed, 0);
}

} // namespace
