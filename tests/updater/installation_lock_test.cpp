#include "updater/core/installation_lock.h"

#include "platform/exception.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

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
    const QByteArray saved = qgetenv("ZUB_FOLDER_LOCKS");
    QTemporaryDir root;
    qputenv("ZUB_FOLDER_LOCKS", QFile::encodeName(root.filePath(QStringLiteral("fehlt"))));
    try {
        updater::lockInstallation(root.path());
        ADD_FAILURE() << "no error for a missing lock folder";
    } catch (const platform::Exception& error) {
        EXPECT_TRUE(error.message().startsWith(QStringLiteral("Die Sperrdatei ") +
                                               root.filePath(QStringLiteral("fehlt/"))))
            << error.message().toStdString();
    }
    qputenv("ZUB_FOLDER_LOCKS", saved);
}
