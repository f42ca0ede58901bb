// The window's module (zub_zev15-window.so): what main() did for the window before, opened by the
// program only when it shows the window (updater/cli/window_module.h). Its only export is the entry
// below; everything else it holds stays its own.
#include "updater/cli/window_module.h"
#include "updater/gui/update_main.h"

#include <QApplication>
#include <type_traits>

extern "C" __attribute__((visibility("default"))) int zub_zev15_window_main(const updater::cli::WindowStart* start)
{
    // QApplication keeps a reference to the count for its life.
    int argc = start->argc;
    QApplication application(argc, start->argv);
    // The application title; the window title begins with it.
    QApplication::setApplicationName(QString::fromUtf8(updater::cli::kApplicationName));

    MainFormEnvironment environment = MainFormEnvironment::fromSystem();
    environment.fetchCatalogue = start->fetchCatalogue;
    TMainForm MainForm(std::move(environment));
    MainForm.show();
    return application.exec();
}

// The entry has the type the program looks it up by.
static_assert(std::is_same_v<decltype(&zub_zev15_window_main), updater::cli::WindowMain>);
