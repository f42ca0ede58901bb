#pragma once

#include <string>
#include <vector>

namespace platform {

// The search path of a program run as root, and of what it starts: the system's own folders only.
inline constexpr char kRootSearchPath[] = "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";

// Whether this build runs under the sanitizers, whose runtime reads its options from the
// environment.
inline constexpr bool kSanitizedBuild =
#if defined(__SANITIZE_ADDRESS__)
    true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    true;
#else
    false;
#endif
#else
    false;
#endif

// Whether the program shows a window: only a window keeps the variables that find a display.
enum class RootDisplay { None, Window };

// What root keeps of an environment (NAME=value entries, ending with nullptr), in its order:
// - LANG, LC_*, TERM and TZ, each only with a value without "/" (a name, never a path to locale,
//   terminal or time zone data);
// - NO_COLOR, and DBUS_SESSION_BUS_ADDRESS when every address in it is "unix:" (a socket to connect
//   to; a transport such as "unixexec:" would start a program);
// - HOME and the folder variables that requireRootAloneFolderVariables() checks (XDG_DATA_HOME,
//   XDG_STATE_HOME, ZUB_FOLDER_*): kept here, refused there when root does not own their folder
//   (HOME and XDG_* only with an absolute value, which is all that check and the folders go by);
// - with a window DISPLAY, WAYLAND_DISPLAY, XAUTHORITY and QT_QPA_PLATFORM;
// - in a build under the sanitizers their ASAN_OPTIONS, UBSAN_OPTIONS and LSAN_OPTIONS (the tests
//   need them; a build for use has no sanitizer to read them);
// and PATH=kRootSearchPath last. Everything else goes, among it what leads a library to code or
// data of the caller's: OPENSSL_CONF, OPENSSL_MODULES, OPENSSL_ENGINES, SSL_CERT_FILE, SSL_CERT_DIR,
// CURL_CA_BUNDLE, the proxy variables, QT_PLUGIN_PATH, QT_QPA_PLATFORM_PLUGIN_PATH and every other
// QT_*, GCONV_PATH, LOCPATH, NLSPATH, LD_*, GLIBC_TUNABLES, MALLOC_*, HOSTALIASES, RES_OPTIONS, TZDIR
// and TMPDIR. An entry without "=" and every later entry of a name already seen go too (the
// C library reads the first).
std::vector<std::string> rootEnvironment(const char* const* environment, RootDisplay display);

// Called first in main, before any library is initialised (no Qt application object, no libcurl,
// no libcrypto yet). Run with effective user ID 0, the process runs again as itself with only what
// rootEnvironment() keeps: execve of /proc/self/exe, which names the running program's own file
// whatever path or link it was started through, with the same arguments (a missing argv[0] becomes
// `programName`). The variables the dynamic loader and the C library read at start then come from
// that environment as well. No variable marks the second start, since the caller could set it
// too: a process whose environment is already what root keeps, entry for entry, simply goes on, so
// the second start goes on and nothing loops. For any other user it does nothing.
//
// What runs before main cannot be held back from inside the program: LD_PRELOAD and LD_AUDIT load
// their libraries in the first start already. The system keeps those from root: sudo removes them,
// and su, being set-user-ID, starts with the dynamic loader's secure mode, which removes them.
//
// Throws platform::Exception when the second start fails; the program must then end.
void keepOnlyRootEnvironment(int argc, char** argv, const char* programName, RootDisplay display);

} // namespace platform
