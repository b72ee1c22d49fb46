#pragma once

#include <QDateTime>
#include <QString>
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>

#include "CheckResult.h"
#include "CheckSchedule.h"
#include "ConversionQueue.h"
#include "FailureMemory.h"
#include "FinishedFlightLogs.h"
#include "FlightLogBook.h"
#include "FlightLogIntake.h"
#include "FolderCheck.h"
#include "QVFolderWatcherDelegate.h"
#include "SetupWatch.h"
#include "conversion/ConversionEvents.h"
#include "preferences/WatcherSettings.h"
#include "util/WholeValue.h"

class Clock;
class QVFolderWatcherItem;
struct ConversionRequest;

// The engine: watches one folder for flight logs and converts each one. It
// schedules the work; what it knows of each flight log is the book's
// (FlightLogBook), and what becomes of a log found in the folder the intake
// decides (FlightLogIntake).
//
// A polling thread decides once a second whether a check is due: at the
// interval, when asked, when the setup was mended, when watching was switched
// on, when a log left for its quiet time is due. A check judges the setup and
// starts a folder scan on a thread of its own, which hands every flight log
// in the folder to the intake. A flight log the kernel reports finished is
// handed to the intake alone, without a check. The intake queues one
// conversion per log on the serial conversion queue; each conversion takes
// its request from the settings of that moment and tells the book what came
// of it. The watcher never touches the user interface: everything it reports
// goes through its delegate.
//
// The settings are one value, replaced whole under a lock and read afresh by
// every pass; the run state (date of the last check, scan flag) is made of
// atomics. Every property can be read and written from any thread.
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
    bool enabled() const { return setting(&WatcherSettings::enabled); }
    void setEnabled(bool value) { setSetting(&WatcherSettings::enabled, value); }
    bool isSandboxed() const { return m_isSandboxed; }
    void setIsSandboxed(bool value) { m_isSandboxed = value; }
    bool enumerating() const { return m_check.scanning(); }
    void setEnumerating(bool value) { m_check.setScanning(value); }
    bool overwriteExistingCSV() const { return setting(&WatcherSettings::overwriteExistingCSV); }
    void setOverwriteExistingCSV(bool value) { setSetting(&WatcherSettings::overwriteExistingCSV, value); }
    bool deleteFlightLogAfterConverting() const {
        return setting(&WatcherSettings::deleteFlightLogAfterConverting);
    }
    void setDeleteFlightLogAfterConverting(bool value) {
        setSetting(&WatcherSettings::deleteFlightLogAfterConverting, value);
    }
    bool verboseLogging() const { return setting(&WatcherSettings::verboseLogging); }
    void setVerboseLogging(bool value) { setSetting(&WatcherSettings::verboseLogging, value); }
    bool confineConverter() const { return setting(&WatcherSettings::confineConverter); }
    qint64 folderPollingInterval() const { return setting(&WatcherSettings::folderPollingInterval); }
    void setFolderPollingInterval(qint64 seconds) {
        setSetting(&WatcherSettings::folderPollingInterval, seconds);
    }
    FileURL folderURL() const { return pathOf(setting(&WatcherSettings::folderURL)); }
    void setFolderURL(FileURL url) { setSetting(&WatcherSettings::folderURL, locationOf(std::move(url))); }
    FileURL conversionUtilityURL() const { return pathOf(setting(&WatcherSettings::conversionUtilityURL)); }
    void setConversionUtilityURL(FileURL url) {
        setSetting(&WatcherSettings::conversionUtilityURL, locationOf(std::move(url)));
    }
    QDateTime dateOfLastCheck() const;
    void setDateOfLastCheck(const QDateTime& date);
    // Flight logs converted: the book's count.
    qint64 itemsConverted() const { return m_flightLogs.counts().converted; }
    void setItemsConverted(qint64 count) { m_flightLogs.setConvertedCount(count); }
    ConversionQueue& conversionQueue() { return *m_conversionQueue; }
    const ConversionQueue& conversionQueue() const { return *m_conversionQueue; }

    // Every setting at once, as the program's settings change (the stored
    // locations resolved, sandboxed, as readUserDefaults() does). A change of
    // the folder, the converter or watching is judged at once, and watching
    // switched on checks at once.
    void setSettings(WatcherSettings settings);
    WatcherSettings settings() const { return m_settings.get(); }
    // Settings: copies the stored settings, whole, into the watcher.
    void readUserDefaults();
    FileURL readUserDefaultsURLFromDictWithKey(const QString& key);

    // What stands in the way of the work as a whole (the folder, the
    // converter, the companion), as last judged; each change reaches the
    // delegate.
    SetupState setupState() const { return m_setup.state(); }
    // Why the converter ran unconfined the last time it ran, though it was
    // to be confined (the kernel would not have it); empty when it ran
    // confined, was not to be, or has not run yet.
    QString converterUnconfined() const { return m_unconfined.get(); }
    // What became of the flight logs seen so far; each change of a record
    // reaches the delegate.
    FlightLogBook& flightLogs() { return m_flightLogs; }
    const FlightLogBook& flightLogs() const { return m_flightLogs; }
    FlightLogCounts counts() const { return m_flightLogs.counts(); }

    // What the user asks for. A check on the next pass, whatever the interval.
    void requestCheck() { m_schedule.request(); }
    // Forgets the failures of one flight log, so that the next check converts
    // it even when it is parked, and asks for that check now. Returns whether
    // there was anything to forget.
    bool retry(const QString& flightLogPath);
    // Sets a failed flight log aside at the user's word (see FlightLogBook::dismiss).
    bool dismiss(const QString& flightLogPath) { return m_flightLogs.dismiss(flightLogPath); }
    // Converts a flight log that looks like it is still being copied in as
    // it is, at the next check (asked for now).
    void convertNow(const QString& flightLogPath);

    // The folder the kernel's notifications now come from; empty when none
    // (notifications off, watcher disabled, folder missing).
    QString notifiedFolder() const { return m_finished ? m_finished->folder() : QString(); }
    // One check: judge the setup, then start a folder scan unless one is
    // running or the setup stands in the way. The judgement's questions to
    // the file system are asked on a thread of their own, and the scan runs
    // on its own: a folder that does not answer never holds the caller.
    void checkFolderForChanges();
    // Judges the setup afresh; true when the folder and the converter are
    // usable, otherwise the reason goes through log() and the result is false.
    bool folderDataIsValid();
    // How long a check may go without moving on before the folder is taken
    // not to answer.
    static constexpr qint64 kNoAnswerSeconds = CheckProgress::kNoAnswerSeconds;
    // Whether the folder answers: false while a check has waited for it
    // longer than kNoAnswerSeconds (told in the status line, the system log
    // and the setup state), true again once that check has ended.
    bool folderAnswers() const { return m_check.folderAnswers(); }
    // A watcher log line: "FolderWatcher: " and the message, to the delegate
    // in verbose mode only.
    void log(const QString& message) override;
    QString statusString() const;
    bool isBusy() const { return m_conversionQueue->operationCount() != 0; }
    // Drops the waiting conversions, then waits (0.1 s steps, about ten
    // seconds at most) for the running one to end.
    void cancelAllOperations() { cancelAllOperationsWorker(); }

    // The folder scan, on the calling thread.
    void enumerateFolderContents() { m_check.scan({}); }
    // Waits for a scan started by a check to end. For tests and benchmarks.
    void waitForScanToFinish() { m_check.waitForScanToFinish(); }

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

private:
    template <typename T>
    T setting(T WatcherSettings::*member) const {
        return m_settings.read([member](const WatcherSettings& s) { return s.*member; });
    }
    template <typename T>
    void setSetting(T WatcherSettings::*member, T value) {
        WatcherSettings changed = settings();
        changed.*member = std::move(value);
        applySettings(std::move(changed));
    }
    // Takes the settings (locations as they are) and acts on what changed.
    void applySettings(WatcherSettings settings);
    static FileURL pathOf(const std::optional<LocationRecord>& location) {
        return location ? FileURL(location->path) : std::nullopt;
    }
    static std::optional<LocationRecord> locationOf(FileURL url) {
        return url ? std::optional(LocationRecord{std::move(*url), std::nullopt}) : std::nullopt;
    }

    // The body of the polling thread: runs until the watcher is destroyed.
    void initBackgroundThreadForPollingLoop(std::stop_token stop);
    // One pass of the polling loop (everything between two pauses).
    void pollOnce();
    void cancelAllOperationsWorker();
    // On the notifications' thread: flight logs the kernel reported
    // finished, each handed to the intake alone (or a check made due).
    void flightLogsArrived(const FinishedFlightLogs::Arrivals& arrivals);
    // On every pass: tells the end of the round of work that flight logs
    // taken alone made (as a check's end is told).
    void tellArrivalsTaken(qint64 now);
    // A log line in the given verbose mode.
    void log(const QString& message, bool verbose);
    void tellCheckFinished(const CheckResult& result);
    void tellStatus();
    // What a conversion of the item needs, from the settings of the moment.
    ConversionRequest conversionRequest(std::shared_ptr<QVFolderWatcherItem> item,
                                        const WatcherSettings& settings) const;
    // Notes how the converter ran; a change to running unconfined is told
    // once in the system log, and the status line says so while it lasts.
    void noteConfinement(const std::optional<QString>& unconfined);

    // ConversionEvents: a CSV was put in place (counted, and the status line
    // sent, under the lock "updateItemCounter"); the Trash option of the moment.
    void csvInPlace(const ConversionRequest& request) override;
    bool moveFlightLogToTrash() override { return deleteFlightLogAfterConverting(); }

    WholeValue<QVFolderWatcherDelegate*> m_delegate{nullptr};
    WholeValue<WatcherSettings> m_settings;
    std::atomic<bool> m_isSandboxed{false};
    std::atomic<qint64> m_dateOfLastCheckUSecs{0};  // microseconds since the epoch
    std::mutex m_updateItemCounter;
    WholeValue<QString> m_unconfined;  // why the converter last ran unconfined
    // The failures an earlier run kept, taken back at start; kept again
    // whenever they changed (once a pass at most, and at the end).
    FailureMemory m_failureMemory;

    std::shared_ptr<Clock> m_clock;
    FlightLogBook m_flightLogs;
    std::unique_ptr<ConversionQueue> m_conversionQueue;
    FlightLogIntake m_intake;

    FolderCheck m_check;

    // Flight logs were taken alone since the end of their round was last
    // told, the last of them at this time (microseconds on the watcher's clock).
    std::atomic<bool> m_arrivalsTaken{false};
    std::atomic<qint64> m_lastArrivalUSecs{0};
    // When the loop checks, and its pause.
    CheckSchedule m_schedule;
    std::unique_ptr<FinishedFlightLogs> m_finished;  // none without notifications
    SetupWatch m_setup;                              // its notifications wake the loop

    std::jthread m_pollingThread;  // last: the loop uses everything above
};
