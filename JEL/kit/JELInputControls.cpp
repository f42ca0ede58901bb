/*
 * Implements colouring, emptying and change tracking for the four input controls. Each constructor
 * connects a Qt change signal that sets FChanged, so changes made by code count like those of the
 * user. Emptying a control can raise that same signal, which is why each EmptyControl clears
 * FChanged last. The edit, memo and combo box also recolour themselves on focus events through the
 * shared applyColor.
 */
#include "JEL/kit/JELInputControls.h"

#include <QFocusEvent>

// Picks the focus colour only if the control is focused and that colour is valid, otherwise the
// base colour. Base is the background role of text entry widgets and Window the general one, so
// setting both serves every control here.
void TJELFocusColors::applyColor(QWidget* w, bool focused) const
{
    const QColor c = focused && FFocusColor.isValid() ? FFocusColor : FColor;
    QPalette pal = w->palette();
    if (c.isValid()) {
        pal.setColor(QPalette::Base, c);
        pal.setColor(QPalette::Window, c);
    } else {
        // Without a valid colour the widget's own palette is dropped and it returns to the
        // inherited colours; this is how a focus colour disappears when no base colour is set.
        pal = QPalette();
    }
    w->setPalette(pal);
}

// ---------------------------------------------------------------------------------------------

TJELEdit::TJELEdit(QWidget* parent) : QLineEdit(parent)
{
    connect(this, &QLineEdit::textChanged, this, [this] { FChanged = true; });
}

void TJELEdit::SetControlColor(const QColor& color)
{
    FColor = color;
    applyColor(this, hasFocus());
}

void TJELEdit::EmptyControl()
{
    setText(QString());
    FChanged = false;
}

void TJELEdit::focusInEvent(QFocusEvent* e)
{
    QLineEdit::focusInEvent(e);
    // Without a focus colour the palette is left untouched. Since setting a focus colour only
    // stores it, a control that already has the focus shows it from its next focus-in.
    if (FFocusColor.isValid())
        applyColor(this, true);
}

void TJELEdit::focusOutEvent(QFocusEvent* e)
{
    QLineEdit::focusOutEvent(e);
    if (FFocusColor.isValid())
        applyColor(this, false);
}

// ---------------------------------------------------------------------------------------------

TJELMemo::TJELMemo(QWidget* parent) : QPlainTextEdit(parent)
{
    connect(this, &QPlainTextEdit::textChanged, this, [this] { FChanged = true; });
}

QStringList TJELMemo::Lines() const
{
    const QString text = toPlainText();
    // Splitting an empty string would give one empty line, hence the separate case. A trailing
    // line break does count: "a" plus a break gives "a" and an empty line.
    return text.isEmpty() ? QStringList() : text.split(QLatin1Char('\n'));
}

void TJELMemo::SetControlColor(const QColor& color)
{
    FColor = color;
    applyColor(this, hasFocus());
}

void TJELMemo::EmptyControl()
{
    clear();
    FChanged = false;
}

void TJELMemo::focusInEvent(QFocusEvent* e)
{
    QPlainTextEdit::focusInEvent(e);
    if (FFocusColor.isValid())
        applyColor(this, true);
}

void TJELMemo::focusOutEvent(QFocusEvent* e)
{
    QPlainTextEdit::focusOutEvent(e);
    if (FFocusColor.isValid())
        applyColor(this, false);
}

// ---------------------------------------------------------------------------------------------

TJELCheckBox::TJELCheckBox(QWidget* parent) : QCheckBox(parent)
{
    // Derives the three values from the new state. Checked gives flag true, state value 1 and the
    // checked text; partially checked gives false, 2 and the unchecked text; unchecked gives
    // false, 0 and the unchecked text. Setting one of these values directly does not move the
    // check mark.
    connect(this, &QCheckBox::stateChanged, this, [this](int s) {
        FChanged = true;
        FValueFlag = s == Qt::Checked;
        FStateValue = qint16(s == Qt::Checked ? 1 : s == Qt::PartiallyChecked ? 2 : 0);
        FValueText = s == Qt::Checked ? FCheckedText : FUncheckedText;
    });
}

vcl::TCheckBoxState TJELCheckBox::State() const
{
    switch (checkState()) {
    case Qt::Checked:
        return vcl::cbChecked;
    case Qt::PartiallyChecked:
        return vcl::cbGrayed;
    default:
        return vcl::cbUnchecked;
    }
}

void TJELCheckBox::setState(vcl::TCheckBoxState s)
{
    // Tristate stays on after the box leaves the grayed state, so the user can click back to it.
    if (s == vcl::cbGrayed)
        setTristate(true);
    setCheckState(s == vcl::cbChecked  ? Qt::Checked
                  : s == vcl::cbGrayed ? Qt::PartiallyChecked
                                       : Qt::Unchecked);
}

void TJELCheckBox::SetControlColor(const QColor& color)
{
    FColor = color;
    // This class handles no focus events, so the base colour applies whether or not the box has
    // the focus.
    applyColor(this, false);
}

void TJELCheckBox::EmptyControl()
{
    FClicksDisabled = true;
    struct Reenable
    {
        TJELCheckBox* box;
        ~Reenable() { box->FClicksDisabled = false; }
    } reenable{this};
    setState(vcl::cbUnchecked);
    // Set by hand because stateChanged is not emitted for a box that is already unchecked, and
    // because the handler knows no "N" fallback.
    FValueText = FUncheckedText.isEmpty() ? QStringLiteral("N") : FUncheckedText;
    FValueFlag = false;
    FStateValue = 0;
    FChanged = false;
}

// ---------------------------------------------------------------------------------------------

TJELComboBox::TJELComboBox(QWidget* parent) : QComboBox(parent)
{
    // Follows the selected index only; typing in an editable combo box does not by itself set the
    // flag.
    connect(this, &QComboBox::currentIndexChanged, this, [this] { FChanged = true; });
}

void TJELComboBox::SetControlColor(const QColor& color)
{
    FColor = color;
    applyColor(this, hasFocus());
}

void TJELComboBox::EmptyControl()
{
    // Index -1 means no selection; the items stay in the list. IntValue and TextValue do not
    // follow the selection, so they are reset separately.
    setCurrentIndex(-1);
    FIntValue = -1;
    FTextValue.clear();
    FChanged = false;
}

void TJELComboBox::focusInEvent(QFocusEvent* e)
{
    QComboBox::focusInEvent(e);
    if (FFocusColor.isValid())
        applyColor(this, true);
}

void TJELComboBox::focusOutEvent(QFocusEvent* e)
{
    QComboBox::focusOutEvent(e);
    if (FFocusColor.isValid())
        applyColor(this, false);
}
