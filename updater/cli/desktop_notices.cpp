#include "updater/cli/desktop_notices.h"

#include "platform/exception.h"
#include "platform/file_system.h"
#include "platform/path_walk.h"
#include "platform/shell.h"
#include "platform/special_folders.h"
#include "updater/cli/command_line.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QEventLoop>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>
#include <optional>

namespace updater::cli {

namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");
const QString kBusService = QStringLiteral("org.freedesktop.DBus");
const QString kBusPath = QStringLiteral("/org/freedesktop/DBus");
const QString kAppName = QStringLiteral("ZUB-Belegix Onlineupdate");
const QString kAppIcon = QStringLiteral("de.zub_belegix.zub_zev15");
const QString kWindowProgram = QStringLiteral("zub_zev15");
// Held on the session bus by the --notify that waits for an answer to the offer's notice. A later
// one takes it over when it replaces the notice, and the earlier one stops waiting: the server tells
// only the sender of the newest Notify that the notice was closed or its action invoked.
const QString kWaitingName = QStringLiteral("de.zub_belegix.zub_zev15.Notice");
// The offer's notice again after this long, even when nothing changed.
constexpr qint64 kOfferRepeatSeconds = 24 * 60 * 60;
// A background install older than this is no news any more (a seat whose person never logged in).
constexpr qint64 kUpdatedNewsSeconds = 7 * 24 * 60 * 60;
constexpr qint64 kMostStateBytes = 64 * 1024;

void printLine(std::FILE* stream, const QString& text)
{
    const QByteArray bytes = (text.endsWith(u'\n') ? text : text + u'\n').toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
    std::fflush(stream);
}

enum class Urgency : uchar { Low = 0, Normal = 1, Critical = 2 };

struct Notice
{
    QString summary;
    QString body;
    Urgency urgency = Urgency::Normal;
    bool withAction = false;
};

// What notices.json keeps: per kind the id of the last notice, and what it told.
struct NoticeState
{
    QJsonObject document;

    QJsonObject kind(const QString& name) const { return document.value(name).toObject(); }
    quint32 idOf(const QString& name) const { return quint32(kind(name).value(QStringLiteral("id")).toDouble()); }
    void set(const QString& name, const QJsonObject& value) { document.insert(name, value); }

    static NoticeState load(const QString& path, std::FILE* err) { return NoticeState{readNoticeState(path, err)}; }

    // Replaced crash-safely; folder and file are the user's own. A state that cannot be written costs
    // only a notice shown once more.
    void save(const QString& path, std::FILE* err) const
    {
        if (path.isEmpty())
            return;
        try {
            const platform::fs::Folder folder =
                platform::fs::createFolderForWriting(QFileInfo(path).absolutePath(), 0700);
            platform::fs::replaceContent(folder, QFileInfo(path).fileName(), QJsonDocument(document).toJson());
        } catch (const std::exception& error) {
            printLine(err, QStringLiteral("Was die Hinweise zuletzt zeigten, wurde nicht gespeichert:\n%1")
                               .arg(platform::messageOf(error)));
        }
    }
};

// Waits for the answer to one notice: its action invoked, or it closed.
class NoticeAnswer : public QObject
{
    Q_OBJECT
public:
    NoticeAnswer(QDBusConnection bus, quint32 id) : m_bus(std::move(bus)), m_id(id)
    {
        m_bus.connect(kService, kPath, kInterface, QStringLiteral("ActionInvoked"), this,
                      SLOT(actionInvoked(uint, QString)));
        m_bus.connect(kService, kPath, kInterface, QStringLiteral("NotificationClosed"), this,
                      SLOT(notificationClosed(uint, uint)));
        m_bus.connect(kBusService, kBusPath, kBusService, QStringLiteral("NameLost"), this, SLOT(nameLost(QString)));
    }
    ~NoticeAnswer() override
    {
        m_bus.disconnect(kService, kPath, kInterface, QStringLiteral("ActionInvoked"), this,
                         SLOT(actionInvoked(uint, QString)));
        m_bus.disconnect(kService, kPath, kInterface, QStringLiteral("NotificationClosed"), this,
                         SLOT(notificationClosed(uint, uint)));
        m_bus.disconnect(kBusService, kBusPath, kBusService, QStringLiteral("NameLost"), this, SLOT(nameLost(QString)));
    }

    // The action's key; empty when the notice was closed or nothing came within `wait`.
    QString wait(std::chrono::milliseconds wait)
    {
        QTimer::singleShot(wait, &m_loop, &QEventLoop::quit);
        m_loop.exec();
        return m_action;
    }

public Q_SLOTS:
    void actionInvoked(uint id, const QString& action)
    {
        if (id != m_id)
            return;
        m_action = action;
        m_loop.quit();
    }
    void notificationClosed(uint id, uint)
    {
        if (id == m_id)
            m_loop.quit();
    }
    void nameLost(const QString& name)
    {
        if (name == kWaitingName)
            m_loop.quit();
    }

private:
    QDBusConnection m_bus;
    quint32 m_id;
    QEventLoop m_loop;
    QString m_action;
};

// `text` as the body of a notice for a service that reads bodies as markup: every character that
// markup gives a meaning to as its entity, so that no text (a file name, a reason from a journal)
// becomes a link, an image or a format.
QString markupEscaped(const QString& text)
{
    QString escaped;
    escaped.reserve(text.size());
    for (const QChar c : text) {
        switch (c.unicode()) {
        case u'&':
            escaped += QStringLiteral("&amp;");
            break;
        case u'<':
            escaped += QStringLiteral("&lt;");
            break;
        case u'>':
            escaped += QStringLiteral("&gt;");
            break;
        case u'"':
            escaped += QStringLiteral("&quot;");
            break;
        case u'\'':
            escaped += QStringLiteral("&apos;");
            break;
        default:
            escaped += c;
        }
    }
    return escaped;
}

class NotificationService
{
public:
    NotificationService() : m_bus(QDBusConnection::sessionBus()) {}

    bool hasActions() { return capabilities().contains(QStringLiteral("actions")); }

    // The id the service gave the notice; throws platform::Exception when it refused it.
    quint32 notify(const Notice& notice, quint32 replacesId)
    {
        QStringList actions;
        if (notice.withAction) {
            // "default" is a click on the notice itself; the second is the button.
            actions << QStringLiteral("default") << QStringLiteral("Jetzt aktualisieren")
                    << QStringLiteral("install") << QStringLiteral("Jetzt aktualisieren");
        }
        QVariantMap hints;
        hints.insert(QStringLiteral("urgency"), QVariant::fromValue(uchar(notice.urgency)));
        hints.insert(QStringLiteral("desktop-entry"), kAppIcon);
        hints.insert(QStringLiteral("category"), QStringLiteral("x-zub-belegix.update"));
        if (notice.urgency == Urgency::Critical)
            hints.insert(QStringLiteral("resident"), true);
        QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Notify"));
        // A critical notice stays until the person closes it; the others as the desktop decides.
        const qint32 expire = notice.urgency == Urgency::Critical ? 0 : -1;
        // A service with "body-markup" reads the body as markup; one without shows it as it is.
        const QString body = capabilities().contains(QStringLiteral("body-markup")) ? markupEscaped(notice.body)
                                                                                    : notice.body;
        call << kAppName << replacesId << kAppIcon << notice.summary << body << actions << hints << expire;
        const QDBusReply<quint32> reply = m_bus.call(call);
        if (!reply.isValid()) {
            throw platform::Exception(QStringLiteral("Der Benachrichtigungsdienst des Desktops hat den Hinweis nicht "
                                                     "angenommen: %1")
                                          .arg(reply.error().message()));
        }
        return reply.value();
    }

    void close(quint32 id)
    {
        m_bus.call(QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("CloseNotification"))
                       << id,
                   QDBus::NoBlock);
    }

    QDBusConnection& bus() { return m_bus; }

private:
    // What the service says it can do, asked once.
    const QStringList& capabilities()
    {
        if (!m_capabilities) {
            const QDBusReply<QStringList> reply = m_bus.call(
                QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("GetCapabilities")));
            m_capabilities = reply.isValid() ? reply.value() : QStringList();
        }
        return *m_capabilities;
    }

    QDBusConnection m_bus;
    std::optional<QStringList> m_capabilities;
};

QString fileList(const std::vector<std::pair<QString, QString>>& files)
{
    QStringList names;
    for (const auto& [name, version] : files)
        names << (version.isEmpty() ? name : name + u' ' + version);
    return names.join(QStringLiteral(", "));
}

// The offer: the files --install would install, with their versions, as one key.
std::vector<std::pair<QString, QString>> offeredFiles(const UpdateReport& report)
{
    std::vector<std::pair<QString, QString>> files;
    for (const UpdateReport::File& file : report.files) {
        if (installedUnattended(file))
            files.emplace_back(file.name, file.offered);
    }
    return files;
}

Notice offerNotice(const std::vector<std::pair<QString, QString>>& files, bool withAction)
{
    Notice notice;
    notice.summary = files.size() == 1 ? QStringLiteral("ZUB-Belegix: 1 Update verfügbar")
                                       : QStringLiteral("ZUB-Belegix: %1 Updates verfügbar").arg(files.size());
    notice.body = QStringLiteral("Neue Versionen: %1.").arg(fileList(files));
    if (withAction)
        notice.body += QStringLiteral("\n„Jetzt aktualisieren“ öffnet das Onlineupdate.");
    else
        notice.body += QStringLiteral("\nDas Onlineupdate im Menü installiert sie.");
    notice.withAction = withAction;
    return notice;
}

QString restoreReason(const UpdateReport::LastRun& run)
{
    if (run.restoreKind == u"failed-check") {
        return run.reason.isEmpty() ? QStringLiteral("Die Prüfung nach dem Update ist fehlgeschlagen.")
                                    : QStringLiteral("Die Prüfung nach dem Update ist fehlgeschlagen: %1").arg(run.reason);
    }
    return run.reason.isEmpty() ? QStringLiteral("Das Update wurde unterbrochen, bevor es bestätigt war.")
                                : run.reason;
}

// Where a notice of a restore sends the person: the user's run log, or the service's journal.
QString runLogNamed(const NoticeContext& context)
{
    return !context.runLogFile.isEmpty() && QFileInfo::exists(context.runLogFile)
               ? context.runLogFile
               : QStringLiteral("journalctl -u zub-zev15-update.service");
}

} // namespace

bool installedUnattended(const UpdateReport::File& file)
{
    // A held release is not installed unattended, nor a release whose stages have not reached this
    // seat yet: the seat hears of it when its turn comes.
    return file.update && !file.held && !file.deferred();
}

QString sessionBusProblem()
{
    const QDBusConnection bus = QDBusConnection::sessionBus();
    if (bus.isConnected())
        return {};
    QString why = bus.lastError().message();
    if (why.isEmpty())
        why = QStringLiteral("DBUS_SESSION_BUS_ADDRESS nennt keinen erreichbaren Bus.");
    return QStringLiteral("Die Hinweise auf dem Desktop brauchen den Sitzungsbus (D-Bus) der angemeldeten "
                          "Sitzung, er ist nicht erreichbar: %1\nzub_zev15 --notify läuft in der Sitzung des "
                          "Benutzers, z. B. durch zub-zev15-notify.timer.")
        .arg(why);
}

QString defaultNoticeStatePath()
{
    const QString state = platform::specialFolderPath(platform::SpecialFolder::UserState);
    if (state.isEmpty())
        return {};
    return state + QStringLiteral("/zub_zev15/notices.json");
}

QJsonObject readNoticeState(const QString& path, std::FILE* err)
{
    const platform::fs::SmallFile read = platform::fs::readSmallFileAt(path, kMostStateBytes);
    if (!read.note.isEmpty())
        printLine(err, read.note);
    const QJsonDocument json = QJsonDocument::fromJson(read.bytes);
    return json.isObject() ? json.object() : QJsonObject();
}

int showDesktopNotices(const UpdateReport& report, const NoticeContext& context)
{
    if (const QString problem = sessionBusProblem(); !problem.isEmpty()) {
        printLine(context.err, problem);
        return kExitFailed;
    }
    NotificationService service;
    NoticeState state = NoticeState::load(context.stateFile, context.err);
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const std::vector<std::pair<QString, QString>> offer = offeredFiles(report);
    try {
        // A run taken back by itself: once per run, critical.
        if (report.lastRun && report.lastRun->state == u"restored" && report.lastRun->restoreKind != u"rollback") {
            const QJsonObject told = state.kind(QStringLiteral("restored"));
            if (quint64(told.value(QStringLiteral("run")).toDouble()) != report.lastRun->number) {
                const QString log = runLogNamed(context);
                Notice notice;
                notice.urgency = Urgency::Critical;
                notice.summary = QStringLiteral("ZUB-Belegix: Update zurückgenommen");
                notice.body = QStringLiteral("Das Update von %1 wurde zurückgenommen. %2\nNäheres im Protokoll: %3")
                                  .arg(report.lastRun->files.join(QStringLiteral(", ")),
                                       restoreReason(*report.lastRun), log);
                const quint32 id = service.notify(notice, state.idOf(QStringLiteral("restored")));
                state.set(QStringLiteral("restored"),
                          QJsonObject{{QStringLiteral("id"), double(id)}, {QStringLiteral("run"), double(report.lastRun->number)}});
                state.save(context.stateFile, context.err);
            }
        }
        // A restore that could not put every file back: the seat runs files of a release that
        // failed. Critical, once per run (or per run of the service when no journal says which).
        const std::optional<ServiceStatus>& serviceStatus = context.serviceStatus;
        const bool journalSaysFailed = report.lastRun && report.lastRun->state == u"restore-failed";
        if (journalSaysFailed || (serviceStatus && serviceStatus->outcome == u"restore-failed" &&
                                  serviceStatus->time.secsTo(now) < kUpdatedNewsSeconds)) {
            const QString which = journalSaysFailed ? QStringLiteral("run %1").arg(report.lastRun->number)
                                                    : serviceStatus->time.toUTC().toString(Qt::ISODate);
            if (state.kind(QStringLiteral("restore-failed")).value(QStringLiteral("which")).toString() != which) {
                const QString log = runLogNamed(context);
                Notice notice;
                notice.urgency = Urgency::Critical;
                notice.summary = QStringLiteral("ZUB-Belegix: Update nicht vollständig zurückgenommen");
                notice.body =
                    (journalSaysFailed ? QStringLiteral("Das Update von %1 sollte zurückgenommen werden, doch nicht "
                                                        "jede Datei ließ sich zurücksetzen. %2")
                                             .arg(report.lastRun->files.join(QStringLiteral(", ")),
                                                  restoreReason(*report.lastRun))
                                       : QStringLiteral("Ein Update sollte zurückgenommen werden, doch nicht jede "
                                                        "Datei ließ sich zurücksetzen.")) +
                    QStringLiteral("\nDas Onlineupdate versucht es erneut; bitte wenden Sie sich an den Support. "
                                   "Näheres im Protokoll: %1")
                        .arg(log);
                const quint32 id = service.notify(notice, state.idOf(QStringLiteral("restore-failed")));
                state.set(QStringLiteral("restore-failed"),
                          QJsonObject{{QStringLiteral("id"), double(id)}, {QStringLiteral("which"), which}});
                state.save(context.stateFile, context.err);
            }
        }
        // The update service installed in the background: once per run of it.
        if (const std::optional<ServiceStatus>& status = context.serviceStatus;
            status && !status->installed.empty() && (status->outcome == u"installed" || status->outcome == u"failed") &&
            status->time.secsTo(now) < kUpdatedNewsSeconds) {
            const QString time = status->time.toUTC().toString(Qt::ISODate);
            if (state.kind(QStringLiteral("updated")).value(QStringLiteral("time")).toString() != time) {
                Notice notice;
                notice.urgency = Urgency::Low;
                notice.summary = QStringLiteral("ZUB-Belegix wurde aktualisiert");
                notice.body = QStringLiteral("Im Hintergrund installiert: %1.").arg(fileList(status->installed));
                const quint32 id = service.notify(notice, state.idOf(QStringLiteral("updated")));
                state.set(QStringLiteral("updated"),
                          QJsonObject{{QStringLiteral("id"), double(id)}, {QStringLiteral("time"), time}});
                state.save(context.stateFile, context.err);
            }
        }
        if (offer.empty())
            return kExitDone;

        // The offer: at most once a day for the same files and versions; a new offer at once.
        QStringList keyParts;
        for (const auto& [name, version] : offer)
            keyParts << name + u'=' + version;
        const QString key = keyParts.join(u';');
        const QJsonObject told = state.kind(QStringLiteral("offer"));
        const QDateTime shown =
            QDateTime::fromString(told.value(QStringLiteral("shown")).toString(), Qt::ISODate);
        if (told.value(QStringLiteral("key")).toString() == key && shown.isValid() && shown <= now &&
            shown.secsTo(now) < kOfferRepeatSeconds) {
            return kExitUpdatesAvailable;
        }
        const bool withAction = service.hasActions();
        if (withAction) {
            // Before the notice: an earlier --notify waiting for the notice this one replaces stops.
            service.bus().interface()->registerService(kWaitingName, QDBusConnectionInterface::ReplaceExistingService,
                                                       QDBusConnectionInterface::AllowReplacement);
        }
        const quint32 id = service.notify(offerNotice(offer, withAction), state.idOf(QStringLiteral("offer")));
        state.set(QStringLiteral("offer"), QJsonObject{{QStringLiteral("id"), double(id)},
                                                       {QStringLiteral("key"), key},
                                                       {QStringLiteral("shown"), now.toString(Qt::ISODate)}});
        state.save(context.stateFile, context.err);
        if (!withAction)
            return kExitUpdatesAvailable;

        NoticeAnswer answer(service.bus(), id);
        const QString action = answer.wait(context.answerWait);
        if (action.isEmpty())
            return kExitUpdatesAvailable;
        service.close(id);
        const int started = platform::shellExecute(context.updaterFolder + kWindowProgram, QString(), context.updaterFolder);
        if (started <= 32) {
            printLine(context.err, QStringLiteral("Das Onlineupdate %1 konnte nicht gestartet werden (Fehler %2).")
                                       .arg(context.updaterFolder + kWindowProgram)
                                       .arg(started));
            return kExitFailed;
        }
        return kExitUpdatesAvailable;
    } catch (const std::exception& error) {
        printLine(context.err, platform::messageOf(error));
        return kExitFailed;
    }
}

} // namespace updater::cli

#include "desktop_notices.moc"
