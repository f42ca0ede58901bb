#pragma once

#include <QString>

class QObject;
class QWidget;

// TJELBase: the in-house utility class. It holds no state; every operation is a class-level
// function. The operations are implemented by topic in files of their own:
//   JELBase_fileinfo.cpp   version information and window title
//   JELBase_text.cpp       text, number and path helpers
//   JELBase_system.cpp     system, shell and file helpers
//   JELBase_scramble.cpp   string scramblers
//   kit/JELBase_forms.cpp  form control helpers (part of jel_kit, which links Qt Widgets)
class TJELBase
{
public:
    TJELBase() = delete;

    // --- version information and window title (JELBase_fileinfo.cpp) ---

    // --- text, number and path helpers (JELBase_text.cpp) ---

    // --- system, shell and file helpers (JELBase_system.cpp) ---
    // The name of the folder that holds the running program (the last folder name only, not a path);
    // empty for a program directly in the root folder.
    static QString GetInstallPathName();
    // The computer name (on Linux the host name); empty if it cannot be read or is longer than 15 characters.
    static QString GetMachineName();
    // The name of the user the program runs as (on Linux the effective user); empty if it cannot be read.
    static QString GetWinUserName();

    // --- string scramblers (JELBase_scramble.cpp) ---

    // --- form control helpers (kit/JELBase_forms.cpp) ---
};
