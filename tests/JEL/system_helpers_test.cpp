#include "JEL/base/JELBase.h"
#include "platform/system_info.h"

#include <QFileInfo>
#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

namespace {

TEST(InstallPathName, IsTheLastFolderNameOfTheExecutable)
{
    const QString folder = QFileInfo(QFileInfo(platform::executablePath()).absolutePath()).fileName();
    ASSERT_FALSE(folder.isEmpty());
    EXPECT_EQ(TJELBase::GetInstallPathName(), folder);
}

TEST(InstallPathName, FolderNameOfATable)
{
    const struct
    {
        const char* executable;
        const char* folder;
    } cases[] = {
        {"/opt/ZUB-Belegix/zub_zev15", "ZUB-Belegix"},
        {"C:\\Programme\\ZUB-Belegix\\zub_zev15.exe", "ZUB-Belegix"},
        {"/prog", ""},
        {"C:\\prog.exe", ""},
        {"prog", ""},
        {"", ""},
        {"/a/b/", "b"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(platform::folderNameOf(QString::fromUtf8(c.executable)), QString::fromUtf8(c.folder))
            << c.executable;
}

TEST(MachineName, IsTheHostNameWhenItFitsFifteenCharacters)
{
    char host[256] = {};
    ASSERT_EQ(::gethostname(host, sizeof host - 1), 0);
    const QString expected = qstrlen(host) <= 15 ? QString::fromLocal8Bit(host) : QString();
    EXPECT_EQ(TJELBase::GetMachineName(), expected);
}

TEST(WinUserName, IsTheEffectiveUser)
{
    const passwd* entry = ::getpwuid(::geteuid());
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(TJELBase::GetWinUserName(), QString::fromLocal8Bit(entry->pw_name));
}

} // namespace
