#pragma once

#include <QObject>
#include <QString>

class QDBusServiceWatcher;

// Watches the session bus for a StatusNotifierItem tray: the watcher service
// that items register with, and a host (a panel's tray) registered with it.
// Panels start late at login and restart; this tells when a host is there,
// and when the watcher has gone away, so the icon can be made (again) then.
// Whether a watcher is there at all tells a desktop with such a tray (KDE
// Plasma, whose XEmbed bridge also owns the X11 tray selection) from one
// with only an XEmbed tray.
class StatusNotifierWatch : public QObject {
    Q_OBJECT

public:
    explicit StatusNotifierWatch(QObject* parent = nullptr);
    ~StatusNotifierWatch() override;

    // Starts watching. A host that is there already is known when this
    // returns (hostRegistered(), no signal); later changes are signalled.
    virtual void start();

    // Whether there is a session bus at all; without one no such tray can come.
    virtual bool sessionBusConnected() const;
    // Whether a watcher is on the bus with a host registered with it.
    virtual bool hostRegistered() const { return m_hostRegistered; }
    // Whether a watcher is on the bus, with a host or not (yet).
    virtual bool watcherRegistered() const { return m_watcherRegistered; }

signals:
    // A host is there now, or no longer (the watcher went away).
    void hostRegisteredChanged(bool registered);
    // A watcher took its name on the bus, or gave it up.
    void watcherRegisteredChanged(bool registered);

protected:
    // Record the state and say so when it changed.
    void setHostRegistered(bool registered);
    void setWatcherRegistered(bool registered);

private slots:
    // Asks the watcher whether a host is registered with it.
    void askWhetherHostRegistered();

private:
    void watcherAppeared();
    void watcherVanished();
    void ask(int attemptsLeft);

    QDBusServiceWatcher* m_serviceWatcher = nullptr;
    bool m_hostRegistered = false;
    bool m_watcherRegistered = false;
    // Counts the watcher's comings, so a late answer about an earlier one is dropped.
    quint64 m_generation = 0;
};
