/*
 * Turns the watcher's callbacks into atomic counts; only log lines with the exact prefix count as
 * candidates.
 */
#include "BenchDelegate.h"

void BenchDelegate::folderWatcherStatusChanged(const QString& /*status*/) {
    ++m_statusLines;
}

bool BenchDelegate::quorvikIsInstalled() {
    ++m_checks;
    return true;
}

void BenchDelegate::folderWatcherLog(const QString& line) {
    if (line.startsWith(QLatin1String("FolderWatcher: Found candidate item: "))) {
        ++m_candidatesFound;
    }
}
