/*
 * Works on all the controls of a form at once and changes single controls without running their
 * handlers. FormComponents() walks the widget tree, and the bulk operations filter its result for
 * controls that implement IJELInputControl. The SetSilent methods share a scope guard that takes
 * the KitEvents handler off a control, lets the value change, and puts the handler back. Two
 * further helpers stand apart: one marks the active button of a navigation panel, the other
 * computes a scale factor from the form's monitor.
 */
#include "JEL/kit/JELBase_forms.h"

#include "JEL/kit/JELButton.h"
#include "JEL/kit/JELInputControls.h"
#include "JEL/kit/JELPanel.h"
#include "JEL/kit/KitEvents.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGuiApplication>
#include <QLineEdit>
#include <QList>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QScreen>
#include <QTextEdit>
#include <QWindow>

namespace {

bool isFormOrFrame(const QWidget* w)
{
    return w->isWindow() || qobject_cast<const TFrame*>(w);
}

// Walks depth first, so a parent comes before its children in the list. A nested window or frame
// is listed itself, but its contents are not, as they belong to that form or frame. Children that
// are not widgets, such as layouts, are skipped.
void collectOwned(QWidget* parent, QList<QWidget*>& out)
{
    for (QObject* o : parent->children()) {
        auto* w = qobject_cast<QWidget*>(o);
        if (!w)
            continue;
        out.append(w);
        if (!isFormOrFrame(w))
            collectOwned(w, out);
    }
}

template <typename Fn> void forEachInput(QWidget* form, Fn fn)
{
    for (QWidget* w : TJELBase::FormComponents(form))
        if (auto* input = dynamic_cast<IJELInputControl*>(w))
            fn(input);
}

// Detaches one handler of a control for the lifetime of the guard and attaches it again on the
// way out, normal or by an exception.
class DetachedHandler
{
public:
    // Only the KitEvents handler is taken off; signals are not blocked, so other connections to
    // the control still run. The control must outlive the guard, because the destructor uses it
    // again.
    DetachedHandler(QWidget* control, KitEvents::TEvent event)
        : FControl(control), FEvent(event), FSaved(KitEvents::get(control, event))
    {
        if (FSaved)
            KitEvents::set(FControl, FEvent, {});
    }
    ~DetachedHandler()
    {
        if (FSaved)
            KitEvents::set(FControl, FEvent, FSaved);
    }
    // A copy would put the handler back a second time, possibly while the first guard still needs
    // it detached.
    DetachedHandler(const DetachedHandler&) = delete;
    DetachedHandler& operator=(const DetachedHandler&) = delete;

private:
    QWidget* FControl;
    KitEvents::TEvent FEvent;
    KitEvents::TNotifyEvent FSaved;
};

void releaseFont(TJELButton* b, bool bold)
{
    QFont f = b->font();
    f.setBold(bold);
    f.setItalic(false);
    f.setUnderline(false);
    f.setStrikeOut(false);
    b->setFont(f);
}

} // namespace

QList<QWidget*> TJELBase::FormComponents(QWidget* AForm)
{
    QList<QWidget*> result;
    // A null form gives an empty list, which makes the bulk operations below do nothing. The form
    // itself is never part of the result.
    if (AForm)
        collectOwned(AForm, result);
    return result;
}

void TJELBase::ControlColor(QWidget* AForm, const QColor& AColor)
{
    forEachInput(AForm, [&](IJELInputControl* c) { c->SetControlColor(AColor); });
}

void TJELBase::SetFocusColor(QWidget* AForm, const QColor& FocusColor)
{
    forEachInput(AForm, [&](IJELInputControl* c) { c->SetControlFocusColor(FocusColor); });
}

void TJELBase::EmptyControls(QWidget* AForm)
{
    forEachInput(AForm, [](IJELInputControl* c) { c->EmptyControl(); });
}

bool TJELBase::IsControlsChanged(QWidget* AForm)
{
    // Loops by itself instead of using forEachInput() so that it can stop at the first changed
    // control.
    for (QWidget* w : FormComponents(AForm))
        if (auto* input = dynamic_cast<IJELInputControl*>(w))
            if (input->HasChangedFlag() && input->Changed())
                return true;
    return false;
}

void TJELBase::ResetControlsChange(QWidget* AForm)
{
    forEachInput(AForm, [](IJELInputControl* c) {
        if (c->HasChangedFlag())
            c->setChanged(false);
    });
}

void TJELBase::ResetNaviButtons(QWidget* APanel, TJELButton* Active)
{
    // Only direct children are reset; buttons inside a nested container keep their state. Active
    // is normally one of these children, so it must be marked after the loop, or the loop would
    // release it again. Neither pointer may be null.
    for (QObject* child : APanel->children()) {
        if (auto* button = qobject_cast<TJELButton*>(child)) {
            button->setDown(false);
            releaseFont(button, false);
        }
    }
    Active->setDown(true);
    releaseFont(Active, true);
}

void TJELBase::ResetNaviButtons(TJELPanel* APanel, TJELButton* Active)
{
    // Without the cast this overload would call itself endlessly.
    ResetNaviButtons(static_cast<QWidget*>(APanel), Active);
}

double TJELBase::ScaledFactorForDpi(double dpi)
{
    // 96 dpi is scale 1, so 144 dpi gives 1.5. A density of 0, which effectiveDpi() answers for a
    // missing screen, becomes 1.0 so that sizes multiplied by the factor do not collapse to
    // nothing.
    const double factor = dpi / 96.0;
    return factor == 0.0 ? 1.0 : factor;
}

namespace {

// The pixel density the monitor really has: Qt's logical dots per inch stay at the platform's
// value (96 on most desktops) under high-DPI scaling, which the device pixel ratio carries.
double effectiveDpi(const QScreen* screen)
{
    // For example, 96 logical dpi at a device pixel ratio of 1.5 gives 144.
    return screen ? screen->logicalDotsPerInch() * screen->devicePixelRatio() : 0.0;
}

} // namespace

double TJELBase::GetScaledFactor(QWidget* AForm)
{
    const QList<QScreen*> screens = QGuiApplication::screens();
    if (!AForm)
        return ScaledFactorForDpi(effectiveDpi(screens.isEmpty() ? nullptr : screens.first()));
    const QVariant scaled = AForm->property("Scaled");
    // A form without a "Scaled" property counts as scaled; only an explicit false switches scaling
    // off.
    if (scaled.isValid() && !scaled.toBool())
        return 1.0;
    QWidget* window = AForm->window();
    if (!window->windowHandle())
        window->winId(); // the monitor is known once the window exists
    const qsizetype monitor = screens.indexOf(window->screen());
    if (monitor < 0)
        return 1.0;
    return ScaledFactorForDpi(effectiveDpi(screens.at(monitor)));
}

void TJELBase::SetSilentEditText(QLineEdit* AEdit, const QString& AText)
{
    DetachedHandler guard(AEdit, KitEvents::OnChange);
    AEdit->setText(AText);
}

void TJELBase::SetSilentMemo(QPlainTextEdit* AMemo, const QString& AText)
{
    DetachedHandler guard(AMemo, KitEvents::OnChange);
    AMemo->setPlainText(AText);
}

void TJELBase::SetSilentMemo(QTextEdit* AMemo, const QString& AText)
{
    DetachedHandler guard(AMemo, KitEvents::OnChange);
    AMemo->setPlainText(AText);
}

void TJELBase::SetSilentChecked(QCheckBox* ACheckBox, bool AChecked)
{
    DetachedHandler guard(ACheckBox, KitEvents::OnClick);
    ACheckBox->setChecked(AChecked);
}

void TJELBase::SetSilentCombo(QComboBox* ACombobox, int Idx)
{
    DetachedHandler guard(ACombobox, KitEvents::OnChange);
    ACombobox->setCurrentIndex(Idx);
}

void TJELBase::SetSilentCombo(QComboBox* ACombobox, const QString& Name)
{
    DetachedHandler guard(ACombobox, KitEvents::OnChange);
    // MatchFixedString compares the whole text without regard to case. If nothing matches,
    // findText() answers -1 and the combo box ends up with no selection.
    ACombobox->setCurrentIndex(ACombobox->findText(Name, Qt::MatchFixedString));
}

void TJELBase::SetSilentRadio(QRadioButton* ARadioButton)
{
    // Only this button's handler is detached; a sibling that gets unchecked through
    // auto-exclusivity keeps its own.
    DetachedHandler guard(ARadioButton, KitEvents::OnClick);
    ARadioButton->setChecked(true);
}
