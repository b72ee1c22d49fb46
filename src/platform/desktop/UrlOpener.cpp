/*
 * Tries Qt's desktop services first, and puts a ShowItems call on the session bus only when those
 * cannot open the folder. The call is asynchronous: showInFolder() returns before its outcome is
 * known, and a failure reaches the system log later, from the reply handler.
 */
#include "platform/desktop/UrlOpener.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDesktopServices>
#include <QFileInfo>
#include <QUrl>

#include "platform/core/SystemLog.h"

bool UrlOpener::openUrl(const QUrl& url) {
    return QDesktopServices::openUrl(url);
}

void UrlOpener::showInFolder(const QString& filePath) {
    const QString folder = QFileInfo(filePath).absolutePath();
    if (openUrl(QUrl::fromLocalFile(folder))) {
        return;
    }
    // The folder is captured by value because the reply handler keeps a copy of this lambda and
    // runs after showInFolder() has returned.
    const auto sayNothingShowsIt = [folder](const QString& why) {
        SystemLog::write(QStringLiteral("The folder %1 could not be shown: no program opens folders here "
                                        "(xdg-open, from xdg-utils, is missing) and %2")
                             .arg(folder, why));
    };
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        sayNothingShowsIt(QStringLiteral("there is no session bus to ask a file manager on"));
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    // ShowItems takes URIs, not paths, so the name is encoded: a space goes out as %20.
    call << QStringList{QUrl::fromLocalFile(filePath).toString(QUrl::FullyEncoded)} << QString();
    // Not waited for: a file manager that has to start first may take a while.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call));
    // The watcher has no parent, so this handler has to free it, and by deleteLater() because the
    // watcher is still emitting its signal.
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher, [watcher, sayNothingShowsIt] {
        const QDBusPendingReply<> reply = *watcher;
        if (reply.isError()) {
            sayNothingShowsIt(QStringLiteral("no file manager answers on the session bus (%1)")
                                  .arg(reply.error().message()));
        }
        watcher->deleteLater();
    });
}
