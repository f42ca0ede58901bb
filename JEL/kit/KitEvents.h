#pragma once

// Event handlers in the kit's sense: each input control has at most one change handler (OnChange)
// and one click handler (OnClick), a function of the sender. A handler can be read, replaced and
// cleared on its own, which is how the silent setters of TJELBase stay silent without touching any
// other handler or Qt connection of the control.
//
// When a control calls its handler, whatever caused the change (mouse, keyboard, an accessibility
// action of a screen reader or voice control, code):
//   OnChange  edit and memo: every change of the text; combo box: every change of the current index.
//   OnClick   check box: every change of its state (checked, unchecked, grayed);
//             radio button: when it becomes checked (not when a sibling unchecks it);
//             any other button: when it is clicked (pressing or releasing a check-style button
//             through its Down property calls nothing).
// A control whose "ClicksDisabled" property is true calls no OnClick.

#include <QWidget>

#include <functional>

namespace KitEvents {

enum TEvent { OnChange, OnClick };

using TNotifyEvent = std::function<void(QObject* sender)>;

// Sets (or, with an empty function, clears) the control's handler for the event. Answers false
// when the control has no such event (e.g. OnChange of a check box).
bool set(QWidget* control, TEvent event, TNotifyEvent handler);

// The control's current handler; empty when none is set.
TNotifyEvent get(const QWidget* control, TEvent event);

// True when the control has this event at all.
bool supports(const QWidget* control, TEvent event);

} // namespace KitEvents
