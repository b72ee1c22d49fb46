#include "platform/desktop/DesktopIdentity.h"

#include <QApplication>

namespace {

// A themed icon only counts when this program can draw it too (an SVG-only
// icon needs Qt's SVG support, which may not be installed).
QIcon themedOr(const QString& name, const QIcon& fallback) {
    const QIcon themed = QIcon::fromTheme(name, fallback);
    if (themed.name().isEmpty() || !themed.pixmap(22, 22).isNull()) {
        return themed;
    }
    return fallback;
}

}  // namespace

void DesktopIdentity::apply() {
    QGuiApplication::setDesktopFileName(QString::fromLatin1(kDesktopEntry));
    QGuiApplication::setApplicationDisplayName(QString::fromLatin1(kDisplayName));
    // Qt's StatusNotifierItem takes its title and id from the application
    // name. The settings file's place is spelled out elsewhere and does not
    // follow this name.
    QCoreApplication::setApplicationName(QString::fromLatin1(kDisplayName));
    QGuiApplication::setWindowIcon(applicationIcon());
}

QIcon DesktopIdentity::statusIcon() {
    return themedOr(QStringLiteral("com.wendral.quorvikbuddy-symbolic"),
                    QIcon(QStringLiteral(":/QuorvikBuddyStatus0.png")));
}

QIcon DesktopIdentity::statusIcon(const QString& iconName, const QString& fallbackFile) {
    return themedOr(iconName, QIcon(fallbackFile));
}

QIcon DesktopIdentity::applicationIcon() {
    QIcon bundled;
    bundled.addFile(QStringLiteral(":/icons/com.wendral.quorvikbuddy-48.png"));
    bundled.addFile(QStringLiteral(":/icons/com.wendral.quorvikbuddy-128.png"));
    return themedOr(QString::fromLatin1(kDesktopEntry), bundled);
}
