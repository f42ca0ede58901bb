#pragma once

// The form control helpers of TJELBase. They work on forms, panels and input controls, so they
// need Qt Widgets and the kit and are declared and defined here, in jel_kit; the rest of TJELBase
// lies in jel_base (JEL/base/JELBase.h). Call them as every other TJELBase function:
// TJELBase::ResetNaviButtons(panel, button).

#include "JEL/base/JELBase.h"

#include <QList>

class QCheckBox;
class QColor;
class QComboBox;
class QLineEdit;
class QPlainTextEdit;
class QRadioButton;
class QTextEdit;
class QWidget;
class TJELButton;
class TJELPanel;

namespace TJELBase {

// The components a form owns: the widgets whose nearest enclosing form or frame is AForm (a
// form is a window or the widget given; a frame is a TFrame), in creation order, parents
// before their children. Controls inside a frame or a further window belong to that one.
QList<QWidget*> FormComponents(QWidget* AForm);

// The walking operations act on the kit's input controls (IJELInputControl) that AForm owns.
void ControlColor(QWidget* AForm, const QColor& AColor);
void SetFocusColor(QWidget* AForm, const QColor& FocusColor);
void EmptyControls(QWidget* AForm);
bool IsControlsChanged(QWidget* AForm);
void ResetControlsChange(QWidget* AForm);

// Releases every TJELButton directly on APanel (not down, plain font), then presses Active
// (down, bold only), whether or not it lies on APanel. Pressing and releasing calls no button's
// OnClick: a glow button's OnClick follows clicks only.
void ResetNaviButtons(QWidget* APanel, TJELButton* Active);
void ResetNaviButtons(TJELPanel* APanel, TJELButton* Active);

// The scale factor of a form's monitor: its effective pixel density (logical dots per inch times
// the device pixel ratio, which carries Qt's high-DPI scaling) divided by 96; 1.0 for a form whose
// "Scaled" property is false; the first monitor's without a form.
double GetScaledFactor(QWidget* AForm = nullptr);
// The factor for a pixel density: dpi / 96, with 0 giving 1.0.
double ScaledFactorForDpi(double dpi);

// Set a value without calling the control's change (or click) handler, KitEvents::OnChange
// (OnClick); only that handler is detached, and it is attached again also when the change throws.
void SetSilentEditText(QLineEdit* AEdit, const QString& AText);
void SetSilentMemo(QPlainTextEdit* AMemo, const QString& AText);
void SetSilentMemo(QTextEdit* AMemo, const QString& AText);
void SetSilentChecked(QCheckBox* ACheckBox, bool AChecked);
void SetSilentCombo(QComboBox* ACombobox, int Idx);
void SetSilentCombo(QComboBox* ACombobox, const QString& Name);
// Checks the radio button without calling its OnClick. The sibling it unchecks calls none either
// (a radio button's OnClick runs only when it becomes checked).
void SetSilentRadio(QRadioButton* ARadioButton);

} // namespace TJELBase
