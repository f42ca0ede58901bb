// Takes every lock a user can take in a folder, for the tests that show it keeps no holder of the
// installation lock waiting:
//   lock_squatter <folder> <lock file name>
// On the folder: flock (exclusive) and an open-file-description and a traditional fcntl read lock.
// On every entry it can open (for reading and writing where it may, else for reading, else for
// writing), through two opens: flock (exclusive, else shared) and an open-file-description lock on
// the first, a traditional fcntl lock on the second, each a write lock where the file is open for
// writing and that does not conflict, else a read lock. It also tries to open and to create the lock
// file. Prints one line per lock or attempt, then "ready", and waits until it is killed.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <unistd.h>

namespace {

bool fcntlLock(int fd, int command, short type)
{
    struct flock request{};
    request.l_type = type;
    request.l_whence = SEEK_SET;
    return ::fcntl(fd, command, &request) == 0;
}

void lockAll(const std::string& name, int first, int second, bool writable)
{
    if (::flock(first, LOCK_EX | LOCK_NB) == 0)
        std::printf("flock exclusive %s\n", name.c_str());
    else if (::flock(first, LOCK_SH | LOCK_NB) == 0)
        std::printf("flock shared %s\n", name.c_str());
    if (writable && fcntlLock(first, F_OFD_SETLK, F_WRLCK))
        std::printf("ofd write %s\n", name.c_str());
    else if (fcntlLock(first, F_OFD_SETLK, F_RDLCK))
        std::printf("ofd read %s\n", name.c_str());
    if (writable && fcntlLock(second, F_SETLK, F_WRLCK))
        std::printf("posix write %s\n", name.c_str());
    else if (fcntlLock(second, F_SETLK, F_RDLCK))
        std::printf("posix read %s\n", name.c_str());
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fputs("Aufruf: lock_squatter <Ordner> <Name der Sperrdatei>\n", stderr);
        return 2;
    }
    const int folder = ::open(argv[1], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) {
        std::printf("cannot open the folder: %s\n", std::strerror(errno));
        return 1;
    }
    lockAll(".", folder, ::open(argv[1], O_RDONLY | O_DIRECTORY | O_CLOEXEC), false);

    for (const int flags : {O_RDONLY, O_WRONLY, O_RDWR, O_RDWR | O_CREAT, O_RDONLY | O_CREAT}) {
        const int fd = ::openat(folder, argv[2], flags | O_CLOEXEC | O_NONBLOCK, 0666);
        if (fd >= 0)
            std::printf("opened the lock file (flags %d)\n", flags);
        else
            std::printf("lock file refused (flags %d): %s\n", flags, std::strerror(errno));
    }

    DIR* entries = ::fdopendir(::dup(folder));
    while (const dirent* entry = entries != nullptr ? ::readdir(entries) : nullptr) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        for (const int mode : {O_RDWR, O_RDONLY, O_WRONLY}) {
            const int flags = mode | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
            const int first = ::openat(folder, name.c_str(), flags);
            if (first < 0)
                continue;
            const int second = ::openat(folder, name.c_str(), flags);
            std::printf("opened %s (%s)\n", name.c_str(),
                        mode == O_RDWR ? "read and write" : mode == O_RDONLY ? "read" : "write");
            lockAll(name, first, second, mode != O_RDONLY);
            break;
        }
    }
    std::puts("ready");
    std::fflush(stdout);
    for (;;)
        ::pause();
}
