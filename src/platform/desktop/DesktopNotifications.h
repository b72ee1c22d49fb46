#pragma once

#include <QDBusConnection>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>

class QDBusMessage;
class QDBusServiceWatcher;

// Desktop notifications through the desktop's notification service
// (org.freedesktop.Notifications on the session bus).
//
// Nothing here waits for the bus: every call is sent and its answer handled
// when it comes. Without a notification service, notifications are dropped
// quietly (notifyFailed tells why). Actions are offered only when the service
// says it shows them; a click on one comes back as actionInvoked with the
// payload given to notify().
class DesktopNotifications : public QObject {
    Q_OBJECT

public:
    struct Action {
        QString key;
        QString label;
        bool operator==(const Action&) const = default;
    };

    // The actions this program offers.
    static Action showInFolder() {
        return {QStringLiteral("show-in-folder"), QStringLiteral("Show in folder")};
    }
    static Action retry() { return {QStringLiteral("retry"), QStringLiteral("Retry")}; }
    static Action open() { return {QStringLiteral("open"), QStringLiteral("Open Quorvik Buddy")}; }

    static constexpr const char* kService = "org.freedesktop.Notifications";
    static constexpr const char* kPath = "/org/freedesktop/Notifications";
    static constexpr const char* kInterface = "org.freedesktop.Notifications";

    // Whether this session names a session bus at all (its address in the
    // environment, or the bus socket in the runtime folder). Without one no
    // client is made: connecting would only start Qt's D-Bus thread to fail.
    static bool sessionBusConfigured();

    explicit DesktopNotifications(const QDBusConnection& bus = QDBusConnection::sessionBus(),
                                  QObject* parent = nullptr);
    ~DesktopNotifications() override;

    // The icon named in every notification (a name from the icon theme).
    void setAppIcon(const QString& iconName) { m_appIcon = iconName; }
    QString appIcon() const { return m_appIcon; }

    // Sends a notification and returns at once. The actions are left out when
    // the service does not show actions. The payload comes back with the
    // notification's signals.
    void notify(const QString& summary, const QString& body, const QList<Action>& actions = {},
                const QVariant& payload = {});

    // Takes a shown notification away (say, once its flight log converted
    // after all); notificationClosed follows when the service has done it.
    void close(uint id);

    // What the service said it can do, empty until it has answered (or when
    // there is no service).
    QStringList capabilities() const { return m_capabilities; }

signals:
    // The service has shown a notification under this id.
    void notificationShown(uint id, const QVariant& payload);
    // A notification could not be sent (no service, or it refused).
    void notifyFailed(const QVariant& payload, const QString& error);
    // The user picked one of the notification's actions.
    void actionInvoked(uint id, const QString& actionKey, const QVariant& payload);
    // The notification went away; reason as the service gives it (1 expired,
    // 2 dismissed by the user, 3 closed by a call, 4 other).
    void notificationClosed(uint id, uint reason, const QVariant& payload);

private slots:
    void onActionInvoked(uint id, const QString& actionKey);
    void onNotificationClosed(uint id, uint reason);

private:
    struct Pending {
        QString summary;
        QString body;
        QList<Action> actions;
        QVariant payload;
    };

    void askCapabilities();
    void send(const Pending& notification);

    QDBusConnection m_bus;
    QDBusServiceWatcher* m_serviceWatcher = nullptr;
    QString m_appIcon = QStringLiteral("com.wendral.quorvikbuddy");
    QStringList m_capabilities;
    bool m_capabilitiesKnown = false;     // asked, and answered or failed
    bool m_capabilitiesAnswered = false;  // the service said what it can do
    bool m_askingCapabilities = false;
    bool m_askAgain = false;
    // Notifications waiting for the service to say what it can do.
    QList<Pending> m_waiting;
    // The payloads of notifications shown and not yet closed, by id.
    QHash<uint, QVariant> m_shown;
};
