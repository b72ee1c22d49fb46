#include "platform/desktop/UrlOpener.h"

#include <QDesktopServices>
#include <QUrl>

void UrlOpener::openUrl(const QUrl& url) {
    QDesktopServices::openUrl(url);
}
