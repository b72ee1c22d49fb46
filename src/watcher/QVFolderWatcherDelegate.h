#pragma once

#include <QString>

// What the folder watcher reports to the program around it. Calls arrive on
// whatever thread the watcher is working on; an implementation moves user
// interface work to the main thread itself.
class QVFolderWatcherDelegate {
public:
    virtual ~QVFolderWatcherDelegate() = default;

    // A fresh status line: after each due check, and after each conversion.
    virtual void folderWatcherStatusChanged(const QString& status) = 0;

    // Whether the companion application is installed; asked before each check.
    virtual bool quorvikIsInstalled() = 0;
};

// The optional part of the delegate: a delegate that also implements this
// interface receives the watcher's log lines (only in verbose mode).
class QVFolderWatcherLogDelegate {
public:
    virtual ~QVFolderWatcherLogDelegate() = default;

    virtual void folderWatcherLog(const QString& line) = 0;
};

struct FlightLogRecord;
struct FlightLogCounts;

// The optional part of the delegate: a delegate that also implements this
// interface hears of every change to a flight log's record, with the totals
// after it. Sent from the watcher's threads, in the order the changes happen.
class QVFolderWatcherActivityDelegate {
public:
    virtual ~QVFolderWatcherActivityDelegate() = default;

    virtual void folderWatcherFlightLogChanged(const FlightLogRecord& record,
                                               const FlightLogCounts& counts) = 0;
};

class SetupState;

// The optional part of the delegate: a delegate that also implements this
// interface hears of the setup's state (the folder, the converter, the
// companion) each time it changes. Sent from the watcher's threads.
class QVFolderWatcherSetupDelegate {
public:
    virtual ~QVFolderWatcherSetupDelegate() = default;

    virtual void folderWatcherSetupChanged(const SetupState& state) = 0;
};

struct CheckResult;

// The optional part of the delegate: a delegate that also implements this
// interface hears what each check came to, once its scan has ended (or at
// once, when the check was refused). Sent from the watcher's threads.
class QVFolderWatcherCheckDelegate {
public:
    virtual ~QVFolderWatcherCheckDelegate() = default;

    virtual void folderWatcherCheckFinished(const CheckResult& result) = 0;
};
