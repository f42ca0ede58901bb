/*
 * Checks how special folders resolve from environment variables and fixed Linux defaults, and how
 * a path's spelling is matched to the names on disk whatever its case. A table pairs folders with
 * their override variable and default, and two tests walk it; the two folders that depend on the
 * user get tests of their own. The tests change state shared by the whole process, the environment
 * and once the current directory, so each change is undone before the next case relies on it.
 */
#include "platform/special_folders.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <optional>

using platform::SpecialFolder;
using platform::specialFolderPath;

namespace {

// Sets (or, with no value, unsets) an environment variable for the lifetime of the object.
class EnvGuard
{
public:
    // Keeps the pointer, not a copy of the name, so the name must outlive the guard. String
    // literals and the entries of Folders do.
    EnvGuard(const char* name, std::optional<QByteArray> value) : m_name(name)
    {
        // An empty m_saved means the variable was not set at all, which differs from set but
        // empty; the destructor needs this to restore either state.
        if (qEnvironmentVariableIsSet(name))
            m_saved = qgetenv(name);
        // An empty QByteArray is still a value here: it sets the variable to an empty string. Only
        // std::nullopt unsets it.
        if (value)
            qputenv(name, *value);
        else
            qunsetenv(name);
    }
    ~EnvGuard()
    {
        if (m_saved)
            qputenv(m_name, *m_saved);
        else
            qunsetenv(m_name);
    }
    // A copy would restore the variable a second time, whenever its own life ended.
    EnvGuard(const EnvGuard&) = delete;
    EnvGuard& operator=(const EnvGuard&) = delete;

private:
    const char* m_name;
    std::optional<QByteArray> m_saved;
};

struct FolderCase
{
    SpecialFolder folder;
    const char* variable;
    const char* linuxDefault; // nullptr: depends on the user
};

const FolderCase Folders[] = {
    {SpecialFolder::LocalAppData, "ZUB_FOLDER_LOCAL_APPDATA", nullptr},
    {SpecialFolder::System, "ZUB_FOLDER_SYSTEM", "/usr/local/lib"},
    {SpecialFolder::Windows, "ZUB_FOLDER_WINDOWS", "/usr/local/share"},
    {SpecialFolder::CommonAppData, "ZUB_FOLDER_COMMON_APPDATA", "/var/lib"},
    {SpecialFolder::CommonDocuments, "ZUB_FOLDER_COMMON_DOCUMENTS", "/var/local"},
    {SpecialFolder::UserState, "ZUB_FOLDER_USER_STATE", nullptr},
    {SpecialFolder::ServiceStatus, "ZUB_FOLDER_SERVICE_STATUS", "/var/lib/zub-zev15"},
};

TEST(SpecialFolders, EnvironmentOverridesWinAndAreNormalised)
{
    QTemporaryDir dir;
    for (const FolderCase& c : Folders) {
        {
            // With a folder /tmp/x the variable holds "/tmp/x//", and both trailing slashes have
            // to go.
            EnvGuard guard(c.variable, QFile::encodeName(dir.path()) + "//");
            EXPECT_EQ(specialFolderPath(c.folder), dir.path()) << c.variable;
        }
        {
            // A variable that is set but empty counts as no override, so the fixed default is
            // expected.
            EnvGuard guard(c.variable, QByteArray());
            if (c.linuxDefault) {
                EXPECT_EQ(specialFolderPath(c.folder), QString::fromUtf8(c.linuxDefault)) << c.variable;
            }
        }
        {
            EnvGuard guard(c.variable, std::nullopt);
            const QString path = specialFolderPath(c.folder);
            if (c.linuxDefault) {
                EXPECT_EQ(path, QString::fromUtf8(c.linuxDefault)) << c.variable;
            }
            // Folders without a fixed default differ by user and environment, so only the form is
            // checked: empty, or absolute without a trailing slash.
            EXPECT_TRUE(path.isEmpty() || (QDir::isAbsolutePath(path) && !path.endsWith(u'/'))) << c.variable;
        }
    }
}

TEST(SpecialFolders, AProgramWithMoreRightsThanItsCallerIgnoresTheOverrides)
{
    QTemporaryDir dir;
    for (const FolderCase& c : Folders) {
        // Without a fixed default there is no value to compare with.
        if (!c.linuxDefault)
            continue;
        // The variable names a different folder from the default, so the comparison fails if the
        // override is used.
        EnvGuard guard(c.variable, QFile::encodeName(dir.path()));
        EXPECT_EQ(specialFolderPath(c.folder, platform::FolderOverrides::Ignore),
                  QString::fromUtf8(c.linuxDefault))
            << c.variable;
    }
}

TEST(SpecialFolders, LocalAppDataFollowsXdgThenHome)
{
    // An override would win over both XDG_DATA_HOME and HOME and hide what the cases below set.
    EnvGuard noOverride("ZUB_FOLDER_LOCAL_APPDATA", std::nullopt);
    {
        EnvGuard xdg("XDG_DATA_HOME", "/srv/data/");
        EnvGuard home("HOME", "/home/anna");
        EXPECT_EQ(specialFolderPath(SpecialFolder::LocalAppData), "/srv/data");
    }
    {
        // A relative XDG path is passed over, and the folder comes from HOME as if the variable
        // were unset.
        EnvGuard xdg("XDG_DATA_HOME", "relative/ignored");
        EnvGuard home("HOME", "/home/anna");
        EXPECT_EQ(specialFolderPath(SpecialFolder::LocalAppData), "/home/anna/.local/share");
    }
    {
        EnvGuard xdg("XDG_DATA_HOME", std::nullopt);
        EnvGuard home("HOME", "/home/anna");
        EXPECT_EQ(specialFolderPath(SpecialFolder::LocalAppData), "/home/anna/.local/share");
    }
    {
        // With neither variable there is nothing to build on, and an empty string is the expected
        // answer.
        EnvGuard xdg("XDG_DATA_HOME", std::nullopt);
        EnvGuard home("HOME", std::nullopt);
        EXPECT_EQ(specialFolderPath(SpecialFolder::LocalAppData), QString());
    }
}

TEST(SpecialFolders, UserStateFollowsXdgThenHome)
{
    // Same order of sources as for the local data folder, with XDG_STATE_HOME and .local/state in
    // place of the data names.
    EnvGuard noOverride("ZUB_FOLDER_USER_STATE", std::nullopt);
    {
        EnvGuard xdg("XDG_STATE_HOME", "/srv/state/");
        EnvGuard home("HOME", "/home/anna");
        EXPECT_EQ(specialFolderPath(SpecialFolder::UserState), "/srv/state");
    }
    {
        EnvGuard xdg("XDG_STATE_HOME", "relative/ignored");
        EnvGuard home("HOME", "/home/anna");
        EXPECT_EQ(specialFolderPath(SpecialFolder::UserState), "/home/anna/.local/state");
    }
    {
        EnvGuard xdg("XDG_STATE_HOME", std::nullopt);
        EnvGuard home("HOME", std::nullopt);
        EXPECT_EQ(specialFolderPath(SpecialFolder::UserState), QString());
    }
}

TEST(SpecialFolders, ExecutableFolderEndsInASeparator)
{
    {
        EnvGuard none("ZUB_FOLDER_EXECUTABLE", std::nullopt);
        const QString folder = platform::executableFolder();
        EXPECT_TRUE(folder.endsWith(u'/'));
        // Compared as directories, because the strings differ by the trailing slash.
        EXPECT_EQ(QDir(folder), QDir(QCoreApplication::applicationDirPath()));
    }
    {
        // The override lacks the final slash; callers can append a file name directly because it
        // gets added.
        EnvGuard moved("ZUB_FOLDER_EXECUTABLE", "/opt/zub/Rechnung");
        EXPECT_EQ(platform::executableFolder(), "/opt/zub/Rechnung/");
    }
}

TEST(ResolvePathCase, FindsExistingFoldersWhateverTheirCase)
{
    QTemporaryDir dir;
    const QString root = dir.path();
    ASSERT_TRUE(QDir(root).mkpath("ZUB-BELEGIX/Rechnung"));
    ASSERT_TRUE(QDir(root).mkpath("Both/zub"));
    // Two folders that differ only in case need a case-sensitive file system. "zub" then has an
    // exact match, while "Zub" has two candidates, of which "ZUB" sorts first.
    ASSERT_TRUE(QDir(root).mkpath("Both/ZUB"));
    QFile file(root + "/ZUB-BELEGIX/zub_zev15.ini");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();

    const std::pair<QString, QString> cases[] = {
        {"/ZUB-Belegix/Rechnung/", "/ZUB-BELEGIX/Rechnung/"}, // trailing separator kept
        {"/zub-belegix/RECHNUNG", "/ZUB-BELEGIX/Rechnung"},
        {"/ZUB-BELEGIX/Rechnung", "/ZUB-BELEGIX/Rechnung"},               // exact stays
        {"/Zub-Belegix/ZUB_ZEV15.INI", "/ZUB-BELEGIX/zub_zev15.ini"},     // files too
        {"/zub-belegix/NeuerOrdner/Sub", "/ZUB-BELEGIX/NeuerOrdner/Sub"}, // missing parts kept as given
        {"/zub-belegix/zub_zev15.ini/x", "/ZUB-BELEGIX/zub_zev15.ini/x"}, // nothing below a file
        {"/both/zub/", "/Both/zub/"},                                     // exact match preferred
        {"/both/Zub/", "/Both/ZUB/"},                                     // else the first in sorted order
        {"/zub-belegix//./rechnung", "/ZUB-BELEGIX//./Rechnung"},
        {"/zub-belegix/../Both", "/ZUB-BELEGIX/../Both"},
    };
    // Both sides get the same root in front, so the pairs above show only the part whose case may
    // change.
    for (const auto& [given, expected] : cases)
        EXPECT_EQ(platform::resolvePathCase(root + given), root + expected) << given.toStdString();

    EXPECT_EQ(platform::resolvePathCase(QString()), QString());
    EXPECT_EQ(platform::resolvePathCase("/"), "/");

    // A relative path is looked up from the current directory and stays relative in the result.
    // The old directory is restored before the temporary one is removed.
    const QString saved = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(root));
    EXPECT_EQ(platform::resolvePathCase("zub-belegix/rechnung"), "ZUB-BELEGIX/Rechnung");
    QDir::setCurrent(saved);
}

} // namespace
