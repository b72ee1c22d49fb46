#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <functional>
#include <mutex>
#include <thread>

// The kernel's notifications (inotify) for a few folders, on a thread of its
// own that sleeps in the kernel while nothing happens. Each folder is watched
// under a key of the caller's, and what happened in it is handed over in
// batches: the names finished (written and closed, or moved in whole, as a
// copy by temporary file and rename finishes), the names changed in any other
// way, whether the folder itself went, or whether its path now leads to
// another folder (a mount came or went above it, seen in the mount table).
// A batch is handed over once the kernel has no more at hand for the quiet
// time, or, while events keep coming, once the longest delay is over: a
// hundred files copied in at once give a handful of batches.
//
// Not every file system sends notifications (network shares, FUSE, some
// removable drives): there, or where a folder cannot be watched, nothing
// ever comes from it.
class InotifyWatch {
public:
    struct Folder {
        QString path;  // a final symbolic link is followed
        int key = 0;
        friend bool operator==(const Folder&, const Folder&) = default;
    };
    struct Batch {
        Folder folder;
        QSet<QString> finished;
        QSet<QString> changed;  // made, written to, removed, moved away, given other permissions
        bool lost = false;      // events were lost: anything in it may have changed
        // The folder was removed or moved away; it is no longer watched
        // until it is asked for again.
        bool folderGone = false;
        // Its path now leads to another folder, which is watched from now on.
        bool remounted = false;
    };
    using Handler = std::function<void(const QList<Batch>& batches)>;
    struct Timing {
        int quietMilliseconds = 0;
        int maximumDelayMilliseconds = 1000;
    };

    explicit InotifyWatch(Handler handler);
    InotifyWatch(Handler handler, Timing timing);
    ~InotifyWatch();
    InotifyWatch(const InotifyWatch&) = delete;
    InotifyWatch& operator=(const InotifyWatch&) = delete;

    // Watches these folders, and no others; returns how many are watched.
    int watch(const QList<Folder>& folders);
    // The same, done on the watch's own thread: the caller never waits for
    // the file system, also when a folder is on a mount that stopped
    // answering (which then holds that thread alone). Asked again, it tries
    // again what could not be watched.
    void watchLater(const QList<Folder>& folders);
    // The folders asked for last, and those of them watched now.
    QList<Folder> wanted() const;
    QList<Folder> watched() const;

private:
    struct Watched {
        QList<Folder> folders;          // two paths of one folder share its watch
        QByteArray canonical;           // where the folder really is
        QList<QByteArray> mountsAbove;  // the mounts it was watched under
    };

    void run(std::stop_token stop);
    // Adds the watches without holding the lock while the file system is
    // asked, and keeps them unless other folders were asked for meanwhile.
    int install(const QList<Folder>& folders);
    // Reads the kernel's events into the batches; true when any came.
    bool readEvents(QList<Batch>& batches);
    // Watches anew the folders whose mounts changed; true when any did.
    bool followMounts(QList<Batch>& batches);
    static Batch& batchOf(QList<Batch>& batches, const Folder& folder);
    void wakeThread();
    QByteArray readMountTable() const;
    // The mounts (id and mount point) at the folder (a canonical path) or
    // above it, as the table lists them.
    static QList<QByteArray> mountsAbove(const QByteArray& table, const QByteArray& folder);

    Handler m_handler;
    Timing m_timing;
    int m_inotify = -1;
    int m_wake = -1;
    int m_mountTable = -1;
    std::mutex m_installing;  // one install at a time
    mutable std::mutex m_mutex;
    QList<Folder> m_wanted;
    bool m_requested = false;  // watchLater() asked for m_wanted
    QHash<int, Watched> m_watches;
    std::jthread m_thread;
};
