/*
 * Declares the D-Bus face of the tray item: Qt exports its properties, slots and signals under
 * their own names once the item is registered with its adaptors. The introspection text is written
 * by hand and describes the same members to trays, so a member that is added, renamed or retyped
 * must be changed in both places. Pictures travel as a(iiay), a list of width, height and pixel
 * bytes. After a change signal a tray reads the matching property again; values that are constant
 * here need no such signal.
 */
#pragma once

#include <QDBusAbstractAdaptor>
#include <QDBusObjectPath>
#include <QString>

#include "platform/desktop/DBusTrayTypes.h"

class StatusNotifierItem;

// The org.kde.StatusNotifierItem interface of a StatusNotifierItem: what a
// tray reads of the icon, and the clicks it passes on.
class StatusNotifierItemAdaptor final : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierItem")
    Q_CLASSINFO(
        "D-Bus Introspection",
        "  <interface name=\"org.kde.StatusNotifierItem\">\n"
        "    <property name=\"Category\" type=\"s\" access=\"read\"/>\n"
        "    <property name=\"Id\" type=\"s\" access=\"read\"/>\n"
        "    <property name=\"Title\" type=\"s\" access=\"read\"/>\n"
        "    <property name=\"Status\" type=\"s\" access=\"read\"/>\n"
        "    <property name=\"WindowId\" type=\"i\" access=\"read\"/>\n"
        "    <property name=\"IconThemePath\" type=\"s\" access=\"read\"/>\n"
        "    <property name=\"Menu\" type=\"o\" access=\"read\"/>\n"
        "    <property name=\"ItemIsMenu\" type=\"b\" access=\"read\"/>\n"
        "    <property name=\"IconName\" type=\"s\" access=\"read\"/>\n"
        "    <property name=\"IconPixmap\" type=\"a(iiay)\" access=\"read\"/>\n"
        "    <property name=\"OverlayIconName\" type=\"s\" access=\"read\"/>\n"
        "    <property name=\"OverlayIconPixmap\" type=\"a(iiay)\" access=\"read\"/>\n"
        "    <property name=\"AttentionIconName\" type=\"s\" access=\"read\"/>\n"
        "    <property name=\"AttentionIconPixmap\" type=\"a(iiay)\" access=\"read\"/>\n"
        "    <property name=\"AttentionMovieName\" type=\"s\" access=\"read\"/>\n"
        "    <property name=\"ToolTip\" type=\"(sa(iiay)ss)\" access=\"read\"/>\n"
        "    <method name=\"ContextMenu\"><arg name=\"x\" type=\"i\" direction=\"in\"/>"
        "<arg name=\"y\" type=\"i\" direction=\"in\"/></method>\n"
        "    <method name=\"Activate\"><arg name=\"x\" type=\"i\" direction=\"in\"/>"
        "<arg name=\"y\" type=\"i\" direction=\"in\"/></method>\n"
        "    <method name=\"SecondaryActivate\"><arg name=\"x\" type=\"i\" direction=\"in\"/>"
        "<arg name=\"y\" type=\"i\" direction=\"in\"/></method>\n"
        "    <method name=\"Scroll\"><arg name=\"delta\" type=\"i\" direction=\"in\"/>"
        "<arg name=\"orientation\" type=\"s\" direction=\"in\"/></method>\n"
        "    <method name=\"ProvideXdgActivationToken\"><arg name=\"token\" type=\"s\" direction=\"in\"/>"
        "</method>\n"
        "    <signal name=\"NewTitle\"/>\n"
        "    <signal name=\"NewIcon\"/>\n"
        "    <signal name=\"NewAttentionIcon\"/>\n"
        "    <signal name=\"NewOverlayIcon\"/>\n"
        "    <signal name=\"NewMenu\"/>\n"
        "    <signal name=\"NewToolTip\"/>\n"
        "    <signal name=\"NewStatus\"><arg name=\"status\" type=\"s\"/></signal>\n"
        "  </interface>\n")
    Q_PROPERTY(QString Category READ category)
    Q_PROPERTY(QString Id READ id)
    Q_PROPERTY(QString Title READ title)
    Q_PROPERTY(QString Status READ status)
    Q_PROPERTY(int WindowId READ windowId)
    Q_PROPERTY(QString IconThemePath READ iconThemePath)
    Q_PROPERTY(QDBusObjectPath Menu READ menu)
    Q_PROPERTY(bool ItemIsMenu READ itemIsMenu)
    Q_PROPERTY(QString IconName READ iconName)
    Q_PROPERTY(DBusImageList IconPixmap READ iconPixmap)
    Q_PROPERTY(QString OverlayIconName READ overlayIconName)
    Q_PROPERTY(DBusImageList OverlayIconPixmap READ overlayIconPixmap)
    Q_PROPERTY(QString AttentionIconName READ attentionIconName)
    Q_PROPERTY(DBusImageList AttentionIconPixmap READ attentionIconPixmap)
    Q_PROPERTY(QString AttentionMovieName READ attentionMovieName)
    Q_PROPERTY(DBusToolTip ToolTip READ toolTip)

public:
    // The item becomes the parent, which lets Qt find the adaptor when the item is exported and
    // deletes it along with the item, so item must not be null.
    explicit StatusNotifierItemAdaptor(StatusNotifierItem* item);
    ~StatusNotifierItemAdaptor() override;

    QString category() const { return QStringLiteral("ApplicationStatus"); }
    QString id() const;
    QString title() const;
    QString status() const;
    // 0 tells trays that no particular window belongs to the icon.
    int windowId() const { return 0; }
    // Empty, so trays look the icon name up in their own theme paths; a picture without a theme
    // name still reaches them through IconPixmap.
    QString iconThemePath() const { return {}; }
    QDBusObjectPath menu() const;
    // False asks trays to call Activate on a plain click rather than open the menu.
    bool itemIsMenu() const { return false; }
    // Empty when the icon has no theme name; iconPixmap() then carries the picture alone.
    QString iconName() const;
    DBusImageList iconPixmap() const;
    QString overlayIconName() const { return {}; }
    DBusImageList overlayIconPixmap() const { return {}; }
    // Filled only while the look asks for attention, and then with the same name as the normal
    // icon.
    QString attentionIconName() const;
    DBusImageList attentionIconPixmap() const;
    QString attentionMovieName() const { return {}; }
    DBusToolTip toolTip() const;

public slots:
    // Trays call these slots by name, so the capital letters are part of the interface.
    void ContextMenu(int x, int y);
    void Activate(int x, int y);
    void SecondaryActivate(int x, int y);
    void Scroll(int delta, const QString& orientation);
    void ProvideXdgActivationToken(const QString& token);

signals:
    // The title is constant, so StatusNotifierItem has no cause to emit this.
    void NewTitle();
    void NewIcon();
    void NewAttentionIcon();
    void NewOverlayIcon();
    void NewMenu();
    void NewToolTip();
    // Unlike the other signals, this one carries the new value itself.
    void NewStatus(const QString& status);

private:
    // Not owned; as the parent, it outlives the adaptor.
    StatusNotifierItem* m_item;
};
