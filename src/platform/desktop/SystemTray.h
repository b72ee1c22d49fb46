#pragma once

// Whether a system tray is there to hold the program's icon, asked afresh at
// each call. Tests replace it with a stand-in.
class SystemTray {
public:
    virtual ~SystemTray() = default;

    virtual bool isAvailable() const;
};
