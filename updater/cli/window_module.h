#pragma once

// The window lives in a module of its own (zub_zev15-window.so, updater/window_module.cpp) that the
// program opens only when it shows the window: the command line, the update service and the seats'
// notices never load the GUI libraries (Qt Widgets, Gui, Svg) nor the window's code.
namespace updater::cli {

// What the program hands the window: its arguments as main() got them and what they ask for.
struct WindowStart
{
    int argc = 0;
    char** argv = nullptr;
    bool fetchCatalogue = false; // --fetch-catalogue: fetch the catalogue before the check
};

// The application's name, for the command line's and the window's application object alike (the
// window's title begins with it).
inline constexpr char kApplicationName[] = "ZUB-Belegix Onlineupdate";

// The module's only export: makes the application, shows the window and answers the exit code.
extern "C" {
using WindowMain = int (*)(const WindowStart* start);
}
inline constexpr char kWindowMainSymbol[] = "zub_zev15_window_main";

// Opens the window's module and answers its entry. It is looked for beside the program's own real
// file (/proc/self/exe: the build tree, or a copy of the program that brings its module), then in
// the package's private library folder (cmake/InstallFolders.cmake); never where a variable, the
// arguments or the current folder would lead. Run as root, a module and its folders count only
// when they are root's alone (platform::openRuntimeLibraryIn). Throws platform::Exception with the
// German reason when no module opens.
WindowMain openWindowModule();

} // namespace updater::cli
