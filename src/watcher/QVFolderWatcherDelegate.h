#pragma once

#include <QString>

struct CheckResult;
struct FlightLogCounts;
struct FlightLogRecord;
class SetupState;

// What the folder watcher reports to the program around it. Calls arrive on
// whatever thread the watcher is working on; an implementation hands user
// interface work to the main thread itself. The operations with a body are
// optional: a delegate that leaves one out hears nothing of it.
class QVFolderWatcherDelegate {
public:
    virtual ~QVFolderWatcherDelegate() = default;

    // A fresh status line: after each due check, and after each conversion.
    virtual void folderWatcherStatusChanged(const QString& status) = 0;

    // Whether the companion application is installed; asked before each check.
    virtual bool quorvikIsInstalled() = 0;

    // One watcher log line (only in verbose mode).
    virtual void folderWatcherLog(const QString& /*line*/) {}

    // A flight log's record changed, with the totals after the change; in
    // the order the changes happen.
    virtual void folderWatcherFlightLogChanged(const FlightLogRecord& /*record*/,
                                               const FlightLogCounts& /*counts*/) {}

    // The setup's state (the folder, the converter, the companion) changed.
    virtual void folderWatcherSetupChanged(const SetupState& /*state*/) {}

    // What a check came to, once its scan has ended (or at once, when the
    // check was refused).
    virtual void folderWatcherCheckFinished(const CheckResult& /*result*/) {}
};
