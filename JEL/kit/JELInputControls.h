#pragma once

// The kit's input controls as the form helpers of TJELBase know them: an edit, a memo, a check box
// and a combo box. Each records in Changed that its content was changed, takes a colour and a
// focus colour (the background while it has the keyboard focus), and can be emptied. The form
// helpers find them through the common interface IJELInputControl.

#include "JEL/kit/KitPlatform.h"

#include <QCheckBox>
#include <QColor>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>

class IJELInputControl
{
public:
    virtual ~IJELInputControl() = default;

    // The control's colour (its background while it has no focus).
    virtual void SetControlColor(const QColor& color) = 0;
    // The colour the control takes while it has the focus; stored only, nothing is repainted.
    virtual void SetControlFocusColor(const QColor& color) = 0;
    // Empties the control and clears Changed.
    virtual void EmptyControl() = 0;
    // Whether the control records changes at all (a kind without it is only emptied).
    virtual bool HasChangedFlag() const { return true; }
    virtual bool Changed() const = 0;
    virtual void setChanged(bool v) = 0;
};

// Shared focus-colour behaviour: the base colour while unfocused, the focus colour while focused.
class TJELFocusColors
{
public:
    QColor Color() const { return FColor; }
    QColor FocusColor() const { return FFocusColor; }

protected:
    void applyColor(QWidget* w, bool focused) const;
    QColor FColor;
    QColor FFocusColor;
};

class TJELEdit : public QLineEdit, public IJELInputControl, public TJELFocusColors
{
    Q_OBJECT
    Q_PROPERTY(bool Changed READ Changed WRITE setChanged)
    Q_PROPERTY(QColor Color READ Color WRITE SetControlColor)
    Q_PROPERTY(QColor FocusColor READ FocusColor WRITE SetControlFocusColor)

public:
    explicit TJELEdit(QWidget* parent = nullptr);

    void SetControlColor(const QColor& color) override;
    void SetControlFocusColor(const QColor& color) override { FFocusColor = color; }
    void EmptyControl() override;
    bool Changed() const override { return FChanged; }
    void setChanged(bool v) override { FChanged = v; }

protected:
    void focusInEvent(QFocusEvent* e) override;
    void focusOutEvent(QFocusEvent* e) override;

private:
    bool FChanged = false;
};

class TJELMemo : public QPlainTextEdit, public IJELInputControl, public TJELFocusColors
{
    Q_OBJECT
    Q_PROPERTY(bool Changed READ Changed WRITE setChanged)
    Q_PROPERTY(QColor Color READ Color WRITE SetControlColor)
    Q_PROPERTY(QColor FocusColor READ FocusColor WRITE SetControlFocusColor)

public:
    explicit TJELMemo(QWidget* parent = nullptr);

    // The memo's lines.
    QStringList Lines() const;

    void SetControlColor(const QColor& color) override;
    void SetControlFocusColor(const QColor& color) override { FFocusColor = color; }
    void EmptyControl() override;
    bool Changed() const override { return FChanged; }
    void setChanged(bool v) override { FChanged = v; }

protected:
    void focusInEvent(QFocusEvent* e) override;
    void focusOutEvent(QFocusEvent* e) override;

private:
    bool FChanged = false;
};

// A check box that also carries the value it stands for: a value text ("J"/"N" style texts taken
// from CheckedText and UncheckedText), a flag and a 16-bit state value.
class TJELCheckBox : public QCheckBox, public IJELInputControl, public TJELFocusColors
{
    Q_OBJECT
    Q_PROPERTY(bool Changed READ Changed WRITE setChanged)
    Q_PROPERTY(bool ClicksDisabled READ ClicksDisabled WRITE setClicksDisabled)
    Q_PROPERTY(vcl::TCheckBoxState State READ State WRITE setState)
    Q_PROPERTY(QString CheckedText READ CheckedText WRITE setCheckedText)
    Q_PROPERTY(QString UncheckedText READ UncheckedText WRITE setUncheckedText)
    Q_PROPERTY(QString ValueText READ ValueText WRITE setValueText)
    Q_PROPERTY(bool ValueFlag READ ValueFlag WRITE setValueFlag)
    Q_PROPERTY(qint16 StateValue READ StateValue WRITE setStateValue)

public:
    explicit TJELCheckBox(QWidget* parent = nullptr);

    // While set, the click handler (KitEvents::OnClick) is not called.
    bool ClicksDisabled() const { return FClicksDisabled; }
    void setClicksDisabled(bool v) { FClicksDisabled = v; }
    vcl::TCheckBoxState State() const;
    void setState(vcl::TCheckBoxState s);
    QString CheckedText() const { return FCheckedText; }
    void setCheckedText(const QString& t) { FCheckedText = t; }
    QString UncheckedText() const { return FUncheckedText; }
    void setUncheckedText(const QString& t) { FUncheckedText = t; }
    QString ValueText() const { return FValueText; }
    void setValueText(const QString& t) { FValueText = t; }
    bool ValueFlag() const { return FValueFlag; }
    void setValueFlag(bool v) { FValueFlag = v; }
    qint16 StateValue() const { return FStateValue; }
    void setStateValue(qint16 v) { FStateValue = v; }

    void SetControlColor(const QColor& color) override;
    void SetControlFocusColor(const QColor& color) override { FFocusColor = color; }
    // Unchecks the box with its clicks disabled (re-enabled also when a step fails) and sets the
    // value text to the unchecked text, or "N" when that is empty.
    void EmptyControl() override;
    bool Changed() const override { return FChanged; }
    void setChanged(bool v) override { FChanged = v; }

private:
    bool FChanged = false;
    bool FClicksDisabled = false;
    QString FCheckedText;
    QString FUncheckedText;
    QString FValueText;
    bool FValueFlag = false;
    qint16 FStateValue = 0;
};

class TJELComboBox : public QComboBox, public IJELInputControl, public TJELFocusColors
{
    Q_OBJECT
    Q_PROPERTY(bool Changed READ Changed WRITE setChanged)
    Q_PROPERTY(int ItemIndex READ currentIndex WRITE setCurrentIndex)
    Q_PROPERTY(int IntValue READ IntValue WRITE setIntValue)
    Q_PROPERTY(QString TextValue READ TextValue WRITE setTextValue)
    Q_PROPERTY(QColor Color READ Color WRITE SetControlColor)
    Q_PROPERTY(QColor FocusColor READ FocusColor WRITE SetControlFocusColor)

public:
    explicit TJELComboBox(QWidget* parent = nullptr);

    int IntValue() const { return FIntValue; }
    void setIntValue(int v) { FIntValue = v; }
    QString TextValue() const { return FTextValue; }
    void setTextValue(const QString& t) { FTextValue = t; }

    void SetControlColor(const QColor& color) override;
    void SetControlFocusColor(const QColor& color) override { FFocusColor = color; }
    void EmptyControl() override;
    bool Changed() const override { return FChanged; }
    void setChanged(bool v) override { FChanged = v; }

protected:
    void focusInEvent(QFocusEvent* e) override;
    void focusOutEvent(QFocusEvent* e) override;

private:
    bool FChanged = false;
    int FIntValue = -1;
    QString FTextValue;
};
