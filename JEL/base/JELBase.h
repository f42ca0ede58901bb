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
    // The components a form owns: the widgets whose nearest enclosing form or frame is AForm (a
    // form is a window or the widget given; a frame is a TFrame), in creation order, parents
    // before their children. Controls inside a frame or a further window belong to that one.
    static QList<QWidget*> FormComponents(QWidget* AForm);
    // The walking operations act on the kit's input controls (IJELInputControl) that AForm owns.
    static void ControlColor(QWidget* AForm, const class QColor& AColor);
    static void SetFocusColor(QWidget* AForm, const class QColor& FocusColor);
    static void EmptyControls(QWidget* AForm);
    static bool IsControlsChanged(QWidget* AForm);
    static void ResetControlsChange(QWidget* AForm);
    // Releases every TJELButton directly on APanel (not down, plain font), then presses Active
    // (down, bold only), whether or not it lies on APanel.
    static void ResetNaviButtons(QWidget* APanel, class TJELButton* Active);
    static void ResetNaviButtons(class TJELPanel* APanel, class TJELButton* Active);
    // The scale factor of a form's monitor (pixel density / 96); 1.0 for a form whose "Scaled"
    // property is false; the first monitor's without a form.
    static double GetScaledFactor(QWidget* AForm = nullptr);
    // The factor for a pixel density: dpi / 96, with 0 giving 1.0.
    static double ScaledFactorForDpi(double dpi);
    // Set a value without calling the control's change (or click) handler, KitEvents::OnChange
    // (OnClick); only that handler is detached, and it is attached again also when the change throws.
    static void SetSilentEditText(class QLineEdit* AEdit, const QString& AText);
    static void SetSilentMemo(class QPlainTextEdit* AMemo, const QString& AText);
    static void SetSilentMemo(class QTextEdit* AMemo, const QString& AText);
    static void SetSilentChecked(class QCheckBox* ACheckBox, bool AChecked);
    static void SetSilentCombo(class QComboBox* ACombobox, int Idx);
    static void SetSilentCombo(class QComboBox* ACombobox, const QString& Name);
    static void SetSilentRadio(class QRadioButton* ARadioButton);
};
