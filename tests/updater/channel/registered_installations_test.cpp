/*
 * Checks which folders count as registered installations: how the list is parsed, when the file
 * holding it is believed, and how a folder is looked up and opened. The tests that load from disk
 * build a list in a temporary folder, load it beside one built-in folder, and then query match()
 * and open(). They need root, because the list has to belong to root and one step gives it to
 * another user.
 */
#include "updater/channel/registered_installations.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

void write(const QString& path, const QByteArray& content, mode_t mode)
{
    QFile file(path);
    // A failed ASSERT in a helper only leaves the helper, so the calling test would go on without
    // the file. The mode is set by chmod after closing because the umask would otherwise narrow
    // it.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(content);
    file.close();
    ::chmod(QFile::encodeName(path).constData(), mode);
}

} // namespace

TEST(RegisteredInstallationsTest, OneAbsoluteFolderALineCommentsAndBlanksDoNotCount)
{
    // The expected list shows the clean-up: the text from # on, surrounding blanks, a trailing
    // slash, a "/./" and the carriage return are dropped. The relative path yields no entry at
    // all.
    EXPECT_EQ(updater::parseInstallationsFile("# registered by the administrator\n"
                                              "/opt/zub-belegix\n"
                                              "\n"
                                              "  /srv/Rechnung/  # office\n"
                                              "relative/folder\n"
                                              "/srv/./Kasse\r\n"),
              (QStringList{"/opt/zub-belegix", "/srv/Rechnung", "/srv/Kasse"}));
}

// Only a file that the administrator alone may change registers anything; a folder matches by
// whichever path leads to it.
TEST(RegisteredInstallationsTest, CountsOnlyAsTheAdministratorsFileAndMatchesWithoutLinks)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "a root-owned installations file needs root";
    QTemporaryDir root;
    ::chmod(QFile::encodeName(root.path()).constData(), 0755);
    const QString etc = root.filePath("etc");
    const QString installation = root.filePath("Rechnung");
    ASSERT_TRUE(QDir().mkpath(etc) && QDir().mkpath(installation));
    const QString file = etc + "/installations";
    write(file, installation.toUtf8() + "\n", 0644);
    ASSERT_TRUE(QFile::link(installation, root.filePath("Verknuepfung")));

    updater::RegisteredInstallations registered =
        updater::loadRegisteredInstallations("/opt/zub-belegix", file);
    // The built-in folder comes first and needs no line in the file.
    EXPECT_EQ(registered.folders, (QStringList{"/opt/zub-belegix", installation}));
    EXPECT_EQ(registered.match(installation + "/"), installation);
    // The answer is the registered spelling, not the path asked for; callers can therefore use it
    // as the key for open(). A folder that exists but is not listed, or one that does not exist,
    // gives an empty string.
    EXPECT_EQ(registered.match(root.filePath("Verknuepfung")), installation);
    EXPECT_TRUE(registered.match(etc).isEmpty());
    EXPECT_TRUE(registered.match(root.filePath("fehlt")).isEmpty());

    // Loads anew at each call, so every change of owner, mode or link below is seen. When the file
    // is refused the built-in folder still remains.
    const auto onlyBuiltIn = [&] {
        return updater::loadRegisteredInstallations("/opt/zub-belegix", file).folders ==
               QStringList{"/opt/zub-belegix"};
    };
    ::chmod(QFile::encodeName(file).constData(), 0664);
    EXPECT_TRUE(onlyBuiltIn()) << "a file its group may write";
    ::chmod(QFile::encodeName(file).constData(), 0644);
    ::chown(QFile::encodeName(file).constData(), 65534, 65534);
    // Mode 0644 was put back before the change of owner, so the owner alone is the reason for
    // refusal here. The other steps likewise undo the one before.
    EXPECT_TRUE(onlyBuiltIn()) << "a file of another user";
    ::chown(QFile::encodeName(file).constData(), 0, 0);
    ::chmod(QFile::encodeName(etc).constData(), 0777);
    EXPECT_TRUE(onlyBuiltIn()) << "a folder others may write";
    ::chmod(QFile::encodeName(etc).constData(), 0755);
    // The renamed file keeps root as owner and mode 0644, which leaves the link as the only thing
    // wrong.
    QFile::rename(file, etc + "/real");
    ASSERT_TRUE(QFile::link(etc + "/real", file));
    EXPECT_TRUE(onlyBuiltIn()) << "a link";
}

// A registered path is taken as it is written, as every path the installer writes into: one that
// itself leads through a link is refused with a message that names the path to register instead.
TEST(RegisteredInstallationsTest, ARegisteredPathThroughALinkIsRefusedAndNamesThePathWithoutLinks)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "a root-owned installations file needs root";
    QTemporaryDir root;
    ::chmod(QFile::encodeName(root.path()).constData(), 0755);
    const QString installation = root.filePath("Rechnung");
    const QString link = root.filePath("Verknuepfung");
    ASSERT_TRUE(QDir().mkpath(installation));
    ASSERT_TRUE(QFile::link(installation, link));
    const QString file = root.filePath("installations");
    write(file, link.toUtf8() + "\n", 0644);

    const updater::RegisteredInstallations registered = updater::loadRegisteredInstallations("/opt/zub-belegix", file);
    // match() compares the folders behind the paths, so the real folder finds the entry written as
    // a link. It still returns the link, and only open() refuses it.
    ASSERT_EQ(registered.match(installation), link);
    try {
        QString path;
        registered.open(link, &path);
        ADD_FAILURE() << "a registered path through a link was opened";
    } catch (const platform::Exception& refused) {
        EXPECT_TRUE(refused.message().contains(u"über einen symbolischen Verweis eingetragen"))
            << refused.message().toStdString();
        EXPECT_TRUE(refused.message().endsWith(installation)) << refused.message().toStdString();
    }

    write(file, installation.toUtf8() + "\n", 0644);
    QString path;
    // The trailing slash is gone from the path handed back: open() reports the registered spelling
    // as well.
    updater::loadRegisteredInstallations("/opt/zub-belegix", file).open(installation + "/", &path);
    EXPECT_EQ(path, installation);
}
