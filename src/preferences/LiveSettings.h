#pragma once

#include <QFileSystemWatcher>
#include <QObject>
#include <QTimer>

#include "Preferences.h"
#include "WatcherSettings.h"

// The settings of the running program as one live value, on the main thread:
// read from the settings file at the start, changed by the settings form,
// written to the file at each change, and read again when someone else
// changes the file. Each change is told once through changed(), with the
// whole new value; whoever needs the settings (the engine, the form, the
// notifications) takes them from here, never from the file.
class LiveSettings : public QObject {
    Q_OBJECT

public:
    explicit LiveSettings(Preferences preferences = {}, QObject* parent = nullptr);

    const WatcherSettings& value() const { return m_value; }
    // Makes these the settings: written to the file, then told. The same
    // settings again change nothing.
    void set(const WatcherSettings& settings);
    // Reads the file again when it changed since the program last read or
    // wrote it (the file watch does this a moment after each change), and
    // tells what changed.
    void refresh();

signals:
    void changed(const WatcherSettings& settings);

private:
    // What tells one state of the file from another.
    struct Stamp {
        qint64 inode = -1;
        qint64 size = -1;
        qint64 modifiedNanoseconds = -1;
        friend bool operator==(const Stamp&, const Stamp&) = default;
    };
    Stamp stamp() const;
    // The file and its folder, watched again (an editor that saves by
    // replacing the file ends the watch of the old one).
    void watchFile();

    Preferences m_preferences;
    WatcherSettings m_value;
    Stamp m_known;
    QFileSystemWatcher m_watch;
    QTimer m_settle;  // changes of one save are read once
};
