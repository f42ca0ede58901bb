/*
 * Checks how the status document is written to disk and read back. A fixture gives each test its
 * own temporary folder and two statuses that differ only in their installed list, so the old and
 * the new file can be told apart byte by byte. One test covers modes and the round trip, one
 * repeats the write with a fault at each counted step, and one covers targets that root must
 * refuse. The fault switches are shared state outside the fixture, so they have to be reset
 * between writes.
 */
#include "platform/file_system_faults.h"
#include "updater/cli/service_status.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cerrno>
#include <climits>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

// status.json of the update service: written crash-safely, readable by everyone, only where root
// alone may write (the tests run as root).
namespace {

using updater::cli::ServiceStatus;
namespace faults = platform::fs::faults;

ServiceStatus statusOf(const QString& outcome, std::vector<std::pair<QString, QString>> installed)
{
    ServiceStatus status;
    status.time = QDateTime(QDate(2027, 1, 3), QTime(4, 12, 9), Qt::UTC);
    status.outcome = outcome;
    status.installed = std::move(installed);
    return status;
}

class ServiceStatusTest : public ::testing::Test
{
protected:
    // Also runs after a failed ASSERT or an exception, so an armed fault can't reach the next
    // test.
    void TearDown() override { faults::reset(); }

    QString folder() const { return dir.path() + "/status"; }
    QString file() const { return folder() + "/status.json"; }
    // A file that can't be opened reads as empty, which the fault test then counts as neither the
    // old nor the new document.
    QByteArray bytes() const
    {
        QFile f(file());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // Hidden and system entries are listed too, so that a leftover with a dot name is noticed.
    QStringList entries() const { return QDir(folder()).entryList(QDir::Files | QDir::Hidden | QDir::System); }

    QTemporaryDir dir;
    const ServiceStatus oldStatus = statusOf("installed", {{"kunden.dll", "2.0"}});
    const ServiceStatus newStatus = statusOf("installed", {{"kunden.dll", "2.1"}, {"neu.so", "1.0"}});
};

TEST_F(ServiceStatusTest, IsWrittenWithMode0644WhateverTheUmaskAndReadBack)
{
    // This first write creates the folder under umask 022; the second, under 077, finds it there.
    // The umask belongs to the whole process and is restored before the first ASSERT, which could
    // leave the test early.
    const mode_t saved = ::umask(022);
    updater::cli::writeServiceStatus(folder(), oldStatus);
    // The file's mode does not depend on the umask.
    ::umask(077);
    updater::cli::writeServiceStatus(folder(), oldStatus);
    ::umask(saved);
    struct stat info{};
    ASSERT_EQ(::stat(QFile::encodeName(file()).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0644u);
    ASSERT_EQ(::stat(QFile::encodeName(folder()).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0755, 0755u) << "the seats reach it";
    const std::optional<ServiceStatus> read = updater::cli::readServiceStatus(file());
    ASSERT_TRUE(read);
    EXPECT_EQ(read->time, oldStatus.time);
    EXPECT_EQ(read->outcome, "installed");
    EXPECT_EQ(read->installed, oldStatus.installed);
    EXPECT_EQ(entries(), QStringList{"status.json"});

    EXPECT_FALSE(updater::cli::readServiceStatus(dir.path() + "/missing.json"));
    QFile garbage(dir.path() + "/garbage.json");
    ASSERT_TRUE(garbage.open(QIODevice::WriteOnly));
    // Valid JSON with an unaccepted format gives an empty result, just as a missing file does.
    garbage.write("{\"format\": 7}");
    garbage.close();
    EXPECT_FALSE(updater::cli::readServiceStatus(garbage.fileName()));
}

// Whichever changing step fails or is the last before a crash, status.json is the whole old or the
// whole new document; a failure leaves no temporary file behind.
TEST_F(ServiceStatusTest, AFaultAtAnyStepLeavesTheOldFileWhole)
{
    updater::cli::writeServiceStatus(folder(), oldStatus);
    const QByteArray before = bytes();
    // A step number that is never reached: the write completes and merely counts its steps.
    faults::crashAt(LONG_MAX);
    updater::cli::writeServiceStatus(folder(), newStatus);
    const long calls = faults::calls();
    const QByteArray after = bytes();
    faults::reset();
    ASSERT_GT(calls, 3);

    for (long k = 1; k <= calls; ++k) {
        // Back to the old document, since the previous round may have left the new one.
        updater::cli::writeServiceStatus(folder(), oldStatus);
        faults::failAt(k, EIO);
        bool threw = false;
        try {
            updater::cli::writeServiceStatus(folder(), newStatus);
        } catch (const std::exception&) {
            threw = true;
        }
        faults::reset();
        const QByteArray now = bytes();
        // Both are allowed because a step can fail after the new file has taken its place.
        EXPECT_TRUE(now == before || now == after) << "failure at " << k;
        if (threw && now == before) {
            EXPECT_EQ(entries(), QStringList{"status.json"}) << "failure at " << k;
        }

        updater::cli::writeServiceStatus(folder(), oldStatus);
        faults::crashAt(k);
        EXPECT_THROW(updater::cli::writeServiceStatus(folder(), newStatus), faults::SimulatedCrash) << k;
        faults::reset();
        const QByteArray crashed = bytes();
        EXPECT_TRUE(crashed == before || crashed == after) << "crash at " << k;
        // A simulated crash may leave a temporary file, which would spoil the next round's check
        // for leftovers.
        for (const QString& name : entries()) {
            if (name != "status.json")
                QFile::remove(folder() + "/" + name);
        }
    }
}

TEST_F(ServiceStatusTest, RootWritesNeitherThroughALinkNorIntoAFolderOthersMayChange)
{
    ASSERT_EQ(::geteuid(), 0u) << "the tests run as root";
    QDir().mkpath(folder());
    const QString elsewhere = dir.path() + "/elsewhere";
    // The link's target starts empty, so size 0 at the end shows that nothing was written through
    // it.
    QFile::copy(QStringLiteral("/dev/null"), elsewhere);
    ASSERT_TRUE(QFile::link(elsewhere, file()));
    EXPECT_THROW(updater::cli::writeServiceStatus(folder(), newStatus), std::exception);
    EXPECT_TRUE(QFileInfo(file()).isSymLink());
    EXPECT_EQ(QFileInfo(elsewhere).size(), 0);

    const QString others = dir.path() + "/others";
    QDir().mkpath(others);
    // Set by chmod because the umask would trim the mode given at creation.
    ASSERT_EQ(::chmod(QFile::encodeName(others).constData(), 0777), 0);
    EXPECT_THROW(updater::cli::writeServiceStatus(others, newStatus), std::exception);
    EXPECT_FALSE(QFile::exists(others + "/status.json"));
}

} // namespace
