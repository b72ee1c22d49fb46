#pragma once

#include <QDBusAbstractAdaptor>
#include <QDBusVariant>
#include <QHash>
#include <QMenu>
#include <QPointer>
#include <QVariantMap>

#include "platform/desktop/DBusTrayTypes.h"

class QAction;

// A menu as a tray draws it from D-Bus (com.canonical.dbusmenu): the actions
// of a QMenu, one level deep, as items with their label, whether they can be
// chosen and whether they show. A tray asks for the layout once and is told
// of each item whose properties change; the layout itself changes only when
// actions are added or removed. Opening the menu changes nothing in it, so a
// tray that is already drawing it never sees it reshape.
//
// Adapts the object it is made on, which is registered on the bus at the
// menu's path.
class DBusMenu final : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.canonical.dbusmenu")
    Q_PROPERTY(uint Version READ version)
    Q_PROPERTY(QString TextDirection READ textDirection)
    Q_PROPERTY(QString Status READ status)
    Q_PROPERTY(QStringList IconThemePath READ iconThemePath)

public:
    DBusMenu(QObject* exported, QMenu* menu);
    ~DBusMenu() override;

    uint version() const { return 3; }
    QString textDirection() const;
    QString status() const { return QStringLiteral("normal"); }
    QStringList iconThemePath() const { return {}; }

    // The layout's revision: it goes up whenever actions come or go.
    uint revision() const { return m_revision; }

public slots:
    uint GetLayout(int parentId, int recursionDepth, const QStringList& propertyNames,
                   DBusMenuLayout& layout);
    DBusMenuItemList GetGroupProperties(const QList<int>& ids, const QStringList& propertyNames);
    QDBusVariant GetProperty(int id, const QString& name);
    void Event(int id, const QString& eventId, const QDBusVariant& data, uint timestamp);
    QList<int> EventGroup(const DBusMenuEventList& events);
    bool AboutToShow(int id);
    QList<int> AboutToShowGroup(const QList<int>& ids, QList<int>& idErrors);

signals:
    void ItemsPropertiesUpdated(const DBusMenuItemList& updatedProps,
                                const DBusMenuItemKeysList& removedProps);
    void LayoutUpdated(uint revision, int parent);
    void ItemActivationRequested(int id, uint timestamp);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The action's id, given the first time it is seen.
    int idOf(QAction* action);
    QAction* actionOf(int id) const;
    QVariantMap propertiesOf(int id, const QStringList& names) const;
    void actionChanged(QAction* action);
    bool activate(int id, const QString& eventId);

    QPointer<QMenu> m_menu;
    uint m_revision = 1;
    int m_nextId = 1;
    QHash<QAction*, int> m_ids;
    // What the tray was last told of each item.
    QHash<int, QVariantMap> m_told;
};
