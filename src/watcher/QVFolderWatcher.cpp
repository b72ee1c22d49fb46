#include "QVFolderWatcher.h"

#include <algorithm>
#include <cstdlib>

#include "CandidateRule.h"
#include "FailureMemory.h"
#include "FolderScan.h"
#include "conversion/ConversionJob.h"
#include "conversion/ConversionRequest.h"
#include "conversion/QVFolderWatcherItem.h"
#include "conversion/ScriptRun.h"
#include "platform/core/AppPaths.h"
#include "platform/core/Bookmark.h"
#include "platform/core/Clock.h"
#include "platform/core/DateFormatter.h"
#include "platform/core/FileSystem.h"
#include "platform/core/SystemClock.h"
#include "platform/core/SystemLog.h"
#include "platform/core/Trash.h"
#include "preferences/Preferences.h"

namespace {

constexpr double kPollingPause = 1.0;
constexpr double kCancelPause = 0.1;
constexpr double kCancelWaitLimit = 10.0;
// Checks that notifications make due come at least this long after the one
// before.
constexpr double kNotifiedCheckSpacing = 1.0;
// Notifications are handed on as soon as the kernel has no more of them at
// hand (at most the longer delay while they keep coming): what keeps a copy of
// many flight logs to a handful of checks is the spacing of the checks, not a
// wait here, which would add to every single drop.
constexpr int kNotificationQuietMilliseconds = 0;
// A log left for its quiet time is looked at again this long after the quiet
// time would be over, so that its file's age is sure to have passed it.
constexpr qint64 kAfterQuietTimeMilliseconds = 100;
constexpr int kNotificationDelayMilliseconds = 1000;
// How long a report that a flight log was finished is kept, and how many.
constexpr qint64 kFinishedKeptMicroseconds = qint64(3600) * 1000 * 1000;
constexpr qsizetype kFinishedKeptMost = 4096;

bool notificationsWanted(QVFolderWatcher::FolderNotifications notifications) {
    if (notifications == QVFolderWatcher::FolderNotifications::Off) {
        return false;
    }
    const QByteArray setting = qgetenv("QUORVIK_FOLDER_EVENTS").trimmed().toLower();
    return setting != "off" && setting != "0" && setting != "false" && setting != "no";
}

}  // namespace

QVFolderWatcher::QVFolderWatcher(std::shared_ptr<Clock> clock, FolderNotifications notifications)
    : m_clock(clock ? std::move(clock) : SystemClock::shared()),
      m_flightLogs([this] { return m_clock->now(); },
                   [this](const FlightLogRecord& record, const FlightLogCounts& counts) {
                       tellActivity(record, counts);
                   }),
      m_setup([this] { wakePollingLoop(); }, notificationsWanted(notifications)) {
    if (notificationsWanted(notifications)) {
        // Notifications are handed on almost at once; what keeps a copy of
        // many flight logs to a handful of checks is that the checks they
        // make due come a second apart at least.
        m_folderEvents = std::make_unique<FolderEvents>(
            [this](const FolderEvents::Batch& batch) { folderEventsArrived(batch); },
            FolderEvents::Timing{kNotificationQuietMilliseconds, kNotificationDelayMilliseconds});
    }
    // Construction order: the epoch, the defaults, the queue, the preferences,
    // and only then the polling thread.
    setDateOfLastCheck(QDateTime::fromMSecsSinceEpoch(0, Qt::UTC));
    m_settings.set(WatcherSettings{});
    m_enumerating = false;
    m_isSandboxed = false;
    m_itemsConverted = 0;
    m_conversionQueue = std::make_unique<ConversionQueue>(QStringLiteral("conversionQueue"));
    readUserDefaults();
    restoreFailures();
    startPollingThread();
}

QVFolderWatcher::QVFolderWatcher(QVFolderWatcherDelegate* delegate, bool sandboxed,
                                 std::shared_ptr<Clock> clock, FolderNotifications notifications)
    : QVFolderWatcher(std::move(clock), notifications) {
    setDelegate(delegate);
    setIsSandboxed(sandboxed);
}

QVFolderWatcher::~QVFolderWatcher() {
    m_pollingThread.request_stop();
    m_pollingThread.join();
    {
        std::lock_guard lock(m_scanThreadMutex);
        if (m_scanThread.joinable()) {
            m_scanThread.request_stop();
            m_scanThread.join();
        }
    }
    // The queue's worker may still be using the watcher (and the queue) until
    // it has ended, so the queue is shut down before it is destroyed.
    m_conversionQueue->shutdown();
    keepFailuresIfChanged();
}

bool QVFolderWatcher::enabled() const {
    return m_settings.read([](const WatcherSettings& s) { return s.enabled; });
}

void QVFolderWatcher::setEnabled(bool value) {
    m_settings.update([value](WatcherSettings& s) { s.enabled = value; });
    m_setup.requestJudgement();
}

bool QVFolderWatcher::overwriteExistingCSV() const {
    return m_settings.read([](const WatcherSettings& s) { return s.overwriteExistingCSV; });
}

void QVFolderWatcher::setOverwriteExistingCSV(bool value) {
    m_settings.update([value](WatcherSettings& s) { s.overwriteExistingCSV = value; });
}

bool QVFolderWatcher::deleteFlightLogAfterConverting() const {
    return m_settings.read([](const WatcherSettings& s) { return s.deleteFlightLogAfterConverting; });
}

void QVFolderWatcher::setDeleteFlightLogAfterConverting(bool value) {
    m_settings.update([value](WatcherSettings& s) { s.deleteFlightLogAfterConverting = value; });
}

bool QVFolderWatcher::verboseLogging() const {
    return m_settings.read([](const WatcherSettings& s) { return s.verboseLogging; });
}

void QVFolderWatcher::setVerboseLogging(bool value) {
    m_settings.update([value](WatcherSettings& s) { s.verboseLogging = value; });
}

qint64 QVFolderWatcher::folderPollingInterval() const {
    return m_settings.read([](const WatcherSettings& s) { return s.folderPollingInterval; });
}

void QVFolderWatcher::setFolderPollingInterval(qint64 seconds) {
    m_settings.update([seconds](WatcherSettings& s) { s.folderPollingInterval = seconds; });
}

namespace {

QVFolderWatcher::FileURL pathOf(const std::optional<LocationRecord>& location) {
    return location ? QVFolderWatcher::FileURL(location->path) : std::nullopt;
}

std::optional<LocationRecord> locationOf(QVFolderWatcher::FileURL url) {
    return url ? std::optional<LocationRecord>(LocationRecord{std::move(*url), std::nullopt}) : std::nullopt;
}

}  // namespace

QVFolderWatcher::FileURL QVFolderWatcher::folderURL() const {
    return m_settings.read([](const WatcherSettings& s) { return pathOf(s.folderURL); });
}

void QVFolderWatcher::setFolderURL(FileURL url) {
    auto location = locationOf(std::move(url));
    m_settings.update([&location](WatcherSettings& s) { s.folderURL = std::move(location); });
    m_setup.requestJudgement();
}

QVFolderWatcher::FileURL QVFolderWatcher::conversionUtilityURL() const {
    return m_settings.read([](const WatcherSettings& s) { return pathOf(s.conversionUtilityURL); });
}

void QVFolderWatcher::setConversionUtilityURL(FileURL url) {
    auto location = locationOf(std::move(url));
    m_settings.update([&location](WatcherSettings& s) { s.conversionUtilityURL = std::move(location); });
    m_setup.requestJudgement();
}

QDateTime QVFolderWatcher::dateOfLastCheck() const {
    return QDateTime::fromMSecsSinceEpoch(m_dateOfLastCheckUSecs / 1000, Qt::UTC);
}

void QVFolderWatcher::setDateOfLastCheck(const QDateTime& date) {
    m_dateOfLastCheckUSecs = date.toMSecsSinceEpoch() * 1000;
}

void QVFolderWatcher::startPollingThread() {
    m_pollingThread =
        std::jthread([this](std::stop_token stop) { initBackgroundThreadForPollingLoop(stop); });
}

void QVFolderWatcher::initBackgroundThreadForPollingLoop(std::stop_token stop) {
    m_clock->pause(kPollingPause, stop);
    while (!stop.stop_requested()) {
        pollOnce();
        pauseBetweenPasses(stop);
    }
}

void QVFolderWatcher::pauseBetweenPasses(std::stop_token stop) {
    std::stop_source wake;
    std::stop_callback onStop(stop, [&wake] { wake.request_stop(); });
    {
        std::lock_guard lock(m_wakeMutex);
        m_pauseWake = &wake;
    }
    // Worked out once the pause can be cut short, so that a notification that
    // came just before is not missed.
    m_clock->pause(secondsUntilNextPass(), wake.get_token());
    std::lock_guard lock(m_wakeMutex);
    m_pauseWake = nullptr;
}

double QVFolderWatcher::secondsUntilNextPass() const {
    if (!m_notifiedCheckDue) {
        return kPollingPause;
    }
    const double sinceCheck =
        static_cast<double>(m_clock->microsecondsSinceEpoch() - m_dateOfLastCheckUSecs) / 1e6;
    if (sinceCheck < 0.0) {
        return 0.0;  // the clock was set back: the check may come now
    }
    return std::clamp(kNotifiedCheckSpacing - sinceCheck, 0.0, kPollingPause);
}

void QVFolderWatcher::folderEventsArrived(const FolderEvents::Batch& batch) {
    bool flightLogFinished = false;
    const qint64 now = SystemClock::shared()->microsecondsSinceEpoch();
    {
        std::lock_guard lock(m_finishedMutex);
        for (const QString& name : batch.finished) {
            // Only flight logs make a check due: the program's own CSVs and
            // temporary files, or anything else, wait for the interval.
            if (CandidateRule::nameMatches(name)) {
                m_finishedAt.insert(name, now);
                flightLogFinished = true;
            }
        }
        if (flightLogFinished && m_finishedAt.size() > kFinishedKeptMost) {
            m_finishedAt.removeIf(
                [now](const auto& entry) { return now - entry.value() > kFinishedKeptMicroseconds; });
        }
        while (m_finishedAt.size() > kFinishedKeptMost) {
            m_finishedAt.erase(m_finishedAt.begin());
        }
    }
    if (!flightLogFinished) {
        return;
    }
    // Only the notification that makes a check due cuts the pause short: a
    // pause that began with one already due is as long as the spacing asks,
    // and the notifications of a large copy do not wake the loop each time.
    if (m_notifiedCheckDue.exchange(true)) {
        return;
    }
    std::lock_guard lock(m_wakeMutex);
    if (m_pauseWake) {
        m_pauseWake->request_stop();
    }
}

bool QVFolderWatcher::finishedSinceSeen(const QString& name, const std::optional<QDateTime>& modified) const {
    if (!modified || !modified->isValid()) {
        return false;
    }
    std::lock_guard lock(m_finishedMutex);
    const auto found = m_finishedAt.constFind(name);
    return found != m_finishedAt.constEnd() && found.value() >= modified->toMSecsSinceEpoch() * 1000;
}

void QVFolderWatcher::followWatchedFolder(const WatcherSettings& settings) {
    if (!m_folderEvents) {
        return;
    }
    const QString wanted = settings.enabled && settings.folderURL ? settings.folderURL->path : QString();
    if (m_folderEvents->folder() == wanted && (wanted.isEmpty() || m_folderEvents->isWatching())) {
        return;  // as it should be: nothing to do
    }
    // A folder that is missing (or cannot be watched) is tried again on the
    // next pass, which also re-arms the watch after the folder was removed
    // and made again.
    m_folderEvents->watch(wanted);
}

QString QVFolderWatcher::notifiedFolder() const {
    return m_folderEvents ? m_folderEvents->folder() : QString();
}

bool QVFolderWatcher::checkIsDue(const WatcherSettings& settings, qint64 now) {
    const double elapsed = static_cast<double>(now - m_dateOfLastCheckUSecs) / 1e6;
    const auto interval = static_cast<double>(settings.folderPollingInterval);
    const bool requested = m_checkRequested.exchange(false);
    // A check made due by a notification comes a second after the one before
    // at the earliest (at once when the clock was set back behind it).
    const bool notified = m_notifiedCheckDue && (elapsed >= kNotifiedCheckSpacing || elapsed < 0.0);
    qint64 settleDue = m_settleCheckDueUSecs;
    const bool settled = settleDue != 0 && now >= settleDue;
    if (!(elapsed > interval) && !requested && !notified && !settled) {
        return false;
    }
    // A check started now lists the folder after every notification so far;
    // while a scan is still running, a notified check stays due.
    if (!enumerating()) {
        m_notifiedCheckDue = false;
        if (settled) {
            // Unless another log was left meanwhile, with a later time.
            m_settleCheckDueUSecs.compare_exchange_strong(settleDue, 0);
        }
    }
    return true;
}

void QVFolderWatcher::pollOnce() {
    keepFailuresIfChanged();
    const WatcherSettings settings = m_settings.get();  // afresh on every pass
    QVFolderWatcherDelegate* const watcherDelegate = delegate();
    // The setup is judged when something it depends on changed, at the first
    // pass, and on every pass while a problem holds the work up: a mend is
    // then seen within a second also where no notification tells of it.
    const unsigned requests = m_setup.takeRequests();
    std::optional<bool> companion;
    if ((requests & SetupWatch::CompanionChanged) && watcherDelegate) {
        companion = watcherDelegate->quorvikIsInstalled();
    }
    const SetupState known = m_setup.state();
    if (requests != 0 || !known.isJudged() || (settings.enabled && !known.isFine())) {
        judgeSetup(settings, companion, true);
    }
    // A folder that does not answer is not watched: that would hold the loop.
    if (!m_setup.state().has(SetupState::Problem::FolderNotAnswering)) {
        followWatchedFolder(settings);
    }
    if (!settings.enabled) {
        // Nothing is checked while disabled: a notification that came just
        // before must not keep the next pause at zero.
        m_notifiedCheckDue = false;
        log(QStringLiteral("isDisabled"), settings.verboseLogging);
        return;
    }
    const qint64 now = m_clock->microsecondsSinceEpoch();
    if (!checkIsDue(settings, now)) {
        return;
    }
    // The time is stamped before the companion test, so it moves on also when
    // the companion is missing: its message then comes once per interval.
    m_dateOfLastCheckUSecs = now;
    const bool installed = watcherDelegate && watcherDelegate->quorvikIsInstalled();
    judgeSetup(settings, installed, false);
    if (installed) {
        checkFolderForChanges(m_setup.state());
        watcherDelegate->folderWatcherStatusChanged(statusString());
    } else {
        SystemLog::write(QStringLiteral("Install Quorvik to use Quorvik Buddy"));
        tellCheckFinished({CheckResult::Kind::Refused, 0, true,
                           SetupState::headline(SetupState::Problem::CompanionMissing)});
    }
}

void QVFolderWatcher::tellCheckFinished(const CheckResult& result) {
    if (auto* const checkDelegate = dynamic_cast<QVFolderWatcherCheckDelegate*>(delegate())) {
        checkDelegate->folderWatcherCheckFinished(result);
    }
}

void QVFolderWatcher::judgeSetup(const WatcherSettings& settings, std::optional<bool> companionInstalled,
                                 bool mayCheck) {
    const SetupState before = m_setup.state();
    if (!m_setup.judge(settings, companionInstalled)) {
        return;
    }
    const SetupState after = m_setup.state();
    if (auto* const setupDelegate = dynamic_cast<QVFolderWatcherSetupDelegate*>(delegate())) {
        setupDelegate->folderWatcherSetupChanged(after);
    }
    // Mended: the flight logs that waited are taken at once, not at the
    // next interval.
    if (mayCheck && settings.enabled && before.isJudged() && !before.isFine() && after.isFine()) {
        requestCheck();
        wakePollingLoop();
    }
}

void QVFolderWatcher::wakePollingLoop() {
    std::lock_guard lock(m_wakeMutex);
    if (m_pauseWake) {
        m_pauseWake->request_stop();
    }
}

void QVFolderWatcher::requestCheck() {
    m_checkRequested = true;
}

bool QVFolderWatcher::retry(const QString& flightLogPath) {
    const bool forgotten = m_flightLogs.retry(flightLogPath);
    requestCheck();
    return forgotten;
}

bool QVFolderWatcher::dismiss(const QString& flightLogPath) {
    return m_flightLogs.dismiss(flightLogPath);
}

void QVFolderWatcher::convertNow(const QString& flightLogPath) {
    m_flightLogs.convertAsItIs(flightLogPath);
    requestCheck();
    wakePollingLoop();
}

void QVFolderWatcher::restoreFailures() {
    QString why;
    const QList<FlightLogBook::Failure> failures = FailureMemory::load(&why);
    if (!why.isEmpty()) {
        SystemLog::write(
            QStringLiteral("What was kept of failed flight logs could not be read (%1): starting "
                           "without it")
                .arg(why));
    }
    m_flightLogs.restore(failures);
}

void QVFolderWatcher::keepFailuresIfChanged() {
    if (!m_flightLogs.takeFailuresChanged()) {
        return;
    }
    QString error;
    if (FailureMemory::save(m_flightLogs.failures(), &error)) {
        m_keepFailuresError.clear();
        return;
    }
    // Told once for each reason: the next change tries again.
    if (error != m_keepFailuresError) {
        m_keepFailuresError = error;
        SystemLog::write(
            QStringLiteral("Failed flight logs could not be kept for the next start: %1").arg(error));
    }
}

void QVFolderWatcher::tellActivity(const FlightLogRecord& record, const FlightLogCounts& counts) {
    if (auto* const activity = dynamic_cast<QVFolderWatcherActivityDelegate*>(delegate())) {
        activity->folderWatcherFlightLogChanged(record, counts);
    }
}

void QVFolderWatcher::checkFolderForChanges() {
    judgeSetup(m_settings.get(), std::nullopt, false);
    checkFolderForChanges(m_setup.state());
}

void QVFolderWatcher::checkFolderForChanges(const SetupState& setup) {
    if (!folderDataIsValid(setup)) {
        QString reason;
        for (const SetupState::Cause& cause : setup.causes()) {
            if (cause.problem != SetupState::Problem::CompanionMissing) {
                reason = SetupState::describe(cause);
                break;
            }
        }
        tellCheckFinished({CheckResult::Kind::Refused, 0, true, reason});
        return;
    }
    if (enumerating()) {
        log(QStringLiteral("Previous check is still running, not starting another"));
        tellCheckFinished({CheckResult::Kind::AlreadyRunning, 0, false, {}});
        return;
    }
    log(QStringLiteral("Checking for changes in: %1").arg(folderURL().value_or(QString())));
    // The flag is raised here, before the thread starts, so that a check on
    // the next pass can never start a second scan; the scan clears it last.
    setEnumerating(true);
    std::lock_guard lock(m_scanThreadMutex);
    if (m_scanThread.joinable()) {
        m_scanThread.join();  // the previous scan has cleared the flag: it is ending or ended
    }
    m_scanThread =
        std::jthread([this](std::stop_token stop) { FolderScan(*this).enumerateFolderContents(stop); });
}

void QVFolderWatcher::waitForScanToFinish() {
    std::lock_guard lock(m_scanThreadMutex);
    if (m_scanThread.joinable()) {
        m_scanThread.join();
    }
}

bool QVFolderWatcher::folderDataIsValid() {
    judgeSetup(m_settings.get(), std::nullopt, false);
    return folderDataIsValid(m_setup.state());
}

bool QVFolderWatcher::folderDataIsValid(const SetupState& setup) {
    using Problem = SetupState::Problem;
    for (const SetupState::Cause& cause : setup.causes()) {
        switch (cause.problem) {
            case Problem::CompanionMissing:
                continue;  // asked before the check, not part of this test
            case Problem::FolderNotChosen:
                log(QStringLiteral("No folder specified"));
                return false;
            case Problem::FolderMissing:
            case Problem::FolderUnreadable:
                log(QStringLiteral(
                    "Unable to read specified folder, it either doesnt exist or is not a directory"));
                return false;
            case Problem::FolderIsTrash:
                // Trashing a flight log there would only move it within the Trash.
                refuseCheck(
                    QStringLiteral("Specified folder is a Trash folder, nothing is converted there: %1")
                        .arg(cause.path));
                return false;
            case Problem::FolderNotAnswering:
                refuseCheck(
                    QStringLiteral("Specified folder does not answer, nothing is converted until it does: %1")
                        .arg(cause.path));
                return false;
            case Problem::ConverterNotChosen:
                log(QStringLiteral("No conversion utility specified"));
                return false;
            case Problem::ConverterNotFullPath:
                // A bare name would be looked for here in the working folder
                // but run from PATH by the shell: only a full path names one
                // converter.
                refuseCheck(
                    QStringLiteral("Conversion utility specified is not a full path (starting with /), "
                                   "nothing is converted: %1")
                        .arg(cause.path));
                return false;
            case Problem::ConverterMissing:
                log(QStringLiteral("Conversion utility specified not found"));
                return false;
            case Problem::ConverterNotRunnable:
                // Each flight log would fail and use up its tries: the logs
                // wait instead until the converter can run.
                refuseCheck(QStringLiteral("Conversion utility specified cannot be run, nothing is converted "
                                           "until it can: %1")
                                .arg(cause.path));
                return false;
        }
    }
    m_refusalReported.set({});
    return true;
}

void QVFolderWatcher::refuseCheck(const QString& message) {
    if (verboseLogging()) {
        log(message);
        return;
    }
    bool told = false;
    m_refusalReported.update([&](QString& reported) {
        told = reported == message;
        reported = message;
    });
    if (!told) {
        SystemLog::write(QStringLiteral("FolderWatcher: ") + message);
    }
}

void QVFolderWatcher::log(const QString& message) {
    log(message, verboseLogging());
}

void QVFolderWatcher::log(const QString& message, bool verbose) {
    if (!verbose) {
        return;
    }
    auto* const logDelegate = dynamic_cast<QVFolderWatcherLogDelegate*>(delegate());
    if (logDelegate) {
        logDelegate->folderWatcherLog(QStringLiteral("FolderWatcher: ") + message);
    }
}

QString QVFolderWatcher::statusString() const {
    const qint64 count = itemsConverted();
    const QString word = count == 1 ? QStringLiteral("file") : QStringLiteral("files");
    // Flight logs that failed (parked ones too) are named only when there are
    // any; otherwise the line is the usual one.
    const FlightLogCounts totals = counts();
    const qint64 failed = totals.failed + totals.parked;
    const QString failures = failed > 0 ? QStringLiteral(", %1 failed").arg(failed) : QString();
    // Before the first check the date of the last one is the epoch: the line
    // says that no check has run rather than claim one in 1970.
    if (m_dateOfLastCheckUSecs == 0) {
        return QStringLiteral("%1 %2 converted%3, not checked yet")
            .arg(QString::number(count), word, failures);
    }
    return QStringLiteral("%1 %2 converted%3, last checked %4")
        .arg(QString::number(count), word, failures, DateFormatter::shortDateMediumTime(dateOfLastCheck()));
}

bool QVFolderWatcher::isBusy() const {
    return m_conversionQueue->operationCount() != 0;
}

void QVFolderWatcher::cancelAllOperations() {
    cancelAllOperationsWorker();
}

void QVFolderWatcher::cancelAllOperationsWorker() {
    m_conversionQueue->cancelAllOperations();
    if (m_conversionQueue->operationCount() == 0) {
        return;
    }
    double waited = 0.0;
    qint64 count = 0;
    do {
        m_clock->pause(kCancelPause);
        waited += kCancelPause;
        count = m_conversionQueue->operationCount();
    } while (waited < kCancelWaitLimit && count != 0);
}

void QVFolderWatcher::enumerateFolderContents() {
    FolderScan(*this).enumerateFolderContents({});
}

ConversionRequest QVFolderWatcher::conversionRequest(std::shared_ptr<QVFolderWatcherItem> item,
                                                     const WatcherSettings& settings) const {
    ConversionRequest request;
    request.item = std::move(item);
    if (settings.conversionUtilityURL) {
        request.converterPath = settings.conversionUtilityURL->path;
    }
    request.scriptsFolder = scriptsDir();
    request.overwriteExistingCSV = settings.overwriteExistingCSV;
    request.conversionTimeoutSeconds = settings.conversionTimeout;
    request.stop = m_conversionQueue->stopToken();
    return request;
}

void QVFolderWatcher::convertItem(const std::shared_ptr<QVFolderWatcherItem>& item) {
    const WatcherSettings settings = m_settings.get();
    const std::optional<QString> name = item->name();
    const std::optional<QString> csvName = item->csvNameForDJIParseTxt();
    if (!settings.folderURL || !name || !csvName) {
        return;
    }
    const QString& folder = settings.folderURL->path;
    ConversionRequest request = conversionRequest(item, settings);
    request.flightLogPath = folder + u'/' + *name;
    request.csvPath = folder + u'/' + *csvName;
    request.finishedWriting = finishedSinceSeen(*name, item->dateModified());
    request.convertAsItIs = m_flightLogs.takeConvertAsItIs(request.flightLogPath);
    // A CSV that is there and is to be kept makes this a look that changes
    // nothing: no "converting" for it.
    const bool csvWillBeKept = !settings.overwriteExistingCSV && FileSystem::exists(request.csvPath);
    // While the folder or the converter stands in the way, a log waits
    // rather than fail (and use up its tries) for what is no fault of its own.
    if (holdForSetup(request, csvWillBeKept)) {
        return;
    }
    if (!csvWillBeKept) {
        // Of two logs that would make the same CSV only the first by name is
        // converted; the other stays as it is.
        std::optional<QString> twin = m_flightLogs.twinOf(request.flightLogPath);
        if (!twin) {
            twin = earlierTwinOnDisk(folder, *name);
        }
        if (twin) {
            if (m_flightLogs.holdAsTwin(request.flightLogPath, request.csvPath, *twin)) {
                log(QStringLiteral("Not converting %1: it shares its CSV with %2").arg(*name, *twin));
            }
            return;
        }
        m_flightLogs.conversionStarting(request.flightLogPath, request.csvPath,
                                        FileSystem::existsWithoutFollowing(request.csvPath));
    }
    const ConversionOutcome outcome = ConversionJob(request, *this).run();
    if (outcome.cause == ConversionOutcome::Cause::StillBeingWritten) {
        checkAfterQuietTime();
    }
    // A failure may come from the setup going wrong under the run (the
    // converter removed or made unrunnable): judged again, that is no fault
    // of the log's either.
    if (outcome.isFailed() && outcome.cause != ConversionOutcome::Cause::Abandoned) {
        judgeSetup(m_settings.get(), std::nullopt, false);
        if (holdForSetup(request, false)) {
            return;
        }
    }
    const FlightLogBook::Version version{item->size(), item->dateModified(), std::nullopt, std::nullopt};
    m_flightLogs.conversionFinished(request.flightLogPath, request.csvPath, version, outcome);
    // It ran, so it was not parked before: a parked record now is news worth
    // a line in the system log whatever the verbose setting.
    if (const auto record = m_flightLogs.record(request.flightLogPath);
        outcome.isFailed() && record && record->state == FlightLogRecord::State::Parked) {
        SystemLog::write(QStringLiteral("%1 failed %2 times; it is not converted again until it changes or "
                                        "a retry is asked for: %3")
                             .arg(*name)
                             .arg(record->attempts)
                             .arg(record->reason));
    }
}

bool QVFolderWatcher::holdForSetup(const ConversionRequest& request, bool csvWillBeKept) {
    if (!m_setup.state().holdsConversions()) {
        return false;
    }
    // Judged again before a log is held: what was judged may be mended by now.
    judgeSetup(m_settings.get(), std::nullopt, false);
    const SetupState setup = m_setup.state();
    if (!setup.holdsConversions()) {
        return false;
    }
    if (!csvWillBeKept) {
        for (const SetupState::Cause& cause : setup.causes()) {
            if (cause.problem != SetupState::Problem::CompanionMissing) {
                m_flightLogs.conversionHeld(
                    request.flightLogPath, request.csvPath,
                    QStringLiteral("waits until this is mended: %1").arg(SetupState::describe(cause)));
                break;
            }
        }
    }
    return true;
}

void QVFolderWatcher::checkAfterQuietTime() {
    // Without this the log would wait for the interval (or another file's
    // notification): a copy that closed a moment ago, of a log whose header
    // cannot vouch for it, would wait a whole minute for its CSV.
    const qint64 due = m_clock->microsecondsSinceEpoch() +
                       (ConversionJob::kSettleMSecs + kAfterQuietTimeMilliseconds) * 1000;
    qint64 current = m_settleCheckDueUSecs;
    while ((current == 0 || due < current) && !m_settleCheckDueUSecs.compare_exchange_weak(current, due)) {
    }
}

std::optional<QString> QVFolderWatcher::earlierTwinOnDisk(const QString& folder, const QString& name) {
    // The CSV's name keeps everything but the ".txt", whatever its case: the
    // names that make the same CSV differ from this one only there.
    constexpr qsizetype kExtensionLength = 3;
    const QString stem = name.left(name.size() - kExtensionLength);
    for (int variant = 0; variant < 8; ++variant) {
        QString other = stem;
        for (qsizetype i = 0; i < kExtensionLength; ++i) {
            const QChar c = QLatin1Char("txt"[i]);
            other += (variant & (1 << i)) ? c.toUpper() : c;
        }
        if (other >= name) {
            continue;  // itself, or one that comes after it
        }
        const auto attributes = FileSystem::attributes(folder + u'/' + other);
        if (attributes && attributes->isRegularFile) {
            return other;
        }
    }
    return std::nullopt;
}

std::optional<QString> QVFolderWatcher::convertItemWriteScript(const QVFolderWatcherItem& item,
                                                               const std::optional<QString>& inputFilePath,
                                                               const std::optional<QString>& outputFilePath) {
    const ConversionRequest request = conversionRequest(nullptr, m_settings.get());
    return ConversionJob(request, *this).writeScript(item, inputFilePath, outputFilePath);
}

void QVFolderWatcher::convertItemExecuteScript(const QString& scriptPath, const QString& inputFilePath,
                                               const QString& outputFilePath) {
    ConversionRequest request = conversionRequest(nullptr, m_settings.get());
    request.flightLogPath = inputFilePath;
    request.csvPath = outputFilePath;
    ScriptRun(request, *this).convertItemExecuteScript(scriptPath);
}

std::optional<QString> QVFolderWatcher::scriptsDir() const {
    return AppPaths::scriptsDir(isSandboxed());
}

bool QVFolderWatcher::scriptsDirExists() {
    const ConversionRequest request = conversionRequest(nullptr, m_settings.get());
    return ConversionJob(request, *this).scriptsDirExists();
}

void QVFolderWatcher::csvInPlace(const ConversionRequest& /*request*/) {
    updateItemCounter();
}

bool QVFolderWatcher::moveFlightLogToTrash() {
    return deleteFlightLogAfterConverting();
}

void QVFolderWatcher::updateItemCounter() {
    std::lock_guard lock(m_updateItemCounter);
    setItemsConverted(itemsConverted() + 1);
    if (QVFolderWatcherDelegate* const watcherDelegate = delegate()) {
        watcherDelegate->folderWatcherStatusChanged(statusString());
    }
}

void QVFolderWatcher::readUserDefaults() {
    WatcherSettings settings = Preferences().load();
    // The two locations are resolved in the verbose mode just read: their
    // messages obey it.
    settings.folderURL = resolveLocation(settings.folderURL, settings.verboseLogging);
    settings.conversionUtilityURL = resolveLocation(settings.conversionUtilityURL, settings.verboseLogging);
    m_settings.set(std::move(settings));
}

QVFolderWatcher::FileURL QVFolderWatcher::readUserDefaultsURLFromDictWithKey(const QString& key) {
    const auto location = resolveLocation(Preferences().locationRecord(key), verboseLogging());
    return location ? FileURL(location->path) : std::nullopt;
}

std::optional<LocationRecord> QVFolderWatcher::resolveLocation(const std::optional<LocationRecord>& record,
                                                               bool verbose) {
    if (!record) {
        return std::nullopt;
    }
    if (!isSandboxed() || !record->bookmarkData) {
        return record;
    }
    const Bookmark::Resolution resolution = Bookmark::resolve(*record->bookmarkData);
    if (resolution.error || resolution.stale) {
        if (resolution.error) {
            log(QStringLiteral("Error: %1").arg(*resolution.error), verbose);
        }
        if (resolution.stale) {
            log(QStringLiteral("Error: Sandbox Security Bookmark is stale or does not exist for path: %1")
                    .arg(record->path),
                verbose);
        }
        return std::nullopt;
    }
    const QString resolvedPath = resolution.path.value_or(record->path);
    log(QStringLiteral("Start Accessing SS URL: %1").arg(resolvedPath), verbose);
    Bookmark::startAccessing(resolvedPath);
    // The path of the record is used, never the resolved one.
    return record;
}
