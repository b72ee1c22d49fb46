/*
 * Publishes the tray icon on D-Bus and keeps what trays read in step with the current look.
 * TrayIcon calls the three hooks here: a new look is turned into icon name, pictures, status and
 * tooltip, stored before the adaptor signals the changes; a new menu is exported afresh; showing
 * puts the objects and the name on the bus and tells the watcher. Look and menu may be set before
 * or after the item is shown.
 */
#include "platform/desktop/StatusNotifierItem.h"

#include <QCoreApplication>
#include <QDBusConnectionInterface>
#include <QDBusError>
#include <QDBusMessage>
#include <QImage>
#include <QMenu>
#include <QtEndian>
#include <algorithm>
#include <atomic>

#include "platform/core/SystemLog.h"
#include "platform/desktop/DBusMenu.h"
#include "platform/desktop/DesktopIdentity.h"
#include "platform/desktop/StatusNotifierItemAdaptor.h"

namespace {

const QString kItemPath = QStringLiteral("/StatusNotifierItem");
const QString kMenuPath = QStringLiteral("/MenuBar");
const QString kWatcherService = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString kWatcherPath = QStringLiteral("/StatusNotifierWatcher");

// The sizes trays draw at, small panels to large and 200 %.
constexpr int kSizes[] = {16, 22, 24, 32, 48};

// Numbers the items of this process, so a remade one gets a fresh name: the second in process 4242
// ends in -4242-2.
std::atomic<int> g_instances{0};

// Gives each distinct size once: at a device pixel ratio of 1, an icon whose only picture is 22 px
// yields 16 and 22, since 24, 32 and 48 come back as 22 again. An empty icon yields an empty list.
DBusImageList pictures(const QIcon& icon) {
    DBusImageList result;
    for (const int size : kSizes) {
        QImage image = icon.pixmap(QSize(size, size)).toImage().convertToFormat(QImage::Format_ARGB32);
        if (image.isNull() || std::any_of(result.cbegin(), result.cend(), [&](const DBusImage& known) {
                return known.width == image.width() && known.height == image.height();
            })) {
            continue;  // a picture Qt would not draw any larger
        }
        DBusImage picture{image.width(), image.height(), {}};
        picture.pixels.resize(qsizetype(image.width()) * image.height() * 4);
        auto* out = reinterpret_cast<quint32*>(picture.pixels.data());
        for (int y = 0; y < image.height(); ++y) {
            const auto* row = reinterpret_cast<const quint32*>(image.constScanLine(y));
            for (int x = 0; x < image.width(); ++x) {
                *out++ = qToBigEndian(row[x]);  // ARGB in network byte order
            }
        }
        result.append(picture);
    }
    return result;
}

}  // namespace

StatusNotifierItem::StatusNotifierItem(QObject* parent)
    : StatusNotifierItem(QDBusConnection::sessionBus(), parent) {}

StatusNotifierItem::StatusNotifierItem(const QDBusConnection& bus, QObject* parent)
    : TrayIcon(parent), m_bus(bus), m_adaptor(new StatusNotifierItemAdaptor(this)) {
    registerDBusTrayTypes();
    // Starting from the real status keeps the first lookChanged() from announcing a change when
    // the look asks for no attention.
    m_status = status();
}

StatusNotifierItem::~StatusNotifierItem() {
    // An item that found its path taken must not unregister it here: the object there is not its
    // own.
    if (m_registered) {
        m_bus.unregisterService(m_service);
        m_bus.unregisterObject(kMenuPath);
        m_bus.unregisterObject(kItemPath);
    }
}

QString StatusNotifierItem::status() const {
    return look().needsAttention ? QStringLiteral("NeedsAttention") : QStringLiteral("Active");
}

DBusToolTip StatusNotifierItem::toolTipForTray() const {
    // Trays may read the description as markup: what would start a tag or an
    // entity in a file name or a converter's words is escaped, the rest (line
    // breaks included) left as it is.
    QString description = look().details.join(u'\n');
    // Ampersands go first, or the one in a freshly written &lt; would be escaped again: "a<b & c"
    // becomes "a&lt;b &amp; c".
    description.replace(u'&', QStringLiteral("&amp;")).replace(u'<', QStringLiteral("&lt;"));
    return {m_iconName, {}, look().title, description};
}

void StatusNotifierItem::lookChanged() {
    const QIcon picture = icon();
    const QString iconName = picture.name();
    const DBusImageList pixmaps = pictures(picture);
    const bool newIcon = iconName != m_iconName || pixmaps != m_pixmaps;
    // Stored before toolTipForTray() runs, which reads m_iconName, and before the signals, as
    // trays answer those by reading the properties back.
    m_iconName = iconName;
    m_pixmaps = pixmaps;
    const QString newStatus = status();
    const bool statusChanged = newStatus != m_status;
    m_status = newStatus;
    const DBusToolTip toolTip = toolTipForTray();
    const bool newToolTip = !(toolTip == m_toolTip);
    m_toolTip = toolTip;

    if (newIcon) {
        emit m_adaptor->NewIcon();
    }
    // The adaptor gives no attention icon while the status is Active, so a change of status
    // changes that icon even when the picture stays the same.
    if (newIcon || statusChanged) {
        emit m_adaptor->NewAttentionIcon();
    }
    if (statusChanged) {
        emit m_adaptor->NewStatus(m_status);
    }
    if (newToolTip) {
        emit m_adaptor->NewToolTip();
    }
}

void StatusNotifierItem::contextMenuChanged() {
    exportMenu();
    emit m_adaptor->NewMenu();
}

// Before the item is shown the menu object is only built, and shown() registers it. Without a menu
// m_menuAdaptor stays null, which hasMenu() reports to the adaptor.
void StatusNotifierItem::exportMenu() {
    if (m_registered && m_menuObject) {
        m_bus.unregisterObject(kMenuPath);
    }
    delete m_menuObject;
    m_menuObject = nullptr;
    m_menuAdaptor = nullptr;
    if (!contextMenu()) {
        return;
    }
    m_menuObject = new QObject(this);
    m_menuAdaptor = new DBusMenu(m_menuObject, contextMenu());
    if (m_registered) {
        m_bus.registerObject(kMenuPath, m_menuObject, QDBusConnection::ExportAdaptors);
    }
}

void StatusNotifierItem::shown() {
    if (!m_bus.isConnected()) {
        return;
    }
    m_service = QStringLiteral("org.kde.StatusNotifierItem-%1-%2")
                    .arg(QCoreApplication::applicationPid())
                    .arg(++g_instances);
    // The objects go up before the name, so whoever sees the name can already read the item. The
    // path is fixed, so a connection holds one item at a time: the old one must be gone before
    // another is shown.
    if (!m_bus.registerObject(kItemPath, this, QDBusConnection::ExportAdaptors)) {
        SystemLog::write(QStringLiteral("The tray icon could not be offered on the session bus: %1 is taken")
                             .arg(kItemPath));
        return;
    }
    if (m_menuObject) {
        m_bus.registerObject(kMenuPath, m_menuObject, QDBusConnection::ExportAdaptors);
    }
    if (!m_bus.registerService(m_service)) {
        SystemLog::write(QStringLiteral("The tray icon could not take its name on the session bus: %1: %2")
                             .arg(m_service, m_bus.lastError().message()));
    }
    m_registered = true;
    registerWithWatcher();
}

void StatusNotifierItem::registerWithWatcher() {
    QDBusMessage call = QDBusMessage::createMethodCall(kWatcherService, kWatcherPath, kWatcherService,
                                                       QStringLiteral("RegisterStatusNotifierItem"));
    call << m_service;
    // Not waited for: a watcher that comes later is told by whoever watches
    // for it (the item is made anew for it).
    m_bus.asyncCall(call);
}

void StatusNotifierItem::trayActivated(QSystemTrayIcon::ActivationReason reason) {
    emit activated(reason);
}

void StatusNotifierItem::trayProvidedActivationToken(const QString& token) {
    // Qt's Wayland platform hands this token over when a window of the
    // program next asks for the focus (the one the click opens).
    if (!token.isEmpty()) {
        // An empty token does not get here, so it cannot wipe one set earlier.
        qputenv("XDG_ACTIVATION_TOKEN", token.toUtf8());
    }
}
