#pragma once

// Event handlers in the kit's sense: each input control has at most one change handler (OnChange)
// and one click handler (OnClick), a function of the sender, which the control calls when its
// value changes (OnChange: text of an edit or memo, current index of a combo box) or when it is
// clicked or its check state changes (OnClick: check boxes, radio buttons, buttons). A handler can
// be read, replaced and cleared on its own, which is how the silent setters of TJELBase stay silent
// without touching any other handler or Qt connection of the control.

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
