#pragma once

#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <vector>

namespace testsupport {

// A desktop's notification service of its own for a test: a private session bus (dbus-daemon with
// its own configuration: no service is started on demand), a virtual display (Xvfb on a display
// number it picks itself) and dunst on both, with a small configuration: notices never expire, and
// each is recorded as "<urgency>|<summary>|<body>" (low, normal, critical). Everything is stopped
// and removed with the object. Every wait is bounded; a start that fails throws std::runtime_error.
class NotificationDesktop
{
public:
    NotificationDesktop();
    ~NotificationDesktop();
    NotificationDesktop(const NotificationDesktop&) = delete;
    NotificationDesktop& operator=(const NotificationDesktop&) = delete;

    // For DBUS_SESSION_BUS_ADDRESS.
    const QString& busAddress() const { return m_address; }

    // A notice as dunst kept it after it was closed (its history, oldest first).
    struct Notice
    {
        quint32 id = 0;
        QString urgency; // low, normal, critical
        QString summary;
        QString body;
    };
    std::vector<Notice> history() const;
    int displayed() const;
    // Waits (up to 20 s) until `count` notices are on the screen.
    bool waitForDisplayed(int count) const;
    // Invokes the default action of the newest notice on the screen, as a click on it would.
    void invokeAction() const;
    // Closes every notice on the screen (their NotificationClosed signals go out).
    void closeAll() const;

private:
    QTemporaryDir m_dir;
    QString m_address;
    QString m_connection;
    QProcess m_bus;
    QProcess m_display;
    QProcess m_dunst;
};

} // namespace testsupport
