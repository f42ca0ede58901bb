#pragma once

#include <QString>

namespace updater {

// The modal message boxes the updater shows. The window provides the real boxes; tests answer
// them in advance.
class UserMessages
{
public:
    virtual ~UserMessages() = default;
    // An information box with a single OK button.
    virtual void information(const QString& text) = 0;
    // An error box with a single OK button.
    virtual void error(const QString& caption, const QString& text) = 0;
};

} // namespace updater
