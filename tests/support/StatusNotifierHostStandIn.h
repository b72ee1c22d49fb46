#pragma once

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QObject>
#include <QStringList>
#include <QVariant>

#include "platform/desktop/DBusTrayTypes.h"

class QDBusServiceWatcher;

// Stands in for a panel's StatusNotifierItem tray on the test's private
// session bus, on a connection of its own: the watcher service items register
// with (org.kde.StatusNotifierWatcher), with a host registered, and the host
// itself, which reads an item and its menu the way a tray does and keeps the
// item's signals.
class StatusNotifierHostStandIn : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ registeredItems)
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ isHostRegistered)
    Q_PROPERTY(int ProtocolVersion READ protocolVersion)

public:
    StatusNotifierHostStandIn();
    ~StatusNotifierHostStandIn() override;

    // Whether it holds the watcher's name on the bus.
    bool isRunning() const { return m_running; }

    QStringList registeredItems() const { return m_items; }
    bool isHostRegistered() const { return true; }
    int protocolVersion() const { return 0; }

    // The item registered last, as a tray knows it: its bus name.
    QString item() const { return m_items.isEmpty() ? QString() : m_items.last(); }

    // Reads a property of the item (a D-Bus structure stays a QDBusArgument).
    QVariant itemProperty(const QString& name) const;
    DBusImageList itemPictures(const QString& name) const;
    DBusToolTip itemToolTip() const;
    // Calls a method of the item, or of its menu, and waits for the answer.
    // The item is in this process: the wait runs the event loop, so that the
    // item can answer.
    QDBusMessage callItem(const QString& method, const QVariantList& arguments = {}) const;
    QDBusMessage callMenu(const QString& method, const QVariantList& arguments = {}) const;
    // The menu's whole layout, and its revision.
    DBusMenuLayout menuLayout(uint* revision = nullptr) const;

    // What the item has told, in order.
    QStringList statuses;           // NewStatus
    int newIcons = 0;               // NewIcon
    int layoutUpdates = 0;          // LayoutUpdated
    DBusMenuItemList updatedItems;  // ItemsPropertiesUpdated, all items together

public slots:
    void RegisterStatusNotifierItem(const QString& service);
    void RegisterStatusNotifierHost(const QString& service);

signals:
    void StatusNotifierItemRegistered(const QString& service);
    void StatusNotifierItemUnregistered(const QString& service);
    void StatusNotifierHostRegistered();

private slots:
    void itemStatus(const QString& status);
    void itemIcon();
    void menuLayoutUpdated(uint revision, int parent);
    void menuItemsUpdated(const DBusMenuItemList& updated, const DBusMenuItemKeysList& removed);
    void itemVanished(const QString& service);

private:
    QString m_connectionName;
    QDBusConnection m_bus;
    QDBusServiceWatcher* m_itemWatcher = nullptr;
    bool m_running = false;
    QStringList m_items;
};
