#pragma once

#include <stop_token>

class QVFolderWatcher;

// One scan of the watched folder, on the scan thread: lists the folder once
// and queues one conversion per flight log found. It keeps no memory between
// runs; the conversion decides for each flight log whether work is needed.
class FolderScan {
public:
    explicit FolderScan(QVFolderWatcher& watcher) : m_watcher(watcher) {}

    // Runs the scan. It ends early, before the next entry, when the watcher is
    // disabled or a stop is requested; the enumerating flag is always cleared.
    void enumerateFolderContents(std::stop_token stop);

private:
    QVFolderWatcher& m_watcher;
};
