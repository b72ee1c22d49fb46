#pragma once

#include <QObject>
#include <cstdint>

class QSocketNotifier;
struct xcb_connection_t;

// Whether an XEmbed system tray (the older X11 kind: trayer, stalonetray,
// window managers' own trays, Plasma's bridge) runs on the program's X
// display: some client owns the screen's _NET_SYSTEM_TRAY selection. Asked of
// the X server directly, on a connection of its own, so that Qt's own tray
// code (which settles on one kind of tray the first time it is asked) is
// asked only once the program has chosen; and told by the X server when a
// tray arrives (its MANAGER message) or its window goes, without polling.
class XEmbedTray : public QObject {
    Q_OBJECT

public:
    explicit XEmbedTray(QObject* parent = nullptr);
    ~XEmbedTray() override;

    // Starts watching the display named by DISPLAY. A tray that is there
    // already is known when this returns (isPresent(), no signal); later
    // changes are signalled. Off X11, or with no display, nothing is there.
    virtual void start();
    virtual bool isPresent() const { return m_present; }

signals:
    void presentChanged(bool present);

protected:
    void setPresent(bool present);

private:
    void readEvents();
    // Asks who owns the selection now, and watches that window's end;
    // whether there is one.
    bool lookForOwner();
    void stop();

    xcb_connection_t* m_connection = nullptr;
    QSocketNotifier* m_notifier = nullptr;
    std::uint32_t m_selection = 0;
    std::uint32_t m_manager = 0;
    std::uint32_t m_owner = 0;
    bool m_present = false;
};
