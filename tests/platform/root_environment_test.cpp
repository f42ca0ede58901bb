#include "platform/root_environment.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using platform::RootDisplay;
using platform::rootEnvironment;

namespace {

const std::string kPath = std::string("PATH=") + platform::kRootSearchPath;

std::vector<std::string> keptOf(std::vector<const char*> entries, RootDisplay display = RootDisplay::None)
{
    entries.push_back(nullptr);
    return rootEnvironment(entries.data(), display);
}

// Whether `entry` alone is kept (beside the PATH every environment of root gets).
bool kept(const char* entry, RootDisplay display)
{
    const std::vector<std::string> result = keptOf({entry}, display);
    return result.size() == 2 && result.front() == entry;
}

TEST(RootEnvironment, KeepsOnlyWhatNamesNoCodeOrDataOfTheCaller)
{
    struct Case
    {
        const char* entry;
        bool withoutWindow;
        bool withWindow;
    };
    const Case cases[] = {
        {"LANG=de_DE.UTF-8", true, true},
        {"LC_ALL=C.UTF-8", true, true},
        {"LC_MESSAGES=de_DE.UTF-8", true, true},
        {"TERM=xterm-256color", true, true},
        {"TZ=Europe/Berlin", false, false}, // a path below the zone folder, which TZDIR could move
        {"TZ=CET-1", true, true},
        {"NO_COLOR=1", true, true},
        {"HOME=/home/anna", true, true}, // the folder checks refuse it when root does not own it
        {"XDG_DATA_HOME=/home/anna/.local/share", true, true},
        {"XDG_STATE_HOME=/home/anna/.local/state", true, true},
        {"HOME=anna", false, false}, // relative: counts as not set
        {"XDG_STATE_HOME=state", false, false},
        {"ZUB_FOLDER_SYSTEM=/opt/system", true, true},
        {"ZUB_FOLDER_WINDOWS=share", true, true}, // made absolute and checked
        {"ZUB_FOLDER_EXECUTABLE=/opt/zub", true, true},
        {"DBUS_SESSION_BUS_ADDRESS=unix:path=/run/user/1000/bus", true, true},
        {"DBUS_SESSION_BUS_ADDRESS=unix:abstract=/tmp/dbus-x;unix:path=/run/user/1000/bus", true, true},
        {"DISPLAY=:0", false, true},
        {"WAYLAND_DISPLAY=wayland-0", false, true},
        {"XAUTHORITY=/home/anna/.Xauthority", false, true},
        {"QT_QPA_PLATFORM=offscreen", false, true},
        // A locale, terminal or zone given as a path.
        {"LANG=/home/anna/locale", false, false},
        {"LC_CTYPE=../../home/anna/x", false, false},
        {"TERM=/home/anna/terminfo/x", false, false},
        {"TZ=/home/anna/zone", false, false},
        // A bus address that starts a program, or that the library may start one for.
        {"DBUS_SESSION_BUS_ADDRESS=unixexec:path=/home/anna/bus", false, false},
        {"DBUS_SESSION_BUS_ADDRESS=unix:path=/run/user/1000/bus;unixexec:path=/home/anna/bus", false, false},
        {"DBUS_SESSION_BUS_ADDRESS=autolaunch:", false, false},
        {"DBUS_SESSION_BUS_ADDRESS=", false, false},
        // What leads a library to code or data of the caller's.
        {"OPENSSL_CONF=/home/anna/openssl.cnf", false, false},
        {"OPENSSL_MODULES=/home/anna", false, false},
        {"OPENSSL_ENGINES=/home/anna", false, false},
        {"SSL_CERT_FILE=/home/anna/ca.pem", false, false},
        {"SSL_CERT_DIR=/home/anna/certs", false, false},
        {"CURL_CA_BUNDLE=/home/anna/ca.pem", false, false},
        {"https_proxy=http://127.0.0.1:3128", false, false},
        {"ALL_PROXY=http://127.0.0.1:3128", false, false},
        {"QT_PLUGIN_PATH=/home/anna/plugins", false, false},
        {"QT_QPA_PLATFORM_PLUGIN_PATH=/home/anna/plugins", false, false},
        {"QT_QPA_PLATFORMTHEME=gtk3", false, false},
        {"QT_DEBUG_PLUGINS=1", false, false},
        {"QT_LOGGING_CONF=/home/anna/logging.ini", false, false},
        {"GCONV_PATH=/home/anna/gconv", false, false},
        {"LOCPATH=/home/anna/locale", false, false},
        {"NLSPATH=/home/anna/%N", false, false},
        {"LD_LIBRARY_PATH=/home/anna/lib", false, false},
        {"LD_PRELOAD=/home/anna/probe.so", false, false},
        {"GLIBC_TUNABLES=glibc.malloc.check=3", false, false},
        {"MALLOC_CHECK_=3", false, false},
        {"HOSTALIASES=/home/anna/hosts", false, false},
        {"RES_OPTIONS=debug", false, false},
        {"TZDIR=/home/anna/zoneinfo", false, false},
        {"TMPDIR=/home/anna/tmp", false, false},
        {"XDG_CONFIG_HOME=/home/anna/.config", false, false},
        {"XDG_RUNTIME_DIR=/run/user/1000", false, false},
        {"ZUB_FOLDER_UNKNOWN=/home/anna", false, false},
        {"ZUB_PROBE_PUBLIC_KEYS=abc", false, false},
        {"SHELL=/bin/bash", false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(kept(c.entry, RootDisplay::None), c.withoutWindow) << c.entry;
        EXPECT_EQ(kept(c.entry, RootDisplay::Window), c.withWindow) << c.entry << " (window)";
    }
    for (const char* options : {"ASAN_OPTIONS=detect_leaks=1", "UBSAN_OPTIONS=print_stacktrace=1",
                                "LSAN_OPTIONS=suppressions=/x"})
        EXPECT_EQ(kept(options, RootDisplay::None), platform::kSanitizedBuild) << options;
}

TEST(RootEnvironment, PathIsRootsOwnAndTheFirstOfANameCounts)
{
    EXPECT_EQ(keptOf({}), std::vector<std::string>{kPath});
    // The caller's PATH goes; so does every entry of a name after its first (what getenv reads) and
    // an entry without a name or "=".
    EXPECT_EQ(keptOf({"PATH=/home/anna/bin:/usr/bin", "LANG=C.UTF-8", "LANG=/home/anna/locale", "=x",
                      "NO_COLOR", "TERM=/home/anna/t", "TERM=xterm", "NO_COLOR=1"}),
              (std::vector<std::string>{"LANG=C.UTF-8", "NO_COLOR=1", kPath}));
    // A first entry that goes does not let a later one of the same name in.
    EXPECT_EQ(keptOf({"LANG=/home/anna/locale", "LANG=C.UTF-8"}), std::vector<std::string>{kPath});
}

// What root keeps of what it keeps is the same, entry for entry: the second start goes on instead of
// starting again.
TEST(RootEnvironment, WhatRootKeepsIsKeptAsItIs)
{
    const std::vector<const char*> caller = {"OPENSSL_CONF=/home/anna/openssl.cnf",
                                             "PATH=/home/anna/bin",
                                             "LANG=de_DE.UTF-8",
                                             "DISPLAY=:0",
                                             "HOME=/root",
                                             "LD_LIBRARY_PATH=/home/anna/lib",
                                             "LANG=C",
                                             "ZUB_FOLDER_SYSTEM=/opt/system"};
    for (const RootDisplay display : {RootDisplay::None, RootDisplay::Window}) {
        const std::vector<std::string> once = keptOf(caller, display);
        std::vector<const char*> entries;
        for (const std::string& entry : once)
            entries.push_back(entry.c_str());
        EXPECT_EQ(keptOf(entries, display), once);
    }
}

} // namespace
