#pragma once

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>

#include "ConversionQueue.h"
#include "FlightLogBook.h"
#include "QVFolderWatcherDelegate.h"
#include "conversion/ConversionEvents.h"
#include "platform/core/FolderEvents.h"
#include "preferences/WatcherSettings.h"
#include "util/WholeValue.h"
#include "watcher/FlightLogRecord.h"

class Clock;
class QVFolderWatcherItem;
struct ConversionRequest;

// The engine: watches one folder for flight logs and converts each one.
//
// A polling thread decides once a second whether a check is due. A check
// validates the folder and the converter and starts a folder scan on a thread
// of its own; the scan queues one conversion per flight log on the serial
// conversion queue. Each conversion gets its request from the settings of
// that moment and reports back through its events; the watcher counts, makes
// the status line and tells its delegate. The watcher never touches the user
// interface: everything it reports goes through its delegate.
//
// The kernel's file notifications for the watched folder make a check due at
// once when a flight log has been written and closed or moved in, so a
// dropped flight log is converted within about a second; such checks come at
// most once a second. The interval stays the safety net for folders whose
// file system sends no notifications and for anything missed.
//
// The settings are one value, replaced whole under a lock and read afresh by
// every pass; the run state (date of the last check, count, scan flag) is
// made of atomics. Every property can be read and written from any thread.
class QVFolderWatcher : private ConversionEvents {
public:
    using FileURL = std::optional<QString>;  // a file-system path, or none

    // Whether the watcher listens to the kernel's notifications for its
    // folder. Off, it checks at the interval alone (as on a file system that
    // sends none). The environment variable QUORVIK_FOLDER_EVENTS=off turns
    // them off for the whole program.
    enum class FolderNotifications { On, Off };

    // A ready watcher with its polling thread running. The clock may be
    // replaced by tests; by default it is the system clock.
    explicit QVFolderWatcher(std::shared_ptr<Clock> clock = nullptr,
                             FolderNotifications notifications = FolderNotifications::On);
    // As above, then stores the delegate and the sandbox flag (in that order,
    // after the polling thread has started).
    QVFolderWatcher(QVFolderWatcherDelegate* delegate, bool sandboxed, std::shared_ptr<Clock> clock = nullptr,
                    FolderNotifications notifications = FolderNotifications::On);
    // Stops the polling loop and any running scan, drops waiting conversions
    // and stops waiting for a running one (its process is left to finish).
    ~QVFolderWatcher() override;

    QVFolderWatcher(const QVFolderWatcher&) = delete;
    QVFolderWatcher& operator=(const QVFolderWatcher&) = delete;

    // Properties. The settings among them are parts of one WatcherSettings value.
    QVFolderWatcherDelegate* delegate() const { return m_delegate.get(); }
    void setDelegate(QVFolderWatcherDelegate* delegate) { m_delegate.set(delegate); }
    bool enabled() const;
    void setEnabled(bool value);
    bool isSandboxed() const { return m_isSandboxed; }
    void setIsSandboxed(bool value) { m_isSandboxed = value; }
    bool enumerating() const { return m_enumerating; }
    void setEnumerating(bool value) { m_enumerating = value; }
    bool overwriteExistingCSV() const;
    void setOverwriteExistingCSV(bool value);
    bool deleteFlightLogAfterConverting() const;
    void setDeleteFlightLogAfterConverting(bool value);
    bool verboseLogging() const;
    void setVerboseLogging(bool value);
    bool confineConverter() const;
    qint64 folderPollingInterval() const;
    void setFolderPollingInterval(qint64 seconds);
    FileURL folderURL() const;
    void setFolderURL(FileURL url);
    FileURL conversionUtilityURL() const;
    void setConversionUtilityURL(FileURL url);
    QDateTime dateOfLastCheck() const;
    void setDateOfLastCheck(const QDateTime& date);
    qint64 itemsConverted() const { return m_itemsConverted; }
    void setItemsConverted(qint64 count) { m_itemsConverted = count; }
    ConversionQueue& conversionQueue() { return *m_conversionQueue; }
    const ConversionQueue& conversionQueue() const { return *m_conversionQueue; }

    // Makes the next pass of the polling loop check, whatever the interval.
    void requestCheck();

    // Why the converter ran unconfined the last time it ran, though it was
    // to be confined (the kernel would not have it); empty when it ran
    // confined, was not to be, or has not run yet.
    QString converterUnconfined() const { return m_unconfined.get(); }

    // What became of the flight logs seen so far (thread-safe). Each change
    // also reaches a delegate that implements QVFolderWatcherActivityDelegate.
    FlightLogCounts counts() const { return m_flightLogs.counts(); }
    QList<FlightLogRecord> recentRecords() const { return m_flightLogs.recentRecords(); }
    // Forgets the failures of one flight log (or of all), so that the next
    // check converts it even when it is parked, and asks for that check now.
    // Returns whether there was anything to forget.
    bool retry(const QString& flightLogPath);
    int retryAll();
    FlightLogBook& flightLogs() { return m_flightLogs; }
    // The folder the kernel's notifications now come from; empty when none
    // (notifications off, watcher disabled, folder missing).
    QString notifiedFolder() const;
    // One check: validate, then start a folder scan unless one is running.
    // Only whether a folder is set is looked at on the calling thread; the
    // folder and the converter are looked at on the scan thread.
    void checkFolderForChanges();
    bool folderDataIsValid();
    // How long a check may go without moving on before the folder is taken
    // not to answer.
    static constexpr qint64 kNoAnswerSeconds = 5;
    // Whether the folder answers: false while a check has waited for it
    // longer than kNoAnswerSeconds (told in the status line and the system
    // log), true again once that check has ended.
    bool folderAnswers() const;
    // The running check has moved on (called by its scan at every entry).
    void noteCheckProgress();
    // A watcher log line: "FolderWatcher: " and the message, to the delegate
    // in verbose mode only.
    void log(const QString& message) override;
    QString statusString() const;
    bool isBusy() const;
    // Drops the waiting conversions, then waits (0.1 s steps, about ten
    // seconds at most) for the running one to end.
    void cancelAllOperations();

    // The folder scan, on the calling thread.
    void enumerateFolderContents();
    // Waits for a scan started by a check to end. For tests and benchmarks.
    void waitForScanToFinish();

    // Conversion of one flight log, on the conversion queue's thread. Each
    // takes its request from the settings of the moment.
    void convertItem(const std::shared_ptr<QVFolderWatcherItem>& item);
    std::optional<QString> convertItemWriteScript(const QVFolderWatcherItem& item,
                                                  const std::optional<QString>& inputFilePath,
                                                  const std::optional<QString>& outputFilePath);
    void convertItemExecuteScript(const QString& scriptPath, const QString& inputFilePath,
                                  const QString& outputFilePath);
    std::optional<QString> scriptsDir() const;
    bool scriptsDirExists();

    // Settings: copies the stored settings, whole, into the watcher.
    void readUserDefaults();
    FileURL readUserDefaultsURLFromDictWithKey(const QString& key);

private:
    void startPollingThread();
    // The body of the polling thread: runs until the watcher is destroyed.
    void initBackgroundThreadForPollingLoop(std::stop_token stop);
    // One pass of the polling loop (everything between two pauses).
    void pollOnce();
    // The pause between two passes: a second, shorter when a check is due by
    // a notification, cut short when a notification makes one due.
    void pauseBetweenPasses(std::stop_token stop);
    double secondsUntilNextPass() const;
    // Follows the folder of the settings: watches it when enabled, re-arms
    // after it was removed or moved, stops watching when disabled.
    void followWatchedFolder(const WatcherSettings& settings);
    // On the notifications' thread: remembers which flight logs were finished
    // and makes a check due.
    void folderEventsArrived(const FolderEvents::Batch& batch);
    // Whether the kernel reported the flight log written and closed (or moved
    // in) no earlier than its last change as the scan saw it.
    bool finishedSinceSeen(const QString& name, const std::optional<QDateTime>& modified) const;
    void cancelAllOperationsWorker();
    // The settings name a folder (told when not).
    bool settingsAreComplete();
    // On the scan thread: the folder and the converter are looked at, then
    // the folder is scanned.
    void runCheck(std::stop_token stop);
    // On every pass: whether the running check still moves on.
    void watchTheRunningCheck();
    // On the scan thread, at a folder's first check: removes what a program
    // that was killed left behind.
    void clearLeftovers(const QString& folder);

    // A log line in the given verbose mode.
    void log(const QString& message, bool verbose);
    // A check refused for a reason the user must mend in the settings: a
    // watcher log line, and outside verbose mode one system log line each
    // time the reason changes.
    void refuseCheck(const QString& message);
    // The location a record names, with its bookmark used when sandboxed.
    std::optional<LocationRecord> resolveLocation(const std::optional<LocationRecord>& record, bool verbose);
    // Hands a record's change to a delegate that wants to hear of it.
    void tellActivity(const FlightLogRecord& record, const FlightLogCounts& counts);
    // What a conversion of the item needs, from the settings of the moment.
    ConversionRequest conversionRequest(std::shared_ptr<QVFolderWatcherItem> item,
                                        const WatcherSettings& settings) const;

    // ConversionEvents: a CSV was put in place; the Trash option of the moment.
    void csvInPlace(const ConversionRequest& request) override;
    bool moveFlightLogToTrash() override;
    // A log was left alone for its quiet time: a check comes once it is over.
    void checkAfterQuietTime();
    // Counts one conversion and sends the status line, under its lock.
    void updateItemCounter();
    // Notes how the converter ran; a change to running unconfined is told
    // once in the system log, and the status line says so while it lasts.
    void noteConfinement(const std::optional<QString>& unconfined);

    WholeValue<QVFolderWatcherDelegate*> m_delegate{nullptr};
    WholeValue<WatcherSettings> m_settings;
    std::atomic<bool> m_isSandboxed{false};
    std::atomic<bool> m_enumerating{false};
    std::atomic<qint64> m_dateOfLastCheckUSecs{0};  // microseconds since the epoch
    std::atomic<bool> m_checkRequested{false};
    // When a flight log that was left for its quiet time will have had it
    // (microseconds since the epoch on the watcher's clock; 0: none waits).
    std::atomic<qint64> m_settleCheckDueUSecs{0};
    std::atomic<qint64> m_itemsConverted{0};
    std::mutex m_updateItemCounter;
    WholeValue<QString> m_refusalReported;  // the last refusal told outside verbose mode
    WholeValue<QString> m_unconfined;       // why the converter last ran unconfined

    std::shared_ptr<Clock> m_clock;
    FlightLogBook m_flightLogs;
    std::unique_ptr<ConversionQueue> m_conversionQueue;

    std::mutex m_scanThreadMutex;
    std::jthread m_scanThread;
    // Moved on by the running check at every step; the polling thread keeps
    // what it saw last and since when.
    std::atomic<qint64> m_checkProgress{0};
    qint64 m_progressSeen = -1;
    qint64 m_progressSeenAtUSecs = 0;
    std::atomic<bool> m_folderNotAnswering{false};
    // Where leftovers were cleared; only the scan thread (one at a time) uses them.
    bool m_scriptsLeftoversCleared = false;
    QString m_leftoversClearedIn;

    // Notifications: a check they made due, the pause they may cut short,
    // and when each flight log was last reported finished (microseconds
    // since the epoch, wall time, as the files' dates are).
    std::atomic<bool> m_notifiedCheckDue{false};
    mutable std::mutex m_wakeMutex;
    std::stop_source* m_pauseWake = nullptr;
    mutable std::mutex m_finishedMutex;
    QHash<QString, qint64> m_finishedAt;
    std::unique_ptr<FolderEvents> m_folderEvents;  // its handler uses the members above

    std::jthread m_pollingThread;  // last: the loop uses everything above
};
