#include "QVFolderWatcher.h"

#include "Leftovers.h"
#include "LocationResolver.h"
#include "StatusLine.h"
#include "conversion/ConversionJob.h"
#include "conversion/ConversionRequest.h"
#include "conversion/QVFolderWatcherItem.h"
#include "conversion/ScriptRun.h"
#include "platform/core/AppPaths.h"
#include "platform/core/Clock.h"
#include "platform/core/FileSystem.h"
#include "platform/core/SystemClock.h"
#include "platform/core/SystemLog.h"
#include "preferences/Preferences.h"

namespace {

constexpr double kCancelPause = 0.1;
constexpr double kCancelWaitLimit = 10.0;
// A log left for its quiet time is looked at again this long after the quiet
// time would be over, so that its file's age is sure to have passed it.
constexpr qint64 kAfterQuietTimeMilliseconds = 100;
// The round of work that flight logs taken alone made is over once nothing
// waits or converts, this long after the last of them came at the earliest.
constexpr qint64 kArrivalsQuietMicroseconds = 1'000'000;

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
                       if (QVFolderWatcherDelegate* const watcherDelegate = delegate()) {
                           watcherDelegate->folderWatcherFlightLogChanged(record, counts);
                       }
                   }),
      m_conversionQueue(std::make_unique<ConversionQueue>(QStringLiteral("conversionQueue"))),
      m_intake(
          m_flightLogs, *m_conversionQueue, m_setup,
          [this](const std::shared_ptr<QVFolderWatcherItem>& item) { convertItem(item); },
          [this] {
              requestCheck();
              m_schedule.wake();
          },
          [this](const QString& message) { log(message); }),
      m_check(m_intake, m_flightLogs, m_setup,
              {[this] { return settings(); }, [this](const QString& message) { log(message); },
               [this](const CheckResult& result) { tellCheckFinished(result); }, [this] { tellStatus(); },
               [this] { return scriptsDir(); }, [this] { requestCheck(); }}),
      m_setup([this] { m_schedule.wake(); },
              [this](const SetupState& state) {
                  if (QVFolderWatcherDelegate* const watcherDelegate = delegate()) {
                      watcherDelegate->folderWatcherSetupChanged(state);
                  }
              },
              notificationsWanted(notifications)) {
    if (notificationsWanted(notifications)) {
        m_finished = std::make_unique<FinishedFlightLogs>(
            [this](const FinishedFlightLogs::Arrivals& arrivals) { flightLogsArrived(arrivals); });
    }
    // Construction order: the epoch, the defaults, the preferences, and only
    // then the polling thread.
    setDateOfLastCheck(QDateTime::fromMSecsSinceEpoch(0, Qt::UTC));
    m_settings.set(WatcherSettings{});
    setEnumerating(false);
    m_isSandboxed = false;
    readUserDefaults();
    m_failureMemory.restore(m_flightLogs);
    // Judged once before anything shows it, so that the first look at the
    // program already tells what stands in the way.
    m_setup.judge(m_settings.get());
    m_pollingThread =
        std::jthread([this](std::stop_token stop) { initBackgroundThreadForPollingLoop(stop); });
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
    m_check.stop();
    // The queue's worker may still be using the watcher (and the queue) until
    // it has ended, so the queue is shut down before it is destroyed.
    m_conversionQueue->shutdown();
    // No conversion runs any more: none of the scripts is needed.
    if (const std::optional<QString> scripts = scriptsDir()) {
        Leftovers::removeScripts(*scripts);
    }
    // No notification is handed on from here (its handler uses the setup
    // watch, the intake and the queue).
    m_finished.reset();
    m_failureMemory.keepIfChanged(m_flightLogs);
}

QDateTime QVFolderWatcher::dateOfLastCheck() const {
    return QDateTime::fromMSecsSinceEpoch(m_dateOfLastCheckUSecs / 1000, Qt::UTC);
}

void QVFolderWatcher::setDateOfLastCheck(const QDateTime& date) {
    m_dateOfLastCheckUSecs = date.toMSecsSinceEpoch() * 1000;
}

void QVFolderWatcher::readUserDefaults() {
    setSettings(Preferences().load());
}

QVFolderWatcher::FileURL QVFolderWatcher::readUserDefaultsURLFromDictWithKey(const QString& key) {
    const bool verbose = verboseLogging();
    const auto location =
        LocationResolver::resolve(Preferences().locationRecord(key), isSandboxed(),
                                  [this, verbose](const QString& message) { log(message, verbose); });
    return pathOf(location);
}

void QVFolderWatcher::setSettings(WatcherSettings settings) {
    // The two locations are resolved in the verbose mode given: their
    // messages obey it.
    const bool verbose = settings.verboseLogging;
    const auto logLine = [this, verbose](const QString& message) { log(message, verbose); };
    settings.folderURL = LocationResolver::resolve(settings.folderURL, isSandboxed(), logLine);
    settings.conversionUtilityURL =
        LocationResolver::resolve(settings.conversionUtilityURL, isSandboxed(), logLine);
    applySettings(std::move(settings));
}

void QVFolderWatcher::applySettings(WatcherSettings settings) {
    WatcherSettings before;
    m_settings.update(
        [&](WatcherSettings& current) { before = std::exchange(current, std::move(settings)); });
    const WatcherSettings after = m_settings.get();
    // Flight logs that came while watching was off are looked for at once.
    if (after.enabled && !before.enabled) {
        requestCheck();
    }
    if (after.enabled != before.enabled || after.folderURL != before.folderURL ||
        after.conversionUtilityURL != before.conversionUtilityURL) {
        m_setup.requestJudgement();  // wakes the loop
    }
}

void QVFolderWatcher::initBackgroundThreadForPollingLoop(std::stop_token stop) {
    m_clock->pause(CheckSchedule::kPollingPause, stop);
    while (!stop.stop_requested()) {
        pollOnce();
        m_schedule.pause(*m_clock, m_dateOfLastCheckUSecs, stop);
    }
}

void QVFolderWatcher::pollOnce() {
    m_failureMemory.keepIfChanged(m_flightLogs);
    tellArrivalsTaken(m_clock->microsecondsSinceEpoch());
    const WatcherSettings settings = m_settings.get();  // afresh on every pass
    // A check that waits on the folder is looked at first: the setup judged
    // below then knows whether the folder answers.
    m_check.watchProgress();
    // The companion is asked once a pass at most: by the judgement, or by
    // the check, before it starts.
    QVFolderWatcherDelegate* const watcherDelegate = delegate();
    std::optional<bool> installed;
    const auto companion = [&installed, watcherDelegate] {
        if (!installed && watcherDelegate) {
            installed = watcherDelegate->quorvikIsInstalled();
        }
        return installed;
    };
    // Mended: the flight logs that waited are taken at once, not at the next
    // interval.
    if (m_setup.judgeOnPass(settings, companion) == SetupWatch::Judged::Mended && settings.enabled) {
        requestCheck();
    }
    if (m_finished) {
        m_finished->follow(settings.enabled && settings.folderURL ? settings.folderURL->path : QString());
    }
    if (!settings.enabled) {
        // Nothing is checked while disabled: a notification that came just
        // before must not keep the next pause at zero.
        m_schedule.forgetNotifications();
        log(QStringLiteral("isDisabled"), settings.verboseLogging);
        return;
    }
    const qint64 now = m_clock->microsecondsSinceEpoch();
    if (!m_schedule.isDue(now, m_dateOfLastCheckUSecs, settings.folderPollingInterval, enumerating())) {
        return;
    }
    // The time is stamped before the companion test, so it moves on also when
    // the companion is missing: its message then comes once per interval.
    m_dateOfLastCheckUSecs = now;
    m_setup.judge(settings, companion().value_or(false));
    if (installed.value_or(false)) {
        m_check.start(m_setup.state());
        tellStatus();
    } else {
        SystemLog::write(QStringLiteral("Install Quorvik to use Quorvik Buddy"));
        tellCheckFinished({CheckResult::Kind::Refused, 0, true,
                           SetupState::headline(SetupState::Problem::CompanionMissing)});
    }
}

void QVFolderWatcher::flightLogsArrived(const FinishedFlightLogs::Arrivals& arrivals) {
    // Each flight log the kernel reported finished is taken alone, without a
    // scan of the whole folder: what a drop costs does not grow with the
    // folder. The folder as a whole is looked at (a check made due, a second
    // after the one before at the earliest) when a mount changed what the
    // folder is, and when the setup holds the work up (the check tells why).
    if (arrivals.remounted || !m_setup.state().isFine()) {
        m_schedule.folderNotified();
        return;
    }
    const WatcherSettings settings = m_settings.get();
    if (!settings.enabled || !settings.folderURL || settings.folderURL->path != arrivals.folder) {
        return;  // the folder is no longer the one watched
    }
    for (const QString& name : arrivals.flightLogs) {
        m_intake.takeArrival(arrivals.folder, name, settings);
    }
    m_lastArrivalUSecs = m_clock->microsecondsSinceEpoch();
    m_arrivalsTaken = true;
}

void QVFolderWatcher::tellArrivalsTaken(qint64 now) {
    // A card's worth copied in is one round, not one a log.
    if (!m_arrivalsTaken || now - m_lastArrivalUSecs < kArrivalsQuietMicroseconds ||
        m_conversionQueue->operationCount() != 0 || !m_arrivalsTaken.exchange(false)) {
        return;
    }
    tellCheckFinished({CheckResult::Kind::Arrivals, 0, true, {}});
}

void QVFolderWatcher::tellCheckFinished(const CheckResult& result) {
    if (QVFolderWatcherDelegate* const watcherDelegate = delegate()) {
        watcherDelegate->folderWatcherCheckFinished(result);
    }
}

void QVFolderWatcher::tellStatus() {
    if (QVFolderWatcherDelegate* const watcherDelegate = delegate()) {
        watcherDelegate->folderWatcherStatusChanged(statusString());
    }
}

bool QVFolderWatcher::retry(const QString& flightLogPath) {
    const bool forgotten = m_flightLogs.retry(flightLogPath);
    requestCheck();
    return forgotten;
}

void QVFolderWatcher::convertNow(const QString& flightLogPath) {
    m_flightLogs.convertAsItIs(flightLogPath);
    requestCheck();
    m_schedule.wake();
}

void QVFolderWatcher::checkFolderForChanges() {
    m_setup.judge(m_settings.get());
    m_check.start(m_setup.state());
}

bool QVFolderWatcher::folderDataIsValid() {
    m_setup.judge(m_settings.get());
    return m_check.isValid(m_setup.state());
}

void QVFolderWatcher::log(const QString& message) {
    log(message, verboseLogging());
}

void QVFolderWatcher::log(const QString& message, bool verbose) {
    QVFolderWatcherDelegate* const watcherDelegate = delegate();
    if (verbose && watcherDelegate) {
        watcherDelegate->folderWatcherLog(QStringLiteral("FolderWatcher: ") + message);
    }
}

QString QVFolderWatcher::statusString() const {
    // Flight logs that could not be converted are named only when there are any.
    const FlightLogBook::Summary flightLogs = m_flightLogs.summary(0);
    return StatusLine::of(flightLogs.counts.converted, flightLogs.notConverted, folderAnswers(),
                          !converterUnconfined().isEmpty(),
                          m_dateOfLastCheckUSecs == 0 ? std::nullopt : std::optional(dateOfLastCheck()));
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
    request.confineConverter = settings.confineConverter;
    request.confinementSetting = Preferences::keyOf(&WatcherSettings::confineConverter);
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
    request.finishedWriting = m_finished && m_finished->finishedSince(*name, item->dateModified());
    request.convertAsItIs = m_flightLogs.takeConvertAsItIs(request.flightLogPath);
    const std::optional<ConversionOutcome> outcome = m_intake.convert(request, settings, *this);
    if (!outcome) {
        return;
    }
    noteConfinement(outcome->unconfined);
    if (outcome->cause == ConversionOutcome::Cause::StillBeingWritten) {
        // Without this the log would wait for the interval (or another file's
        // notification): a copy that closed a moment ago, of a log whose
        // header cannot vouch for it, would wait a whole minute for its CSV.
        m_schedule.checkAt(m_clock->microsecondsSinceEpoch() +
                           (ConversionJob::kSettleMSecs + kAfterQuietTimeMilliseconds) * 1000);
    }
}

void QVFolderWatcher::noteConfinement(const std::optional<QString>& unconfined) {
    if (!unconfined) {
        return;  // the converter did not run
    }
    QString before;
    m_unconfined.update([&](QString& value) { before = std::exchange(value, *unconfined); });
    if (before == *unconfined) {
        return;
    }
    if (!unconfined->isEmpty()) {
        SystemLog::write(QStringLiteral("The converter runs unconfined: %1").arg(*unconfined));
    }
    tellStatus();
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
    std::lock_guard lock(m_updateItemCounter);
    m_flightLogs.csvInPlace();
    tellStatus();
}
