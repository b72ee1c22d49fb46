#include "FolderCheck.h"

#include <system_error>

#include "FlightLogBook.h"
#include "FolderScan.h"
#include "SetupWatch.h"
#include "ValidityTest.h"
#include "platform/core/SystemLog.h"

void FolderCheck::stop() {
    std::lock_guard lock(m_threadMutex);
    if (m_thread.joinable()) {
        m_thread.request_stop();
        m_thread.join();
    }
}

void FolderCheck::start(const SetupState& setup) {
    if (!isValid(setup)) {
        const std::optional<SetupState::Cause> cause = setup.firstHolding();
        m_reports.finished(
            {CheckResult::Kind::Refused, 0, true, cause ? SetupState::describe(*cause) : QString()});
        return;
    }
    if (m_scanning) {
        m_reports.log(QStringLiteral("Previous check is still running, not starting another"));
        m_reports.finished({CheckResult::Kind::AlreadyRunning, 0, false, {}});
        return;
    }
    // The flag is raised here, before the thread starts, so that a check on
    // the next pass can never start a second scan; the scan clears it last.
    m_scanning = true;
    m_progress.note();
    std::lock_guard lock(m_threadMutex);
    if (m_thread.joinable()) {
        m_thread.join();  // the previous scan has cleared the flag: it is ending or ended
    }
    try {
        m_thread = std::jthread([this](std::stop_token stop) {
            const WatcherSettings settings = m_reports.settings();
            const QString folder = settings.folderURL ? settings.folderURL->path : QString();
            m_leftovers.clear(m_reports.scriptsFolder(), folder);
            m_progress.note();
            m_reports.log(QStringLiteral("Checking for changes in: %1").arg(folder));
            scan(stop);
        });
        m_couldNotStart = false;
    } catch (const std::system_error& error) {
        // No thread to be had now (the user's task limit reached, by a
        // converter that forks without end, say): the check is made at a
        // later pass instead, and told once.
        m_scanning = false;
        if (!m_couldNotStart.exchange(true)) {
            SystemLog::write(QStringLiteral("FolderWatcher: could not start a check, trying again: %1")
                                 .arg(QString::fromLocal8Bit(error.what())));
        }
        m_reports.checkAgain();
    }
}

bool FolderCheck::isValid(const SetupState& setup) {
    if (const std::optional<ValidityTest::Finding> finding = ValidityTest::of(setup)) {
        if (finding->refusal) {
            refuse(finding->message);
        } else {
            m_reports.log(finding->message);
        }
        return false;
    }
    m_refusalReported.set({});
    return true;
}

void FolderCheck::refuse(const QString& message) {
    if (m_reports.settings().verboseLogging) {
        m_reports.log(message);
        return;
    }
    bool told = false;
    m_refusalReported.update([&](QString& reported) { told = std::exchange(reported, message) == message; });
    if (!told) {
        SystemLog::write(QStringLiteral("FolderWatcher: ") + message);
    }
}

void FolderCheck::scan(std::stop_token stop) {
    m_scanning = true;
    const WatcherSettings settings = m_reports.settings();
    m_book.scanStarted(settings.folderPollingInterval);
    CheckResult result{CheckResult::Kind::Scanned, 0, false, {}};
    if (settings.folderURL) {
        // Watching switched off, or a stop: the scan ends before the next entry.
        const auto goOn = [this, &stop] {
            m_progress.note();
            return m_reports.settings().enabled && !stop.stop_requested();
        };
        result = FolderScan(m_intake, goOn, m_reports.log).scan(settings.folderURL->path, settings);
    }
    m_book.scanFinished(result.complete);
    m_scanning = false;
    m_reports.finished(result);
}

void FolderCheck::waitForScanToFinish() {
    std::lock_guard lock(m_threadMutex);
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

void FolderCheck::watchProgress() {
    const CheckProgress::Change change = m_progress.look(m_scanning);
    if (change == CheckProgress::Change::None) {
        return;
    }
    const WatcherSettings settings = m_reports.settings();
    const QString folder = settings.folderURL ? settings.folderURL->path : QString();
    if (change == CheckProgress::Change::AnswersAgain) {
        SystemLog::write(QStringLiteral("FolderWatcher: The watched folder answers again: %1").arg(folder));
        m_setup.setFolderNotAnswering({});
    } else {
        // The user is told instead of every later check quietly not starting.
        SystemLog::write(QStringLiteral("FolderWatcher: The watched folder does not answer, its check has "
                                        "waited %1 seconds: %2")
                             .arg(CheckProgress::kNoAnswerSeconds)
                             .arg(folder));
        m_setup.setFolderNotAnswering(folder);
    }
    m_reports.statusChanged();
}
