/*
 * Carries out the disk steps of replacing an installed file: check the names, keep the old copy as
 * a backup, give the new file its mode and rename it over the target. The backup must be made
 * before the rename, which takes the old content away from the target's name. Errors that stop a
 * step go through fail(), which turns errno into a platform::Exception.
 */
#include "updater/core/file_operations.h"

#include "platform/exception.h"
#include "platform/shell.h"
#include "platform/system_info.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace updater::files {

namespace {

[[noreturn]] void fail(const QString& what, const QString& path, int error)
{
    // arg() with two texts fills both placeholders in one pass, so a "%2" inside a path is not
    // taken for the second one.
    throw platform::Exception(what.arg(QDir::toNativeSeparators(path), platform::systemErrorText(error)));
}

bool hasControlCharacter(const QString& text)
{
    for (const QChar c : text) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            return true;
    }
    return false;
}

// A rename is certain to survive a crash only once its folder is flushed. Errors are ignored here,
// as the rename itself has already succeeded.
void syncFolderOf(const QString& path)
{
    const QByteArray folder = QFile::encodeName(QFileInfo(path).absolutePath());
    const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fsync(fd);
    ::close(fd);
}

// A file whose first bytes mark it as a program: ELF, PE ("MZ") or a script with "#!".
bool looksExecutable(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray head = file.read(4);
    return platform::hasProgramSignature(head) || head.startsWith("#!");
}

void copyFile(const QString& from, const QString& to)
{
    const QByteArray source = QFile::encodeName(from);
    const QByteArray target = QFile::encodeName(to);
    const int in = ::open(source.constData(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        fail(QStringLiteral("Die Datei %1 kann nicht gelesen werden: %2"), from, errno);
    struct stat st
    {
    };
    ::fstat(in, &st);
    // O_EXCL refuses an existing name, so makeBackup() has to delete an old backup first. The
    // source's mode bits are passed on, but the umask may still remove some.
    const int out =
        ::open(target.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, st.st_mode & 07777);
    if (out < 0) {
        // Saved because close() may change errno.
        const int error = errno;
        ::close(in);
        fail(QStringLiteral("Die Sicherungskopie %1 kann nicht angelegt werden: %2"), to, error);
    }
    static constexpr size_t kChunk = 256 * 1024;
    std::unique_ptr<char[]> buffer(new char[kChunk]);
    int error = 0;
    for (;;) {
        const ssize_t got = ::read(in, buffer.get(), kChunk);
        if (got == 0)
            break;
        if (got < 0) {
            if (errno == EINTR)
                continue;
            error = errno;
            break;
        }
        // write() may take fewer bytes than asked, so the rest is offered again; after EINTR the
        // same bytes are retried.
        for (ssize_t done = 0; done < got && error == 0;) {
            const ssize_t put = ::write(out, buffer.get() + done, size_t(got - done));
            if (put < 0 && errno != EINTR)
                error = errno;
            else if (put > 0)
                done += put;
        }
        if (error != 0)
            break;
    }
    // fsync() and close() can report write errors that write() did not. The first error is kept,
    // and the incomplete copy is deleted below.
    if (error == 0 && ::fsync(out) != 0)
        error = errno;
    ::close(in);
    if (::close(out) != 0 && error == 0)
        error = errno;
    if (error != 0) {
        ::unlink(target.constData());
        fail(QStringLiteral("Die Sicherungskopie %1 kann nicht geschrieben werden: %2"), to, error);
    }
}

} // namespace

void checkBareFileName(const QString& name)
{
    // The trimmed text serves only the empty and dot checks, so a name such as " .. " is refused
    // too.
    const QString trimmed = name.trimmed();
    if (trimmed.isEmpty() || trimmed == u"." || trimmed == u".." || name.contains(u'/') ||
        name.contains(u'\\') || hasControlCharacter(name)) {
        throw platform::Exception(
            QStringLiteral("Der Dateiname \"%1\" im Updatekatalog ist kein einfacher Dateiname.").arg(name));
    }
}

void checkVersionForBackupName(const QString& version)
{
    if (version.contains(u'/') || version.contains(u'\\') || hasControlCharacter(version)) {
        throw platform::Exception(
            QStringLiteral("Die installierte Version \"%1\" kann nicht Teil eines Dateinamens sein.")
                .arg(version));
    }
}

void removeFile(const QString& path)
{
    if (::unlink(QFile::encodeName(path).constData()) != 0 && errno != ENOENT)
        fail(QStringLiteral("Die Datei %1 kann nicht gelöscht werden: %2"), path, errno);
}

void makeBackup(const QString& target, const QString& backup)
{
    removeFile(backup);
    // After a link both names share one file. The later rename gives the target's name to the new
    // file, and the backup keeps the old content without any copying. If linking fails for
    // whatever reason, the bytes are copied.
    if (::link(QFile::encodeName(target).constData(), QFile::encodeName(backup).constData()) == 0)
        return;
    copyFile(target, backup);
}

void applyPermissions(const QString& downloaded, const QString& installed)
{
    struct stat st
    {
    };
    mode_t mode = 0;
    if (::stat(QFile::encodeName(installed).constData(), &st) == 0) {
        mode = st.st_mode & 07777;
    } else if (::stat(QFile::encodeName(downloaded).constData(), &st) == 0) {
        // A new file keeps the mode the download got from the umask; a program may also be run
        // by whoever may read it.
        mode = st.st_mode & 07777;
        // Each read bit grants the matching execute bit: 0640 & 0444 is 0440, shifted right by two
        // it is 0110, so the mode becomes 0750.
        if (looksExecutable(downloaded))
            mode |= (mode & 0444) >> 2;
    } else {
        fail(QStringLiteral("Die Rechte der Datei %1 können nicht gesetzt werden: %2"), downloaded, errno);
    }
    if (::chmod(QFile::encodeName(downloaded).constData(), mode) != 0)
        fail(QStringLiteral("Die Rechte der Datei %1 können nicht gesetzt werden: %2"), downloaded, errno);
}

void replaceFile(const QString& source, const QString& target)
{
    // Both paths must lie on the same file system, else the rename fails.
    if (::rename(QFile::encodeName(source).constData(), QFile::encodeName(target).constData()) != 0)
        fail(QStringLiteral("Die Datei %1 kann nicht ersetzt werden: %2"), target, errno);
    syncFolderOf(target);
}

} // namespace updater::files
