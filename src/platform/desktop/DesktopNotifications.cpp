#include "platform/desktop/DesktopNotifications.h"

#include <sys/stat.h>

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QFile>
#include <QVariantMap>
#include <utility>

namespace {

const QString kProgramName = QStringLiteral("Quorvik Buddy");
const QString kDesktopEntry = QStringLiteral("com.wendral.quorvikbuddy");
// Let the service decide how long a notification stays.
constexpr int kServerDefaultTimeout = -1;

QDBusMessage methodCall(const QString& method) {
    return QDBusMessage::createMethodCall(QString::fromLatin1(DesktopNotifications::kService),
                                          QString::fromLatin1(DesktopNotifications::kPath),
                                          QString::fromLatin1(DesktopNotifications::kInterface), method);
}

}  // namespace

bool DesktopNotifications::sessionBusConfigured() {
    if (!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) {
        return true;
    }
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (runtime.isEmpty()) {
        return false;
    }
    struct stat status {};
    const QByteArray socketPath = QFile::encodeName(runtime + QStringLiteral("/bus"));
    return ::stat(socketPath.constData(), &status) == 0 && S_ISSOCK(status.st_mode);
}

DesktopNotifications::DesktopNotifications(const QDBusConnection& bus, QObject* parent)
    : QObject(parent), m_bus(bus) {
    if (!m_bus.isConnected()) {
        return;
    }
    // The service's signals go to every program on the bus: only the ids this
    // object was given count (see the slots).
    m_bus.connect(QString::fromLatin1(kService), QString::fromLatin1(kPath), QString::fromLatin1(kInterface),
                  QStringLiteral("ActionInvoked"), this, SLOT(onActionInvoked(uint, QString)));
    m_bus.connect(QString::fromLatin1(kService), QString::fromLatin1(kPath), QString::fromLatin1(kInterface),
                  QStringLiteral("NotificationClosed"), this, SLOT(onNotificationClosed(uint, uint)));
    // A service that starts, stops or is replaced may do other things: ask again.
    m_serviceWatcher = new QDBusServiceWatcher(QString::fromLatin1(kService), m_bus,
                                               QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(m_serviceWatcher, &QDBusServiceWatcher::serviceOwnerChanged, this, [this] {
        m_capabilitiesKnown = false;
        m_capabilitiesAnswered = false;
        m_capabilities.clear();
        // An answer still on its way may come from the service that went.
        m_askAgain = m_askingCapabilities;
        askCapabilities();
    });
    askCapabilities();
}

DesktopNotifications::~DesktopNotifications() {
    if (m_bus.isConnected()) {
        m_bus.disconnect(QString::fromLatin1(kService), QString::fromLatin1(kPath),
                         QString::fromLatin1(kInterface), QStringLiteral("ActionInvoked"), this,
                         SLOT(onActionInvoked(uint, QString)));
        m_bus.disconnect(QString::fromLatin1(kService), QString::fromLatin1(kPath),
                         QString::fromLatin1(kInterface), QStringLiteral("NotificationClosed"), this,
                         SLOT(onNotificationClosed(uint, uint)));
    }
}

void DesktopNotifications::askCapabilities() {
    if (m_askingCapabilities || !m_bus.isConnected()) {
        return;
    }
    m_askingCapabilities = true;
    auto* watcher =
        new QDBusPendingCallWatcher(m_bus.asyncCall(methodCall(QStringLiteral("GetCapabilities"))), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* call) {
        call->deleteLater();
        m_askingCapabilities = false;
        if (std::exchange(m_askAgain, false)) {
            askCapabilities();
            return;
        }
        const QDBusPendingReply<QStringList> reply = *call;
        // Without an answer, notifications go out anyway, without actions and
        // with their bodies escaped (a service that reads markup would
        // otherwise draw what a file name spells); the next notification asks
        // again.
        m_capabilities = reply.isError() ? QStringList() : reply.value();
        m_capabilitiesAnswered = !reply.isError();
        m_capabilitiesKnown = true;
        const QList<Pending> waiting = std::exchange(m_waiting, {});
        for (const Pending& notification : waiting) {
            send(notification);
        }
    });
}

void DesktopNotifications::notify(const QString& summary, const QString& body, const QList<Action>& actions,
                                  const QVariant& payload) {
    Pending notification{summary, body, actions, payload};
    if (!m_bus.isConnected()) {
        // Told from the event loop, as an answer from the bus would be.
        QMetaObject::invokeMethod(
            this, [this, payload] { emit notifyFailed(payload, QStringLiteral("no session bus")); },
            Qt::QueuedConnection);
        return;
    }
    if (!m_capabilitiesKnown) {
        m_waiting.append(std::move(notification));
        askCapabilities();
        return;
    }
    if (!m_capabilitiesAnswered) {
        askCapabilities();  // for the notifications after this one
    }
    send(notification);
}

void DesktopNotifications::send(const Pending& notification) {
    QStringList actions;
    if (m_capabilities.contains(QStringLiteral("actions"))) {
        for (const Action& action : notification.actions) {
            actions << action.key << action.label;
        }
    }
    // Where the service reads the body as markup, or may (it has not said
    // what it can do), a file name holding "<" or "&" must still show as it
    // is. Only a service known to take plain text gets it unescaped.
    const bool plainText = m_capabilitiesAnswered && !m_capabilities.contains(QStringLiteral("body-markup"));
    const QString body = plainText ? notification.body : notification.body.toHtmlEscaped();
    QVariantMap hints;
    hints.insert(QStringLiteral("desktop-entry"), kDesktopEntry);

    QDBusMessage call = methodCall(QStringLiteral("Notify"));
    call << kProgramName << 0U << m_appIcon << notification.summary << body << actions << hints
         << kServerDefaultTimeout;
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    const QVariant payload = notification.payload;
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, payload](QDBusPendingCallWatcher* pending) {
                pending->deleteLater();
                const QDBusPendingReply<uint> reply = *pending;
                if (reply.isError()) {
                    emit notifyFailed(payload, reply.error().message());
                    return;
                }
                const uint id = reply.value();
                m_shown.insert(id, payload);
                emit notificationShown(id, payload);
            });
}

void DesktopNotifications::close(uint id) {
    if (!m_bus.isConnected() || !m_shown.contains(id)) {
        return;
    }
    QDBusMessage call = methodCall(QStringLiteral("CloseNotification"));
    call << id;
    // Nothing waits for the answer: the service's NotificationClosed tells.
    m_bus.asyncCall(call);
}

void DesktopNotifications::onActionInvoked(uint id, const QString& actionKey) {
    const auto shown = m_shown.constFind(id);
    if (shown == m_shown.constEnd()) {
        return;  // another program's notification
    }
    emit actionInvoked(id, actionKey, shown.value());
}

void DesktopNotifications::onNotificationClosed(uint id, uint reason) {
    const auto shown = m_shown.find(id);
    if (shown == m_shown.end()) {
        return;
    }
    const QVariant payload = shown.value();
    m_shown.erase(shown);
    emit notificationClosed(id, reason, payload);
}
