#pragma once

// Which window system the program runs on, as Qt's platform plugin says.
// X11 lets a program place its windows and has the XEmbed tray; Wayland
// leaves placement to the compositor and knows only StatusNotifierItem trays.
class WindowSystem {
public:
    enum class Kind { X11, Wayland, Other };

    // Needs the application object.
    static Kind current();
};
