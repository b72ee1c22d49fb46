#include "QVFolderWatcher.h"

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

}  // namespace

QVFolderWatcher::QVFolderWatcher(std::shared_ptr<Clock> clock)
    : m_clock(clock ? std::move(clock) : SystemClock::shared()) {
    // Construction order: the epoch, the defaults, the queue, the preferences,
    // and only then the polling thread.
    setDateOfLastCheck(QDateTime::fromMSecsSinceEpoch(0, Qt::UTC));
    m_settings.set(WatcherSettings{});
    m_enumerating = false;
    m_isSandboxed = false;
    m_itemsConverted = 0;
    m_conversionQueue = std::make_unique<ConversionQueue>(QStringLiteral("conversionQueue"));
    readUserDefaults();
    startPollingThread();
}

QVFolderWatcher::QVFolderWatcher(QVFolderWatcherDelegate* delegate, bool sandboxed,
                                 std::shared_ptr<Clock> clock)
    : QVFolderWatcher(std::move(clock)) {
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
}

bool QVFolderWatcher::enabled() const {
    return m_settings.read([](const WatcherSettings& s) { return s.enabled; });
}

void QVFolderWatcher::setEnabled(bool value) {
    m_settings.update([value](WatcherSettings& s) { s.enabled = value; });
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
}

QVFolderWatcher::FileURL QVFolderWatcher::conversionUtilityURL() const {
    return m_settings.read([](const WatcherSettings& s) { return pathOf(s.conversionUtilityURL); });
}

void QVFolderWatcher::setConversionUtilityURL(FileURL url) {
    auto location = locationOf(std::move(url));
    m_settings.update([&location](WatcherSettings& s) { s.conversionUtilityURL = std::move(location); });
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
        m_clock->pause(kPollingPause, stop);
    }
}

void QVFolderWatcher::pollOnce() {
    const WatcherSettings settings = m_settings.get();  // afresh on every pass
    if (!settings.enabled) {
        log(QStringLiteral("isDisabled"), settings.verboseLogging);
        return;
    }
    const qint64 now = m_clock->microsecondsSinceEpoch();
    const double elapsed = static_cast<double>(now - m_dateOfLastCheckUSecs) / 1e6;
    const auto interval = static_cast<double>(settings.folderPollingInterval);
    const bool requested = m_checkRequested.exchange(false);
    if (!(elapsed > interval) && !requested) {
        return;
    }
    // The time is stamped before the companion test, so it moves on also when
    // the companion is missing: its message then comes once per interval.
    m_dateOfLastCheckUSecs = now;
    QVFolderWatcherDelegate* const watcherDelegate = delegate();
    if (watcherDelegate && watcherDelegate->quorvikIsInstalled()) {
        checkFolderForChanges();
        watcherDelegate->folderWatcherStatusChanged(statusString());
    } else {
        SystemLog::write(QStringLiteral("Install Quorvik to use Quorvik Buddy"));
    }
}

void QVFolderWatcher::requestCheck() {
    m_checkRequested = true;
}

void QVFolderWatcher::retry(const QString& flightLogPath) {
    (void)flightLogPath;
    requestCheck();
}

FlightLogCounts QVFolderWatcher::counts() const {
    FlightLogCounts counts;
    counts.converted = itemsConverted();
    return counts;
}

QList<FlightLogRecord> QVFolderWatcher::recentRecords() const {
    return {};
}

void QVFolderWatcher::checkFolderForChanges() {
    if (!folderDataIsValid()) {
        return;
    }
    if (enumerating()) {
        log(QStringLiteral("Previous check is still running, not starting another"));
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
    const FileURL folder = folderURL();
    if (!folder) {
        log(QStringLiteral("No folder specified"));
        return false;
    }
    if (!FileSystem::isDirectory(*folder)) {  // follows a final symbolic link
        log(QStringLiteral("Unable to read specified folder, it either doesnt exist or is not a directory"));
        return false;
    }
    // Trashing a flight log there would only move it within the Trash.
    if (Trash::holdsTrashedFiles(*folder)) {
        refuseCheck(QStringLiteral("Specified folder is a Trash folder, nothing is converted there: %1")
                        .arg(*folder));
        return false;
    }
    const FileURL utility = conversionUtilityURL();
    if (!utility) {
        log(QStringLiteral("No conversion utility specified"));
        return false;
    }
    // A bare name would be looked for here in the working folder but run
    // from PATH by the shell: only a full path names one converter.
    if (!utility->startsWith(u'/')) {
        refuseCheck(
            QStringLiteral("Conversion utility specified is not a full path (starting with /), nothing is "
                           "converted: %1")
                .arg(*utility));
        return false;
    }
    if (!FileSystem::exists(*utility)) {
        log(QStringLiteral("Conversion utility specified not found"));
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
    auto* const logDelegate = dynamic_cast<QVFolderWatcherLogDelegate*>(delegate());
    if (logDelegate) {
        logDelegate->folderWatcherLog(QStringLiteral("FolderWatcher: ") + message);
    }
}

QString QVFolderWatcher::statusString() const {
    const qint64 count = itemsConverted();
    const QString word = count == 1 ? QStringLiteral("file") : QStringLiteral("files");
    return QStringLiteral("%1 %2 converted, last checked %3")
        .arg(QString::number(count), word, DateFormatter::shortDateMediumTime(dateOfLastCheck()));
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
    ConversionRequest request = conversionRequest(item, settings);
    request.flightLogPath = settings.folderURL->path + u'/' + *name;
    request.csvPath = settings.folderURL->path + u'/' + *csvName;
    ConversionJob(request, *this).run();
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
