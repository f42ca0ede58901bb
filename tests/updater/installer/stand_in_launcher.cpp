// Stands in for pkexec in tests: installed by a test as a set-user-ID copy owned by root, it runs
// the installer built with the tests (and nothing else) as root with an empty environment, as pkexec
// runs the program of our action. A file "refuse" beside it makes it answer as pkexec does when the
// user dismisses the authentication; it writes the installer's process id to "pid" beside it.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <grp.h>
#include <string>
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
    folder.erase(folder.rfind('/'));
    if (::access((folder + "/refuse").c_str(), F_OK) == 0)
        return kDismissed;
    if (argc < 2 || std::strcmp(argv[1], ZUB_TEST_INSTALLER) != 0)
        return kNotAuthorised;
    if (::setgroups(0, nullptr) != 0 || ::setgid(0) != 0 || ::setuid(0) != 0)
        return kNotAuthorised;
    if (FILE* pid = std::fopen((folder + "/pid").c_str(), "w")) {
        std::fprintf(pid, "%ld\n", long(::getpid()));
        std::fclose(pid);
    }
    ::clearenv();
    ::execv(argv[1], argv + 1);
    return kNotAuthorised;
}
