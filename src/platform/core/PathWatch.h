#pragma once

#include <QHash>
#include <QList>
#include <QString>
#include <functional>
#include <mutex>
#include <thread>

// The kernel's notifications (inotify) for a few names in a few folders: a
// name created, removed, moved, written or given other permissions, or the
// folder itself going. For things the program depends on but does not own
// (the converter, the watched folder, the companion's desktop entry), watched
// through the folders that hold them, so that a path that is missing now is
// noticed as soon as it comes.
//
// Each name belongs to a group; the handler hears which groups saw a change,
// from the watch's own thread, which sleeps in the kernel while nothing happens.
class PathWatch {
public:
    struct Target {
        QString folder;  // an existing folder; a final symbolic link is followed
        QString name;    // the entry of interest in it
        int group = 0;   // 0 to 31
        friend bool operator==(const Target&, const Target&) = default;
    };
    // Bits: 1 << group for each group that saw a change.
    using Handler = std::function<void(unsigned groups)>;

    explicit PathWatch(Handler handler);
    ~PathWatch();
    PathWatch(const PathWatch&) = delete;
    PathWatch& operator=(const PathWatch&) = delete;

    // Watches these targets, and no others. Folders that cannot be watched
    // are left out. Returns how many folders are watched.
    int watch(const QList<Target>& targets);
    QList<Target> targets() const;

private:
    void run(std::stop_token stop);

    Handler m_handler;
    int m_inotify = -1;
    int m_wake = -1;
    mutable std::mutex m_mutex;
    QList<Target> m_targets;
    // What each watch stands for: the names of interest and their groups.
    QHash<int, QHash<QString, unsigned>> m_names;
    std::jthread m_thread;
};
