#pragma once

#include <QByteArray>
#include <QList>
#include <QSet>
#include <QString>
#include <functional>
#include <mutex>
#include <thread>

// The kernel's notifications (inotify) for one folder, gathered into batches.
// A batch is delivered once the folder has been quiet for a short while (or,
// while events keep coming, at most once per maximum delay), so that a
// hundred files copied in at once give a handful of batches, not a hundred.
// Its own thread sleeps in the kernel while nothing happens.
//
// Not every file system sends notifications (network shares, FUSE, some
// removable drives): there, or when the folder cannot be watched at all,
// isWatching() is false and nothing is ever delivered.
//
// Something mounted over the folder (or over a folder above it), or a mount
// taken away, is noticed from the mount table: the folder is then watched
// anew where its path now leads, and a batch says so.
class FolderEvents {
public:
    struct Batch {
        // Names written and closed, or moved into the folder whole (as a
        // copy by temporary file and rename finishes): each is complete as
        // far as its writer is concerned.
        QSet<QString> finished;
        // Something else changed: a name was created, written to, removed.
        bool changed = false;
        // The folder itself was removed or moved away; it is no longer
        // watched until watch() is called again.
        bool folderGone = false;
        // The folder's path now leads to another folder (a mount came or
        // went), which is watched from now on.
        bool remounted = false;
    };
    using Handler = std::function<void(const Batch&)>;

    struct Timing {
        int quietMilliseconds = 250;
        int maximumDelayMilliseconds = 1000;
    };

    explicit FolderEvents(Handler handler);
    FolderEvents(Handler handler, Timing timing);
    ~FolderEvents();
    FolderEvents(const FolderEvents&) = delete;
    FolderEvents& operator=(const FolderEvents&) = delete;

    // Watches this folder (and no longer the one before); an empty path
    // watches nothing. Returns whether notifications will come.
    bool watch(const QString& folder);
    // The same, done on the notifications' own thread: the caller never waits
    // for the file system, also when the folder is on a mount that stopped
    // answering (which then holds that thread alone). Asked again, it tries
    // again.
    void watchLater(const QString& folder);
    // The folder asked for last.
    QString wanted() const;
    // The folder now watched, empty when none.
    QString folder() const;
    bool isWatching() const;

private:
    void run(std::stop_token stop);
    // Adds the watch, without holding the lock while the file system is
    // asked, and keeps it unless another folder was asked for meanwhile.
    // Returns whether it is watched, and in *moved whether the folder's path
    // now leads elsewhere than before.
    bool install(const QString& folder, bool* moved = nullptr);
    // The mount table as it is now.
    QByteArray readMountTable();
    // The mounts (id and mount point) at the folder (a canonical path) or
    // above it, as the table lists them.
    static QList<QByteArray> mountsAbove(const QByteArray& table, const QByteArray& folder);

    Handler m_handler;
    Timing m_timing;
    int m_inotify = -1;
    int m_wake = -1;
    int m_mountTable = -1;
    mutable std::mutex m_mutex;
    int m_watch = -1;
    QString m_folder;
    QString m_wanted;
    bool m_requested = false;         // watchLater() asked for m_wanted
    QByteArray m_canonical;           // the watched folder's canonical path
    QList<QByteArray> m_mountsAbove;  // the mounts it was watched under
    std::jthread m_thread;
};
