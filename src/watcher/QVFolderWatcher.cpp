#include "QVFolderWatcher.h"

#include <algorithm>
#include <cstdlib>

#include "CandidateRule.h"
#include "FailureMemory.h"
#include "FolderScan.h"
#include "LocationResolver.h"
#include "StatusLine.h"
#include "ValidityTest.h"
#include "conversion/ConversionJob.h"
#include "conversion/ConversionRequest.h"
#include "conversion/QVFolderWatcherItem.h"
#include "conversion/ScriptRun.h"
#include "platform/core/AppPaths.h"
#include "platform/core/Clock.h"
#include "platform/core/FileSystem.h"
#include "platform/core/SystemClock.h"
#include "platform/core/SystemLog.h"
#include "platform/core/Trash.h"
#include "preferences/Preferences.h"

namespace {

constexpr double kCancelPause = 0.1;
constexpr double kCancelWaitLimit = 10.0;
// A log left for its quiet time is looked at again this long after the quiet
// time would be over, so that its file's age is sure to have passed it.
constexpr qint64 kAfterQuietTimeMilliseconds = 100;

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
      m_setup([this] { wakePollingLoop(); },
              [this](const SetupState& state) {
                  if (QVFolderWatcherDelegate* const watcherDelegate = delegate()) {
                      watcherDelegate->folderWatcherSetupChanged(state);
                  }
              },
              notificationsWanted(notifications)) {
    if (notificationsWanted(notifications)) {
        // What keeps a copy of many flight logs to a handful of checks is
        // that the checks they make due come a second apart at least.
        m_finished = std::make_unique<FinishedFlightLogs>(
            [this](const FinishedFlightLogs::Arrivals& arrivals) { flightLogsArrived(arrivals); });
    }
    // Construction order: the epoch, the defaults, the queue, the preferences,
    // and only then the polling thread.
    setDateOfLastCheck(QDateTime::fromMSecsSinceEpoch(0, Qt::UTC));
    m_settings.set(WatcherSettings{});
    m_enumerating = false;
    m_isSandboxed = false;
    m_conversionQueue = std::make_unique<ConversionQueue>(QStringLiteral("conversionQueue"));
    readUserDefaults();
    m_failureMemory.restore(m_flightLogs);
    // Judged once before anything shows it, so that the first look at the
    // program already tells what stands in the way.
    m_setup.judge(m_settings.get());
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
    // No notification is handed on from here (its handler uses the setup
    // watch and the queue); the queue's worker, which asks it what was
    // finished, has ended.
    m_finished.reset();
    m_failureMemory.keepIfChanged(m_flightLogs);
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
    m_clock->pause(CheckSchedule::kPollingPause, stop);
    while (!stop.stop_requested()) {
        pollOnce();
        m_schedule.pause(*m_clock, m_dateOfLastCheckUSecs, stop);
    }
}

QString QVFolderWatcher::notifiedFolder() const {
    return m_finished ? m_finished->folder() : QString();
}

void QVFolderWatcher::pollOnce() {
    m_failureMemory.keepIfChanged(m_flightLogs);
    tellArrivalsTaken(m_clock->microsecondsSinceEpoch());
    const WatcherSettings settings = m_settings.get();  // afresh on every pass
    // A check that waits on the folder is looked at first: the setup judged
    // below then knows whether the folder answers.
    watchTheRunningCheck();
    QVFolderWatcherDelegate* const watcherDelegate = delegate();
    const auto companion = [watcherDelegate] {
        return watcherDelegate ? std::optional(watcherDelegate->quorvikIsInstalled()) : std::nullopt;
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
    const bool installed = watcherDelegate && watcherDelegate->quorvikIsInstalled();
    m_setup.judge(settings, installed);
    if (installed) {
        checkFolderForChanges(m_setup.state());
        watcherDelegate->folderWatcherStatusChanged(statusString());
    } else {
        SystemLog::write(QStringLiteral("Install Quorvik to use Quorvik Buddy"));
        tellCheckFinished({CheckResult::Kind::Refused, 0, true,
                           SetupState::headline(SetupState::Problem::CompanionMissing)});
    }
}

void QVFolderWatcher::flightLogsArrived(const FinishedFlightLogs::Arrivals& arrivals) {
    // Each flight log the kernel reported finished is looked at alone, on the
    // conversion queue, without a scan of the whole folder: what a drop costs
    // does not grow with the folder. The folder as a whole is looked at (a
    // check made due, a second after the one before at the earliest) when a
    // mount changed what the folder is, and when the setup holds the work up
    // (the check tells why).
    if (arrivals.remounted || !m_setup.state().isFine()) {
        m_schedule.flightLogFinished();
        return;
    }
    for (const QString& name : arrivals.flightLogs) {
        m_conversionQueue->addOperationUnlessPending(
            [this, folder = arrivals.folder, name] { lookAtArrival(folder, name); }, name);
    }
    m_lastArrivalUSecs = m_clock->microsecondsSinceEpoch();
    m_arrivalsTaken = true;
}

void QVFolderWatcher::tellArrivalsTaken(qint64 now) {
    // The round of work that flight logs taken alone made is over once
    // nothing waits or converts, a second after the last of them came at
    // the earliest (a card's worth copied in is one round, not one a log).
    if (!m_arrivalsTaken || now - m_lastArrivalUSecs < kArrivalsQuietMicroseconds ||
        m_conversionQueue->operationCount() != 0 || !m_arrivalsTaken.exchange(false)) {
        return;
    }
    tellCheckFinished({CheckResult::Kind::Arrivals, 0, true, {}});
}

bool QVFolderWatcher::mayHaveATwin(const QString& folder, const QString& name,
                                   const FileSystem::Attributes& attributes) {
    // Of two logs that make one CSV, the listing decides which is converted.
    // A name whose ".txt" is not all lower case has one, or is one; a name
    // ending in ".txt" has one when another letter case of it is there as
    // another file. (Where the file system ignores case, each of those names
    // finds the log itself.)
    if (!name.endsWith(QLatin1String(".txt"), Qt::CaseSensitive)) {
        return true;
    }
    const QString stem = folder + u'/' + name.chopped(4) + u'.';
    for (const QLatin1String extension :
         {QLatin1String("txT"), QLatin1String("tXt"), QLatin1String("tXT"), QLatin1String("Txt"),
          QLatin1String("TxT"), QLatin1String("TXt"), QLatin1String("TXT")}) {
        const std::optional<FileSystem::Attributes> other = FileSystem::attributes(stem + extension);
        if (other && !other->sameFileAs(attributes)) {
            return true;
        }
    }
    return false;
}

void QVFolderWatcher::lookAtArrival(const QString& folder, const QString& name) {
    const WatcherSettings settings = m_settings.get();
    if (!settings.enabled || !settings.folderURL || settings.folderURL->path != folder) {
        return;  // the folder is no longer the one watched
    }
    // The same steps as a scan takes for one flight log it lists.
    const QString path = folder + u'/' + name;
    const std::optional<FileSystem::Attributes> attributes = FileSystem::attributes(path);
    if (!attributes ||
        !CandidateRule::isCandidate(name, attributes->isDirectory, attributes->isSymbolicLink)) {
        return;  // gone again, or not a flight log
    }
    if (mayHaveATwin(folder, name, *attributes)) {
        m_schedule.flightLogFinished();
        return;
    }
    log(QStringLiteral("Found candidate item: %1").arg(name), settings.verboseLogging);
    const QString csvPath = folder + u'/' + QVFolderWatcherItem::csvNameFor(name);
    const bool csvWillBeKept = !settings.overwriteExistingCSV && FileSystem::existsWithoutFollowing(csvPath);
    if (csvWillBeKept && m_flightLogs.foundWithItsCsv(path)) {
        return;
    }
    auto item = std::make_shared<QVFolderWatcherItem>();
    item->setName(name);
    item->setSize(attributes->size);
    item->setDateCreated(attributes->created);
    item->setDateModified(attributes->modified);
    const FlightLogBook::Version version{attributes->size, attributes->modified, attributes->device,
                                         attributes->inode};
    if (m_flightLogs.candidateFound(path, csvPath, version, csvWillBeKept)) {
        convertItem(item);
    }
}

void QVFolderWatcher::tellCheckFinished(const CheckResult& result) {
    if (QVFolderWatcherDelegate* const watcherDelegate = delegate()) {
        watcherDelegate->folderWatcherCheckFinished(result);
    }
}

void QVFolderWatcher::wakePollingLoop() {
    m_schedule.wake();
}

void QVFolderWatcher::requestCheck() {
    m_schedule.request();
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

void QVFolderWatcher::tellActivity(const FlightLogRecord& record, const FlightLogCounts& counts) {
    if (QVFolderWatcherDelegate* const watcherDelegate = delegate()) {
        watcherDelegate->folderWatcherFlightLogChanged(record, counts);
    }
}

void QVFolderWatcher::checkFolderForChanges() {
    m_setup.judge(m_settings.get());
    checkFolderForChanges(m_setup.state());
}

void QVFolderWatcher::checkFolderForChanges(const SetupState& setup) {
    if (!folderDataIsValid(setup)) {
        const std::optional<SetupState::Cause> cause = setup.firstHolding();
        tellCheckFinished(
            {CheckResult::Kind::Refused, 0, true, cause ? SetupState::describe(*cause) : QString()});
        return;
    }
    if (enumerating()) {
        log(QStringLiteral("Previous check is still running, not starting another"));
        tellCheckFinished({CheckResult::Kind::AlreadyRunning, 0, false, {}});
        return;
    }
    // The flag is raised here, before the thread starts, so that a check on
    // the next pass can never start a second scan; the scan clears it last.
    setEnumerating(true);
    m_checkProgress.note();
    std::lock_guard lock(m_scanThreadMutex);
    if (m_scanThread.joinable()) {
        m_scanThread.join();  // the previous scan has cleared the flag: it is ending or ended
    }
    m_scanThread = std::jthread([this](std::stop_token stop) { runCheck(stop); });
}

void QVFolderWatcher::runCheck(std::stop_token stop) {
    const QString folder = folderURL().value_or(QString());
    m_leftovers.clear(scriptsDir(), folder);
    noteCheckProgress();
    log(QStringLiteral("Checking for changes in: %1").arg(folder));
    FolderScan(*this).enumerateFolderContents(stop);
}

void QVFolderWatcher::noteCheckProgress() {
    m_checkProgress.note();
}

bool QVFolderWatcher::folderAnswers() const {
    return m_checkProgress.folderAnswers();
}

void QVFolderWatcher::watchTheRunningCheck() {
    const CheckProgress::Change change = m_checkProgress.look(enumerating());
    if (change == CheckProgress::Change::None) {
        return;
    }
    const QString folder = folderURL().value_or(QString());
    if (change == CheckProgress::Change::AnswersAgain) {
        SystemLog::write(QStringLiteral("FolderWatcher: The watched folder answers again: %1").arg(folder));
        m_setup.setFolderNotAnswering({});
    } else {
        // The user is told instead of every later check quietly not starting.
        SystemLog::write(QStringLiteral("FolderWatcher: The watched folder does not answer, its check has "
                                        "waited %1 seconds: %2")
                             .arg(kNoAnswerSeconds)
                             .arg(folder));
        m_setup.setFolderNotAnswering(folder);
    }
    if (QVFolderWatcherDelegate* const watcherDelegate = delegate()) {
        watcherDelegate->folderWatcherStatusChanged(statusString());
    }
}

void QVFolderWatcher::waitForScanToFinish() {
    std::lock_guard lock(m_scanThreadMutex);
    if (m_scanThread.joinable()) {
        m_scanThread.join();
    }
}

bool QVFolderWatcher::folderDataIsValid() {
    m_setup.judge(m_settings.get());
    return folderDataIsValid(m_setup.state());
}

bool QVFolderWatcher::folderDataIsValid(const SetupState& setup) {
    if (const std::optional<ValidityTest::Finding> finding = ValidityTest::of(setup)) {
        if (finding->refusal) {
            refuseCheck(finding->message);
        } else {
            log(finding->message);
        }
        return false;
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
    if (QVFolderWatcherDelegate* const watcherDelegate = delegate()) {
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
    // A CSV that is there and is to be kept makes this a look that changes
    // nothing: no "converting" for it.
    const bool csvWillBeKept =
        !settings.overwriteExistingCSV && FileSystem::existsWithoutFollowing(request.csvPath);
    // While the folder or the converter stands in the way, a log waits
    // rather than fail (and use up its tries) for what is no fault of its own.
    if (holdForSetup(request, csvWillBeKept)) {
        return;
    }
    if (!csvWillBeKept) {
        // Of two logs that would make the same CSV only the first by name is
        // converted; the other stays as it is. The scan decided which.
        if (const std::optional<QString> twin = m_flightLogs.twinOf(request.flightLogPath)) {
            if (m_flightLogs.holdAsTwin(request.flightLogPath, request.csvPath, *twin)) {
                log(QStringLiteral("Not converting %1: it shares its CSV with %2").arg(*name, *twin));
            }
            return;
        }
        m_flightLogs.conversionStarting(request.flightLogPath, request.csvPath,
                                        FileSystem::existsWithoutFollowing(request.csvPath));
    }
    const ConversionOutcome outcome = ConversionJob(request, *this).run();
    noteConfinement(outcome.unconfined);
    if (outcome.cause == ConversionOutcome::Cause::StillBeingWritten) {
        checkAfterQuietTime();
    }
    // A failure may come from the setup going wrong under the run (the
    // converter removed or made unrunnable): judged again, that is no fault
    // of the log's either.
    if (outcome.isFailed() && outcome.cause != ConversionOutcome::Cause::Abandoned) {
        m_setup.judge(m_settings.get());
        if (holdForSetup(request, false)) {
            return;
        }
    }
    const FlightLogBook::Version version{item->size(), item->dateModified(), std::nullopt, std::nullopt};
    m_flightLogs.conversionFinished(request.flightLogPath, request.csvPath, version, outcome);
}

bool QVFolderWatcher::holdForSetup(const ConversionRequest& request, bool csvWillBeKept) {
    if (!m_setup.state().holdsConversions()) {
        return false;
    }
    // Judged again before a log is held: what was judged may be mended by
    // now, and then the logs held before are taken at once.
    if (m_setup.judge(m_settings.get()) == SetupWatch::Judged::Mended) {
        requestCheck();
        wakePollingLoop();
    }
    const SetupState setup = m_setup.state();
    if (!setup.holdsConversions()) {
        return false;
    }
    if (!csvWillBeKept) {
        m_flightLogs.conversionHeld(request.flightLogPath, request.csvPath,
                                    QStringLiteral("waits until this is mended: %1")
                                        .arg(SetupState::describe(*setup.firstHolding())));
    }
    return true;
}

void QVFolderWatcher::noteConfinement(const std::optional<QString>& unconfined) {
    if (!unconfined) {
        return;  // the converter did not run
    }
    QString before;
    m_unconfined.update([&](QString& value) {
        before = value;
        value = *unconfined;
    });
    if (before == *unconfined) {
        return;
    }
    if (!unconfined->isEmpty()) {
        SystemLog::write(QStringLiteral("The converter runs unconfined: %1").arg(*unconfined));
    }
    if (QVFolderWatcherDelegate* const watcherDelegate = delegate()) {
        watcherDelegate->folderWatcherStatusChanged(statusString());
    }
}

void QVFolderWatcher::checkAfterQuietTime() {
    // Without this the log would wait for the interval (or another file's
    // notification): a copy that closed a moment ago, of a log whose header
    // cannot vouch for it, would wait a whole minute for its CSV.
    m_schedule.checkAt(m_clock->microsecondsSinceEpoch() +
                       (ConversionJob::kSettleMSecs + kAfterQuietTimeMilliseconds) * 1000);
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
    m_flightLogs.csvInPlace();
    if (QVFolderWatcherDelegate* const watcherDelegate = delegate()) {
        watcherDelegate->folderWatcherStatusChanged(statusString());
    }
}

void QVFolderWatcher::readUserDefaults() {
    setSettings(Preferences().load());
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

QVFolderWatcher::FileURL QVFolderWatcher::readUserDefaultsURLFromDictWithKey(const QString& key) {
    const bool verbose = verboseLogging();
    const auto location =
        LocationResolver::resolve(Preferences().locationRecord(key), isSandboxed(),
                                  [this, verbose](const QString& message) { log(message, verbose); });
    return location ? FileURL(location->path) : std::nullopt;
}
