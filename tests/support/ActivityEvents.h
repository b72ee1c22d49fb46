#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QStringList>
#include <chrono>
#include <functional>
#include <thread>

#include "LogCapture.h"
#include "TempXdg.h"
#include "WatchingSettings.h"
#include "preferences/Preferences.h"
#include "shell/ActivityModel.h"
#include "watcher/FlightLogRecord.h"

// Recorded engine events for the shell's tests, and a watcher set up to check
// a real folder with a stand-in converter.
namespace ActivityEvents {

using State = FlightLogRecord::State;

inline FlightLogRecord record(const QString& path, State state, const QString& reason = {}) {
    FlightLogRecord result;
    result.flightLogPath = path;
    result.csvPath = path.left(path.size() - 4) + QStringLiteral("_DPT.csv");
    result.state = state;
    result.reason = reason;
    result.attempts = state == State::Failed || state == State::Parked ? 1 : 0;
    return result;
}

// Totals as the watcher reports them: converted, waiting, converting,
// failed, parked.
inline FlightLogCounts counts(qint64 converted, qint64 waiting, qint64 converting, qint64 failed = 0,
                              qint64 parked = 0) {
    FlightLogCounts result;
    result.converted = converted;
    result.waiting = waiting;
    result.converting = converting;
    result.failed = failed;
    result.parked = parked;
    return result;
}

// Shows the record on top of the model's list, with these totals, as the
// book's summary would after the change (a dismissed log leaves the list).
inline void apply(ActivityModel& model, const FlightLogRecord& changed, const FlightLogCounts& totals) {
    FlightLogBook::Summary summary = model.summary();
    summary.recent.removeIf(
        [&](const FlightLogRecord& r) { return r.flightLogPath == changed.flightLogPath; });
    if (changed.state != State::Dismissed) {
        summary.recent.prepend(changed);
    }
    summary.counts = totals;
    model.show(summary);
}

// Stores settings that watch the folder with the converter, verbose (so each
// check leaves a log line) and with an hour between checks: after the first
// check, only a requested one runs.
inline void storeWatching(const TempXdg& xdg, const QString& folder, const QString& converter,
                          bool notifications = true) {
    WatcherSettings settings = watchingSettings(folder, converter);
    settings.notificationsEnabled = notifications;
    settings.folderPollingInterval = 3600;
    Preferences(xdg.settings()).save(settings);
}

// How many checks the watcher has started, from its log lines.
inline int checksStarted(const LogCapture& log) {
    int result = 0;
    for (const QString& line : log.lines()) {
        if (line.startsWith(QStringLiteral("FolderWatcher: Checking for changes in"))) {
            ++result;
        }
    }
    return result;
}

// Runs the main thread's queued calls and timers until the condition holds.
inline bool processEventsUntil(const std::function<bool()>& condition,
                               std::chrono::milliseconds deadline = std::chrono::seconds(30)) {
    QDeadlineTimer timer(deadline);
    while (!condition()) {
        if (timer.hasExpired()) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

}  // namespace ActivityEvents
