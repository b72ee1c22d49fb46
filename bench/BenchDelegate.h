#pragma once

#include <QString>
#include <atomic>

#include "watcher/QVFolderWatcherDelegate.h"

// The watcher's delegate in the benchmarks: the companion is always there,
// and the delegate only counts what it is told (checks, status lines and, in
// verbose mode, the flight logs each scan found).
class BenchDelegate : public QVFolderWatcherDelegate {
public:
    void folderWatcherStatusChanged(const QString& status) override;
    bool quorvikIsInstalled() override;
    void folderWatcherLog(const QString& line) override;

    qint64 checks() const { return m_checks; }
    qint64 statusLines() const { return m_statusLines; }
    qint64 candidatesFound() const { return m_candidatesFound; }

private:
    std::atomic<qint64> m_checks{0};
    std::atomic<qint64> m_statusLines{0};
    std::atomic<qint64> m_candidatesFound{0};
};
