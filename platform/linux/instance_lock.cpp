#include "platform/instance_lock.h"

#include "platform/exception.h"
#include "platform/system_info.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace platform {

namespace {

constexpr mode_t kLockFileMode = 0600;
constexpr qsizetype kMaxHolderBytes = 4096; // what is read of a holder's description
constexpr qsizetype kMaxHolderField = 255;  // characters kept of its program and user name

[[noreturn]] void fail(const QString& folder, const QString& reason)
{
    throw Exception(QStringLiteral("Die Sperre für den Ordner %1 kann nicht gesetzt werden: %2")
                        .arg(QDir::toNativeSeparators(folder), reason));
}

[[noreturn]] void failSystem(const QString& folder, int error)
{
    fail(folder, systemErrorText(error));
}

QString userNameOf(uid_t uid)
{
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size_t(size > 0 ? size : 16384));
    passwd entry{};
    passwd* result = nullptr;
    while (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &result) == ERANGE &&
           buffer.size() < (1u << 20))
        buffer.resize(buffer.size() * 2);
    if (result == nullptr || result->pw_name == nullptr)
        return QString::number(uid);
    return QString::fromLocal8Bit(result->pw_name);
}

// What is wrong with `status` as the lock file of a folder owned by `owner`, or an empty text.
QString problemOf(const struct stat& status, uid_t owner)
{
    if (S_ISLNK(status.st_mode))
        return QStringLiteral("ist ein symbolischer Verweis");
    if (S_ISDIR(status.st_mode))
        return QStringLiteral("ist ein Ordner");
    if (!S_ISREG(status.st_mode))
        return QStringLiteral("ist keine gewöhnliche Datei");
    if (status.st_uid != owner) {
        return QStringLiteral("gehört dem Benutzer %1, nicht %2, dem der Ordner gehört")
            .arg(userNameOf(status.st_uid), userNameOf(owner));
    }
    if ((status.st_mode & 07777) != kLockFileMode) {
        return QStringLiteral("hat die Rechte %1 statt 0600 (allein für ihren Besitzer les- und schreibbar)")
            .arg(QStringLiteral("%1").arg(status.st_mode & 07777, 4, 8, QLatin1Char('0')));
    }
    if (status.st_nlink != 1)
        return QStringLiteral("hat mehr als einen Namen");
    return {};
}

[[noreturn]] void refuseEntry(const fs::Folder& folder, const QString& name, const QString& problem)
{
    fail(folder.path(), QStringLiteral("Die Sperrdatei %1 %2. Das Onlineupdate benutzt sie nicht und "
                                       "schreibt nichts hinein; ein Administrator löscht sie, dann legt "
                                       "das Onlineupdate sie neu an.")
                            .arg(folder.pathOf(name), problem));
}

// Refuses what lies at `name` when it is not a lock file; returns when it is one, or when nothing
// is there any more.
void checkEntry(const fs::Folder& folder, const QString& name, uid_t owner)
{
    struct stat status{};
    if (::fstatat(folder.fd(), QFile::encodeName(name).constData(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT)
            return;
        failSystem(folder.path(), errno);
    }
    const QString problem = problemOf(status, owner);
    if (!problem.isEmpty())
        refuseEntry(folder, name, problem);
}

QString oneLine(const QString& text)
{
    QString clean;
    for (const QChar c : text) {
        if (c.unicode() >= 0x20 && c.unicode() != 0x7f)
            clean += c;
    }
    return clean.left(kMaxHolderField);
}

QByteArray describe(const LockHolder& holder)
{
    return "PID=" + QByteArray::number(holder.processId) + "\nPROGRAM=" + oneLine(holder.program).toUtf8() +
           "\nUSER=" + oneLine(holder.user).toUtf8() + '\n';
}

// The holder as it described itself in the lock file; what is missing stays empty.
LockHolder readHolder(int fd)
{
    QByteArray bytes(kMaxHolderBytes, Qt::Uninitialized);
    ssize_t got = -1;
    do {
        got = ::pread(fd, bytes.data(), size_t(bytes.size()), 0);
    } while (got < 0 && errno == EINTR);
    bytes.truncate(got > 0 ? qsizetype(got) : 0);
    LockHolder holder;
    bool pid = false, program = false, user = false;
    // A holder rewrites the file from its start and then cuts it: the first line of each key is its own.
    for (const QByteArray& line : bytes.split('\n')) {
        const qsizetype equals = line.indexOf('=');
        if (equals <= 0)
            continue;
        const QByteArray key = line.left(equals);
        const QString value = oneLine(QString::fromUtf8(line.mid(equals + 1)));
        if (key == "PID" && !pid) {
            pid = true;
            bool ok = false;
            const qint64 number = value.toLongLong(&ok);
            holder.processId = ok && number > 0 ? number : 0;
        } else if (key == "PROGRAM" && !program) {
            program = true;
            holder.program = value;
        } else if (key == "USER" && !user) {
            user = true;
            holder.user = value;
        }
    }
    if (holder.processId == 0)
        return {};
    return holder;
}

// Writes this process's description into the lock file it holds. Only a note for the next one who
// finds the lock busy: a failure leaves the file empty rather than failing the holder.
void writeHolder(int fd)
{
    const QByteArray text = describe(LockHolder::thisProcess());
    ssize_t written = -1;
    do {
        written = ::pwrite(fd, text.constData(), size_t(text.size()), 0);
    } while (written < 0 && errno == EINTR);
    const off_t end = written == text.size() ? off_t(text.size()) : 0;
    [[maybe_unused]] const int cut = ::ftruncate(fd, end);
}

// Opens the existing lock file for writing, or creates it (mode 0600, the folder's owner's). -1 with
// errno set when it can be neither.
int openOrCreate(const fs::Folder& folder, const QString& name, const struct stat& folderStatus)
{
    const QByteArray encoded = QFile::encodeName(name);
    for (int attempt = 0; attempt < 8; ++attempt) {
        const int fd = ::openat(folder.fd(), encoded.constData(),
                                O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
        if (fd >= 0 || errno != ENOENT)
            return fd;
        // O_EXCL never follows a link: a link planted meanwhile makes this fail with EEXIST.
        const int created = ::openat(folder.fd(), encoded.constData(),
                                     O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY,
                                     kLockFileMode);
        if (created < 0) {
            if (errno == EEXIST)
                continue;
            return -1;
        }
        // Nobody else can open it yet (0600 or less, ours): give it its mode whatever the umask, and
        // to the folder's owner when root made it.
        struct stat status{};
        int error = 0;
        if (::fchmod(created, kLockFileMode) != 0 || ::fstat(created, &status) != 0)
            error = errno;
        else if (status.st_uid != folderStatus.st_uid && ::fchown(created, folderStatus.st_uid, folderStatus.st_gid) != 0)
            error = errno;
        if (error != 0) {
            ::unlinkat(folder.fd(), encoded.constData(), 0);
            ::close(created);
            failSystem(folder.path(), error);
        }
        return created;
    }
    errno = EEXIST;
    return -1;
}

} // namespace

LockHolder LockHolder::thisProcess()
{
    LockHolder holder;
    holder.processId = qint64(::getpid());
    holder.program = QFileInfo(executablePath()).fileName();
    if (holder.program.isEmpty()) {
        QFile comm(QStringLiteral("/proc/self/comm"));
        if (comm.open(QIODevice::ReadOnly))
            holder.program = QString::fromLocal8Bit(comm.readAll()).trimmed();
    }
    holder.user = effectiveUserName();
    if (holder.user.isEmpty())
        holder.user = QString::number(::geteuid());
    return holder;
}

InstanceLock::~InstanceLock()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

InstanceLock::InstanceLock(InstanceLock&& other) noexcept
    : m_state(other.m_state), m_fd(other.m_fd), m_holder(std::move(other.m_holder))
{
    other.m_state = State::NotOurs;
    other.m_fd = -1;
}

InstanceLock& InstanceLock::operator=(InstanceLock&& other) noexcept
{
    if (this != &other) {
        if (m_fd >= 0)
            ::close(m_fd);
        m_state = other.m_state;
        m_fd = other.m_fd;
        m_holder = std::move(other.m_holder);
        other.m_state = State::NotOurs;
        other.m_fd = -1;
    }
    return *this;
}

InstanceLock InstanceLock::tryAcquire(const QString& folder, const QString& fileName)
{
    fs::Folder opened;
    try {
        opened = fs::Folder::open(folder);
    } catch (const fs::FileError& error) {
        failSystem(folder, error.error());
    }
    return tryAcquire(opened, fileName);
}

InstanceLock InstanceLock::tryAcquire(const fs::Folder& folder, const QString& fileName)
{
    if (fileName.isEmpty() || fileName.contains(u'/') || fileName == u"." || fileName == u"..")
        fail(folder.path(), QStringLiteral("\"%1\" ist kein einfacher Dateiname.").arg(fileName));
    struct stat folderStatus{};
    if (::fstat(folder.fd(), &folderStatus) != 0)
        failSystem(folder.path(), errno);

    // Only the folder's owner and root may hold it: the lock file is theirs alone.
    InstanceLock lock;
    const uid_t me = ::geteuid();
    if (me != 0 && me != folderStatus.st_uid)
        return lock;

    int fd = openOrCreate(folder, fileName, folderStatus);
    if (fd < 0) {
        const int error = errno;
        checkEntry(folder, fileName, folderStatus.st_uid); // names a link, a folder, another owner
        if (error == EROFS || error == EACCES || error == EPERM) {
            // A lock file as it must be that its owner may not open, or none that may be made: this
            // process may not write there.
            return lock;
        }
        failSystem(folder.path(), error);
    }
    struct stat status{};
    if (::fstat(fd, &status) != 0) {
        const int error = errno;
        ::close(fd);
        failSystem(folder.path(), error);
    }
    const QString problem = problemOf(status, folderStatus.st_uid);
    if (!problem.isEmpty()) {
        ::close(fd);
        refuseEntry(folder, fileName, problem);
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);

    struct flock request{};
    request.l_type = F_WRLCK;
    request.l_whence = SEEK_SET;
    request.l_start = 0;
    request.l_len = 0; // the whole file
    int result = 0;
    do {
        result = ::fcntl(fd, F_OFD_SETLK, &request);
    } while (result != 0 && errno == EINTR);
    if (result != 0) {
        const int error = errno;
        if (error == EAGAIN || error == EACCES) {
            lock.m_state = State::Busy;
            lock.m_holder = readHolder(fd);
            ::close(fd);
            return lock;
        }
        ::close(fd);
        failSystem(folder.path(), error);
    }
    writeHolder(fd);
    lock.m_state = State::Held;
    lock.m_fd = fd;
    return lock;
}

} // namespace platform
