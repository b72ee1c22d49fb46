#include "AccessibleTree.h"

#include <QAbstractItemView>
#include <QAccessibleObject>
#include <QAccessibleWidget>
#include <QApplication>
#include <QComboBox>
#include <QWidget>
#include <mutex>

namespace {

constexpr const char* kRoleProperty = "quorvikAccessibleRole";

// The application with its popup windows among its children, after the
// windows Qt lists itself.
class ApplicationWithPopups : public QAccessibleApplication {
public:
    int childCount() const override { return QAccessibleApplication::childCount() + int(popups().size()); }

    QAccessibleInterface* child(int index) const override {
        const int own = QAccessibleApplication::childCount();
        if (index < own) {
            return QAccessibleApplication::child(index);
        }
        const QList<QWidget*> shown = popups();
        return index - own < shown.size() ? QAccessible::queryAccessibleInterface(shown[index - own])
                                          : nullptr;
    }

    int indexOfChild(const QAccessibleInterface* child) const override {
        const int own = QAccessibleApplication::indexOfChild(child);
        if (own >= 0 || !child) {
            return own;
        }
        const qsizetype popup = popups().indexOf(qobject_cast<QWidget*>(child->object()));
        return popup < 0 ? -1 : QAccessibleApplication::childCount() + int(popup);
    }

private:
    // Popup windows on the screen: the popover under the tray icon. Menus
    // are left to Qt, which tells of them as they open.
    static QList<QWidget*> popups() {
        QList<QWidget*> result;
        for (QWidget* window : QApplication::topLevelWidgets()) {
            if (window->windowType() == Qt::Popup && window->isVisible() && !window->inherits("QMenu") &&
                !window->inherits("QComboBoxPrivateContainer")) {
                result.append(window);
            }
        }
        return result;
    }
};

// A plain widget that may be given a role: asked each time, as the
// interface can be made before the widget is (a widget announces itself to
// assistive technologies while it is being made).
class WidgetWithRole : public QAccessibleWidget {
public:
    explicit WidgetWithRole(QWidget* widget) : QAccessibleWidget(widget, QAccessible::Client) {}

    QAccessible::Role role() const override {
        bool hasRole = false;
        const int role = widget()->property(kRoleProperty).toInt(&hasRole);
        return hasRole ? static_cast<QAccessible::Role>(role) : QAccessibleWidget::role();
    }
};

// A pop-up choice that goes by its own name where it has one: on Linux Qt
// names a combo box after its current item ("1 minute"), leaving its label
// to a relation that not every screen reader follows. Named as its label
// says ("Check every"), the current item is its value; its list of items is
// its child, as with Qt's own.
class NamedChoice : public QAccessibleWidget {
public:
    explicit NamedChoice(QComboBox* comboBox) : QAccessibleWidget(comboBox, QAccessible::ComboBox) {}

    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Value || (t == QAccessible::Name && widget()->accessibleName().isEmpty())) {
            return comboBox()->currentText();
        }
        return QAccessibleWidget::text(t);
    }

    int childCount() const override { return comboBox()->view() ? 1 : 0; }
    QAccessibleInterface* child(int index) const override {
        return index == 0 && comboBox()->view() ? QAccessible::queryAccessibleInterface(comboBox()->view())
                                                : nullptr;
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        return child && comboBox()->view() && child->object() == comboBox()->view() ? 0 : -1;
    }

    QStringList actionNames() const override { return {showMenuAction()}; }
    void doAction(const QString& actionName) override {
        if (actionName == showMenuAction() || actionName == pressAction()) {
            comboBox()->showPopup();
        }
    }
    QStringList keyBindingsForAction(const QString& /*actionName*/) const override { return {}; }

private:
    QComboBox* comboBox() const { return static_cast<QComboBox*>(widget()); }
};

QAccessibleInterface* makeInterface(const QString& className, QObject* object) {
    if (object == qApp && className == QLatin1String("QApplication")) {
        return new ApplicationWithPopups;
    }
    auto* widget = qobject_cast<QWidget*>(object);
    if (!widget || className != QLatin1String(object->metaObject()->className())) {
        return nullptr;  // asked once, for the object's own class
    }
    if (auto* comboBox = qobject_cast<QComboBox*>(object);
        comboBox && className == QLatin1String("QComboBox")) {
        return new NamedChoice(comboBox);
    }
    if (className == QLatin1String("QWidget") || widget->property(kRoleProperty).isValid()) {
        return new WidgetWithRole(widget);
    }
    return nullptr;
}

}  // namespace

void AccessibleTree::install() {
    static std::once_flag once;
    std::call_once(once, [] { QAccessible::installFactory(makeInterface); });
}

void AccessibleTree::setRole(QWidget* widget, QAccessible::Role role) {
    widget->setProperty(kRoleProperty, static_cast<int>(role));
}
