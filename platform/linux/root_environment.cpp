#include "platform/root_environment.h"

#include "platform/exception.h"
#include "platform/special_folders.h"
#include "platform/system_info.h"

#include <cerrno>
#include <set>
#include <string_view>
#include <unistd.h>

extern char** environ;

namespace platform {

namespace {

bool isName(std::string_view value)
{
    return value.find('/') == std::string_view::npos;
}

// Every address of a D-Bus address list is a socket ("unix:path=", "unix:abstract=", ...).
bool onlySockets(std::string_view addresses)
{
    if (addresses.empty())
        return false;
    while (true) {
        const std::size_t end = addresses.find(';');
        const std::string_view address = addresses.substr(0, end);
        if (!address.empty() && address.substr(0, 5) != "unix:")
            return false;
        if (end == std::string_view::npos)
            return true;
        addresses.remove_prefix(end + 1);
    }
}

bool keptForRoot(std::string_view name, std::string_view value, RootDisplay display)
{
    if (name == "LANG" || name.substr(0, 3) == "LC_" || name == "TERM" || name == "TZ")
        return isName(value);
    if (name == "NO_COLOR")
        return true;
    if (name == "DBUS_SESSION_BUS_ADDRESS")
        return onlySockets(value);
    if (isCheckedFolderVariable(name, value))
        return true;
    if (display == RootDisplay::Window) {
        // QT_QPA_PLATFORM names a platform plugin (offscreen, xcb, wayland), found only in Qt's own
        // plugin folder once QT_PLUGIN_PATH and QT_QPA_PLATFORM_PLUGIN_PATH are gone; the tests show
        // the window offscreen through it.
        if (name == "DISPLAY" || name == "WAYLAND_DISPLAY" || name == "XAUTHORITY" ||
            name == "QT_QPA_PLATFORM")
            return true;
    }
    if (kSanitizedBuild && (name == "ASAN_OPTIONS" || name == "UBSAN_OPTIONS" || name == "LSAN_OPTIONS"))
        return true;
    return false;
}

} // namespace

std::vector<std::string> rootEnvironment(const char* const* environment, RootDisplay display)
{
    std::vector<std::string> kept;
    std::set<std::string_view> seen;
    for (const char* const* entry = environment; entry && *entry; ++entry) {
        const std::string_view text(*entry);
        const std::size_t equals = text.find('=');
        if (equals == std::string_view::npos || equals == 0)
            continue;
        const std::string_view name = text.substr(0, equals);
        if (!seen.insert(name).second || name == "PATH")
            continue;
        if (keptForRoot(name, text.substr(equals + 1), display))
            kept.emplace_back(text);
    }
    kept.push_back(std::string("PATH=") + kRootSearchPath);
    return kept;
}

void keepOnlyRootEnvironment(int argc, char** argv, const char* programName, RootDisplay display)
{
    if (::geteuid() != 0)
        return;
    std::vector<std::string> kept = rootEnvironment(environ, display);
    std::size_t count = 0;
    while (environ && environ[count])
        ++count;
    bool same = count == kept.size();
    for (std::size_t i = 0; same && i < count; ++i)
        same = kept[i] == environ[i];
    if (same)
        return;

    std::vector<char*> envp;
    for (std::string& entry : kept)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    // Started without arguments at all (execve with an empty argv), the program gets its own name
    // as argv[0]: what comes after argv's end would otherwise be read as arguments.
    std::string ownName(programName);
    std::vector<char*> arguments;
    if (argc < 1 || !argv || !argv[0]) {
        arguments = {ownName.data(), nullptr};
    } else {
        arguments.assign(argv, argv + argc);
        arguments.push_back(nullptr);
    }
    ::execve("/proc/self/exe", arguments.data(), envp.data());
    const int error = errno;
    throw Exception(
        QStringLiteral("Als Administrator (root) kann sich das Onlineupdate nicht ohne die Umgebung "
                       "seines Aufrufers neu starten: %1")
            .arg(systemErrorText(error)));
}

} // namespace platform
