#pragma once

// Whether an XEmbed system tray (the older X11 kind: trayer, stalonetray,
// Plasma's bridge) is running on the program's X display: some client owns the
// screen's _NET_SYSTEM_TRAY selection. Asked directly of the X server, so Qt's
// own tray code, which settles on one kind of tray the first time it is asked,
// is asked only once there is a tray to find.
class XEmbedTray {
public:
    // False off X11. Needs the application object.
    static bool isPresent();
};
