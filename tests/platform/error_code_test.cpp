#include "platform/exception.h"
#include "platform/file_system.h"
#include "platform/ini_file.h"

#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cerrno>
#include <set>
#include <string>

using platform::ErrorCode;

namespace {

// Scripts rely on the words: each code has its own, and none is empty.
TEST(ErrorCode, EachCodeHasAWordOfItsOwn)
{
    std::set<std::string> words;
    for (int code = int(ErrorCode::Internal); code <= int(ErrorCode::Content); ++code) {
        const std::string word = platform::errorCodeWord(ErrorCode(code));
        EXPECT_FALSE(word.empty());
        EXPECT_TRUE(words.insert(word).second) << word;
    }
    EXPECT_STREQ(platform::errorCodeWord(ErrorCode::DiskFull), "disk_full");
    EXPECT_STREQ(platform::errorCodeWord(ErrorCode::Locked), "locked");
}

TEST(ErrorCode, AFileStepSaysWhyItFailedByItsErrno)
{
    const struct
    {
        int error;
        ErrorCode code;
    } cases[] = {{ENOSPC, ErrorCode::DiskFull}, {EDQUOT, ErrorCode::DiskFull}, {EACCES, ErrorCode::NoRights},
                 {EPERM, ErrorCode::NoRights},  {EROFS, ErrorCode::NoRights},   {EIO, ErrorCode::FileSystem}};
    for (const auto& c : cases) {
        const platform::fs::FileError error(c.error, QStringLiteral("Fehler"));
        EXPECT_EQ(error.code(), c.code) << c.error;
        EXPECT_EQ(platform::errorCodeOf(error), c.code);
    }
    EXPECT_EQ(platform::errorCodeOf(std::runtime_error("x")), ErrorCode::Internal);
}

// A settings file the process may not write (write-protected, as the profile functions see it)
// says so by its code, not only by its text.
TEST(ErrorCode, AWriteProtectedSettingsFileSaysWhy)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("ZUB15.cfg"));
    platform::IniFile(path).writeString(u"VERSION", u"a.bin", QStringLiteral("1.0"));
    ASSERT_TRUE(QFile::setPermissions(path, QFileDevice::ReadOwner));
    try {
        platform::IniFile(path).writeString(u"VERSION", u"a.bin", QStringLiteral("2.0"));
        ADD_FAILURE() << "the write went through";
    } catch (const platform::IniWriteError& error) {
        EXPECT_EQ(error.code(), ErrorCode::NoRights);
    }
}

} // namespace
