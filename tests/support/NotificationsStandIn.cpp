/*
 * Takes the notification service's name on the session bus and answers its calls from the main
 * object's slots, which Qt exports. Depending on m_answers, a call is either answered and recorded
 * in received, or kept in m_unanswered with no reply. The constructor sets m_running only if each
 * step of joining the bus succeeded.
 */
#include "NotificationsStandIn.h"

#include <QDBusConnectionInterface>
#include <atomic>

namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");

QString nextConnectionName() {
    static std::atomic<int> count{0};
    return QStringLiteral("notifications-stand-in-%1").arg(++count);
}

}  // namespace

NotificationsStandIn::NotificationsStandIn(QStringList capabilities, bool answers)
    : m_connectionName(nextConnectionName()),
      m_bus(QDBusConnection::connectToBus(QDBusConnection::SessionBus, m_connectionName)),
      m_capabilities(std::move(capabilities)),
      m_answers(answers) {
    // The object is registered before the name is taken, so a caller that finds the service also
    // finds its path. The connection check comes first because interface() needs a live
    // connection.
    m_running = m_bus.isConnected() &&
                m_bus.registerObject(kPath, this,
                                     QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals) &&
                m_bus.interface()->registerService(kService, QDBusConnectionInterface::ReplaceExistingService,
                                                   QDBusConnectionInterface::AllowReplacement) ==
                    QDBusConnectionInterface::ServiceRegistered;
}

QStringList NotificationsStandIn::GetCapabilities() {
    if (failCapabilities) {
        sendErrorReply(QDBusError::Failed, QStringLiteral("capabilities are not told here"));
        return {};
    }
    if (!m_answers) {
        // A delayed reply stops Qt from sending the return value, so the empty list below never
        // reaches the caller.
        setDelayedReply(true);
        m_unanswered.append(message());
        return {};
    }
    return m_capabilities;
}

NotificationsStandIn::~NotificationsStandIn() {
    // The name goes first, so that no new caller is led to an object that is about to disappear.
    m_bus.unregisterService(kService);
    m_bus.unregisterObject(kPath);
    QDBusConnection::disconnectFromBus(m_connectionName);
}

uint NotificationsStandIn::Notify(const QString& appName, uint replacesId, const QString& appIcon,
                                  const QString& summary, const QString& body, const QStringList& actions,
                                  const QVariantMap& hints, int expireTimeout) {
    if (!m_answers) {
        setDelayedReply(true);
        m_unanswered.append(message());
        return 0;
    }
    const uint id = m_nextId++;
    received.append({id, appName, replacesId, appIcon, summary, body, actions, hints, expireTimeout});
    // The callback runs before this method returns, so the caller does not have the id yet.
    if (onReceived) {
        onReceived(received.last());
    }
    return id;
}

// Qt D-Bus sends the return value first and then the non-const reference parameters, in their
// order, as further results.
QString NotificationsStandIn::GetServerInformation(QString& vendor, QString& version,
                                                   QString& specVersion) const {
    vendor = QStringLiteral("Quorvik Buddy tests");
    version = QStringLiteral("1");
    specVersion = QStringLiteral("1.2");
    return QStringLiteral("stand-in");
}
