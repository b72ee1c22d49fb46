#pragma once

#include <QDateTime>
#include <QList>
#include <QString>
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "ConversionQueue.h"
#include "QVFolderWatcherDelegate.h"
#include "conversion/ConversionEvents.h"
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
// The settings are one value, replaced whole under a lock and read afresh by
// every pass; the run state (date of the last check, count, scan flag) is
// made of atomics. Every property can be read and written from any thread.
class QVFolderWatcher : private ConversionEvents {
public:
    using FileURL = std::optional<QString>;  // a file-system path, or none

    // A ready watcher with its polling thread running. The clock may be
    // replaced by tests; by default it is the system clock.
    explicit QVFolderWatcher(std::shared_ptr<Clock> clock = nullptr);
    // As above, then stores the delegate and the sandbox flag (in that order,
    // after the polling thread has started).
    QVFolderWatcher(QVFolderWatcherDelegate* delegate, bool sandboxed,
                    std::shared_ptr<Clock> clock = nullptr);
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
    // Runs the flight log again at the next check, even if it failed before.
    void retry(const QString& flightLogPath);
    // The running totals, and the records of the most recent flight logs.
    FlightLogCounts counts() const;
    QList<FlightLogRecord> recentRecords() const;
    // One check: validate, then start a folder scan unless one is running.
    void checkFolderForChanges();
    bool folderDataIsValid();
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
    void cancelAllOperationsWorker();

    // A log line in the given verbose mode.
    void log(const QString& message, bool verbose);
    // A check refused for a reason the user must mend in the settings: a
    // watcher log line, and outside verbose mode one system log line each
    // time the reason changes.
    void refuseCheck(const QString& message);
    // The location a record names, with its bookmark used when sandboxed.
    std::optional<LocationRecord> resolveLocation(const std::optional<LocationRecord>& record, bool verbose);
    // What a conversion of the item needs, from the settings of the moment.
    ConversionRequest conversionRequest(std::shared_ptr<QVFolderWatcherItem> item,
                                        const WatcherSettings& settings) const;

    // ConversionEvents: a CSV was put in place; the Trash option of the moment.
    void csvInPlace(const ConversionRequest& request) override;
    bool moveFlightLogToTrash() override;
    // Counts one conversion and sends the status line, under its lock.
    void updateItemCounter();

    WholeValue<QVFolderWatcherDelegate*> m_delegate{nullptr};
    WholeValue<WatcherSettings> m_settings;
    std::atomic<bool> m_isSandboxed{false};
    std::atomic<bool> m_enumerating{false};
    std::atomic<qint64> m_dateOfLastCheckUSecs{0};
    std::atomic<bool> m_checkRequested{false};  // microseconds since the epoch
    std::atomic<qint64> m_itemsConverted{0};
    std::mutex m_updateItemCounter;
    WholeValue<QString> m_refusalReported;  // the last refusal told outside verbose mode

    std::shared_ptr<Clock> m_clock;
    std::unique_ptr<ConversionQueue> m_conversionQueue;

    std::mutex m_scanThreadMutex;
    std::jthread m_scanThread;
    std::jthread m_pollingThread;  // last: the loop uses everything above
};
