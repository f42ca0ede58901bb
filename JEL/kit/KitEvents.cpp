#include "JEL/kit/KitEvents.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QTextEdit>
#include <QVariant>

namespace {

// The slot object that carries one handler of one control; a child of the control, so that it
// lives exactly as long as the control.
class TKitEventSlot : public QObject
{
public:
    TKitEventSlot(QWidget* control, KitEvents::TEvent event)
        : QObject(control), FControl(control), FEvent(event)
    {
        setObjectName(QStringLiteral("jel_event_%1").arg(int(event)));
    }

    void fire()
    {
        // A check box whose clicks are disabled does not call its click handler.
        if (FEvent == KitEvents::OnClick && FControl->property("ClicksDisabled").toBool())
            return;
        if (handler) {
            const KitEvents::TNotifyEvent h = handler; // the handler may replace itself
            h(FControl);
        }
    }

    KitEvents::TNotifyEvent handler;

private:
    QWidget* FControl;
    KitEvents::TEvent FEvent;
};

TKitEventSlot* findSlot(const QWidget* control, KitEvents::TEvent event)
{
    const QString name = QStringLiteral("jel_event_%1").arg(int(event));
    for (QObject* o : control->children())
        if (o->objectName() == name)
            if (auto* s = dynamic_cast<TKitEventSlot*>(o))
                return s;
    return nullptr;
}

// Connects the control's signal for the event to the slot; false when the control has no such event.
bool connectSlot(QWidget* control, KitEvents::TEvent event, TKitEventSlot* slot)
{
    auto fire = [slot] { slot->fire(); };
    if (event == KitEvents::OnChange) {
        if (auto* e = qobject_cast<QLineEdit*>(control))
            return bool(QObject::connect(e, &QLineEdit::textChanged, slot, fire));
        if (auto* m = qobject_cast<QPlainTextEdit*>(control))
            return bool(QObject::connect(m, &QPlainTextEdit::textChanged, slot, fire));
        if (auto* m = qobject_cast<QTextEdit*>(control))
            return bool(QObject::connect(m, &QTextEdit::textChanged, slot, fire));
        if (auto* c = qobject_cast<QComboBox*>(control))
            return bool(QObject::connect(c, &QComboBox::currentIndexChanged, slot, fire));
        return false;
    }
    // OnClick, by the kind of button; whatever causes the change (a click, the keyboard, an
    // accessibility action, code) does not matter, only what changed.
    if (auto* c = qobject_cast<QCheckBox*>(control))
        return bool(QObject::connect(c, &QCheckBox::stateChanged, slot, fire));
    if (auto* r = qobject_cast<QRadioButton*>(control))
        return bool(QObject::connect(r, &QRadioButton::toggled, slot, [slot](bool checked) {
            if (checked)
                slot->fire();
        }));
    if (auto* b = qobject_cast<QAbstractButton*>(control))
        return bool(QObject::connect(b, &QAbstractButton::clicked, slot, fire));
    return false;
}

} // namespace

namespace KitEvents {

bool supports(const QWidget* control, TEvent event)
{
    if (!control)
        return false;
    if (event == OnChange)
        return qobject_cast<const QLineEdit*>(control) || qobject_cast<const QPlainTextEdit*>(control) ||
               qobject_cast<const QTextEdit*>(control) || qobject_cast<const QComboBox*>(control);
    return qobject_cast<const QAbstractButton*>(control);
}

bool set(QWidget* control, TEvent event, TNotifyEvent handler)
{
    if (!supports(control, event))
        return false;
    TKitEventSlot* slot = findSlot(control, event);
    if (!slot) {
        slot = new TKitEventSlot(control, event);
        if (!connectSlot(control, event, slot)) {
            delete slot;
            return false;
        }
    }
    slot->handler = std::move(handler);
    return true;
}

TNotifyEvent get(const QWidget* control, TEvent event)
{
    if (!control)
        return {};
    const TKitEventSlot* slot = findSlot(control, event);
    return slot ? slot->handler : TNotifyEvent();
}

} // namespace KitEvents
