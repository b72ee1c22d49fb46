#pragma once

#include <QDateTime>
#include <QString>
#include <atomic>
#include <memory>
#include <optional>
#include <thread>

#include "ConversionQueue.h"
#include "QVFolderWatcherDelegate.h"
#include "WholeValue.h"

class Clock;
class QVFolderWatcherItem;

// The engine: watches one folder for flight logs and converts each one.
//
// A polling thread decides once a second whether a check is due. A check
// validates the folder and the converter and starts a folder scan on a thread
// of its own; the scan queues one conversion per flight log on the serial
// conversion queue. The watcher never touches the user interface: everything
// it reports goes through its delegate.
//
// Flags and counts are atomics; the other properties are replaced whole under
// a lock. Every property can be read and written from any thread.
class QVFolderWatcher {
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
    ~QVFolderWatcher();

    QVFolderWatcher(const QVFolderWatcher&) = delete;
    QVFolderWatcher& operator=(const QVFolderWatcher&) = delete;

    // Properties.
    QVFolderWatcherDelegate* delegate() const { return m_delegate.get(); }
    void setDelegate(QVFolderWatcherDelegate* delegate) { m_delegate.set(delegate); }
    bool enabled() const { return m_enabled; }
    void setEnabled(bool value) { m_enabled = value; }
    bool isSandboxed() const { return m_isSandboxed; }
    void setIsSandboxed(bool value) { m_isSandboxed = value; }
    bool enumerating() const { return m_enumerating; }
    void setEnumerating(bool value) { m_enumerating = value; }
    bool overwriteExistingCSV() const { return m_overwriteExistingCSV; }
    void setOverwriteExistingCSV(bool value) { m_overwriteExistingCSV = value; }
    bool deleteFlightLogAfterConverting() const { return m_deleteFlightLogAfterConverting; }
    void setDeleteFlightLogAfterConverting(bool value) { m_deleteFlightLogAfterConverting = value; }
    bool verboseLogging() const { return m_verboseLogging; }
    void setVerboseLogging(bool value) { m_verboseLogging = value; }
    qint64 folderPollingInterval() const { return m_folderPollingInterval; }
    void setFolderPollingInterval(qint64 seconds) { m_folderPollingInterval = seconds; }
    FileURL folderURL() const { return m_folderURL.get(); }
    void setFolderURL(FileURL url) { m_folderURL.set(std::move(url)); }
    FileURL conversionUtilityURL() const { return m_conversionUtilityURL.get(); }
    void setConversionUtilityURL(FileURL url) { m_conversionUtilityURL.set(std::move(url)); }
    QDateTime dateOfLastCheck() const;
    void setDateOfLastCheck(const QDateTime& date);
    qint64 itemsConverted() const { return m_itemsConverted; }
    void setItemsConverted(qint64 count) { m_itemsConverted = count; }
    ConversionQueue& conversionQueue() { return *m_conversionQueue; }
    const ConversionQueue& conversionQueue() const { return *m_conversionQueue; }
    Clock& clock() const { return *m_clock; }

    // The body of the polling thread: runs until the watcher is destroyed.
    void initBackgroundThreadForPollingLoop(std::stop_token stop);
    // One pass of the polling loop (everything between two pauses).
    void pollOnce();
    // One check: validate, then start a folder scan unless one is running.
    void checkFolderForChanges();
    bool folderDataIsValid();
    // A watcher log line: "FolderWatcher: " and the message, to the delegate
    // in verbose mode only.
    void log(const QString& message);
    QString statusString() const;
    bool isBusy() const;
    // Drops the waiting conversions, then waits (0.1 s steps, about ten
    // seconds at most) for the running one to end.
    void cancelAllOperations();
    void cancelAllOperationsWorker();

    // The folder scan, on the scan thread.
    void enumerateFolderContents();
    // Waits for a scan started by a check to end. For tests and shutdown.
    void waitForScanToFinish();

    // Conversion of one flight log, on the conversion queue's thread.
    void convertItem(const std::shared_ptr<QVFolderWatcherItem>& item);
    std::optional<QString> convertItemWriteScript(const QVFolderWatcherItem& item,
                                                  const std::optional<QString>& inputFilePath,
                                                  const std::optional<QString>& outputFilePath);
    void convertItemExecuteScript(const QString& scriptPath, const QString& inputFilePath,
                                  const QString& outputFilePath);
    std::optional<QString> scriptsDir() const;
    bool scriptsDirExists();

    // Settings.
    void readUserDefaults();
    FileURL readUserDefaultsURLFromDictWithKey(const QString& key);

    // The lock that guards the conversion count while a success is counted.
    std::mutex& updateItemCounter() { return m_updateItemCounter; }

private:
    void startPollingThread();

    WholeValue<QVFolderWatcherDelegate*> m_delegate{nullptr};
    std::atomic<bool> m_enabled{false};
    std::atomic<bool> m_isSandboxed{false};
    std::atomic<bool> m_enumerating{false};
    std::atomic<bool> m_overwriteExistingCSV{false};
    std::atomic<bool> m_deleteFlightLogAfterConverting{false};
    std::atomic<bool> m_verboseLogging{false};
    std::atomic<qint64> m_folderPollingInterval{60};
    WholeValue<FileURL> m_folderURL;
    WholeValue<FileURL> m_conversionUtilityURL;
    std::atomic<qint64> m_dateOfLastCheckUSecs{0};  // microseconds since the epoch
    std::atomic<qint64> m_itemsConverted{0};
    std::mutex m_updateItemCounter;

    std::shared_ptr<Clock> m_clock;
    std::unique_ptr<ConversionQueue> m_conversionQueue;

    std::mutex m_scanThreadMutex;
    std::jthread m_scanThread;
    std::jthread m_pollingThread;  // last: the loop uses everything above
};
