#pragma once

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
    // The folder now watched, empty when none.
    QString folder() const;
    bool isWatching() const;

private:
    void run(std::stop_token stop);

    Handler m_handler;
    Timing m_timing;
    int m_inotify = -1;
    int m_wake = -1;
    mutable std::mutex m_mutex;
    int m_watch = -1;
    QString m_folder;
    std::jthread m_thread;
};
