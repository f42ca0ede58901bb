#include "updater/steps/installation_lock.h"

#include "platform/exception.h"
#include "platform/instance_lock.h"
#include "platform/system_info.h"
#include "tests/updater/run/lock_squatter.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <functional>
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr uid_t kNobody = 65534;
constexpr gid_t kNogroup = 65534;
const QString kLockName = QStringLiteral("zub_zev15.lock");

bool runningAsRoot()
{
    return ::geteuid() == 0;
}

QString lockFileOf(const QString& folder)
{
    return QDir(folder).filePath(kLockName);
}

struct stat statusOf(const QString& path)
{
    struct stat st{};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        st.st_mode = 0;
    return st;
}

// The bytes of a regular file (a pipe is not opened: that would wait for a writer).
QByteArray read(const QString& path)
{
    struct stat st{};
    if (::stat(QFile::encodeName(path).constData(), &st) == 0 && !S_ISREG(st.st_mode))
        return "<no file>";
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

void write(const QString& path, const QByteArray& content, mode_t mode)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    file.write(content);
    file.close();
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0);
}

// The effective user (and group) for a scope, as a process of that user would act; the saved
// set-user-ID stays root's, so root comes back at the end.
class AsUser
{
public:
    AsUser(uid_t uid, gid_t gid)
    {
        EXPECT_EQ(::setegid(gid), 0);
        EXPECT_EQ(::seteuid(uid), 0);
    }
    ~AsUser()
    {
        EXPECT_EQ(::seteuid(0), 0);
        EXPECT_EQ(::setegid(0), 0);
        // A change of user makes the process undumpable; the leak checker at its end traces it.
        ::prctl(PR_SET_DUMPABLE, 1);
    }
    AsUser(const AsUser&) = delete;
    AsUser& operator=(const AsUser&) = delete;
};

// A root-owned installation as a package leaves it: the updater folder "Rechnung" (mode 0755) in a
// folder that only root may change, with files of every kind a user can open or not.
class RootOwnedInstallation
{
public:
    RootOwnedInstallation()
    {
        ::chmod(QFile::encodeName(m_dir.path()).constData(), 0755);
        QDir().mkpath(folder());
        ::chmod(QFile::encodeName(folder()).constData(), 0755);
        write(folder() + "zub_zev15.ini", "[MAIN]\r\n", 0644);
        write(folder() + "ZUB15.cfg", "[VERSION]\r\n", 0644);
        write(folder() + "zub_belegix.exe", "program", 0755);
        write(folder() + "offen.txt", "anyone may write this", 0666);
        write(folder() + "geheim.txt", "root's alone", 0600);
        QDir().mkpath(folder() + "Unterordner");
    }

    QString root() const { return m_dir.path(); }
    QString folder() const { return m_dir.path() + QStringLiteral("/Rechnung/"); }
    QString lockFile() const { return lockFileOf(folder()); }

private:
    QTemporaryDir m_dir;
};

} // namespace

// Locks on one open file description exclude each other also within one process, just as those of
// two processes do.
TEST(InstallationLockTest, OneCopyPerInstallationWhicheverPathLeadsToIt)
{
    QTemporaryDir root;
    const QString installation = root.filePath(QStringLiteral("Rechnung"));
    const QString other = root.filePath(QStringLiteral("Andere"));
    ASSERT_TRUE(QDir().mkpath(installation) && QDir().mkpath(other));
    ASSERT_TRUE(QFile::link(installation, root.filePath(QStringLiteral("Verknuepfung"))));

    auto first = updater::lockInstallation(installation + QLatin1Char('/'));
    ASSERT_TRUE(first.held());
    EXPECT_TRUE(updater::lockInstallation(installation).busy());
    EXPECT_TRUE(updater::lockInstallation(root.filePath(QStringLiteral("Verknuepfung/"))).busy());
    EXPECT_TRUE(updater::lockInstallation(other).held()) << "other installations are not held up";

    // A program started meanwhile (as the main program after a failed run) does not keep the lock.
    QProcess child;
    child.start(QStringLiteral("sleep"), {QStringLiteral("30")});
    ASSERT_TRUE(child.waitForStarted());
    first = platform::InstanceLock();
    EXPECT_TRUE(updater::lockInstallation(installation).held());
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

// The lock file is the folder owner's alone (mode 0600), stays when the lock goes, and holds the
// description of the one who holds it.
TEST(InstallationLockTest, TheLockFileIsTheFolderOwnersAloneAndNamesItsHolder)
{
    QTemporaryDir root;
    const QString installation = root.filePath(QStringLiteral("Rechnung"));
    ASSERT_TRUE(QDir().mkpath(installation));
    const mode_t umaskBefore = ::umask(0);
    auto lock = updater::lockInstallation(installation);
    ::umask(umaskBefore);
    ASSERT_TRUE(lock.held());

    const struct stat status = statusOf(lockFileOf(installation));
    EXPECT_TRUE(S_ISREG(status.st_mode));
    EXPECT_EQ(status.st_mode & 07777, 0600u) << "whatever the umask";
    EXPECT_EQ(status.st_uid, statusOf(installation).st_uid);
    const QByteArray description = read(lockFileOf(installation));
    EXPECT_TRUE(description.contains("PID=" + QByteArray::number(::getpid()) + "\n")) << description.toStdString();

    lock = platform::InstanceLock();
    EXPECT_TRUE(QFileInfo::exists(lockFileOf(installation))) << "the lock file stays for the next one";
    EXPECT_TRUE(updater::lockInstallation(installation).held());
}

// The second copy learns who holds the lock (process id, program, user) and says it.
TEST(InstallationLockTest, BusyNamesTheHolder)
{
    QTemporaryDir root;
    const QString installation = root.filePath(QStringLiteral("Rechnung"));
    ASSERT_TRUE(QDir().mkpath(installation));
    const auto first = updater::lockInstallation(installation);
    ASSERT_TRUE(first.held());

    const auto second = updater::lockInstallation(installation);
    ASSERT_TRUE(second.busy());
    const QString program = QFileInfo(platform::executablePath()).fileName();
    const QString user = runningAsRoot() ? QStringLiteral("root") : platform::effectiveUserName();
    EXPECT_EQ(second.holder().processId, qint64(::getpid()));
    EXPECT_EQ(second.holder().program, program);
    EXPECT_EQ(second.holder().user, user);

    const QString message = updater::alreadyRunningMessage(second.holder());
    EXPECT_TRUE(message.startsWith(QStringLiteral("Für diese Installation läuft bereits ein Update."))) << message.toStdString();
    EXPECT_TRUE(message.contains(QStringLiteral("Prozess %1").arg(::getpid()))) << message.toStdString();
    EXPECT_TRUE(message.contains(program)) << message.toStdString();
    EXPECT_TRUE(message.contains(QStringLiteral("Benutzers ") + user)) << message.toStdString();

    // A holder that has not written itself down yet is not guessed at.
    const QString unknown = updater::alreadyRunningMessage(platform::LockHolder{});
    EXPECT_TRUE(unknown.contains(QStringLiteral("läuft bereits ein Update"))) << unknown.toStdString();
    EXPECT_TRUE(unknown.contains(QStringLiteral("nicht vermerkt"))) << unknown.toStdString();
}

// The attack this lock is made against: "nobody", with no right in the installation, holds every
// lock it can take there (flock on the updater folder, flock, fcntl and open-file-description locks
// on every file it can open), before root's first run and after it. Root still gets the lock, and
// the lock still keeps a second copy of root's off.
TEST(InstallationLockTest, AUserWithoutWriteRightKeepsNobodyWaiting)
{
    if (!runningAsRoot())
        GTEST_SKIP() << "a root-owned installation and another user need root";
    RootOwnedInstallation installation;
    for (const char* when : {"before the lock file exists", "once the lock file exists"}) {
        SCOPED_TRACE(when);
        const LockSquatter squatter(installation.folder());
        const QByteArray& report = squatter.report();
        EXPECT_TRUE(report.contains("flock exclusive .\n")) << report.toStdString();
        EXPECT_TRUE(report.contains("ofd read zub_zev15.ini\n")) << report.toStdString();
        EXPECT_TRUE(report.contains("posix read ZUB15.cfg\n")) << report.toStdString();
        EXPECT_TRUE(report.contains("ofd write offen.txt\n")) << report.toStdString();
        EXPECT_FALSE(report.contains("opened the lock file")) << report.toStdString();
        EXPECT_FALSE(report.contains("geheim.txt")) << report.toStdString();

        auto lock = updater::lockInstallation(installation.folder());
        EXPECT_TRUE(lock.held());
        EXPECT_TRUE(updater::lockInstallation(installation.folder()).busy()) << "the lock still excludes";
    }
    const struct stat status = statusOf(installation.lockFile());
    EXPECT_TRUE(S_ISREG(status.st_mode));
    EXPECT_EQ(status.st_mode & 07777, 0600u);
    EXPECT_EQ(status.st_uid, 0u);
}

// A process that may not write the installation does not hold the lock, and says so rather than
// "busy": a user's window on a root-owned installation, whose file steps go through the installer.
TEST(InstallationLockTest, AProcessThatMayNotWriteTheFolderDoesNotHoldIt)
{
    if (!runningAsRoot())
        GTEST_SKIP() << "acting as another user needs root";
    RootOwnedInstallation installation;
    {
        const AsUser nobody(kNobody, kNogroup);
        EXPECT_TRUE(updater::lockInstallation(installation.folder()).notOurs());
    }
    EXPECT_FALSE(QFileInfo::exists(installation.lockFile())) << "nobody made the lock file";

    const auto rootsLock = updater::lockInstallation(installation.folder());
    ASSERT_TRUE(rootsLock.held());
    {
        const AsUser nobody(kNobody, kNogroup);
        EXPECT_TRUE(updater::lockInstallation(installation.folder()).notOurs()) << "it cannot even read who holds it";
    }

    // The owner of an installation who may not write its folder, and a folder on which nobody may
    // make the lock file, are alike: nothing there may be changed, so nothing is to be excluded.
    QTemporaryDir userRoot;
    ::chmod(QFile::encodeName(userRoot.path()).constData(), 0755);
    const QString closed = userRoot.filePath(QStringLiteral("Rechnung"));
    ASSERT_TRUE(QDir().mkpath(closed));
    ASSERT_EQ(::chown(QFile::encodeName(closed).constData(), kNobody, kNogroup), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(closed).constData(), 0555), 0);
    {
        const AsUser nobody(kNobody, kNogroup);
        EXPECT_TRUE(updater::lockInstallation(closed).notOurs());
    }
    EXPECT_FALSE(QFileInfo::exists(lockFileOf(closed)));
}

// A user's own installation: the user holds the lock, and so does root (whose lock file becomes the
// user's); each finds the other busy and reads who it is.
TEST(InstallationLockTest, AUsersOwnInstallationIsLockedByTheUserAndByRoot)
{
    if (!runningAsRoot())
        GTEST_SKIP() << "acting as another user needs root";
    QTemporaryDir userRoot;
    ::chmod(QFile::encodeName(userRoot.path()).constData(), 0755);
    const QString folder = userRoot.filePath(QStringLiteral("Rechnung"));
    ASSERT_TRUE(QDir().mkpath(folder));
    ASSERT_EQ(::chown(QFile::encodeName(folder).constData(), kNobody, kNogroup), 0);

    auto rootsLock = updater::lockInstallation(folder);
    ASSERT_TRUE(rootsLock.held());
    const struct stat status = statusOf(lockFileOf(folder));
    EXPECT_EQ(status.st_uid, kNobody) << "root gives the lock file to the folder's owner";
    EXPECT_EQ(status.st_mode & 07777, 0600u);
    platform::InstanceLock usersLock;
    {
        const AsUser nobody(kNobody, kNogroup);
        const auto busy = updater::lockInstallation(folder);
        ASSERT_TRUE(busy.busy());
        EXPECT_EQ(busy.holder().processId, qint64(::getpid()));
        EXPECT_EQ(busy.holder().user, QStringLiteral("root"));
        rootsLock = platform::InstanceLock();
        usersLock = updater::lockInstallation(folder);
        EXPECT_TRUE(usersLock.held());
    }
    const auto busy = updater::lockInstallation(folder);
    ASSERT_TRUE(busy.busy());
    EXPECT_EQ(busy.holder().user, QStringLiteral("nobody"));
}

// What lies at the lock file's name when it is not the lock file: it is neither followed nor used
// nor written, and the message names it.
TEST(InstallationLockTest, WhatIsNoLockFileIsNeitherFollowedNorWritten)
{
    if (!runningAsRoot())
        GTEST_SKIP() << "files of another user need root";
    QTemporaryDir elsewhere;
    const QString victim = elsewhere.filePath(QStringLiteral("secret"));
    const QString missing = elsewhere.filePath(QStringLiteral("neu"));

    struct Case
    {
        const char* name;
        std::function<void(const QString& lockFile)> plant;
        const char* message;
    };
    const auto symlink = [](const QString& target) {
        return [target](const QString& lockFile) {
            ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(lockFile).constData()), 0);
        };
    };
    const auto file = [](const QByteArray& content, mode_t mode, uid_t owner) {
        return [=](const QString& lockFile) {
            write(lockFile, content, mode);
            ASSERT_EQ(::chown(QFile::encodeName(lockFile).constData(), owner, owner == 0 ? 0 : kNogroup), 0);
        };
    };
    const Case cases[] = {
        {"link to root's file", symlink(victim), "ist ein symbolischer Verweis"},
        {"link to nothing", symlink(missing), "ist ein symbolischer Verweis"},
        {"link to a folder", symlink(elsewhere.path()), "ist ein symbolischer Verweis"},
        {"another user's file", file("PID=1\n", 0600, kNobody), "gehört dem Benutzer nobody, nicht root"},
        {"another user's open file", file("PID=1\n", 0666, kNobody), "gehört dem Benutzer nobody"},
        {"a file others may read", file("PID=1\n", 0644, 0), "hat die Rechte 0644 statt 0600"},
        {"a folder", [](const QString& lockFile) { ASSERT_TRUE(QDir().mkdir(lockFile)); }, "ist ein Ordner"},
        {"a pipe",
         [](const QString& lockFile) { ASSERT_EQ(::mkfifo(QFile::encodeName(lockFile).constData(), 0600), 0); },
         "ist keine gewöhnliche Datei"},
        {"a second name of root's file",
         [&victim](const QString& lockFile) {
             ASSERT_EQ(::link(QFile::encodeName(victim).constData(), QFile::encodeName(lockFile).constData()), 0);
         },
         "hat mehr als einen Namen"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write(victim, "keep me", 0600);
        QFile::remove(missing);
        RootOwnedInstallation installation;
        c.plant(installation.lockFile());
        const struct stat before = statusOf(installation.lockFile());
        const QByteArray content = read(installation.lockFile());

        for (const bool asInstaller : {false, true}) {
            try {
                if (asInstaller)
                    updater::lockInstallation(platform::fs::Folder::open(installation.folder()));
                else
                    updater::lockInstallation(installation.folder());
                ADD_FAILURE() << "the entry was used as the lock file";
            } catch (const platform::Exception& error) {
                const QString message = error.message();
                EXPECT_TRUE(message.startsWith(QStringLiteral("Die Sperre für den Ordner "))) << message.toStdString();
                EXPECT_TRUE(message.contains(QStringLiteral("Die Sperrdatei ") + installation.lockFile() + u' ' +
                                             QString::fromUtf8(c.message)))
                    << message.toStdString();
                EXPECT_TRUE(message.contains(QStringLiteral("schreibt nichts hinein"))) << message.toStdString();
            }
        }

        const struct stat after = statusOf(installation.lockFile());
        EXPECT_EQ(after.st_mode, before.st_mode);
        EXPECT_EQ(after.st_uid, before.st_uid);
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(read(installation.lockFile()), content);
        EXPECT_EQ(read(victim), "keep me");
        EXPECT_EQ(statusOf(victim).st_mode & 07777, 0600u);
        EXPECT_FALSE(QFileInfo::exists(missing)) << "nothing was made where a link points";
        QFile::remove(installation.lockFile());
        QDir().rmdir(installation.lockFile());
    }
}
