#pragma once

#include <QByteArrayView>
#include <QHash>
#include <QString>
#include <QStringList>
#include <cstddef>
#include <functional>
#include <stop_token>

class QVFolderWatcher;

// One scan of the watched folder, on the scan thread: lists the folder once
// and queues a conversion for each flight log that may need work. Whether a
// flight log's CSV is there, the listing itself tells: a log whose CSV is
// there and is kept, and that the watcher has nothing to tell of, costs no
// look-up at all. The others are looked up themselves and go to the flight
// log book, which holds back those whose turn has not come. It keeps no
// memory between runs.
class FolderScan {
public:
    explicit FolderScan(QVFolderWatcher& watcher) : m_watcher(watcher) {}

    // Runs the scan. It ends early, before the next entry, when the watcher is
    // disabled or a stop is requested; the enumerating flag is always cleared.
    void enumerateFolderContents(std::stop_token stop);

private:
    // Of `count` raw names (each ending in ".txt" in any case), those that
    // share what comes before ".txt" with another, by that stem.
    static QHash<QString, QStringList> namesSharingAStem(
        std::size_t count, const std::function<QByteArrayView(std::size_t)>& rawName);

    QVFolderWatcher& m_watcher;
};
