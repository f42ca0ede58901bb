#pragma once

#include "updater/run/user_messages.h"

#include <QStringList>
#include <functional>

// Message boxes answered in advance: every box is recorded and confirmed at once.
class ScriptedMessages : public updater::UserMessages
{
public:
    struct Box
    {
        QString kind; // "information" or "error"
        QString caption;
        QString text;
    };

    void information(const QString& text) override
    {
        boxes.push_back({QStringLiteral("information"), QString(), text});
        if (onBox)
            onBox(boxes.back());
    }
    void error(const QString& caption, const QString& text) override
    {
        boxes.push_back({QStringLiteral("error"), caption, text});
        if (onBox)
            onBox(boxes.back());
    }

    std::vector<Box> boxes;
    std::function<void(const Box&)> onBox; // runs while the box is "open"
};
