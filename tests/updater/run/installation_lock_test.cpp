#include "updater/run/installation_lock.h"

#include "platform/exception.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

// flock() locks belong to an open file, so two locks taken in one process exclude each other just
// as those of two processes do.
TEST(InstallationLockTest, OneCopyPerInstallationWhicheverPathLeadsToIt)
{
    QTemporaryDir root;
    const QString installation = root.filePath(QStringLiteral("Rechnung"));
    const QString other = root.filePath(QStringLiteral("Andere"));
    ASSERT_TRUE(QDir().mkpath(installation) && QDir().mkpath(other));
    ASSERT_TRUE(QFile::link(installation, root.filePath(QStringLiteral("Verknuepfung"))));

    auto first = updater::lockInstallation(installation + QLatin1Char('/'));
    ASSERT_TRUE(first);
    EXPECT_FALSE(updater::lockInstallation(installation));
    EXPECT_FALSE(updater::lockInstallation(root.filePath(QStringLiteral("Verknuepfung/"))));
    EXPECT_TRUE(updater::lockInstallation(other)) << "other installations are not held up";

    // A program started meanwhile (as the main program after a failed run) does not keep the lock.
    QProcess child;
    child.start(QStringLiteral("sleep"), {QStringLiteral("30")});
    ASSERT_TRUE(child.waitForStarted());
    first.reset();
    EXPECT_TRUE(updater::lockInstallation(installation));
    child.kill();
    child.waitForFinished();
}

TEST(InstallationLockTest, LockThatCannotBeMadeNamesTheReason)
{
    QTemporaryDir root;
    const QString missing = root.filePath(QStringLiteral("fehlt"));
    try {
        updater::lockInstallation(missing);
        ADD_FAILURE() << "no error for a missing updater folder";
    } catch (const platform::Exception& error) {
        EXPECT_TRUE(error.message().startsWith(QStringLiteral("Die Sperre für den Ordner ") + missing))
            << error.message().toStdString();
    }
}

// What another user may plant in the shared folders for lock files (where a lock file of the
// installation's name could have been expected) never stops anyone's update; only a copy that
// holds the lock does, also one of another user.
TEST(InstallationLockTest, EntriesAnotherUserPlantsDoNotBreakTheLock)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "planting entries as another user needs root";
    QTemporaryDir root;
    ::chmod(QFile::encodeName(root.path()).constData(), 0755);
    const QString installation = root.filePath(QStringLiteral("Rechnung"));
    ASSERT_TRUE(QDir().mkpath(installation));
    const QByteArray digest =
        QCryptographicHash::hash(installation.toUtf8(), QCryptographicHash::Sha256).toHex().left(32);
    QStringList planted;
    for (const QString& folder : {QStringLiteral("/run/lock"), QStringLiteral("/tmp")}) {
        if (!QFileInfo(folder).isDir())
            continue;
        const QString base = folder + QStringLiteral("/zub_zev15-") + QString::fromLatin1(digest);
        planted << base + QStringLiteral(".lock") << base + QStringLiteral(".folder.lock")
                << base + QStringLiteral(".link.lock");
        // As "nobody": a mode 000 file, a folder and a link, each where a lock file could be.
        const QString script =
            QStringLiteral("umask 777; : > '%1'; mkdir '%2'; ln -s /etc/shadow '%3'")
                .arg(planted[planted.size() - 3], planted[planted.size() - 2], planted[planted.size() - 1]);
        ASSERT_EQ(QProcess::execute(QStringLiteral("setpriv"), {"--reuid=nobody", "--regid=nogroup",
                                                                "--clear-groups", "sh", "-c", script}),
                  0);
    }
    {
        auto lock = updater::lockInstallation(installation);
        EXPECT_TRUE(lock);
    }

    // A copy of another user that holds the lock keeps this one waiting, and only while it holds it.
    QProcess holder;
    holder.setProgram(QStringLiteral("setpriv"));
    holder.setArguments({"--reuid=nobody", "--regid=nogroup", "--clear-groups", "flock", "--nonblock",
                         "--no-fork", installation, "sh", "-c", "echo held; exec sleep 30"});
    holder.start();
    ASSERT_TRUE(holder.waitForReadyRead(10000));
    EXPECT_FALSE(updater::lockInstallation(installation));
    holder.kill();
    holder.waitForFinished();
    EXPECT_TRUE(updater::lockInstallation(installation));

    for (const QString& path : planted) {
        QFile::remove(path);
        QDir().rmdir(path);
    }
}
