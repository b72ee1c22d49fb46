#pragma once

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QList>
#include <QObject>
#include <QStringList>
#include <QVariantMap>
#include <functional>

// Why the notification tests cannot run here, or nothing when they can.
//
// Qt D-Bus hands every message between the main thread and a thread of its
// own, synchronised inside Qt where ThreadSanitizer cannot see (Debian's Qt is
// not instrumented). Everything of ours in these tests runs on the main
// thread; the plain and AddressSanitizer builds cover it.
inline QString notificationTestsCannotRun() {
#if defined(__SANITIZE_THREAD__)
    return QStringLiteral("Qt D-Bus works through a thread of its own");
#else
    return QDBusConnection::sessionBus().isConnected() ? QString() : QStringLiteral("no session bus");
#endif
}

// Stands in for the desktop's notification service on the test's private
// session bus, on a connection of its own: records what it is sent, and can
// play the user who clicks an action or closes a notification.
class NotificationsStandIn : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    struct Received {
        uint id = 0;
        QString appName;
        uint replacesId = 0;
        QString appIcon;
        QString summary;
        QString body;
        QStringList actions;
        QVariantMap hints;
        int expireTimeout = 0;
    };

    // answers: false for a service that takes calls and never replies. A new
    // stand-in takes the service's name over from one already running.
    explicit NotificationsStandIn(QStringList capabilities, bool answers = true);
    ~NotificationsStandIn() override;

    // Whether it holds the service's name on the bus.
    bool isRunning() const { return m_running; }

    QList<Received> received;
    // Answers GetCapabilities with an error (and everything else as usual).
    bool failCapabilities = false;
    // Told of each notification as it is received.
    std::function<void(const Received&)> onReceived;
    // Ids the service was asked to close.
    QList<uint> closed;
    // Calls taken and never answered.
    qsizetype unansweredCalls() const { return m_unanswered.size(); }

    // What the service sends when the user clicks an action, or when a
    // notification goes away.
    void invokeAction(uint id, const QString& actionKey) { emit ActionInvoked(id, actionKey); }
    void closeNotification(uint id, uint reason) { emit NotificationClosed(id, reason); }

public slots:
    QStringList GetCapabilities();
    uint Notify(const QString& appName, uint replacesId, const QString& appIcon, const QString& summary,
                const QString& body, const QStringList& actions, const QVariantMap& hints, int expireTimeout);
    void CloseNotification(uint id) {
        closed.append(id);
        emit NotificationClosed(id, 3);
    }
    QString GetServerInformation(QString& vendor, QString& version, QString& specVersion) const;

signals:
    void ActionInvoked(uint id, const QString& actionKey);
    void NotificationClosed(uint id, uint reason);

private:
    QString m_connectionName;
    QDBusConnection m_bus;
    QStringList m_capabilities;
    bool m_answers;
    bool m_running = false;
    uint m_nextId = 1;
    QList<QDBusMessage> m_unanswered;
};
