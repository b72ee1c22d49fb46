#pragma once

#include <QString>
#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>

#include "CheckProgress.h"
#include "CheckResult.h"
#include "Leftovers.h"
#include "SetupState.h"
#include "preferences/WatcherSettings.h"
#include "util/WholeValue.h"

class FlightLogBook;
class FlightLogIntake;
class SetupWatch;

// The checks of the watched folder, one at a time: the validity test on the
// judged setup, then a scan (FolderScan) on a thread of its own that hands
// every flight log in the folder to the intake; and, watched once a pass,
// whether the running scan still moves on, so whether the folder answers.
class FolderCheck {
public:
    // What a check tells the watcher around it.
    struct Reports {
        std::function<WatcherSettings()> settings;  // of the moment
        std::function<void(const QString& message)> log;
        std::function<void(const CheckResult& result)> finished;
        std::function<void()> statusChanged;
        std::function<std::optional<QString>()> scriptsFolder;
        std::function<void()> checkAgain;  // at the next pass
    };

    FolderCheck(FlightLogIntake& intake, FlightLogBook& book, SetupWatch& setup, Reports reports)
        : m_intake(intake), m_book(book), m_setup(setup), m_reports(std::move(reports)) {}
    ~FolderCheck() { stop(); }
    FolderCheck(const FolderCheck&) = delete;
    FolderCheck& operator=(const FolderCheck&) = delete;

    // Whether a scan runs (the watcher's enumerating flag).
    bool scanning() const { return m_scanning; }
    void setScanning(bool value) { m_scanning = value; }

    // One check with the setup just judged: refused when the setup stands in
    // the way or a scan still runs, else a scan started on its own thread.
    void start(const SetupState& setup);
    // The validity test: the first problem of the folder or the converter is
    // told, and the result is false.
    bool isValid(const SetupState& setup);
    // The scan, on the calling thread; ends early when watching is switched
    // off or a stop is requested. Clears the scanning flag last.
    void scan(std::stop_token stop);
    void waitForScanToFinish();
    // Stops a running scan and waits for it.
    void stop();

    // On every pass: whether the running check still moves on.
    void watchProgress();
    bool folderAnswers() const { return m_progress.folderAnswers(); }

private:
    // A check refused for a reason the user must mend in the settings: a
    // watcher log line, and outside verbose mode one system log line each
    // time the reason changes.
    void refuse(const QString& message);

    FlightLogIntake& m_intake;
    FlightLogBook& m_book;
    SetupWatch& m_setup;
    Reports m_reports;
    std::atomic<bool> m_scanning{false};
    WholeValue<QString> m_refusalReported;  // the last refusal told outside verbose mode
    CheckProgress m_progress;
    Leftovers m_leftovers;  // only the scan (one at a time) uses it
    std::mutex m_threadMutex;
    std::jthread m_thread;
    std::atomic<bool> m_couldNotStart{false};  // told once, until a check starts again
};
