// The form control helpers of TJELBase on forms with the kit's input controls (offscreen).

#include "JEL/base/JELBase.h"
#include "JEL/kit/JELButton.h"
#include "JEL/kit/JELInputControls.h"
#include "JEL/kit/JELPanel.h"
#include "JEL/kit/KitEvents.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTextEdit>
#include <gtest/gtest.h>

#include <stdexcept>

namespace {

// An input control that records how often its Changed flag is asked for.
class ProbeInput : public QWidget, public IJELInputControl
{
public:
    using QWidget::QWidget;
    void SetControlColor(const QColor& c) override { color = c; }
    void SetControlFocusColor(const QColor& c) override { focusColor = c; }
    void EmptyControl() override { ++emptied; }
    bool Changed() const override
    {
        ++asked;
        return changed;
    }
    void setChanged(bool v) override { changed = v; }

    QColor color, focusColor;
    int emptied = 0;
    bool changed = false;
    mutable int asked = 0;
};

// A form with one control of each kind, a nested container, and a frame whose controls are the
// frame's own.
struct FormHelpersOnForm : ::testing::Test
{
    QWidget form;
    TJELEdit* edit = new TJELEdit(&form);
    QWidget* box = new QWidget(&form);
    TJELMemo* memo = new TJELMemo(box);
    TJELCheckBox* check = new TJELCheckBox(box);
    TJELComboBox* combo = new TJELComboBox(&form);
    TFrame* frame = new TFrame(&form);
    TJELEdit* frameEdit = new TJELEdit(frame);
    QLineEdit* plain = new QLineEdit(&form);

    void SetUp() override
    {
        combo->addItems({QStringLiteral("eins"), QStringLiteral("zwei")});
        edit->setText(QStringLiteral("x"));
        memo->setPlainText(QStringLiteral("a\nb"));
        check->setChecked(true);
        combo->setCurrentIndex(1);
        combo->setIntValue(5);
        combo->setTextValue(QStringLiteral("zwei"));
        frameEdit->setText(QStringLiteral("frame"));
    }
};

TEST_F(FormHelpersOnForm, OwnedComponentsLeaveTheFrameContentsOut)
{
    const QList<QWidget*> owned = TJELBase::FormComponents(&form);
    EXPECT_TRUE(owned.contains(edit));
    EXPECT_TRUE(owned.contains(memo));
    EXPECT_TRUE(owned.contains(check));
    EXPECT_TRUE(owned.contains(frame));
    EXPECT_FALSE(owned.contains(frameEdit));
    EXPECT_LT(owned.indexOf(edit), owned.indexOf(memo)); // creation order, parents first
    EXPECT_LT(owned.indexOf(box), owned.indexOf(memo));
    EXPECT_TRUE(TJELBase::FormComponents(frame).contains(frameEdit));
}

TEST_F(FormHelpersOnForm, EmptyControlsEmptiesOwnedControlsOnly)
{
    check->setUncheckedText(QString());
    TJELBase::EmptyControls(&form);
    EXPECT_TRUE(edit->text().isEmpty());
    EXPECT_TRUE(memo->Lines().isEmpty());
    EXPECT_EQ(check->State(), vcl::cbUnchecked);
    EXPECT_EQ(check->ValueText(), QStringLiteral("N"));
    EXPECT_FALSE(check->ValueFlag());
    EXPECT_EQ(check->StateValue(), 0);
    EXPECT_FALSE(check->ClicksDisabled());
    EXPECT_EQ(combo->currentIndex(), -1);
    EXPECT_EQ(combo->IntValue(), -1);
    EXPECT_TRUE(combo->TextValue().isEmpty());
    for (IJELInputControl* c : std::initializer_list<IJELInputControl*>{edit, memo, check, combo})
        EXPECT_FALSE(c->Changed());
    EXPECT_EQ(frameEdit->text(), QStringLiteral("frame"));
    EXPECT_TRUE(frameEdit->Changed());
    EXPECT_TRUE(TJELBase::IsControlsChanged(frame));

    // With an unchecked text, that text is the value.
    check->setChecked(true);
    check->setUncheckedText(QStringLiteral("Nein"));
    TJELBase::EmptyControls(&form);
    EXPECT_EQ(check->ValueText(), QStringLiteral("Nein"));
}

TEST_F(FormHelpersOnForm, EmptyingACheckBoxDoesNotCallItsClickHandler)
{
    int clicks = 0;
    KitEvents::set(check, KitEvents::OnClick, [&](QObject*) { ++clicks; });
    TJELBase::EmptyControls(&form);
    EXPECT_EQ(clicks, 0);
    check->setChecked(true);
    EXPECT_EQ(clicks, 1);
}

TEST_F(FormHelpersOnForm, ChangedFlagsAreAskedForAndReset)
{
    EXPECT_TRUE(TJELBase::IsControlsChanged(&form));
    TJELBase::ResetControlsChange(&form);
    EXPECT_FALSE(TJELBase::IsControlsChanged(&form));
    EXPECT_TRUE(frameEdit->Changed());
    memo->appendPlainText(QStringLiteral("c"));
    EXPECT_TRUE(TJELBase::IsControlsChanged(&form));
}

TEST_F(FormHelpersOnForm, ColoursGoToOwnedControls)
{
    TJELBase::ControlColor(&form, QColor(Qt::yellow));
    TJELBase::SetFocusColor(&form, QColor(Qt::cyan));
    EXPECT_EQ(edit->Color(), QColor(Qt::yellow));
    EXPECT_EQ(edit->palette().color(QPalette::Base), QColor(Qt::yellow));
    EXPECT_EQ(combo->Color(), QColor(Qt::yellow));
    EXPECT_EQ(memo->FocusColor(), QColor(Qt::cyan));
    EXPECT_FALSE(frameEdit->Color().isValid());
    EXPECT_FALSE(frameEdit->FocusColor().isValid());
    // The focus colour is only stored.
    EXPECT_EQ(edit->palette().color(QPalette::Base), QColor(Qt::yellow));
}

TEST(FormHelpers, FormWithoutKitInputsIsLeftAlone)
{
    QWidget form;
    auto* edit = new QLineEdit(QStringLiteral("keep"), &form);
    auto* check = new QCheckBox(&form);
    check->setChecked(true);
    const QPalette before = edit->palette();
    TJELBase::ControlColor(&form, QColor(Qt::red));
    TJELBase::SetFocusColor(&form, QColor(Qt::red));
    TJELBase::EmptyControls(&form);
    TJELBase::ResetControlsChange(&form);
    EXPECT_FALSE(TJELBase::IsControlsChanged(&form));
    EXPECT_EQ(edit->text(), QStringLiteral("keep"));
    EXPECT_EQ(edit->palette(), before);
    EXPECT_TRUE(check->isChecked());
}

TEST(FormHelpers, IsControlsChangedStopsAtTheFirstChangedControl)
{
    QWidget form;
    auto* first = new ProbeInput(&form);
    auto* second = new ProbeInput(&form);
    auto* third = new ProbeInput(&form);
    second->changed = true;
    EXPECT_TRUE(TJELBase::IsControlsChanged(&form));
    EXPECT_EQ(first->asked, 1);
    EXPECT_EQ(second->asked, 1);
    EXPECT_EQ(third->asked, 0);
}

TEST(FormHelpers, ResetNaviButtonsPressesExactlyTheActiveButton)
{
    TJELPanel panel;
    QList<TJELButton*> buttons;
    for (int i = 0; i < 3; ++i) {
        auto* b = new TJELButton(&panel);
        b->setNavigationButton(true);
        QFont f = b->font();
        f.setItalic(true);
        b->setFont(f);
        b->setDown(true);
        buttons.append(b);
    }
    auto* label = new QLabel(QStringLiteral("keep"), &panel);
    QFont labelFont = label->font();
    labelFont.setBold(true);
    label->setFont(labelFont);

    TJELBase::ResetNaviButtons(&panel, buttons[1]);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(buttons[i]->Down(), i == 1) << i;
        EXPECT_EQ(buttons[i]->font().bold(), i == 1) << i;
        EXPECT_FALSE(buttons[i]->font().italic()) << i;
    }
    EXPECT_TRUE(label->font().bold());

    // The active button need not lie on the panel.
    QWidget elsewhere;
    auto* outside = new TJELButton(&elsewhere);
    outside->setNavigationButton(true);
    TJELBase::ResetNaviButtons(static_cast<QWidget*>(&panel), outside);
    EXPECT_TRUE(outside->Down());
    EXPECT_FALSE(buttons[1]->Down());
}

TEST(FormHelpers, ScaleFactor)
{
    EXPECT_DOUBLE_EQ(TJELBase::ScaledFactorForDpi(96), 1.0);
    EXPECT_DOUBLE_EQ(TJELBase::ScaledFactorForDpi(120), 1.25);
    EXPECT_DOUBLE_EQ(TJELBase::ScaledFactorForDpi(144), 1.5);
    EXPECT_DOUBLE_EQ(TJELBase::ScaledFactorForDpi(0), 1.0);

    const double dpi = QGuiApplication::primaryScreen()->logicalDotsPerInch();
    EXPECT_DOUBLE_EQ(TJELBase::GetScaledFactor(nullptr), TJELBase::ScaledFactorForDpi(dpi));
    QWidget form;
    EXPECT_DOUBLE_EQ(TJELBase::GetScaledFactor(&form), TJELBase::ScaledFactorForDpi(dpi));
    form.setProperty("Scaled", false);
    EXPECT_DOUBLE_EQ(TJELBase::GetScaledFactor(&form), 1.0);
}

// ---------------------------------------------------------------------------------------------
// Silent setters

struct Counter
{
    int calls = 0;
    KitEvents::TNotifyEvent handler()
    {
        return [this](QObject*) { ++calls; };
    }
};

TEST(SilentSetters, EditTextFiresNoChangeHandlerAndKeepsItAttached)
{
    QLineEdit edit;
    Counter change;
    KitEvents::set(&edit, KitEvents::OnChange, change.handler());
    QSignalSpy cursor(&edit, &QLineEdit::cursorPositionChanged); // another event of the edit

    TJELBase::SetSilentEditText(&edit, QStringLiteral("neu"));
    EXPECT_EQ(edit.text(), QStringLiteral("neu"));
    EXPECT_EQ(change.calls, 0);
    EXPECT_EQ(cursor.count(), 1); // not a general block: other events still arrive
    edit.setText(QStringLiteral("again"));
    EXPECT_EQ(change.calls, 1);
}

TEST(SilentSetters, HandlerIsRestoredWhenTheChangeThrows)
{
    QLineEdit edit;
    Counter change;
    KitEvents::set(&edit, KitEvents::OnChange, change.handler());
    // Another handler of the edit fails during the change.
    QObject::connect(&edit, &QLineEdit::cursorPositionChanged, &edit,
                     [] { throw std::runtime_error("failing listener"); });
    EXPECT_THROW(TJELBase::SetSilentEditText(&edit, QStringLiteral("neu")), std::runtime_error);
    EXPECT_EQ(change.calls, 0);
    ASSERT_TRUE(bool(KitEvents::get(&edit, KitEvents::OnChange)));
    QObject::disconnect(&edit, &QLineEdit::cursorPositionChanged, nullptr, nullptr);
    edit.setText(QStringLiteral("later"));
    EXPECT_EQ(change.calls, 1);
}

TEST(SilentSetters, EachControlKind)
{
    QPlainTextEdit memo;
    QTextEdit rich;
    QCheckBox check;
    QComboBox combo;
    combo.addItems({QStringLiteral("Eins"), QStringLiteral("Zwei")});
    combo.setCurrentIndex(0);
    QWidget group;
    auto* r1 = new QRadioButton(&group);
    auto* r2 = new QRadioButton(&group);
    r1->setChecked(true);

    Counter memoC, richC, checkC, comboC, radioC, checkChange;
    KitEvents::set(&memo, KitEvents::OnChange, memoC.handler());
    KitEvents::set(&rich, KitEvents::OnChange, richC.handler());
    KitEvents::set(&check, KitEvents::OnClick, checkC.handler());
    KitEvents::set(&combo, KitEvents::OnChange, comboC.handler());
    KitEvents::set(r2, KitEvents::OnClick, radioC.handler());
    EXPECT_FALSE(KitEvents::set(&check, KitEvents::OnChange, checkChange.handler()));

    TJELBase::SetSilentMemo(&memo, QStringLiteral("a\r\nb"));
    TJELBase::SetSilentMemo(&rich, QStringLiteral("text"));
    TJELBase::SetSilentChecked(&check, true);
    TJELBase::SetSilentChecked(&check, true); // same value: nothing
    TJELBase::SetSilentCombo(&combo, 1);
    TJELBase::SetSilentRadio(r2);
    EXPECT_EQ(memo.toPlainText().count(QLatin1Char('\n')), 1);
    EXPECT_EQ(rich.toPlainText(), QStringLiteral("text"));
    EXPECT_TRUE(check.isChecked());
    EXPECT_EQ(combo.currentIndex(), 1);
    EXPECT_TRUE(r2->isChecked());
    EXPECT_FALSE(r1->isChecked());

    TJELBase::SetSilentCombo(&combo, QStringLiteral("eins")); // the list finds it regardless of case
    EXPECT_EQ(combo.currentIndex(), 0);
    TJELBase::SetSilentCombo(&combo, QStringLiteral("drei")); // absent: no selection
    EXPECT_EQ(combo.currentIndex(), -1);

    for (const Counter* c : {&memoC, &richC, &checkC, &comboC, &radioC})
        EXPECT_EQ(c->calls, 0);

    // All handlers attached again.
    memo.setPlainText(QStringLiteral("x"));
    rich.setPlainText(QStringLiteral("y"));
    check.setChecked(false);
    combo.setCurrentIndex(1);
    r1->setChecked(true);
    for (const Counter* c : {&memoC, &richC, &checkC, &comboC, &radioC})
        EXPECT_EQ(c->calls, 1);
}

TEST(SilentSetters, ControlWithoutHandlerIsSetAsWell)
{
    QLineEdit edit;
    TJELBase::SetSilentEditText(&edit, QStringLiteral("a"));
    EXPECT_EQ(edit.text(), QStringLiteral("a"));
    EXPECT_FALSE(bool(KitEvents::get(&edit, KitEvents::OnChange)));
}

} // namespace
