#pragma once

#include "platform/desktop/TrayIcon.h"

class QSystemTrayIcon;

// The tray icon Qt itself shows: the XEmbed kind on X11, or whatever the
// platform has. Its picture is drawn square in any slot the tray gives it.
class QtTrayIcon final : public TrayIcon {
    Q_OBJECT

public:
    explicit QtTrayIcon(QObject* parent = nullptr);
    ~QtTrayIcon() override;

    Kind kind() const override { return Kind::Qt; }
    QRect geometry() const override;

protected:
    void lookChanged() override;
    void contextMenuChanged() override;
    void shown() override;

private:
    QSystemTrayIcon* m_icon;
};
