/*
 * Builds small folder trees with chosen owners and modes, walks them through `platform::fs`, and
 * compares the result with the expected refusal reason. The first test runs a table of paths under
 * both owner policies; the second covers paths whose last folders do not exist yet. Both need
 * root, because handing a folder to another user does, and are skipped otherwise. The order of the
 * setup calls matters, since a parent folder has to be there before anything is made below it.
 */
#include "platform/path_walk.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = platform::fs;
using Reason = fs::PathRefused::Reason;

namespace {

// Stands for an owner other than root; the cases depend on nothing but its being non-zero.
constexpr uid_t kNobody = 65534;

// Folders below a root-owned temporary folder, each made as `mode` and owned by `owner`.
class Tree
{
public:
    Tree() { ::chmod(QFile::encodeName(m_dir.path()).constData(), 0755); }

    QString path(const QString& below) const { return m_dir.path() + u'/' + below; }

    // The parent must already exist. A failed assertion leaves this helper but not the calling
    // test, which goes on with an incomplete tree.
    void folder(const QString& below, mode_t mode, uid_t owner = 0) const
    {
        const QByteArray native = QFile::encodeName(path(below));
        ASSERT_EQ(::mkdir(native.constData(), 0700), 0) << below.toStdString();
        ASSERT_EQ(::chown(native.constData(), owner, owner), 0);
        // The mode is set separately because mkdir filters its mode through the umask: with umask
        // 022, a requested 0775 would come out as 0755 and the group-writable case would test
        // nothing.
        ASSERT_EQ(::chmod(native.constData(), mode), 0);
    }
    void link(const QString& target, const QString& below) const
    {
        ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(path(below)).constData()), 0);
    }

private:
    QTemporaryDir m_dir;
};

// What a walk does with a path: opens it (nothing) or refuses it for a reason.
std::optional<Reason> outcome(const QString& path, fs::PathOwners owners)
{
    try {
        const fs::Folder folder = fs::openPathWithoutLinks(path, owners);
        EXPECT_TRUE(folder.isOpen());
        return std::nullopt;
    } catch (const fs::PathRefused& refused) {
        EXPECT_FALSE(refused.message().isEmpty());
        return refused.reason();
    }
}

} // namespace

TEST(PathWalkTest, OpensAPathOnlyAsWrittenAndAsRootOnlyThroughFoldersRootAloneCanChange)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "folders of another owner need root";
    const Tree tree;
    tree.folder("root", 0755);
    tree.folder("root/inner", 0755);
    tree.link(tree.path("root"), "link");
    tree.folder("user", 0755, kNobody);
    tree.folder("user/inner", 0755);
    tree.folder("group", 0775);
    tree.folder("group/inner", 0755);
    tree.folder("sticky", 01777);
    tree.folder("sticky/root", 0755);
    tree.folder("sticky/user", 0755, kNobody);

    struct Case
    {
        const char* name;
        QString path;
        std::optional<Reason> asRoot;  // PathOwners::RootAlone
        std::optional<Reason> anyone;  // PathOwners::Anyone
    };
    // An empty `{}` expects success. "user/inner" belongs to root but is refused under RootAlone,
    // since the owner of "user" could swap it. In a sticky folder others cannot rename or remove
    // root's entry, so "sticky/root" passes, while "sticky" itself as the goal is refused because
    // anyone may create entries in it. Links, ".." and relative paths are refused under both
    // policies.
    const Case cases[] = {
        {"root's folders", tree.path("root/inner"), {}, {}},
        {"repeated separators and \".\"", tree.path("root//./inner/"), {}, {}},
        {"a link on the way", tree.path("link/inner"), Reason::Link, Reason::Link},
        {"a link at the end", tree.path("link"), Reason::Link, Reason::Link},
        {"a magic link of /proc", QStringLiteral("/proc/%1/cwd").arg(::getpid()), Reason::Link, Reason::Link},
        {"a user's folder on the way", tree.path("user/inner"), Reason::NotRootAlone, {}},
        {"a folder its group may write", tree.path("group/inner"), Reason::NotRootAlone, {}},
        {"root's folder in a sticky one", tree.path("sticky/root"), {}, {}},
        {"a user's folder in a sticky one", tree.path("sticky/user"), Reason::NotRootAlone, {}},
        {"a sticky folder at the end", tree.path("sticky"), Reason::NotRootAlone, {}},
        {"\"..\"", tree.path("root/inner/../inner"), Reason::ParentName, Reason::ParentName},
        {"a relative path", QStringLiteral("tmp/root"), Reason::NotAbsolute, Reason::NotAbsolute},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(outcome(c.path, fs::PathOwners::RootAlone), c.asRoot) << c.name;
        EXPECT_EQ(outcome(c.path, fs::PathOwners::Anyone), c.anyone) << c.name;
    }
    // The folder reports its cleaned path: doubled separators, "." and the trailing slash are
    // gone.
    EXPECT_EQ(fs::openPathWithoutLinks(tree.path("root//./inner/"), fs::PathOwners::RootAlone).path(),
              tree.path("root/inner"));
}

// A folder that does not exist yet: what exists is walked and checked, and what is made below it is
// made by the walk itself, never through what somebody else put there first.
TEST(PathWalkTest, MissingFoldersAreMadeBelowAFolderThatPassesAndCheckedOnceMade)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "folders of another owner need root";
    const Tree tree;
    tree.folder("sticky", 01777);

    QStringList missing;
    // "sticky" is refused as the goal of a plain open, but accepted here as the last existing
    // folder above missing ones. The missing names come back outermost first.
    const fs::Folder existing =
        fs::openExistingPartWithoutLinks(tree.path("sticky/neu/tiefer"), fs::PathOwners::RootAlone, missing);
    EXPECT_EQ(existing.path(), tree.path("sticky"));
    EXPECT_EQ(missing, (QStringList{"neu", "tiefer"}));

    const fs::Folder made = fs::createPathWithoutLinks(tree.path("sticky/neu/tiefer"), fs::PathOwners::RootAlone, 0700);
    struct stat status
    {
    };
    // Asking the open descriptor checks the very folder the walk holds, not whatever the path
    // names by now.
    ASSERT_EQ(::fstat(made.fd(), &status), 0);
    EXPECT_EQ(status.st_uid, 0u);
    EXPECT_EQ(status.st_mode & 07777, 0700u);

    // Put there first by a user: a folder of theirs, or a link of theirs to a folder of root's.
    tree.folder("sticky/vorher", 0755, kNobody);
    tree.link(tree.path("sticky/neu"), "sticky/verweis");
    // "sticky/neu" was made by the call above and serves as the link's target, so following the
    // link would create "sticky/neu/log".
    for (const char* below : {"sticky/vorher/log", "sticky/verweis/log"}) {
        EXPECT_THROW(fs::createPathWithoutLinks(tree.path(below), fs::PathOwners::RootAlone, 0700), fs::PathRefused)
            << below;
    }
    // A refusal must also leave nothing behind, neither in the user's folder nor behind the link.
    EXPECT_FALSE(QFileInfo::exists(tree.path("sticky/vorher/log")));
    EXPECT_FALSE(QFileInfo::exists(tree.path("sticky/neu/log")));
}
