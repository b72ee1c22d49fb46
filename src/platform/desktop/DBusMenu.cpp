/*
 * Offers a QMenu to a tray over D-Bus as a dbusmenu. Each action gets a number that the tray uses
 * for it, with 0 standing for the menu itself. Requests are answered from the actions as they are
 * at that moment, and clicks come back through activate(). In the other direction, a changed
 * action leads to ItemsPropertiesUpdated, and an added or removed one to LayoutUpdated with a new
 * revision. m_ids maps actions to numbers, and m_told holds the properties last announced for
 * each, to tell real changes from others.
 */
#include "platform/desktop/DBusMenu.h"

#include <QAction>
#include <QActionEvent>
#include <QActionGroup>
#include <QGuiApplication>
#include <QMenu>

namespace {

// The label as dbusmenu spells it: its mnemonic marked with "_" instead of
// "&", a literal "_" doubled.
QString label(const QAction* action) {
    QString text = action->text();
    // Done before the loop, so that the underscores it writes for mnemonics are not doubled too:
    // "Save_as && &Quit" becomes "Save__as & _Quit".
    text.replace(u'_', QStringLiteral("__"));
    QString result;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == u'&') {
            if (i + 1 < text.size() && text[i + 1] == u'&') {
                result += u'&';
                ++i;
            } else {
                result += u'_';
            }
        } else {
            result += text[i];
        }
    }
    return result;
}

// Properties that do not apply are left out, not set to a default; actionChanged() relies on this
// to find the ones that went away.
QVariantMap allProperties(const QAction* action) {
    QVariantMap properties;
    if (action->isSeparator()) {
        properties.insert(QStringLiteral("type"), QStringLiteral("separator"));
    } else {
        properties.insert(QStringLiteral("label"), label(action));
    }
    properties.insert(QStringLiteral("enabled"), action->isEnabled());
    properties.insert(QStringLiteral("visible"), action->isVisible());
    if (action->isCheckable()) {
        properties.insert(QStringLiteral("toggle-type"),
                          action->actionGroup() && action->actionGroup()->isExclusive()
                              ? QStringLiteral("radio")
                              : QStringLiteral("checkmark"));
        properties.insert(QStringLiteral("toggle-state"), action->isChecked() ? 1 : 0);
    }
    return properties;
}

// An empty list of names asks for all properties; names the item does not have are skipped.
QVariantMap only(const QVariantMap& properties, const QStringList& names) {
    if (names.isEmpty()) {
        return properties;
    }
    QVariantMap result;
    for (const QString& name : names) {
        if (properties.contains(name)) {
            result.insert(name, properties.value(name));
        }
    }
    return result;
}

}  // namespace

DBusMenu::DBusMenu(QObject* exported, QMenu* menu) : QDBusAbstractAdaptor(exported), m_menu(menu) {
    registerDBusTrayTypes();
    if (m_menu) {
        m_menu->installEventFilter(this);
        // The event filter only sees actions added from now on, so those already in the menu are
        // numbered and watched here.
        for (QAction* action : m_menu->actions()) {
            idOf(action);
        }
    }
}

DBusMenu::~DBusMenu() = default;

QString DBusMenu::textDirection() const {
    return QGuiApplication::layoutDirection() == Qt::RightToLeft ? QStringLiteral("rtl")
                                                                 : QStringLiteral("ltr");
}

// Gives the action's number, making one at first sight. Numbers are not reused, so a late click on
// a deleted item cannot reach another one. The connections are made only with a new number, so a
// change is not handled twice.
int DBusMenu::idOf(QAction* action) {
    const auto known = m_ids.constFind(action);
    if (known != m_ids.constEnd()) {
        return *known;
    }
    const int id = m_nextId++;
    m_ids.insert(action, id);
    m_told.insert(id, allProperties(action));
    connect(action, &QAction::changed, this, [this, action] { actionChanged(action); });
    // The action is half destroyed by now: its pointer serves only as the key to clear both maps
    // and must not be followed.
    connect(action, &QObject::destroyed, this, [this, action] { m_told.remove(m_ids.take(action)); });
    return id;
}

// Searches the map by value, which is fine for a menu's few entries; null for an unknown number
// and for 0.
QAction* DBusMenu::actionOf(int id) const {
    return m_ids.key(id, nullptr);
}

QVariantMap DBusMenu::propertiesOf(int id, const QStringList& names) const {
    if (id == 0) {
        return only({{QStringLiteral("children-display"), QStringLiteral("submenu")}}, names);
    }
    const QAction* action = actionOf(id);
    return action ? only(allProperties(action), names) : QVariantMap();
}

uint DBusMenu::GetLayout(int parentId, int recursionDepth, const QStringList& propertyNames,
                         DBusMenuLayout& layout) {
    layout = {};
    layout.id = parentId;
    layout.properties = propertiesOf(parentId, propertyNames);
    // One level: only the top holds children.
    if (parentId == 0 && recursionDepth != 0 && m_menu) {
        for (QAction* action : m_menu->actions()) {
            DBusMenuLayout child;
            child.id = idOf(action);
            child.properties = propertiesOf(child.id, propertyNames);
            layout.children.append(child);
        }
    }
    return m_revision;
}

DBusMenuItemList DBusMenu::GetGroupProperties(const QList<int>& ids, const QStringList& propertyNames) {
    QList<int> wanted = ids;
    // An empty list asks for every item, the menu itself included.
    if (wanted.isEmpty() && m_menu) {
        wanted.append(0);
        for (QAction* action : m_menu->actions()) {
            wanted.append(idOf(action));
        }
    }
    DBusMenuItemList result;
    for (const int id : wanted) {
        // Numbers no longer known are left out of the reply.
        if (id == 0 || actionOf(id)) {
            result.append({id, propertiesOf(id, propertyNames)});
        }
    }
    return result;
}

QDBusVariant DBusMenu::GetProperty(int id, const QString& name) {
    return QDBusVariant(propertiesOf(id, {name}).value(name));
}

void DBusMenu::Event(int id, const QString& eventId, const QDBusVariant& /*data*/, uint /*timestamp*/) {
    activate(id, eventId);
}

QList<int> DBusMenu::EventGroup(const DBusMenuEventList& events) {
    QList<int> idErrors;
    for (const DBusMenuEvent& event : events) {
        if (!activate(event.id, event.eventId)) {
            idErrors.append(event.id);
        }
    }
    return idErrors;
}

// Returns false only for an unknown number, which EventGroup() reports back. Other events, such as
// hovering, are accepted and ignored.
bool DBusMenu::activate(int id, const QString& eventId) {
    if (id == 0) {
        return true;  // the menu opened or closed: nothing to do
    }
    QAction* action = actionOf(id);
    if (!action) {
        return false;
    }
    // The tray may still show an item that has since been disabled or hidden, so its state is
    // checked again here.
    if (eventId == QLatin1String("clicked") && action->isEnabled() && action->isVisible()) {
        // After the reply: what the action does may take a while.
        QMetaObject::invokeMethod(action, &QAction::trigger, Qt::QueuedConnection);
    }
    return true;
}

bool DBusMenu::AboutToShow(int /*id*/) {
    // Nothing is made or changed as the menu opens.
    return false;
}

QList<int> DBusMenu::AboutToShowGroup(const QList<int>& ids, QList<int>& idErrors) {
    idErrors.clear();
    for (const int id : ids) {
        if (id != 0 && !actionOf(id)) {
            idErrors.append(id);
        }
    }
    return {};
}

void DBusMenu::actionChanged(QAction* action) {
    const auto known = m_ids.constFind(action);
    if (known == m_ids.constEnd()) {
        return;
    }
    const QVariantMap now = allProperties(action);
    // A reference into the map: the names that went away must be collected before the new
    // properties overwrite it below.
    QVariantMap& told = m_told[*known];
    if (now == told) {
        return;  // a change no tray draws (a tooltip, a shortcut)
    }
    // The tray keeps what it was told until it hears otherwise. An action that stops being
    // checkable, for example, has toggle-type and toggle-state listed here.
    DBusMenuItemKeys removed{*known, {}};
    for (auto it = told.cbegin(); it != told.cend(); ++it) {
        if (!now.contains(it.key())) {
            removed.names.append(it.key());
        }
    }
    told = now;
    emit ItemsPropertiesUpdated(
        {{*known, now}}, removed.names.isEmpty() ? DBusMenuItemKeysList() : DBusMenuItemKeysList{removed});
}

bool DBusMenu::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_menu &&
        (event->type() == QEvent::ActionAdded || event->type() == QEvent::ActionRemoved)) {
        if (event->type() == QEvent::ActionAdded) {
            // Numbered at once, so that its changes are watched even before the tray asks for the
            // layout. A removed action keeps its number until it is destroyed, and gets the same
            // one if it is added again.
            idOf(static_cast<QActionEvent*>(event)->action());
        }
        // Raised before the signal, so that the revision announced is the one GetLayout() then
        // returns. The 0 tells the tray to read the whole menu again.
        ++m_revision;
        emit LayoutUpdated(m_revision, 0);
    }
    // The event is passed on, as the menu itself still has to handle it.
    return QDBusAbstractAdaptor::eventFilter(watched, event);
}
