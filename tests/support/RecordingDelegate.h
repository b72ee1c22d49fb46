#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

#include "watcher/CheckResult.h"
#include "watcher/FlightLogRecord.h"
#include "watcher/QVFolderWatcherDelegate.h"
#include "watcher/SetupState.h"

// A watcher delegate that records what it is told, from any thread.
class RecordingDelegateBase : public QVFolderWatcherDelegate {
public:
    void folderWatcherStatusChanged(const QString& status) override;
    bool quorvikIsInstalled() override;

    std::atomic<bool> installed{true};
    std::atomic<int> installedQueries{0};

    QStringList statusLines() const;
    QStringList logLines() const;
    // Waits until a recorded log line satisfies the predicate.
    bool waitForLog(const std::function<bool(const QStringList&)>& predicate,
                    std::chrono::milliseconds deadline = std::chrono::seconds(30)) const;
    bool waitForLogLine(const QString& line,
                        std::chrono::milliseconds deadline = std::chrono::seconds(30)) const;
    void clear();

protected:
    void recordLog(const QString& line);

private:
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    QStringList m_statusLines;
    QStringList m_logLines;
};

// The usual delegate: it also takes the watcher's log lines, the changes
// of the flight logs' records and of the setup's state, and what each check
// came to.
class RecordingDelegate final : public RecordingDelegateBase {
public:
    void folderWatcherLog(const QString& line) override { recordLog(line); }
    void folderWatcherFlightLogChanged(const FlightLogRecord& record, const FlightLogCounts& counts) override;
    void folderWatcherSetupChanged(const SetupState& state) override;
    void folderWatcherCheckFinished(const CheckResult& result) override;

    // The setup's states as they were told, in order.
    QList<SetupState> setupStates() const;
    // What the checks came to, in order.
    QList<CheckResult> checkResults() const;

    struct Change {
        FlightLogRecord record;
        FlightLogCounts counts;
    };
    QList<Change> changes() const;
    void clearChanges();

private:
    mutable std::mutex m_changesMutex;
    QList<Change> m_changes;
    QList<SetupState> m_setupStates;
    QList<CheckResult> m_checkResults;
};

// A delegate that leaves out the optional operations.
class SilentDelegate final : public RecordingDelegateBase {};
