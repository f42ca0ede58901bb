/*
 * Answers questions about the machine, the user and the running program, and creates short-lived
 * files. The queries ask the system and return an empty string on failure or when a name is too
 * long. The file functions work through an opened folder, turn file errors into return values and,
 * where they pick a random name, try up to 100 of them. No state is shared, so the calls need no
 * order.
 */
#include "platform/system_info.h"

#include "platform/file_system.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>
#include <vector>

namespace platform {

namespace {
namespace fs = platform::fs;
// Computer names on Windows fit a buffer of 16 characters with the terminator.
constexpr qsizetype kMaxComputerNameLength = 15;
// User names are read into a buffer of 1024 characters with the terminator.
constexpr qsizetype kMaxUserNameLength = 1023;
} // namespace

QString computerName()
{
    char buffer[HOST_NAME_MAX + 1] = {};
    if (::gethostname(buffer, sizeof buffer) != 0)
        return {};
    // gethostname need not terminate a name that it had to cut off.
    buffer[HOST_NAME_MAX] = '\0';
    const QString name = QString::fromLocal8Bit(buffer);
    // A longer name is dropped, not shortened: 15 characters are returned, 16 give an empty
    // string.
    if (name.isEmpty() || name.size() > kMaxComputerNameLength)
        return {};
    return name;
}

QString effectiveUserName()
{
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf returns -1 when the system names no limit, so a starting size is needed.
    if (size <= 0)
        size = 16384;
    std::vector<char> buffer(static_cast<size_t>(size));
    passwd entry{};
    passwd* result = nullptr;
    for (;;) {
        const int rc = ::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &result);
        // ERANGE means the entry did not fit. The buffer doubles, from 16384 to 32768 for example,
        // until it has reached 1 MiB; after that ERANGE counts as a failure.
        if (rc == ERANGE && buffer.size() < (1u << 20)) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (rc != 0 || result == nullptr || result->pw_name == nullptr)
            return {};
        break;
    }
    // pw_name points into the local buffer, so the text has to be copied before returning.
    const QString name = QString::fromLocal8Bit(result->pw_name);
    if (name.size() > kMaxUserNameLength)
        return {};
    return name;
}

QString executablePath()
{
    std::vector<char> buffer(PATH_MAX + 1);
    for (;;) {
        const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (n < 0)
            return {};
        // readlink neither terminates the text nor reports truncation. Only a result shorter than
        // the buffer is surely complete; a full buffer leads to another try with twice the size.
        if (static_cast<size_t>(n) < buffer.size())
            return QString::fromLocal8Bit(buffer.data(), n);
        if (buffer.size() >= (1u << 20))
            return {};
        buffer.resize(buffer.size() * 2);
    }
}

// Works on the text alone and accepts both kinds of separator: "C:\App\x.exe" and "/opt/App/x"
// both give "App". With no folder name before the file, as in "C:\x.exe" or "x.exe", the result is
// empty.
QString folderNameOf(const QString& executable)
{
    auto isSeparator = [](QChar c) { return c == u'/' || c == u'\\'; };
    // The folder part, up to and including the last separator (or the drive colon).
    qsizetype end = executable.size();
    while (end > 0 && !isSeparator(executable[end - 1]) && executable[end - 1] != u':')
        --end;
    // Without its trailing separator.
    if (end > 0 && isSeparator(executable[end - 1]))
        --end;
    // The last component of what is left.
    qsizetype begin = end;
    while (begin > 0 && !isSeparator(executable[begin - 1]) && executable[begin - 1] != u':')
        --begin;
    return executable.mid(begin, end - begin);
}

bool canCreateAndDeleteFile(const QString& folder, const QString& prefix)
{
    if (folder.isEmpty())
        return false;
    try {
        const fs::Folder dir = fs::Folder::open(folder);
        for (int attempt = 0; attempt < 100; ++attempt) {
            const QString name = prefix +
                                 QString::number(QRandomGenerator::global()->generate() & 0xFFFFFF, 16)
                                     .rightJustified(6, u'0')
                                     .toUpper() +
                                 QStringLiteral(".tmp");
            try {
                dir.createNew(name, 0600);
            } catch (const fs::FileError& error) {
                // Only a name already taken is worth another try; other errors would meet the next
                // name as well.
                if (error.error() == EEXIST)
                    continue;
                return false;
            }
            // Success needs both steps, so a folder that allows creating but not deleting yields
            // false.
            return dir.remove(name);
        }
    } catch (const fs::FileError&) {
    }
    return false;
}

SelfDeletingFile createSelfDeletingFile(const QString& fileName)
{
    SelfDeletingFile result;
    try {
        fs::Folder folder;
        fs::File file;
        QString name;
        if (!fileName.isEmpty()) {
            const QFileInfo info(fileName.left(260));
            folder = fs::Folder::open(info.path());
            name = info.fileName();
            file = folder.createOrTruncate(name, 0600);
        } else {
            const QString temp = QDir::tempPath();
            // Checked before opening so that a missing temporary folder gets its own failure value
            // instead of CannotCreate.
            if (temp.isEmpty() || !QFileInfo(temp).isDir()) {
                result.failure = SelfDeletingFile::Failure::NoTemporaryFolder;
                result.error = ENOENT;
                return result;
            }
            folder = fs::Folder::open(temp);
            for (int attempt = 0; attempt < 100 && !file.isOpen(); ++attempt) {
                // 24 random bits take at most five digits in base 36, so padding to six keeps the
                // name's length constant.
                name = QStringLiteral("TMP") +
                       QString::number(QRandomGenerator::global()->generate() & 0xFFFFFF, 36)
                           .rightJustified(6, u'0')
                           .toUpper();
                try {
                    file = folder.createNew(name, 0600);
                } catch (const fs::FileError& error) {
                    if (error.error() != EEXIST) {
                        result.failure = SelfDeletingFile::Failure::NoUniqueName;
                        result.error = error.error();
                        return result;
                    }
                }
            }
            // Reached without an open file only when all 100 names were taken.
            if (!file.isOpen()) {
                result.failure = SelfDeletingFile::Failure::NoUniqueName;
                result.error = EEXIST;
                return result;
            }
        }
        // The name is removed while the file is still open. Linux keeps the content until the last
        // descriptor closes, so the file vanishes even if the process crashes.
        folder.remove(name);
        // Releasing hands the descriptor to the caller, who must close it; otherwise the local
        // object would still own it.
        result.handle = file.release();
    } catch (const fs::FileError& error) {
        result.failure = SelfDeletingFile::Failure::CannotCreate;
        result.error = error.error();
    }
    return result;
}

QString systemErrorText(int error)
{
    char buffer[256] = {};
    // The GNU variant returns the text, which need not lie in the buffer.
    const char* text = ::strerror_r(error, buffer, sizeof buffer);
    return QString::fromLocal8Bit(text != nullptr ? text : buffer);
}

} // namespace platform
