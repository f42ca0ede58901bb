// The form control helpers of TJELBase on forms with the kit's input controls (offscreen).

#include "JEL/kit/JELBase_forms.h"
#include "JEL/kit/JELButton.h"
#include "JEL/kit/JELInputControls.h"
#include "JEL/kit/JELPanel.h"
#include "JEL/kit/KitEvents.h"

#include <QAccessible>
#include <QCheckBox>
#include <QComboBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <QTextEdit>
#include <gtest/gtest.h>

#include <functional>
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
        // Counts the question before answering it, so a test can tell whether a control was asked
        // at all and not just what it replied.
        ++asked;
        return changed;
    }
    void setChanged(bool v) override { changed = v; }

    QColor color, focusColor;
    int emptied = 0;
    bool changed = false;
    // Mutable because Changed() is const in the interface yet has to count its calls.
    mutable int asked = 0;
};

// Counts handler calls. A test attaches handler() to a control and reads calls afterwards.
struct Counter
{
    int calls = 0;
    KitEvents::TNotifyEvent handler()
    {
        // The lambda holds a pointer to this Counter, not a copy. The Counter must therefore stay
        // in place for as long as the event can fire, and a copied Counter would not see the
        // calls.
        return [this](QObject*) { ++calls; };
    }
};

// A form with one control of each kind, a nested container, and a frame whose controls are the
// frame's own.
struct FormHelpersOnForm : ::testing::Test
{
    // Declared first because the initialisers below use it as parent. It also owns the widgets
    // created under it, so the raw pointers need no delete. A control must likewise come after its
    // own container: box before memo, frame before frameEdit.
    QWidget form;
    TJELEdit* edit = new TJELEdit(&form);
    QWidget* box = new QWidget(&form);
    TJELMemo* memo = new TJELMemo(box);
    TJELCheckBox* check = new TJELCheckBox(box);
    TJELComboBox* combo = new TJELComboBox(&form);
    TFrame* frame = new TFrame(&form);
    TJELEdit* frameEdit = new TJELEdit(frame);
    QLineEdit* plain = new QLineEdit(&form);

    // Puts content into the kit controls so that emptying, resetting and asking for changes have
    // something to act on. Tests that expect a call or a change later on start from these values.
    void SetUp() override
    {
        combo->addItems({QStringLiteral("eins"), QStringLiteral("zwei")});
        edit->setText(QStringLiteral("x"));
        memo->setPlainText(QStringLiteral("a\nb"));
        check->setChecked(true);
        combo->setCurrentIndex(1);
        // The integer and text values are set in addition to the index, so that EmptyControls has
        // to clear three things on the combo.
        combo->setIntValue(5);
        combo->setTextValue(QStringLiteral("zwei"));
        // Counts as a change of the frame's own edit. Several tests rely on it staying set while
        // the form around it is emptied or reset.
        frameEdit->setText(QStringLiteral("frame"));
    }
};

// FormComponents walks down through a plain container such as box, but stops at a frame: the frame
// itself is listed, its contents are not. Asked for the frame directly, it does list them.
TEST_F(FormHelpersOnForm, OwnedComponentsLeaveTheFrameContentsOut)
{
    const QList<QWidget*> owned = TJELBase::FormComponents(&form);
    EXPECT_TRUE(owned.contains(edit));
    EXPECT_TRUE(owned.contains(memo));
    EXPECT_TRUE(owned.contains(check));
    EXPECT_TRUE(owned.contains(frame));
    EXPECT_FALSE(owned.contains(frameEdit));
    // The contains() checks above matter here: indexOf() gives -1 for a missing widget, which
    // would also compare as smaller.
    EXPECT_LT(owned.indexOf(edit), owned.indexOf(memo)); // creation order, parents first
    EXPECT_LT(owned.indexOf(box), owned.indexOf(memo));
    EXPECT_TRUE(TJELBase::FormComponents(frame).contains(frameEdit));
}

// EmptyControls has to reach controls nested in box, leave those of the frame alone, and end with
// the emptied controls reported as unchanged. The check box is emptied twice, once without and
// once with an unchecked text.
TEST_F(FormHelpersOnForm, EmptyControlsEmptiesOwnedControlsOnly)
{
    check->setUncheckedText(QString());
    TJELBase::EmptyControls(&form);
    EXPECT_TRUE(edit->text().isEmpty());
    EXPECT_TRUE(memo->Lines().isEmpty());
    EXPECT_EQ(check->State(), vcl::cbUnchecked);
    // With no unchecked text set, the value of an unchecked box is "N". The second half of the
    // test sets "Nein" and gets that back instead.
    EXPECT_EQ(check->ValueText(), QStringLiteral("N"));
    EXPECT_FALSE(check->ValueFlag());
    EXPECT_EQ(check->StateValue(), 0);
    // Emptying must not leave this flag on. The next test depends on it too, since it expects a
    // click call right after EmptyControls.
    EXPECT_FALSE(check->ClicksDisabled());
    EXPECT_EQ(combo->currentIndex(), -1);
    // The integer value goes from 5 to -1, not to 0, in step with the index of a combo without a
    // selection.
    EXPECT_EQ(combo->IntValue(), -1);
    EXPECT_TRUE(combo->TextValue().isEmpty());
    // The four pointers have different types, so the list has to name the interface type for the
    // loop to compile. Emptying alters the contents, yet it must not count as a change.
    for (IJELInputControl* c : std::initializer_list<IJELInputControl*>{edit, memo, check, combo})
        EXPECT_FALSE(c->Changed());
    EXPECT_EQ(frameEdit->text(), QStringLiteral("frame"));
    EXPECT_TRUE(frameEdit->Changed());
    // Starting at the frame reaches frameEdit, whose flag from SetUp has survived the emptying of
    // the form.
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
    // SetUp checked the box and EmptyControls unchecked it silently, so this is a real change
    // again and brings the count from 0 to 1.
    check->setChecked(true);
    EXPECT_EQ(clicks, 1);
}

TEST_F(FormHelpersOnForm, ChangedFlagsAreAskedForAndReset)
{
    EXPECT_TRUE(TJELBase::IsControlsChanged(&form));
    TJELBase::ResetControlsChange(&form);
    // False although frameEdit is still changed: both the reset and the question stop at the
    // frame.
    EXPECT_FALSE(TJELBase::IsControlsChanged(&form));
    EXPECT_TRUE(frameEdit->Changed());
    // The memo lies in box, so the next check also shows that a nested control is asked.
    memo->appendPlainText(QStringLiteral("c"));
    EXPECT_TRUE(TJELBase::IsControlsChanged(&form));
}

TEST_F(FormHelpersOnForm, ColoursGoToOwnedControls)
{
    TJELBase::ControlColor(&form, QColor(Qt::yellow));
    TJELBase::SetFocusColor(&form, QColor(Qt::cyan));
    EXPECT_EQ(edit->Color(), QColor(Qt::yellow));
    // ControlColor does two things: it stores the colour in the control and paints the background
    // with it through the palette's Base role.
    EXPECT_EQ(edit->palette().color(QPalette::Base), QColor(Qt::yellow));
    EXPECT_EQ(combo->Color(), QColor(Qt::yellow));
    EXPECT_EQ(memo->FocusColor(), QColor(Qt::cyan));
    // A default QColor is invalid, so this tells that no colour was ever handed to the frame's
    // edit.
    EXPECT_FALSE(frameEdit->Color().isValid());
    EXPECT_FALSE(frameEdit->FocusColor().isValid());
    // The focus colour is only stored.
    EXPECT_EQ(edit->palette().color(QPalette::Base), QColor(Qt::yellow));
}

// The helpers act on controls that implement IJELInputControl. Plain Qt inputs keep text, check
// state and palette, and a form holding nothing else reports no change.
TEST(FormHelpers, FormWithoutKitInputsIsLeftAlone)
{
    QWidget form;
    auto* edit = new QLineEdit(QStringLiteral("keep"), &form);
    auto* check = new QCheckBox(&form);
    check->setChecked(true);
    // A copy taken before the calls, since the edit's own palette is what they might alter.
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

// The probes are asked in creation order. The first says no, the second says yes, and the search
// ends there, which gives the counts 1, 1 and 0.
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

// The three buttons start out pressed and italic, so the test sees both sides of the work: the
// active one stays down and turns bold, the others are released, and italic is removed from each.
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
    // Bold but not a button: the font reset must pass it by.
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
    // The first call had pressed this button. With the active button outside the panel, none on
    // the panel stays down.
    EXPECT_FALSE(buttons[1]->Down());
}

// The factor is the density divided by 96, for example 120 / 96 = 1.25. A density of 0 gives 1.0,
// so that multiplying by the factor does not shrink sizes to nothing.
TEST(FormHelpers, ScaleFactorForADensity)
{
    EXPECT_DOUBLE_EQ(TJELBase::ScaledFactorForDpi(96), 1.0);
    EXPECT_DOUBLE_EQ(TJELBase::ScaledFactorForDpi(120), 1.25);
    EXPECT_DOUBLE_EQ(TJELBase::ScaledFactorForDpi(144), 1.5);
    EXPECT_DOUBLE_EQ(TJELBase::ScaledFactorForDpi(0), 1.0);
}

// The offscreen monitor has 96 logical dots per inch. This test runs once as it is and once more
// under Qt's high-DPI scaling at 150 % (QT_SCALE_FACTOR=1.5, a test entry of its own).
TEST(ScaleFactor, FollowsTheHighDpiScaling)
{
    // The expected factor comes from the same variable that Qt reads, so one test body serves both
    // runs.
    const double scale = qEnvironmentVariableIsSet("QT_SCALE_FACTOR")
                             ? qEnvironmentVariable("QT_SCALE_FACTOR").toDouble()
                             : 1.0;
    EXPECT_DOUBLE_EQ(TJELBase::GetScaledFactor(nullptr), scale);
    QWidget form;
    EXPECT_DOUBLE_EQ(TJELBase::GetScaledFactor(&form), scale);
    auto* child = new QWidget(&form);
    EXPECT_DOUBLE_EQ(TJELBase::GetScaledFactor(child), scale); // the form's monitor
    // A form can opt out of scaling through this property. The factor is then 1.0 even in the run
    // at 150 %.
    form.setProperty("Scaled", false);
    EXPECT_DOUBLE_EQ(TJELBase::GetScaledFactor(&form), 1.0);
}

// ---------------------------------------------------------------------------------------------
// Silent setters

TEST(SilentSetters, EditTextFiresNoChangeHandlerAndKeepsItAttached)
{
    QLineEdit edit;
    Counter change;
    KitEvents::set(&edit, KitEvents::OnChange, change.handler());
    QSignalSpy cursor(&edit, &QLineEdit::cursorPositionChanged); // another event of the edit

    TJELBase::SetSilentEditText(&edit, QStringLiteral("neu"));
    EXPECT_EQ(edit.text(), QStringLiteral("neu"));
    EXPECT_EQ(change.calls, 0);
    // Setting "neu" moves the cursor from 0 to 3, which is the one signal counted. Blocking the
    // signals of the whole edit would have lost it.
    EXPECT_EQ(cursor.count(), 1); // not a general block: other events still arrive
    edit.setText(QStringLiteral("again"));
    EXPECT_EQ(change.calls, 1);
}

// The exception leaves the setter halfway through the change. The handler must be put back on that
// path as well, or the edit would stay silent from then on.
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
    // Without this the next setText() would move the cursor and throw again.
    QObject::disconnect(&edit, &QLineEdit::cursorPositionChanged, nullptr, nullptr);
    edit.setText(QStringLiteral("later"));
    EXPECT_EQ(change.calls, 1);
}

// Runs the silent setters over the different control kinds in one go: first the values must arrive
// with no handler called, then one ordinary change per control must call its handler exactly once.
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
    // Attaching fails with false because a check box offers OnClick but no OnChange.
    EXPECT_FALSE(KitEvents::set(&check, KitEvents::OnChange, checkChange.handler()));

    TJELBase::SetSilentMemo(&memo, QStringLiteral("a\r\nb"));
    TJELBase::SetSilentMemo(&rich, QStringLiteral("text"));
    TJELBase::SetSilentChecked(&check, true);
    TJELBase::SetSilentChecked(&check, true); // same value: nothing
    TJELBase::SetSilentCombo(&combo, 1);
    TJELBase::SetSilentRadio(r2);
    // The pair of carriage return and line feed must end up as a single line break, not two.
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
    // The failed search for "drei" left the index at -1, so selecting 1 is a real change and fires
    // once.
    combo.setCurrentIndex(1);
    r1->setChecked(true); // r2 is unchecked: its handler stays quiet
    // r2 was already checked by SetSilentRadio. Only because r1 took the check away just before
    // does this count as a change and call the handler.
    r2->setChecked(true);
    for (const Counter* c : {&memoC, &richC, &checkC, &comboC, &radioC})
        EXPECT_EQ(c->calls, 1);
}

// Checking r2 makes Qt uncheck r1, as both share a parent. That side effect has to stay as quiet
// as the change that was asked for.
TEST(SilentSetters, RadioCallsNoHandlerOfTheSiblingItUnchecks)
{
    QWidget group;
    auto* r1 = new QRadioButton(&group);
    auto* r2 = new QRadioButton(&group);
    r1->setChecked(true);
    Counter first, second;
    KitEvents::set(r1, KitEvents::OnClick, first.handler());
    KitEvents::set(r2, KitEvents::OnClick, second.handler());

    TJELBase::SetSilentRadio(r2);
    EXPECT_TRUE(r2->isChecked());
    EXPECT_FALSE(r1->isChecked());
    EXPECT_EQ(first.calls, 0);
    EXPECT_EQ(second.calls, 0);
}

// A missing handler is no obstacle, and after the call there is still none: the setter must not
// leave anything attached.
TEST(SilentSetters, ControlWithoutHandlerIsSetAsWell)
{
    QLineEdit edit;
    TJELBase::SetSilentEditText(&edit, QStringLiteral("a"));
    EXPECT_EQ(edit.text(), QStringLiteral("a"));
    EXPECT_FALSE(bool(KitEvents::get(&edit, KitEvents::OnChange)));
}

// ---------------------------------------------------------------------------------------------
// When the click handler runs

TEST(ClickHandlers, CheckBoxCallsItOnEveryChangeWhateverCausedIt)
{
    QCheckBox box(QStringLiteral("Alle markieren"));
    box.setTristate(true);
    // QTest clicks the centre of the widget. At its hinted size that point lies on the box or its
    // label, where a click counts.
    box.resize(box.sizeHint());
    box.show();
    Counter clicks;
    KitEvents::set(&box, KitEvents::OnClick, clicks.handler());
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(&box);
    ASSERT_NE(accessible, nullptr);
    ASSERT_NE(accessible->actionInterface(), nullptr);
    // Makes sure the toggle action exists, so that the accessibility case below really triggers
    // something.
    ASSERT_TRUE(
        accessible->actionInterface()->actionNames().contains(QAccessibleActionInterface::toggleAction()));

    // The cases form a chain: each starts from the state the previous one left, so their order
    // matters. For example, the mouse click turns unchecked into partially checked, and only then
    // is setChecked(false) a change.
    const struct
    {
        const char* cause;
        std::function<void()> change;
        Qt::CheckState after;
    } cases[] = {
        {"mouse click", [&] { QTest::mouseClick(&box, Qt::LeftButton); }, Qt::PartiallyChecked},
        {"code", [&] { box.setChecked(false); }, Qt::Unchecked},
        {"accessibility toggle",
         [&] { accessible->actionInterface()->doAction(QAccessibleActionInterface::toggleAction()); },
         Qt::Checked},
        {"grayed by code", [&] { box.setCheckState(Qt::PartiallyChecked); }, Qt::PartiallyChecked},
        {"toggle", [&] { box.toggle(); }, Qt::Unchecked},
        {"keyboard", [&] { QTest::keyClick(&box, Qt::Key_Space); }, Qt::PartiallyChecked},
    };
    int expected = 0;
    for (const auto& c : cases) {
        c.change();
        EXPECT_EQ(box.checkState(), c.after) << c.cause;
        // The count runs on across the cases, so a missing or doubled call shows up at the cause
        // that produced it.
        EXPECT_EQ(clicks.calls, ++expected) << c.cause;
    }
    box.setCheckState(Qt::PartiallyChecked); // no change, no call
    EXPECT_EQ(clicks.calls, expected);
}

// Unlike a check box, a radio button stays silent when it loses its check. The handler counts go
// from 1 and 0 to 1 and 1, then to 2 and 1.
TEST(ClickHandlers, RadioButtonCallsItOnlyWhenItBecomesChecked)
{
    QWidget group;
    auto* r1 = new QRadioButton(&group);
    auto* r2 = new QRadioButton(&group);
    Counter first, second;
    KitEvents::set(r1, KitEvents::OnClick, first.handler());
    KitEvents::set(r2, KitEvents::OnClick, second.handler());

    r1->setChecked(true);
    EXPECT_EQ(first.calls, 1);
    r1->click(); // already checked: nothing changes
    EXPECT_EQ(first.calls, 1);
    QAccessible::queryAccessibleInterface(r2)->actionInterface()->doAction(
        QAccessibleActionInterface::toggleAction());
    EXPECT_TRUE(r2->isChecked());
    EXPECT_EQ(second.calls, 1);
    EXPECT_EQ(first.calls, 1); // unchecked as a sibling: not called
    // r1 lost its check to r2, so this click changes it, unlike the earlier one.
    r1->click();
    EXPECT_EQ(first.calls, 2);
    EXPECT_EQ(second.calls, 1);
}

TEST(FormHelpers, ResetNaviButtonsCallsNoClickHandler)
{
    TJELPanel panel;
    auto* released = new TJELButton(&panel);
    auto* active = new TJELButton(&panel);
    Counter releasedClicks, activeClicks;
    for (TJELButton* b : {released, active})
        b->setNavigationButton(true);
    // Pressed before the handlers are attached, so the counts below can come only from
    // ResetNaviButtons.
    released->setDown(true);
    KitEvents::set(released, KitEvents::OnClick, releasedClicks.handler());
    KitEvents::set(active, KitEvents::OnClick, activeClicks.handler());

    TJELBase::ResetNaviButtons(&panel, active);
    EXPECT_FALSE(released->Down());
    EXPECT_TRUE(active->Down());
    EXPECT_EQ(releasedClicks.calls, 0);
    EXPECT_EQ(activeClicks.calls, 0);

    // A click is a click.
    released->click();
    EXPECT_EQ(releasedClicks.calls, 1);
}

} // namespace
