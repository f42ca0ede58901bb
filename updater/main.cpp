#include "updater/gui/update_main.h"

#include <QApplication>

int main(int argc, char* argv[])
{
    QApplication application(argc, argv);
    // The application title; the window title begins with it.
    QApplication::setApplicationName(QStringLiteral("ZUB-Belegix Onlineupdate"));

    TMainForm MainForm;
    MainForm.show();
    return application.exec();
}
