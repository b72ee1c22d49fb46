#pragma once

#include <QString>

class QUrl;

// Opens an address with the user's default handler: web pages in the browser,
// mailto: addresses in the mail program, folders in the file manager.
class UrlOpener {
public:
    virtual ~UrlOpener() = default;

    // Whether a handler was found and started; what it then made of the
    // address is not known.
    virtual bool openUrl(const QUrl& url);

    // Shows a file in its folder: the folder opened by the default handler
    // or, where there is none (no xdg-utils: Qt finds no launcher), the
    // desktop's file manager asked over D-Bus
    // (org.freedesktop.FileManager1.ShowItems) on the session bus, which also
    // selects the file. Where neither answers, the system log says so. The
    // bus is reached only then.
    void showInFolder(const QString& filePath);
};
