/*
 * Shows the updater's messages as blocking Qt dialogs; the QPointer turns null when the owner
 * window is deleted, so a later box opens without a parent.
 */
#pragma once

#include "updater/run/user_messages.h"

#include <QPointer>
#include <QWidget>

// The real message boxes, modal to the window.
class MessageBoxes : public updater::UserMessages
{
public:
    explicit MessageBoxes(QWidget* owner = nullptr) : m_owner(owner) {}
    void setOwner(QWidget* owner) { m_owner = owner; }

    void information(const QString& text) override;
    void error(const QString& caption, const QString& text) override;

private:
    QPointer<QWidget> m_owner;
};
