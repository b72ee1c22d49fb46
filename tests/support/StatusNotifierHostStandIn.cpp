/*
 * Plays both ends of a tray on the session bus: it exports the watcher object that items register
 * with, and then acts as the host that reads them. Registering an item subscribes to its signals
 * and its menu's, which the slots count or append to the public fields. Reads and calls go to the
 * item registered last, through blocking calls that keep the event loop turning. Signals can
 * therefore arrive, and the fields change, in the middle of a read.
 */
#include "StatusNotifierHostStandIn.h"

#include <QDBusConnectionInterface>
#include <QDBusMetaType>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <atomic>

namespace {

const QString kWatcherService = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString kWatcherPath = QStringLiteral("/StatusNotifierWatcher");
const QString kItemPath = QStringLiteral("/StatusNotifierItem");
const QString kItemInterface = QStringLiteral("org.kde.StatusNotifierItem");
const QString kMenuPath = QStringLiteral("/MenuBar");
const QString kMenuInterface = QStringLiteral("com.canonical.dbusmenu");

// Qt hands back the existing connection when a name is used again, so each object needs a fresh
// name to have a connection of its own.
QString nextConnectionName() {
    static std::atomic<int> count{0};
    return QStringLiteral("status-notifier-host-stand-in-%1").arg(++count);
}

}  // namespace

StatusNotifierHostStandIn::StatusNotifierHostStandIn()
    : m_connectionName(nextConnectionName()),
      m_bus(QDBusConnection::connectToBus(QDBusConnection::SessionBus, m_connectionName)) {
    // Qt D-Bus can deliver the menu slot's structure arguments only once it knows their types, so
    // this precedes every subscription.
    registerDBusTrayTypes();
    m_itemWatcher =
        new QDBusServiceWatcher(QString(), m_bus, QDBusServiceWatcher::WatchForUnregistration, this);
    connect(m_itemWatcher, &QDBusServiceWatcher::serviceUnregistered, this,
            &StatusNotifierHostStandIn::itemVanished);
    // The order matters: without a connection interface() is null, so the chain stops first. The
    // object is exported before the name is taken, so that whoever sees the name appear finds the
    // object there. A name that already has an owner leaves this false.
    m_running =
        m_bus.isConnected() &&
        m_bus.registerObject(kWatcherPath, this,
                             QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals |
                                 QDBusConnection::ExportAllProperties) &&
        m_bus.interface()->registerService(kWatcherService) == QDBusConnectionInterface::ServiceRegistered;
}

StatusNotifierHostStandIn::~StatusNotifierHostStandIn() {
    m_bus.unregisterService(kWatcherService);
    m_bus.unregisterObject(kWatcherPath);
    QDBusConnection::disconnectFromBus(m_connectionName);
}

// A name already listed is ignored, which keeps one list entry and one announcement for it.
// Signals of all registered items land in the same fields, without a note of the sender.
void StatusNotifierHostStandIn::RegisterStatusNotifierItem(const QString& service) {
    if (m_items.contains(service)) {
        return;
    }
    m_items.append(service);
    m_itemWatcher->addWatchedService(service);
    m_bus.connect(service, kItemPath, kItemInterface, QStringLiteral("NewStatus"), this,
                  SLOT(itemStatus(QString)));
    m_bus.connect(service, kItemPath, kItemInterface, QStringLiteral("NewIcon"), this, SLOT(itemIcon()));
    m_bus.connect(service, kMenuPath, kMenuInterface, QStringLiteral("LayoutUpdated"), this,
                  SLOT(menuLayoutUpdated(uint, int)));
    m_bus.connect(service, kMenuPath, kMenuInterface, QStringLiteral("ItemsPropertiesUpdated"), this,
                  SLOT(menuItemsUpdated(DBusMenuItemList, DBusMenuItemKeysList)));
    // Exported with the object, so this emit also goes out on the bus.
    emit StatusNotifierItemRegistered(service);
}

void StatusNotifierHostStandIn::RegisterStatusNotifierHost(const QString& /*service*/) {}

// Removing the entry moves item() back to the one registered before: with A then B listed, the
// loss of B makes A current again.
void StatusNotifierHostStandIn::itemVanished(const QString& service) {
    if (m_items.removeAll(service) > 0) {
        m_itemWatcher->removeWatchedService(service);
        emit StatusNotifierItemUnregistered(service);
    }
}

void StatusNotifierHostStandIn::itemStatus(const QString& status) {
    statuses.append(status);
}

void StatusNotifierHostStandIn::itemIcon() {
    ++newIcons;
}

void StatusNotifierHostStandIn::menuLayoutUpdated(uint /*revision*/, int /*parent*/) {
    ++layoutUpdates;
}

void StatusNotifierHostStandIn::menuItemsUpdated(const DBusMenuItemList& updated,
                                                 const DBusMenuItemKeysList& /*removed*/) {
    updatedItems.append(updated);
}

// Gives an invalid QVariant on an error reply, which the casting readers below turn into an empty
// value. A caller cannot tell a failed read from an empty property there.
QVariant StatusNotifierHostStandIn::itemProperty(const QString& name) const {
    QDBusMessage get = QDBusMessage::createMethodCall(
        item(), kItemPath, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get << kItemInterface << name;
    const QDBusMessage reply = m_bus.call(get, QDBus::BlockWithGui);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        return {};
    }
    // Get wraps its answer in a D-Bus variant, so the value has to be unwrapped once before it can
    // be cast.
    return reply.arguments().constFirst().value<QDBusVariant>().variant();
}

DBusImageList StatusNotifierHostStandIn::itemPictures(const QString& name) const {
    return qdbus_cast<DBusImageList>(itemProperty(name));
}

DBusToolTip StatusNotifierHostStandIn::itemToolTip() const {
    return qdbus_cast<DBusToolTip>(itemProperty(QStringLiteral("ToolTip")));
}

// The reply is returned as it came, errors included, so the caller has to check its type.
QDBusMessage StatusNotifierHostStandIn::callItem(const QString& method, const QVariantList& arguments) const {
    QDBusMessage call = QDBusMessage::createMethodCall(item(), kItemPath, kItemInterface, method);
    call.setArguments(arguments);
    return m_bus.call(call, QDBus::BlockWithGui);
}

QDBusMessage StatusNotifierHostStandIn::callMenu(const QString& method, const QVariantList& arguments) const {
    QDBusMessage call = QDBusMessage::createMethodCall(item(), kMenuPath, kMenuInterface, method);
    call.setArguments(arguments);
    return m_bus.call(call, QDBus::BlockWithGui);
}

DBusMenuLayout StatusNotifierHostStandIn::menuLayout(uint* revision) const {
    // Parent 0 is the menu's root, depth -1 asks for all levels, and an empty name list asks for
    // all properties.
    const QDBusMessage reply = callMenu(QStringLiteral("GetLayout"), {0, -1, QStringList()});
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 2) {
        // The caller's revision stays untouched on this path, so it should hold a known value
        // beforehand.
        return {};
    }
    if (revision) {
        *revision = reply.arguments().at(0).toUInt();
    }
    return qdbus_cast<DBusMenuLayout>(reply.arguments().at(1));
}
