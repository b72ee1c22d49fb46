#pragma once

#include <stop_token>

class QVFolderWatcher;

// One scan of the watched folder, on the scan thread: lists the folder once
// and queues a conversion for each flight log that may need work. A flight
// log costs one look-up, whether its CSV is there: one whose CSV is there and
// is kept, and that the watcher has nothing to tell of, is done with; the
// others are looked up themselves and go to the flight log book, which holds
// back those whose turn has not come. It keeps no memory between runs.
class FolderScan {
public:
    explicit FolderScan(QVFolderWatcher& watcher) : m_watcher(watcher) {}

    // Runs the scan. It ends early, before the next entry, when the watcher is
    // disabled or a stop is requested; the enumerating flag is always cleared.
    void enumerateFolderContents(std::stop_token stop);

private:
    QVFolderWatcher& m_watcher;
};
