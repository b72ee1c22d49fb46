#pragma once

// Whether a system tray is there to hold the program's icon, asked afresh at
// each call. Tests replace it with a stand-in.
class SystemTray {
public:
    virtual ~SystemTray() = default;

    virtual bool isAvailable() const;
    // Whether an XEmbed tray runs on the X display; asked before Qt is.
    virtual bool xembedTrayPresent() const;
};
