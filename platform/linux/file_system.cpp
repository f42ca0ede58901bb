/*
 * Does its file work relative to open folder descriptors: Folder resolves bare names with the *at
 * calls, and File owns each descriptor that results. New content is written under a temporary
 * name, flushed, closed and then renamed onto its target, so that a reader finds the old file or
 * the new one, whole. Operations that change files ask a mutex-guarded fault table first, which
 * can fail or stop them at a chosen call. Failures are thrown as FileError with the errno and a
 * message naming the path; the small-file readers turn them into a result instead.
 */
#include "platform/file_system.h"

#include "platform/file_system_faults.h"
#include "platform/path_case.h"
#include "platform/system_info.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <linux/magic.h>
#include <sys/mman.h>
#include <sys/vfs.h>
#include <unistd.h>
#include <utility>

namespace platform::fs {

// ---- test faults ----------------------------------------------------------------------------------

namespace faults {
namespace {

// Errno values are positive and 0 means "act", so -1 cannot be mistaken for either.
constexpr int kCrash = -1;
// Relies on Remove being the last enumerator: one added behind it would index past the end of
// `always`.
constexpr size_t kOperations = size_t(Operation::Remove) + 1;

// Read without the mutex before an operation, so that an unarmed process pays for one relaxed load
// and no lock. The table itself, g_state, is touched only under g_mutex.
std::atomic<bool> g_armed{false};
std::mutex g_mutex;

// Holds one numbered fault (`at` with `error` or `crash`) and, beside it, a standing error per
// operation. `count` runs over all operations together: `at` = 3 means the third one of whatever
// kind, on whatever file.
struct State
{
    long count = 0;
    long at = 0; // 0: none
    int error = 0;
    bool crash = false;
    bool fired = false;
    bool crashed = false;
    std::array<int, kOperations> always{};
};
State g_state;

// What the next changing call of `operation` does: 0 act, an errno to fail with, or kCrash.
int faultFor(Operation operation)
{
    std::lock_guard lock(g_mutex);
    // Once crashed, nothing may change the disk any more, so later operations crash too. They are
    // not counted, and calls() stays at the crash point.
    if (g_state.crashed)
        return kCrash;
    ++g_state.count;
    // The count is raised first, so the first operation is number 1. After failAt(2, ENOSPC), the
    // first acts, the second fails with ENOSPC, and the third acts again unless a standing error
    // is set for it.
    if (g_state.at > 0 && g_state.count == g_state.at) {
        g_state.fired = true;
        if (g_state.crash) {
            g_state.crashed = true;
            return kCrash;
        }
        return g_state.error;
    }
    return g_state.always[size_t(operation)];
}

} // namespace

void failAt(long k, int error)
{
    std::lock_guard lock(g_mutex);
    // Restarts the count and clears an earlier crash, but carries over the errors of failAlways(),
    // so that both kinds can be combined in either order. With k = 0 no fault is planted, and the
    // operations are merely counted.
    g_state = State{.always = g_state.always};
    g_state.at = k;
    g_state.error = error;
    g_armed = true;
}

void crashAt(long k)
{
    std::lock_guard lock(g_mutex);
    g_state = State{.always = g_state.always};
    g_state.at = k;
    g_state.crash = true;
    g_armed = true;
}

void failAlways(Operation operation, int error)
{
    std::lock_guard lock(g_mutex);
    // Leaves the count and a numbered fault as they are. An error of 0 lifts the standing fault of
    // this operation, though counting goes on until reset().
    g_state.always[size_t(operation)] = error;
    g_armed = true;
}

void reset()
{
    std::lock_guard lock(g_mutex);
    g_state = State{};
    g_armed = false;
}

long calls()
{
    // Covers the time since the last failAt(), crashAt() or reset(), and only while armed, because
    // unarmed operations do not reach the counter.
    std::lock_guard lock(g_mutex);
    return g_state.count;
}

bool fired()
{
    std::lock_guard lock(g_mutex);
    return g_state.fired;
}

} // namespace faults

namespace {

using faults::Operation;

// 0 to go on with the call, else the errno to fail it with; throws at a simulated crash.
int injected(Operation operation)
{
    if (!faults::g_armed.load(std::memory_order_relaxed))
        return 0;
    const int fault = faults::faultFor(operation);
    if (fault == faults::kCrash)
        throw faults::SimulatedCrash{};
    return fault;
}

// The same for calls that cannot throw: a simulated crash makes them fail with EIO.
int injectedQuietly(Operation operation) noexcept
{
    if (!faults::g_armed.load(std::memory_order_relaxed))
        return 0;
    const int fault = faults::faultFor(operation);
    // The caller is noexcept, and an exception leaving it would terminate the process.
    return fault == faults::kCrash ? EIO : fault;
}

QString native(const QString& path)
{
    return QDir::toNativeSeparators(path);
}

// `what` has %1 for the path and %2 for the system's text. Both are filled in by one arg() call,
// so that a file name containing "%2" is not taken for a placeholder.
[[noreturn]] void fail(int error, const QString& what, const QString& path)
{
    throw FileError(error, what.arg(native(path), systemErrorText(error)));
}

[[noreturn]] void fail2(int error, const QString& what, const QString& path1, const QString& path2)
{
    throw FileError(error, what.arg(native(path1), native(path2), systemErrorText(error)));
}

QByteArray encoded(const QString& name)
{
    return QFile::encodeName(name);
}

// The *at calls resolve a name against the folder's descriptor. A slash or ".." would let it lead
// out of that folder, and "." would name the folder itself.
void checkBareName(const QString& name)
{
    if (name.isEmpty() || name.contains(u'/') || name == u"." || name == u"..")
        throw FileError(EINVAL, QStringLiteral("Der Name \"%1\" ist kein einfacher Dateiname.").arg(name));
}

// Gives exactly 16 lower-case digits, filled with zeros on the left, because isTemporaryName()
// accepts no other length: 0x1f becomes "000000000000001f".
QString randomHex()
{
    return QStringLiteral("%1").arg(QRandomGenerator::global()->generate64(), 16, 16, QLatin1Char('0'));
}

// These errors say that a further name cannot be made here, by this file system or for this file,
// while a copy or a rename may still work. EMLINK belongs to them: the file already has as many
// names as it can.
bool isLinkUnsupported(int error)
{
    return error == EPERM || error == EXDEV || error == EMLINK || error == ENOTSUP || error == ENOSYS;
}

} // namespace

// ---- names and helpers ----------------------------------------------------------------------------

QString temporaryName(TemporaryKind kind, const QString& forName)
{
    // The forms made here and the tests in isTemporaryName() and replacementTargetOf() must change
    // together, or the names are no longer recognised.
    switch (kind) {
    case TemporaryKind::Download:
        return QLatin1String(kDownloadPrefix) + randomHex() + QLatin1String(kPartSuffix);
    case TemporaryKind::Backup:
        return QLatin1String(kBackupPrefix) + randomHex() + QLatin1String(kPartSuffix);
    case TemporaryKind::Replacement:
        break;
    }
    // A 64-bit number has at most 13 digits in base 36 (2^64 lies between 36^12 and 36^13), so
    // filling up to 13 gives a fixed length. The target's name stays readable in the middle, from
    // where replacementTargetOf() takes it.
    return u'.' + forName + u'.' +
           QString::number(QRandomGenerator::global()->generate64(), 36).rightJustified(13, u'0') +
           QLatin1String(kReplacementSuffix);
}

// Decides by the form of the name alone, without looking at the file. Length and alphabet have to
// match what temporaryName() makes, so that a name which merely begins or ends alike is not
// accepted.
bool isTemporaryName(const QString& name)
{
    const auto isHex = [](QStringView digits) {
        for (const QChar c : digits) {
            if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f')))
                return false;
        }
        return digits.size() == 16;
    };
    for (const char* prefix : {kDownloadPrefix, kBackupPrefix}) {
        const QLatin1String start(prefix);
        const QLatin1String end(kPartSuffix);
        // The exact length also keeps prefix and suffix from overlapping and the 16 characters cut
        // out below within the name.
        if (name.startsWith(start) && name.endsWith(end) && name.size() == start.size() + 16 + end.size())
            return isHex(QStringView(name).sliced(start.size(), 16));
    }
    const QLatin1String tmp(kReplacementSuffix);
    if (!name.startsWith(u'.') || !name.endsWith(tmp))
        return false;
    const QStringView inner = QStringView(name).sliced(1, name.size() - 1 - tmp.size());
    // The last dot is the separator, because the target may contain dots itself. For the target
    // "a.ini" the inner part has 19 characters, the dot is at 5, and 19 - 5 - 1 = 13. A dot at 0
    // would mean an empty target.
    const qsizetype dot = inner.lastIndexOf(u'.');
    if (dot <= 0 || inner.size() - dot - 1 != 13)
        return false;
    for (const QChar c : inner.sliced(dot + 1)) {
        if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'z')))
            return false;
    }
    return true;
}

QString replacementTargetOf(const QString& name)
{
    const QLatin1String tmp(kReplacementSuffix);
    // Download and backup names pass isTemporaryName() too but carry no target, so they are sorted
    // out by prefix. The empty string says that there is none.
    if (!isTemporaryName(name) || !name.endsWith(tmp) || name.startsWith(QLatin1String(kDownloadPrefix)) ||
        name.startsWith(QLatin1String(kBackupPrefix)))
        return QString();
    const QString inner = name.sliced(1, name.size() - 1 - tmp.size());
    return inner.left(inner.lastIndexOf(u'.'));
}

mode_t newFileMode()
{
    // /proc/self/status tells the umask without changing it, which other threads could notice. It
    // is read once, not for every file a run puts in place: our programs set their umask, if at
    // all, before they write their first file.
    static const mode_t mode = [] {
        // The "e" opens it close-on-exec, so that a program started meanwhile by another thread
        // does not inherit it.
        if (FILE* status = std::fopen("/proc/self/status", "re")) {
            char line[256];
            unsigned mask = 0;
            bool found = false;
            while (std::fgets(line, sizeof line, status) != nullptr) {
                if (std::sscanf(line, "Umask: %o", &mask) == 1) {
                    found = true;
                    break;
                }
            }
            std::fclose(status);
            // A umask of 022 gives 0666 & ~022 = 0644, which is also the mode used when the line
            // cannot be read.
            if (found)
                return mode_t(0666 & ~mode_t(mask));
        }
        return mode_t(0644);
    }();
    return mode;
}

// write() may take less than it was given: of 100 bytes it may take 60, and the next round
// continues at byte 60 with 40 left. The result is 0 or an errno, and on an error part of the data
// may already be written.
int writeAllTo(int fd, const char* data, size_t size) noexcept
{
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        // A return of 0 sets no errno, and trying again could loop without end.
        if (written == 0)
            return EIO;
        data += written;
        size -= size_t(written);
    }
    return 0;
}

// ---- File -----------------------------------------------------------------------------------------

File::~File()
{
    // An error of this close() goes unnoticed. Whoever must know that the data arrived calls
    // flush() and close() before destruction.
    if (m_fd >= 0)
        ::close(m_fd);
}

File::File(File&& other) noexcept : m_fd(other.m_fd), m_path(std::move(other.m_path))
{
    other.m_fd = -1;
}

// The caller has to close the descriptor from here on; the path stays for messages.
int File::release() noexcept
{
    const int fd = m_fd;
    m_fd = -1;
    return fd;
}

File& File::operator=(File&& other) noexcept
{
    if (this != &other) {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = other.m_fd;
        m_path = std::move(other.m_path);
        other.m_fd = -1;
    }
    return *this;
}

void File::write(const char* data, qsizetype size)
{
    // Counts as one operation, however many write() calls the data takes.
    int error = injected(Operation::Write);
    if (error == 0)
        error = writeAllTo(m_fd, data, size_t(size));
    if (error != 0)
        fail(error, QStringLiteral("Die Datei %1 kann nicht geschrieben werden: %2"), m_path);
}

void File::truncateToStart()
{
    int error = injected(Operation::Write);
    // Both calls are needed: ftruncate() leaves the offset where it was, and the next write there
    // would put a gap of zero bytes before its data.
    if (error == 0 && (::ftruncate(m_fd, 0) != 0 || ::lseek(m_fd, 0, SEEK_SET) != 0))
        error = errno;
    if (error != 0)
        fail(error, QStringLiteral("Die Datei %1 kann nicht geschrieben werden: %2"), m_path);
}

void File::flush()
{
    int error = injected(Operation::FlushFile);
    if (error == 0 && ::fsync(m_fd) != 0)
        error = errno;
    if (error != 0)
        fail(error, QStringLiteral("Die Datei %1 kann nicht auf den Datenträger geschrieben werden: %2"),
             m_path);
}

// Starts the writing of dirty pages without waiting for it, and a length of 0 reaches to the end
// of the file. It covers no metadata and reports nothing, so it does not replace flush().
void File::startWriteBack(qint64 offset, qint64 length) const noexcept
{
    ::sync_file_range(m_fd, offset, length, SYNC_FILE_RANGE_WRITE);
}

// Shared by the owner and the one thread it starts. `mutex` guards the three flags and `error`,
// while `fd` and `path` are set before the thread runs and only read afterwards. The descriptor is
// borrowed: the File must stay open as long as the flusher lives.
struct BackgroundFlusher::State
{
    int fd;
    QString path;
    std::mutex mutex;
    std::condition_variable wake;
    bool requested = false;
    bool busy = false;
    bool stopping = false;
    int error = 0; // of the first failed flush
    std::thread thread;

    void run()
    {
        std::unique_lock lock(mutex);
        for (;;) {
            wake.wait(lock, [this] { return requested || stopping; });
            if (!requested)
                return;
            requested = false;
            busy = true;
            // The slow flush runs unlocked, so that request() does not wait for the disk. `busy`
            // stands in for the lock and tells request() and finish() that a flush is under way.
            lock.unlock();
            const int result = ::fdatasync(fd) == 0 ? 0 : errno;
            lock.lock();
            busy = false;
            // The first error is kept, because the system may report a lost write only once and a
            // later flush can then succeed.
            if (error == 0)
                error = result;
            wake.notify_all();
        }
    }
};

BackgroundFlusher::BackgroundFlusher(const File& file) : m_state(std::make_unique<State>())
{
    m_state->fd = file.fd();
    m_state->path = file.path();
    // The thread gets the address of the State on the heap, not of this object.
    m_state->thread = std::thread([state = m_state.get()] { state->run(); });
}

BackgroundFlusher::~BackgroundFlusher()
{
    {
        const std::lock_guard lock(m_state->mutex);
        m_state->stopping = true;
        // run() serves a request before it looks at `stopping`, so one not yet begun is withdrawn
        // here. A flush already running is still waited for by join().
        m_state->requested = false;
    }
    m_state->wake.notify_all();
    m_state->thread.join();
}

void BackgroundFlusher::request() noexcept
{
    {
        const std::lock_guard lock(m_state->mutex);
        // A request during a flush is dropped, not queued. What was written since that flush began
        // is left to a later request or to File::flush().
        if (m_state->busy)
            return;
        m_state->requested = true;
    }
    m_state->wake.notify_all();
}

// Withdraws a request not yet begun, waits for a running flush and throws the first error of all
// flushes so far. It does not flush by itself, so the last writes need File::flush(). The error
// stays set, and a second call throws it again.
void BackgroundFlusher::finish()
{
    std::unique_lock lock(m_state->mutex);
    m_state->requested = false;
    m_state->wake.wait(lock, [this] { return !m_state->busy; });
    if (m_state->error != 0)
        fail(m_state->error, QStringLiteral("Die Datei %1 kann nicht auf den Datenträger geschrieben werden: %2"),
             m_state->path);
}

void File::setMode(mode_t mode)
{
    // fchmod() ignores the umask, unlike the mode given when a file is created, so the file gets
    // exactly these bits.
    int error = injected(Operation::SetMode);
    if (error == 0 && ::fchmod(m_fd, mode) != 0)
        error = errno;
    if (error != 0)
        fail(error, QStringLiteral("Die Rechte der Datei %1 können nicht gesetzt werden: %2"), m_path);
}

bool File::setOwner(uid_t uid, gid_t gid)
{
    int error = injected(Operation::SetOwner);
    if (error == 0 && ::fchown(m_fd, uid, gid) != 0)
        error = errno;
    // Lacking the right to give a file away is an answer for the caller, not a failure; a planted
    // EPERM takes the same way.
    if (error == EPERM)
        return false;
    if (error != 0)
        fail(error, QStringLiteral("Der Besitzer der Datei %1 kann nicht gesetzt werden: %2"), m_path);
    return true;
}

void File::close()
{
    const int fd = m_fd;
    // Given up before the call, so that the destructor does not close the number again, which
    // another thread may have received for a new file by then.
    m_fd = -1;
    int error = injected(Operation::Close);
    // On Linux the descriptor is gone even when close() reports EINTR, so that one does not count.
    // With a planted errno the descriptor is closed all the same, and the planted error is the one
    // thrown.
    if (fd >= 0 && ::close(fd) != 0 && error == 0 && errno != EINTR)
        error = errno;
    if (error != 0)
        fail(error, QStringLiteral("Die Datei %1 kann nicht geschrieben werden: %2"), m_path);
}

struct stat File::status() const
{
    struct stat st
    {
    };
    if (::fstat(m_fd, &st) != 0)
        fail(errno, QStringLiteral("Die Datei %1 kann nicht geprüft werden: %2"), m_path);
    return st;
}

// Returns less than `size` only at the end of the file, since short reads are continued and errors
// thrown. readAll(), sameContent() and writeCopyInto() end their loops on that.
qsizetype File::read(char* into, qsizetype size) const
{
    qsizetype done = 0;
    while (done < size) {
        const ssize_t got = ::read(m_fd, into + done, size_t(size - done));
        if (got < 0) {
            if (errno == EINTR)
                continue;
            fail(errno, QStringLiteral("Die Datei %1 kann nicht gelesen werden: %2"), m_path);
        }
        if (got == 0)
            break;
        done += got;
    }
    return done;
}

std::optional<QByteArray> File::readAll(qint64 maxSize) const
{
    QByteArray bytes;
    char buffer[65536];
    for (;;) {
        const qsizetype got = read(buffer, sizeof buffer);
        // Tested before appending, so exactly maxSize bytes still pass. With a limit of 100000 and
        // a file of 100001 bytes, the first round brings 65536 and the second 34465; the sum is
        // over the limit, and nothing is returned.
        if (bytes.size() + got > maxSize)
            return std::nullopt;
        bytes.append(buffer, got);
        if (got < qsizetype(sizeof buffer))
            return bytes;
    }
}

// ---- Folder ---------------------------------------------------------------------------------------

Folder Folder::open(const QString& path)
{
    // An empty path means the current folder, while the message shows the path as it was given.
    const QString usable = path.isEmpty() ? QStringLiteral(".") : path;
    const int fd = ::open(encoded(usable).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        fail(errno, QStringLiteral("Der Ordner %1 kann nicht geöffnet werden: %2"), path);
    QString kept = usable;
    // "/tmp//" is kept as "/tmp"; the length test leaves "/" itself alone.
    while (kept.size() > 1 && kept.endsWith(u'/'))
        kept.chop(1);
    return Folder(fd, kept);
}

Folder::~Folder()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

Folder::Folder(Folder&& other) noexcept : m_fd(other.m_fd), m_path(std::move(other.m_path))
{
    other.m_fd = -1;
}

Folder& Folder::operator=(Folder&& other) noexcept
{
    if (this != &other) {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = other.m_fd;
        m_path = std::move(other.m_path);
        other.m_fd = -1;
    }
    return *this;
}

// Builds a text for messages. The calls themselves go through m_fd, so they still reach the right
// folder when it has been renamed and this path is out of date.
QString Folder::pathOf(const QString& name) const
{
    return native(m_path.endsWith(u'/') ? m_path + name : m_path + u'/' + name);
}

Folder Folder::openFolder(const QString& name, Links links) const
{
    checkBareName(name);
    const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (links == Links::NoFollow ? O_NOFOLLOW : 0);
    const int fd = ::openat(m_fd, encoded(name).constData(), flags);
    if (fd < 0)
        fail(errno, QStringLiteral("Der Ordner %1 kann nicht geöffnet werden: %2"), pathOf(name));
    return Folder(fd, pathOf(name));
}

Folder Folder::duplicate() const
{
    // A plain dup() would lose close-on-exec. The copy shares its read position with the original.
    const int fd = ::fcntl(m_fd, F_DUPFD_CLOEXEC, 0);
    if (fd < 0)
        fail(errno, QStringLiteral("Der Ordner %1 kann nicht geöffnet werden: %2"), m_path);
    return Folder(fd, m_path);
}

std::optional<struct stat> Folder::status(const QString& name, Links links) const
{
    checkBareName(name);
    struct stat st
    {
    };
    if (::fstatat(m_fd, encoded(name).constData(), &st, links == Links::NoFollow ? AT_SYMLINK_NOFOLLOW : 0) ==
        0)
        return st;
    // With links followed, a link that leads nowhere counts as missing too. Other errors, such as
    // a lack of rights, are thrown, because they do not show that the name is free.
    if (errno == ENOENT)
        return std::nullopt;
    fail(errno, QStringLiteral("Die Datei %1 kann nicht geprüft werden: %2"), pathOf(name));
}

QStringList Folder::entryNames() const
{
    // The folder is opened again, since readdir() moves a position that m_fd shares with its
    // duplicates, and closedir() closes the descriptor it works on.
    const int fd = ::openat(m_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* dir = fd >= 0 ? ::fdopendir(fd) : nullptr;
    if (dir == nullptr) {
        const int error = errno;
        if (fd >= 0)
            ::close(fd);
        fail(error, QStringLiteral("Der Ordner %1 kann nicht gelesen werden: %2"), m_path);
    }
    QStringList names;
    while (const dirent* entry = ::readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            names.append(QFile::decodeName(entry->d_name));
    }
    ::closedir(dir);
    return names;
}

QStringList Folder::entriesMatchingCase(const QString& name) const
{
    // The exact spelling goes to the front, so that a caller who takes the first match gets it
    // when it exists. The others keep the folder's order.
    QStringList matches;
    for (const QString& entry : entryNames()) {
        if (sameNameIgnoringCase(entry, name)) {
            if (entry == name)
                matches.prepend(entry);
            else
                matches.append(entry);
        }
    }
    return matches;
}

File Folder::openForReading(const QString& name, Links links) const
{
    checkBareName(name);
    // O_NONBLOCK keeps the open from waiting for a writer when the name is a FIFO, and O_NOCTTY
    // keeps a terminal from becoming the controlling one. The type is not checked here: callers
    // that need a regular file look at the status.
    const int flags =
        O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | (links == Links::NoFollow ? O_NOFOLLOW : 0);
    const int fd = ::openat(m_fd, encoded(name).constData(), flags);
    if (fd < 0)
        fail(errno, QStringLiteral("Die Datei %1 kann nicht gelesen werden: %2"), pathOf(name));
    // Reads block as usual from here on.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return File(fd, pathOf(name));
}

File Folder::openForAppending(const QString& name) const
{
    checkBareName(name);
    // Without O_CREAT a missing file is an error. The offset is moved to the end once and O_APPEND
    // is not set, so a later seek changes where writes go.
    int error = injected(Operation::Create);
    int fd = -1;
    if (error == 0) {
        fd = ::openat(m_fd, encoded(name).constData(), O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
        struct stat status{};
        if (fd < 0)
            error = errno;
        else if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || ::lseek(fd, 0, SEEK_END) < 0)
            error = errno != 0 ? errno : EINVAL;
        if (error != 0 && fd >= 0)
            ::close(fd);
    }
    if (error != 0)
        fail(error, QStringLiteral("Die Datei %1 kann nicht geöffnet werden: %2"), pathOf(name));
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return File(fd, pathOf(name));
}

// With O_EXCL anything at the name makes the call fail, even a link. With O_TRUNC an existing file
// is emptied but keeps its mode and owner, since `mode`, less the umask, applies only to a file
// made here.
File Folder::create(const QString& name, mode_t mode, int flags) const
{
    checkBareName(name);
    int error = injected(Operation::Create);
    int fd = -1;
    if (error == 0) {
        fd = ::openat(m_fd, encoded(name).constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | flags, mode);
        if (fd < 0)
            error = errno;
    }
    if (error != 0)
        fail(error, QStringLiteral("Die Datei %1 kann nicht angelegt werden: %2"), pathOf(name));
    return File(fd, pathOf(name));
}

File Folder::createNew(const QString& name, mode_t mode) const
{
    return create(name, mode, O_EXCL);
}

File Folder::createOrTruncate(const QString& name, mode_t mode) const
{
    return create(name, mode, O_TRUNC);
}

File Folder::createTemporary(TemporaryKind kind, mode_t mode, QString& name, const QString& forName) const
{
    // Starts as EEXIST so that the loop is entered. A taken name is tried again with new random
    // digits, up to 16 times, and any other error ends the loop at once. O_EXCL makes the test and
    // the creation one step.
    int error = EEXIST;
    for (int attempt = 0; attempt < 16 && error == EEXIST; ++attempt) {
        name = temporaryName(kind, forName);
        error = injected(Operation::Create);
        if (error != 0)
            break;
        const int fd = ::openat(m_fd, encoded(name).constData(),
                                O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd >= 0)
            return File(fd, pathOf(name));
        error = errno;
    }
    // Callers remove leftovers by name, so none is handed back for a file that was not made.
    name.clear();
    fail(error, QStringLiteral("Im Ordner %1 kann keine Datei angelegt werden: %2"), m_path);
}

File Folder::createUnnamed(mode_t mode, QString& name, TemporaryKind kind) const
{
    name.clear();
    int error = injected(Operation::Create);
    if (error == 0) {
        const int fd = ::openat(m_fd, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, mode);
        if (fd >= 0)
            return File(fd, m_path);
        error = errno;
    }
    // EOPNOTSUPP comes from a file system without O_TMPFILE, EISDIR from a kernel that does not
    // know the flag. In these cases the file gets a temporary name, and a non-empty `name` tells
    // the caller that it has one to remove or rename.
    if (error != EOPNOTSUPP && error != EISDIR)
        fail(error, QStringLiteral("Im Ordner %1 kann keine Datei angelegt werden: %2"), m_path);
    return createTemporary(kind, mode, name);
}

void Folder::linkIn(const File& file, const QString& to) const
{
    checkBareName(to);
    const QByteArray target = encoded(to);
    // Gives a file from createUnnamed() its name. A link does not replace: if `to` exists, EEXIST
    // is thrown.
    int error = injected(Operation::Link);
    if (error == 0 && ::linkat(file.fd(), "", m_fd, target.constData(), AT_EMPTY_PATH) != 0) {
        error = errno;
        // Linking by descriptor alone needs a right the process may lack (ENOENT on older
        // systems): the descriptor's entry in /proc leads to the same file.
        if (error == ENOENT || error == EPERM) {
            const QByteArray proc = "/proc/self/fd/" + QByteArray::number(file.fd());
            error = ::linkat(AT_FDCWD, proc.constData(), m_fd, target.constData(), AT_SYMLINK_FOLLOW) == 0
                        ? 0
                        : errno;
        }
    }
    if (error != 0)
        fail2(error, QStringLiteral("Die Datei %1 kann nicht als %2 verknüpft werden: %3"), file.path(),
              pathOf(to));
}

void Folder::rename(const QString& from, const QString& to) const
{
    renameInto(from, *this, to);
}

void Folder::renameInto(const QString& from, const Folder& target, const QString& to) const
{
    checkBareName(from);
    checkBareName(to);
    int error = injected(Operation::Rename);
    // An existing `to` is replaced in one step. Both folders must be on one file system, else
    // EXDEV is thrown.
    if (error == 0 && ::renameat(m_fd, encoded(from).constData(), target.m_fd, encoded(to).constData()) != 0)
        error = errno;
    if (error != 0)
        fail2(error, QStringLiteral("Die Datei %1 kann nicht in %2 umbenannt werden: %3"), pathOf(from),
              target.pathOf(to));
}

// Tries up to three ways: a rename that refuses to replace, a link followed by removing the old
// name, and a look followed by a plain rename. False means that `to` is taken and `from` is still
// in place.
bool Folder::renameNoReplace(const QString& from, const QString& to) const
{
    checkBareName(from);
    checkBareName(to);
    int error = injected(Operation::Rename);
    if (error == 0) {
        const QByteArray source = encoded(from);
        const QByteArray target = encoded(to);
        if (::renameat2(m_fd, source.constData(), m_fd, target.constData(), RENAME_NOREPLACE) == 0)
            return true;
        error = errno;
        if (error == EINVAL || error == ENOSYS || error == ENOTSUP) {
            // The file system cannot rename without replacing: a link cannot replace either.
            if (::linkat(m_fd, source.constData(), m_fd, target.constData(), 0) == 0) {
                ::unlinkat(m_fd, source.constData(), 0);
                return true;
            }
            // An EEXIST from the link goes on to the test below, just like one from renameat2().
            error = errno;
            if (isLinkUnsupported(error)) {
                // Neither: look, then rename (only another copy of this program could step in).
                struct stat st
                {
                };
                if (::fstatat(m_fd, target.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0)
                    return false;
                if (::renameat(m_fd, source.constData(), m_fd, target.constData()) == 0)
                    return true;
                error = errno;
            }
        }
    }
    if (error == EEXIST)
        return false;
    fail2(error, QStringLiteral("Die Datei %1 kann nicht in %2 umbenannt werden: %3"), pathOf(from),
          pathOf(to));
}

Folder::LinkResult Folder::link(const QString& from, const QString& to) const
{
    checkBareName(from);
    checkBareName(to);
    int error = injected(Operation::Link);
    // Without AT_SYMLINK_FOLLOW a symbolic link gets the second name itself, not the file it leads
    // to.
    if (error == 0 && ::linkat(m_fd, encoded(from).constData(), m_fd, encoded(to).constData(), 0) == 0)
        return LinkResult::Linked;
    if (error == 0)
        error = errno;
    if (error == EEXIST)
        return LinkResult::Exists;
    if (isLinkUnsupported(error))
        return LinkResult::Unsupported;
    fail2(error, QStringLiteral("Die Datei %1 kann nicht als %2 verknüpft werden: %3"), pathOf(from),
          pathOf(to));
}

bool Folder::remove(const QString& name) const
{
    checkBareName(name);
    int error = injected(Operation::Remove);
    // Without AT_REMOVEDIR a folder is refused. A name already gone gives false, so a removal can
    // be repeated.
    if (error == 0 && ::unlinkat(m_fd, encoded(name).constData(), 0) == 0)
        return true;
    if (error == 0)
        error = errno;
    if (error == ENOENT)
        return false;
    fail(error, QStringLiteral("Die Datei %1 kann nicht gelöscht werden: %2"), pathOf(name));
}

// Meant for clean-up while another error is on its way, so its own failure is swallowed. An empty
// name means there is nothing to remove. The name is not checked, because checkBareName() throws.
void Folder::removeQuietly(const QString& name) const noexcept
{
    if (name.isEmpty() || injectedQuietly(Operation::Remove) != 0)
        return;
    ::unlinkat(m_fd, QFile::encodeName(name).constData(), 0);
}

// Flushing a file does not cover its entry in the folder: without this a new, renamed or removed
// name can be undone by a power cut. EINVAL comes from file systems that cannot flush a folder,
// and is passed over.
void Folder::flush() const
{
    int error = injected(Operation::FlushFolder);
    if (error == 0 && ::fsync(m_fd) != 0 && errno != EINVAL)
        error = errno;
    if (error != 0)
        fail(error, QStringLiteral("Der Ordner %1 kann nicht auf den Datenträger geschrieben werden: %2"),
             m_path);
}

// ---- steps ----------------------------------------------------------------------------------------

void copyOwnerAndMode(const struct stat& like, File& file)
{
    const struct stat current = file.status();
    // When setOwner() answers false, the file stays with the user of this process and still gets
    // the mode.
    if (current.st_uid != like.st_uid || current.st_gid != like.st_gid)
        file.setOwner(like.st_uid, like.st_gid);
    file.setMode(withoutSetId(like.st_mode));
}

// The mask cuts the file type off st_mode, and the sticky bit survives: 0104755 becomes 0755.
mode_t withoutSetId(mode_t mode)
{
    return mode & 07777 & ~mode_t(S_ISUID | S_ISGID);
}

// On a folder the set-group bit governs the group of new entries and gives no program any rights,
// so only regular files count.
bool hasSetId(const struct stat& status)
{
    return S_ISREG(status.st_mode) && (status.st_mode & (S_ISUID | S_ISGID)) != 0;
}

// ---- small files ----------------------------------------------------------------------------------

namespace {

SmallFile notRead(SmallFileRead found, QString note)
{
    SmallFile result;
    result.found = found;
    result.note = std::move(note);
    return result;
}

SmallFile notOpened(const FileError& error, const QString& path, Links links)
{
    switch (error.error()) {
    case ENOENT:
    case ENOTDIR:
        return notRead(SmallFileRead::Missing, QString());
    case EACCES:
    case EPERM:
        return notRead(SmallFileRead::NoAccess, error.message());
    // With NoFollow this error means that the name itself is a link. With Follow it means a chain
    // of links that is too long or leads in a circle, which is a failure.
    case ELOOP:
        if (links == Links::NoFollow)
            return notRead(SmallFileRead::NotAFile,
                           QStringLiteral("%1 ist ein symbolischer Verweis und wird nicht gelesen.").arg(path));
        return notRead(SmallFileRead::Failed, error.message());
    case ENXIO: // a socket, or a device without driver
    case ENODEV:
        return notRead(SmallFileRead::NotAFile,
                       QStringLiteral("%1 ist keine gewöhnliche Datei und wird nicht gelesen.").arg(path));
    default:
        return notRead(SmallFileRead::Failed, error.message());
    }
}

} // namespace

SmallFile readSmallFile(const Folder& folder, const QString& name, qint64 maxSize, Links links)
{
    const QString path = folder.pathOf(name);
    const auto tooLarge = [&] {
        return notRead(SmallFileRead::TooLarge,
                       QStringLiteral("Die Datei %1 ist größer als %2 Byte und wird nicht gelesen.").arg(path).arg(maxSize));
    };
    try {
        const File file = folder.openForReading(name, links);
        // Taken from the open descriptor, so type and size belong to the file that is read, even
        // if its name leads elsewhere by now.
        const struct stat status = file.status();
        if (!S_ISREG(status.st_mode))
            return notRead(SmallFileRead::NotAFile,
                           QStringLiteral("%1 ist keine gewöhnliche Datei (sondern ein Ordner, ein Gerät oder eine "
                                          "Pipe) und wird nicht gelesen.")
                               .arg(path));
        // Spares reading a file known to be too large. The limit is needed again in readAll(),
        // since files such as those in /proc report a size of 0.
        if (status.st_size > maxSize)
            return tooLarge();
        std::optional<QByteArray> bytes = file.readAll(maxSize);
        if (!bytes) // it grew while it was read
            return tooLarge();
        SmallFile result;
        result.found = SmallFileRead::Ok;
        result.bytes = std::move(*bytes);
        result.status = status;
        return result;
    } catch (const FileError& error) {
        return notOpened(error, path, links);
    }
}

SmallFile readSmallFileAt(const QString& path, qint64 maxSize, Links links)
{
    // Otherwise the empty name would be refused with EINVAL further down and reported as Failed,
    // not as Missing.
    if (path.isEmpty())
        return notRead(SmallFileRead::Missing, QString());
    const QFileInfo info(path);
    Folder folder;
    try {
        folder = Folder::open(info.path());
    } catch (const FileError& error) {
        // `links` governs the last name only. Links in the folder part are followed, so an ELOOP
        // here is a chain of links, not a refused one.
        return notOpened(error, native(path), Links::Follow);
    }
    return readSmallFile(folder, info.fileName(), maxSize, links);
}

bool sameContent(const Folder& folderA, const QString& a, const Folder& folderB, const QString& b)
{
    const std::optional<struct stat> sa = folderA.status(a, Links::NoFollow);
    const std::optional<struct stat> sb = folderB.status(b, Links::NoFollow);
    if (!sa || !sb)
        return false;
    // One file under two names needs no reading. The tests run from cheap to costly: identity,
    // type and size, then content.
    if (sa->st_dev == sb->st_dev && sa->st_ino == sb->st_ino)
        return true;
    if ((sa->st_mode & S_IFMT) != (sb->st_mode & S_IFMT) || sa->st_size != sb->st_size)
        return false;
    // Links are compared by the text they hold, not by the files they lead to.
    if (S_ISLNK(sa->st_mode)) {
        const auto target = [](const Folder& folder, const QString& name) {
            QByteArray text(PATH_MAX, Qt::Uninitialized);
            const ssize_t n =
                ::readlinkat(folder.fd(), QFile::encodeName(name).constData(), text.data(), text.size());
            return n < 0 ? QByteArray() : text.left(n);
        };
        return target(folderA, a) == target(folderB, b);
    }
    // Devices, FIFOs and folders are equal only when they are the same one, which was settled
    // above.
    if (!S_ISREG(sa->st_mode))
        return false;
    const File fileA = folderA.openForReading(a, Links::NoFollow);
    const File fileB = folderB.openForReading(b, Links::NoFollow);
    constexpr qsizetype kChunk = 256 * 1024;
    std::unique_ptr<char[]> bufferA(new char[kChunk]);
    std::unique_ptr<char[]> bufferB(new char[kChunk]);
    for (;;) {
        const qsizetype gotA = fileA.read(bufferA.get(), kChunk);
        const qsizetype gotB = fileB.read(bufferB.get(), kChunk);
        // The lengths are compared first, so memcmp() looks only at bytes that both reads filled.
        if (gotA != gotB || std::memcmp(bufferA.get(), bufferB.get(), size_t(gotA)) != 0)
            return false;
        if (gotA < kChunk)
            return true;
    }
}

void replaceContent(const Folder& folder, const QString& name, const QByteArray& bytes, FolderFlush flush,
                    std::optional<mode_t> mode)
{
    // Looks at the link itself, so a symbolic link at `name` is refused and neither followed nor
    // replaced.
    const std::optional<struct stat> existing = folder.status(name, Links::NoFollow);
    if (existing && !S_ISREG(existing->st_mode))
        throw FileError(EINVAL, QStringLiteral("%1 ist keine gewöhnliche Datei.").arg(folder.pathOf(name)));
    QString temporary;
    File file = folder.createTemporary(TemporaryKind::Replacement, 0666, temporary, name);
    try {
        if (existing)
            copyOwnerAndMode(*existing, file);
        // Comes after the copied mode, so an explicit mode wins over that of the old file.
        if (mode)
            file.setMode(*mode);
        file.write(bytes);
        // The data must be on the disk before the rename: otherwise the new name could survive a
        // power cut without its content, and the old file would be gone. Closing first brings out
        // a late write error while the old file is still in place.
        file.flush();
        file.close();
        folder.rename(temporary, name);
    } catch (...) {
        // After a simulated crash this removes nothing, and the temporary file stays behind as it
        // would after a real one.
        folder.removeQuietly(temporary);
        throw;
    }
    // Until the folder is flushed, a power cut may bring the old file back, but whole. A caller
    // replacing many files can flush the folder once at the end.
    if (flush == FolderFlush::Now)
        folder.flush();
}

namespace {

// Copies the file `from` into the new file `into`, written but not yet flushed.
void writeCopyInto(const Folder& folder, const QString& from, File& into)
{
    const File source = folder.openForReading(from, Links::NoFollow);
    const struct stat st = source.status();
    if (!S_ISREG(st.st_mode))
        throw FileError(EINVAL, QStringLiteral("%1 ist keine gewöhnliche Datei.").arg(folder.pathOf(from)));
    // Done while the file is still empty, so the content arrives under its final rights. Even a
    // copied mode of 0444 does not hinder the writes, as rights are checked when a file is opened.
    copyOwnerAndMode(st, into);
    constexpr qsizetype kChunk = 256 * 1024;
    std::unique_ptr<char[]> buffer(new char[kChunk]);
    for (;;) {
        const qsizetype got = source.read(buffer.get(), kChunk);
        if (got > 0)
            into.write(buffer.get(), got);
        if (got < kChunk)
            break;
    }
}

// Copies the file `from` into the new file `into`, flushed and closed.
void copyInto(const Folder& folder, const QString& from, File& into)
{
    writeCopyInto(folder, from, into);
    into.flush();
    into.close();
}

// A second name for `from` under a fresh temporary name: a link, else a flushed copy.
QString temporaryCopy(const Folder& folder, const QString& from)
{
    // A second name of a set-id program would keep it runnable with its rights after the update
    // replaced it: such a file is copied, without those bits.
    const std::optional<struct stat> source = folder.status(from, Links::NoFollow);
    const bool mayLink = !(source && hasSetId(*source));
    for (int attempt = 0; attempt < 16; ++attempt) {
        const QString name = temporaryName(TemporaryKind::Backup);
        // Only a name that is already taken leads to another round; the copy branch returns or
        // throws in the first round that reaches it.
        switch (mayLink ? folder.link(from, name) : Folder::LinkResult::Unsupported) {
        case Folder::LinkResult::Linked:
            return name;
        case Folder::LinkResult::Exists:
            // Goes on with the loop and a new name, while the `break` below leaves only the switch
            // and leads to the copy.
            continue;
        case Folder::LinkResult::Unsupported:
            break;
        }
        QString copy;
        // Private to its owner until copyInto() gives it the mode of the source.
        File file = folder.createTemporary(TemporaryKind::Backup, 0600, copy);
        try {
            copyInto(folder, from, file);
        } catch (...) {
            folder.removeQuietly(copy);
            throw;
        }
        return copy;
    }
    throw FileError(EEXIST, QStringLiteral("Im Ordner %1 kann keine Datei angelegt werden: %2")
                                .arg(folder.pathOf(QString()), systemErrorText(EEXIST)));
}

} // namespace

bool linkOrCopy(const Folder& folder, const QString& from, const QString& to, Existing existing,
                FolderFlush flush)
{
    const std::optional<struct stat> linked = folder.status(from, Links::NoFollow);
    // A set-id file is not linked here either, so it takes the way through temporaryCopy(), which
    // leaves those bits out.
    if (existing == Existing::Keep && !(linked && hasSetId(*linked))) {
        // A link makes the whole file appear at once and never replaces.
        switch (folder.link(from, to)) {
        case Folder::LinkResult::Linked:
            if (flush == FolderFlush::Now)
                folder.flush();
            return true;
        case Folder::LinkResult::Exists:
            return false;
        case Folder::LinkResult::Unsupported:
            break;
        }
    }
    // A rename between two names of one file does nothing at all, so it must not be tried.
    const std::optional<struct stat> source = folder.status(from, Links::NoFollow);
    const std::optional<struct stat> present = folder.status(to, Links::NoFollow);
    // The temporary name could be a link to this same file, and the rename would leave it behind.
    // With Replace the goal is already reached (true); with Keep `to` exists and stays (false).
    if (source && present && source->st_dev == present->st_dev && source->st_ino == present->st_ino)
        return existing == Existing::Replace;
    const QString temporary = temporaryCopy(folder, from);
    try {
        if (existing == Existing::Replace) {
            folder.rename(temporary, to);
        } else if (!folder.renameNoReplace(temporary, to)) {
            // A refused rename leaves the temporary name in place, so it has to go before
            // returning.
            folder.removeQuietly(temporary);
            return false;
        }
    } catch (...) {
        folder.removeQuietly(temporary);
        throw;
    }
    if (flush == FolderFlush::Now)
        folder.flush();
    return true;
}

void copyOver(const Folder& folder, const QString& from, const QString& to, FolderFlush flush)
{
    // `to` becomes a file of its own that shares no data with `from`, unlike the link linkOrCopy()
    // may make. If finishCopy() throws, the destructor of `copy` removes the temporary file.
    PendingCopy copy = startCopy(folder, from);
    finishCopy(copy, to);
    if (flush == FolderFlush::Now)
        folder.flush();
}

PendingCopy::~PendingCopy()
{
    // finishCopy() clears the name as its last step, so a name still set belongs to a copy that
    // was not put in place.
    if (m_folder && !m_name.isEmpty()) {
        m_file = File();
        m_folder->removeQuietly(m_name);
    }
}

PendingCopy::PendingCopy(PendingCopy&& other) noexcept
    : m_folder(std::exchange(other.m_folder, nullptr)), m_file(std::move(other.m_file)),
      m_name(std::exchange(other.m_name, QString()))
{}

PendingCopy& PendingCopy::operator=(PendingCopy&& other) noexcept
{
    if (this != &other) {
        // Takes over what this object held. Its destructor, at the end of the block, removes that
        // temporary file when the new state is already in place.
        PendingCopy gone(std::move(*this));
        m_folder = std::exchange(other.m_folder, nullptr);
        m_file = std::move(other.m_file);
        m_name = std::exchange(other.m_name, QString());
    }
    return *this;
}

PendingCopy startCopy(const Folder& folder, const QString& from)
{
    PendingCopy copy;
    copy.m_file = folder.createTemporary(TemporaryKind::Backup, 0600, copy.m_name);
    // From here on the destructor cleans up, also when the copying below throws. Only the address
    // is kept, so the Folder must stay where it is until the copy is finished or gone.
    copy.m_folder = &folder;
    writeCopyInto(folder, from, copy.m_file);
    // Lets the disk begin at once, so that the flush in finishCopy() has less to wait for when
    // several copies are started before the first is finished.
    copy.m_file.startWriteBack(0, 0);
    return copy;
}

void finishCopy(PendingCopy& copy, const QString& to)
{
    // Flushed and closed before the rename for the same reason as in replaceContent(). The
    // folder's own flush is left to the caller.
    copy.m_file.flush();
    copy.m_file.close();
    copy.m_folder->rename(copy.m_name, to);
    copy.m_name.clear(); // it is `to` now
}

FileMapping::~FileMapping()
{
    // munmap() needs the length that was mapped, so pointer and size are moved together. A null
    // pointer means that nothing is mapped.
    if (m_data)
        ::munmap(m_data, size_t(m_size));
}

FileMapping::FileMapping(FileMapping&& other) noexcept
    : m_data(std::exchange(other.m_data, nullptr)), m_size(std::exchange(other.m_size, 0))
{}

FileMapping& FileMapping::operator=(FileMapping&& other) noexcept
{
    if (this != &other) {
        if (m_data)
            ::munmap(m_data, size_t(m_size));
        m_data = std::exchange(other.m_data, nullptr);
        m_size = std::exchange(other.m_size, 0);
    }
    return *this;
}

void FileMapping::releasePages(qint64 from, qint64 to) const noexcept
{
    if (!m_data)
        return;
    const qint64 page = ::sysconf(_SC_PAGESIZE);
    // Rounds inwards, so that pages partly outside the range stay. With 4096-byte pages, 5000 to
    // 20000 becomes 8192 to 16384, two pages. Released pages are not lost: the next access brings
    // them back from the file.
    const qint64 first = (std::max<qint64>(from, 0) + page - 1) / page * page;
    // The last page of the mapping counts as whole: nothing follows it.
    const qint64 last = to >= m_size ? m_size : to / page * page;
    if (last > first)
        ::madvise(data() + first, size_t(last - first), MADV_DONTNEED);
}

void FileMapping::preparePages(qint64 from, qint64 to) const noexcept
{
    if (!m_data)
        return;
    const qint64 page = ::sysconf(_SC_PAGESIZE);
    // Rounds down, since madvise() wants an address at the start of a page: 5000 becomes 4096. The
    // pages are made ready for writing ahead of use, which needs a writable mapping. The result is
    // ignored, because without it they come in at the first write.
    const qint64 first = std::max<qint64>(from, 0) / page * page;
    const qint64 last = std::min(to, m_size);
    if (last > first)
        ::madvise(data() + first, size_t(last - first), MADV_POPULATE_WRITE);
}

MappedFile MappedFile::map(const Folder& folder, const QString& name, qint64 maxSize)
{
    const File file = folder.openForReading(name, Links::NoFollow);
    const struct stat status = file.status();
    if (!S_ISREG(status.st_mode) || status.st_size > maxSize)
        fail(EINVAL, QStringLiteral("Die Datei %1 kann nicht gelesen werden: %2"), folder.pathOf(name));
    MappedFile mapped;
    // mmap() refuses a length of 0, so an empty file gives an object without a mapping.
    if (status.st_size == 0)
        return mapped;
    void* data = ::mmap(nullptr, size_t(status.st_size), PROT_READ, MAP_PRIVATE, file.fd(), 0);
    if (data == MAP_FAILED)
        fail(errno, QStringLiteral("Die Datei %1 kann nicht gelesen werden: %2"), folder.pathOf(name));
    // Read front to back: its digest, then a patch's copies, mostly in order.
    ::madvise(data, size_t(status.st_size), MADV_SEQUENTIAL);
    // The mapping keeps the file alive by itself, so the descriptor may close on return.
    mapped.m_mapping = FileMapping(data, status.st_size);
    return mapped;
}

namespace {

// A file without a name in `folder`, open for reading and writing. Where the file system cannot
// create one, a temporary download name is created and removed at once.
File createNameless(const Folder& folder)
{
    QString name;
    File file = folder.createUnnamed(S_IRUSR | S_IWUSR, name);
    // An empty name says that the file was made without one, and nothing has to be removed.
    if (name.isEmpty())
        return file;
    // Opened again for reading too, which a mapping for writing needs.
    const int fd = ::openat(folder.fd(), encoded(name).constData(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    // Saved now, because the removal below can overwrite errno.
    const int error = fd < 0 ? errno : 0;
    // Removed before the error is looked at, so that neither outcome leaves the name behind. The
    // open descriptor keeps the file itself.
    folder.removeQuietly(name);
    if (error != 0)
        fail(error, QStringLiteral("Im Ordner %1 kann keine Datei angelegt werden: %2"), folder.path());
    return File(fd, folder.path());
}

} // namespace

ScratchMapping ScratchMapping::create(const Folder& folder, qint64 size)
{
    struct statfs fileSystem {};
    if (::fstatfs(folder.fd(), &fileSystem) != 0)
        fail(errno, QStringLiteral("Der Ordner %1 kann nicht geprüft werden: %2"), folder.path());
    // On these file systems the pages of the file are memory themselves. The EXDEV is chosen here
    // and does not come from the system.
    if (fileSystem.f_type == TMPFS_MAGIC || fileSystem.f_type == RAMFS_MAGIC)
        throw FileError(EXDEV, QStringLiteral("Der Ordner %1 liegt im Arbeitsspeicher.").arg(native(folder.path())));
    const File file = createNameless(folder);
    ScratchMapping scratch;
    // There is nothing to map, but the folder has been tried by now, and an unusable one has
    // thrown.
    if (size <= 0)
        return scratch;
    // Allocated now: a write through the mapping that met a full disk would stop the program.
    int error = injected(Operation::Write);
    // posix_fallocate() returns its error and does not set errno.
    if (error == 0)
        error = ::posix_fallocate(file.fd(), 0, off_t(size));
    if (error != 0)
        fail(error, QStringLiteral("Im Ordner %1 ist kein Platz für die Arbeitsdatei: %2"), folder.path());
    // Shared, so that changed pages belong to the file and the system can write them out when
    // memory is short. The file has no name, so its space is freed when the mapping goes.
    void* data = ::mmap(nullptr, size_t(size), PROT_READ | PROT_WRITE, MAP_SHARED, file.fd(), 0);
    if (data == MAP_FAILED)
        fail(errno, QStringLiteral("Die Arbeitsdatei in %1 kann nicht eingeblendet werden: %2"), folder.path());
    scratch.m_mapping = FileMapping(data, size);
    return scratch;
}

} // namespace platform::fs
