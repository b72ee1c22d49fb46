#pragma once

#include <QIcon>
#include <QString>

// How the desktop knows the program: the name of its desktop entry (the
// Wayland app id and the key a desktop finds its name and icon by), the name
// shown for it (also the title a StatusNotifierItem tray shows), and its icons.
class DesktopIdentity {
public:
    static constexpr const char* kDesktopEntry = "com.wendral.quorvikbuddy";
    static constexpr const char* kDisplayName = "Quorvik Buddy";

    // Gives the running application this identity. Called once the
    // application object exists and before any window is made.
    static void apply();

    // The tray icon: the theme's symbolic icon by name, so a
    // StatusNotifierItem tray can draw it itself in its own colours; the
    // program's own picture where the theme has no usable one.
    static QIcon statusIcon();
    // The same for one state of the tray icon: the theme's icon of that name,
    // else the bundled picture.
    static QIcon statusIcon(const QString& iconName, const QString& fallbackFile);
    // The window icon: the application icon from the theme, or the program's own.
    static QIcon applicationIcon();
};
