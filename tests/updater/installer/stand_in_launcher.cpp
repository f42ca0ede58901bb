// Stands in for pkexec in tests. A test makes a set-user-ID copy owned by root in a folder that only
// root may enter, opens it, removes its name at once (so nothing is left behind, even when the test
// is killed) and hands the open file to the window's side, which starts it as
// /proc/self/fd/<number>. It runs the installer or the rollback program built with the tests,
// whichever the caller names by the path it was built at (and nothing else), as root with an empty
// environment, as pkexec runs the program of an action, and only for the user whose number the file
// "allowed" beside it gives: every other caller is refused as pkexec refuses an unauthorised one. A
// file "refuse" beside it makes it answer as pkexec does when the user dismisses the
// authentication; it writes the process id of the program it started to "pid" beside it.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <grp.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

int main(int argc, char** argv)
{
    constexpr int kDismissed = 126;
    constexpr int kNotAuthorised = 127;
    char self[PATH_MAX] = {};
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0)
        return kNotAuthorised;
    std::string folder(self, size_t(length));
    const std::string deleted = " (deleted)";
    if (folder.size() > deleted.size() &&
        folder.compare(folder.size() - deleted.size(), deleted.size(), deleted) == 0)
        folder.erase(folder.size() - deleted.size());
    folder.erase(folder.rfind('/'));

    // The folder must be root's alone, and the caller the one user the test allows.
    struct stat status
    {
    };
    if (::lstat(folder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode) || status.st_uid != 0 ||
        (status.st_mode & 077) != 0)
        return kNotAuthorised;
    FILE* allowed = std::fopen((folder + "/allowed").c_str(), "re");
    if (allowed == nullptr)
        return kNotAuthorised;
    long allowedUser = -1;
    const int read = std::fscanf(allowed, "%ld", &allowedUser);
    std::fclose(allowed);
    if (read != 1 || allowedUser < 0 || uid_t(allowedUser) != ::getuid())
        return kNotAuthorised;

    // (access() would ask as the caller, who may not enter the folder.)
    if (::stat((folder + "/refuse").c_str(), &status) == 0)
        return kDismissed;
    // Each action has its one program; any other path, or a copy of either, is none of ours.
    if (argc < 2 || (std::strcmp(argv[1], ZUB_TEST_INSTALLER) != 0 && std::strcmp(argv[1], ZUB_TEST_ROLLBACK) != 0))
        return kNotAuthorised;
    if (::setgroups(0, nullptr) != 0 || ::setgid(0) != 0 || ::setuid(0) != 0)
        return kNotAuthorised;
    if (FILE* pid = std::fopen((folder + "/pid").c_str(), "w")) {
        std::fprintf(pid, "%ld\n", long(::getpid()));
        std::fclose(pid);
    }
    // The installer gets its channel and nothing else of the caller's.
    for (int fd = 3; fd < 1024; ++fd)
        ::close(fd);
    ::clearenv();
    ::execv(argv[1], argv + 1);
    return kNotAuthorised;
}
