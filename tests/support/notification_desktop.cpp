/*
 * Builds a private notification desktop out of three child processes and queries it over D-Bus.
 * The constructor starts them in the order of their needs: the bus gives an address, the display a
 * number, and dunst receives both through its environment. It returns only once dunst has
 * registered its service name, so the other methods can call it at once. These share one named bus
 * connection, looked up by m_connection. The message format in dunst's configuration is the
 * contract that history() relies on when it splits the recorded texts.
 */
#include "tests/support/notification_desktop.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusVariant>
#include <QDeadlineTimer>
#include <QFile>
#include <QProcessEnvironment>
#include <QThread>
#include <QUuid>
#include <stdexcept>

namespace testsupport {

namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kDunst = QStringLiteral("org.dunstproject.cmd0");
constexpr int kStartMs = 20000;

// A short write counts as a failure too, so no program starts with half a configuration.
void writeFile(const QString& path, const QByteArray& content)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(content) != content.size())
        throw std::runtime_error("cannot write " + path.toStdString());
}

// The first line a starting program prints on stdout, within the start-up bound.
QString firstLine(QProcess& process, const char* what)
{
    const QDeadlineTimer deadline(kStartMs);
    // Output may arrive in pieces, so one successful wait need not mean a whole line; the loop
    // goes on until a newline is there.
    while (!process.canReadLine()) {
        if (process.state() == QProcess::NotRunning || deadline.hasExpired() ||
            !process.waitForReadyRead(int(std::max<qint64>(1, deadline.remainingTime())))) {
            // The line may have arrived together with the end of the process or of the wait. Then
            // the loop condition ends the loop normally instead of throwing.
            if (!process.canReadLine())
                throw std::runtime_error(std::string(what) + " did not start: " +
                                         process.readAllStandardError().toStdString());
        }
    }
    return QString::fromUtf8(process.readLine()).trimmed();
}

// Asks politely first and kills after 5 s. The second wait lets a killed process be collected
// before its QProcess is destroyed; one call takes about 10 s at worst.
void stop(QProcess& process)
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(5000)) {
        process.kill();
        process.waitForFinished(5000);
    }
}

} // namespace

// When a step throws, the destructor does not run; the QProcess members then kill what was already
// started as they are destroyed.
NotificationDesktop::NotificationDesktop()
{
    if (!m_dir.isValid())
        throw std::runtime_error("cannot create a temporary folder");
    // The bus: anyone on it may do anything, no activation of services.
    const QString busConfig = m_dir.filePath(QStringLiteral("bus.conf"));
    writeFile(busConfig, "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                         " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                         "<busconfig>\n  <type>session</type>\n  <listen>unix:path=" +
                             QFile::encodeName(m_dir.filePath(QStringLiteral("bus"))) +
                             "</listen>\n  <auth>EXTERNAL</auth>\n"
                             "  <policy context=\"default\">\n    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                             "    <allow eavesdrop=\"true\"/>\n    <allow own=\"*\"/>\n  </policy>\n</busconfig>\n");
    // --nofork keeps the daemon our direct child, so that stop() reaches it. --print-address=1
    // puts the address on stdout, where firstLine() waits for it.
    m_bus.start(QStringLiteral(ZUB_DBUS_DAEMON_PROGRAM),
                {QStringLiteral("--config-file=") + busConfig, QStringLiteral("--nofork"), QStringLiteral("--nopidfile"),
                 QStringLiteral("--print-address=1")});
    m_address = firstLine(m_bus, "dbus-daemon");

    // The display: Xvfb picks a free number and prints it.
    m_display.start(QStringLiteral(ZUB_XVFB_PROGRAM),
                    {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-nolisten"), QStringLiteral("tcp"),
                     QStringLiteral("-screen"), QStringLiteral("0"), QStringLiteral("1024x768x24")});
    // Xvfb prints only the number: "5" becomes the display ":5".
    const QString display = u':' + firstLine(m_display, "Xvfb");

    const QString dunstConfig = m_dir.filePath(QStringLiteral("dunstrc"));
    // A timeout of 0 keeps notices up until they are closed, and without stacking two equal
    // notices count as two in displayed(). The "|" in the formats is the separator that history()
    // splits at.
    writeFile(dunstConfig, "[global]\n    monitor = 0\n    follow = none\n    history_length = 50\n"
                           "    show_indicators = no\n    markup = no\n    stack_duplicates = false\n"
                           "[urgency_low]\n    timeout = 0\n    format = \"low|%s|%b\"\n"
                           "[urgency_normal]\n    timeout = 0\n    format = \"normal|%s|%b\"\n"
                           "[urgency_critical]\n    timeout = 0\n    format = \"critical|%s|%b\"\n");
    // Starts out empty rather than as a copy of ours, so dunst cannot reach the display or session
    // bus of the user who runs the tests.
    QProcessEnvironment environment;
    environment.insert(QStringLiteral("PATH"), qEnvironmentVariable("PATH"));
    environment.insert(QStringLiteral("HOME"), m_dir.path());
    environment.insert(QStringLiteral("DISPLAY"), display);
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_address);
    m_dunst.setProcessEnvironment(environment);
    m_dunst.setStandardOutputFile(m_dir.filePath(QStringLiteral("dunst.log")));
    // Both streams share one log; appending keeps stderr from truncating what stdout wrote.
    m_dunst.setStandardErrorFile(m_dir.filePath(QStringLiteral("dunst.log")), QIODevice::Append);
    m_dunst.start(QStringLiteral(ZUB_DUNST_PROGRAM), {QStringLiteral("-config"), dunstConfig});

    // Connection names are shared by the whole process, so a random part keeps two desktops in one
    // test program apart.
    m_connection = QStringLiteral("notification-desktop-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    const QDBusConnection bus = QDBusConnection::connectToBus(m_address, m_connection);
    const QDeadlineTimer deadline(kStartMs);
    // A running dunst is not enough: calls can reach it only when it owns the service name on this
    // bus.
    while (!bus.isConnected() || !bus.interface()->isServiceRegistered(kService).value()) {
        if (deadline.hasExpired() || m_dunst.state() == QProcess::NotRunning) {
            throw std::runtime_error("dunst did not start: " +
                                     QFile(m_dir.filePath(QStringLiteral("dunst.log"))).fileName().toStdString());
        }
        QThread::msleep(20);
    }
}

// Stops in the reverse order of the start, so that dunst ends before the display and the bus it
// uses.
NotificationDesktop::~NotificationDesktop()
{
    QDBusConnection::disconnectFromBus(m_connection);
    stop(m_dunst);
    stop(m_display);
    stop(m_bus);
}

std::vector<NotificationDesktop::Notice> NotificationDesktop::history() const
{
    const QDBusMessage reply = QDBusConnection(m_connection)
                                   .call(QDBusMessage::createMethodCall(kService, kPath, kDunst,
                                                                        QStringLiteral("NotificationListHistory")));
    std::vector<Notice> notices;
    // A failed call gives an empty list, which looks the same as a history without notices.
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return notices;
    const QDBusArgument list = reply.arguments().at(0).value<QDBusArgument>();
    list.beginArray();
    while (!list.atEnd()) {
        QVariantMap entry;
        list >> entry;
        Notice notice;
        notice.id = quint32(entry.value(QStringLiteral("id")).toInt());
        // "normal|Update|a|b" gives the urgency "normal", the summary "Update" and the body "a|b":
        // everything from the third part on is joined again. A "|" in a summary would shift its
        // rest into the body.
        const QStringList parts = entry.value(QStringLiteral("message")).toString().split(u'|');
        if (parts.size() >= 3) {
            notice.urgency = parts[0];
            notice.summary = parts[1];
            notice.body = parts.mid(2).join(u'|');
        }
        // An entry with fewer than three parts is kept with its id and empty texts, so the number
        // of notices stays right.
        notices.push_back(notice);
    }
    list.endArray();
    // dunst lists the newest first.
    std::reverse(notices.begin(), notices.end());
    return notices;
}

// Gives -1 when the call fails, which no real count equals; waitForDisplayed() therefore just
// tries again.
int NotificationDesktop::displayed() const
{
    const QDBusReply<QDBusVariant> reply = QDBusConnection(m_connection)
                                               .call(QDBusMessage::createMethodCall(
                                                         kService, kPath, QStringLiteral("org.freedesktop.DBus.Properties"),
                                                         QStringLiteral("Get"))
                                                     << kDunst << QStringLiteral("displayedLength"));
    return reply.isValid() ? reply.value().variant().toInt() : -1;
}

bool NotificationDesktop::waitForDisplayed(int count) const
{
    const QDeadlineTimer deadline(kStartMs);
    // The count must match exactly: with more notices than `count` on the screen it keeps waiting
    // as well.
    while (displayed() != count) {
        if (deadline.hasExpired())
            return false;
        QThread::msleep(20);
    }
    return true;
}

// D-Bus arguments are typed, hence quint32: a plain 0 would go out as a signed integer. The reply
// is not looked at, so a failed call goes unnoticed here.
void NotificationDesktop::invokeAction() const
{
    QDBusConnection(m_connection)
        .call(QDBusMessage::createMethodCall(kService, kPath, kDunst, QStringLiteral("NotificationAction")) << quint32(0));
}

// The result of the call is dropped; waitForDisplayed(0) tells whether the screen is empty.
void NotificationDesktop::closeAll() const
{
    QDBusConnection(m_connection)
        .call(QDBusMessage::createMethodCall(kService, kPath, kDunst, QStringLiteral("NotificationCloseAll")));
}

} // namespace testsupport
