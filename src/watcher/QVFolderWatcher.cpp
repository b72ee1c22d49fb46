#include "QVFolderWatcher.h"

#include "FolderScan.h"
#include "conversion/ConversionJob.h"
#include "conversion/ScriptRun.h"
#include "platform/core/AppPaths.h"
#include "platform/core/Bookmark.h"
#include "platform/core/Clock.h"
#include "platform/core/DateFormatter.h"
#include "platform/core/FileSystem.h"
#include "platform/core/SystemClock.h"
#include "platform/core/SystemLog.h"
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
    m_enabled = false;
    m_enumerating = false;
    m_folderPollingInterval = Preferences::kDefaultPollingInterval;
    m_isSandboxed = false;
    m_itemsConverted = 0;
    m_verboseLogging = false;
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
    if (!enabled()) {
        log(QStringLiteral("isDisabled"));
        return;
    }
    const qint64 now = m_clock->microsecondsSinceEpoch();
    const double elapsed = static_cast<double>(now - m_dateOfLastCheckUSecs) / 1e6;
    const auto interval = static_cast<double>(folderPollingInterval());
    if (!(elapsed > interval)) {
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
    const FileURL utility = conversionUtilityURL();
    if (!utility) {
        log(QStringLiteral("No conversion utility specified"));
        return false;
    }
    if (!FileSystem::exists(*utility)) {
        log(QStringLiteral("Conversion utility specified not found"));
        return false;
    }
    return true;
}

void QVFolderWatcher::log(const QString& message) {
    if (!verboseLogging()) {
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

void QVFolderWatcher::convertItem(const std::shared_ptr<QVFolderWatcherItem>& item) {
    ConversionJob(*this).convertItem(item);
}

std::optional<QString> QVFolderWatcher::convertItemWriteScript(const QVFolderWatcherItem& item,
                                                               const std::optional<QString>& inputFilePath,
                                                               const std::optional<QString>& outputFilePath) {
    return ConversionJob(*this).convertItemWriteScript(item, inputFilePath, outputFilePath);
}

void QVFolderWatcher::convertItemExecuteScript(const QString& scriptPath, const QString& inputFilePath,
                                               const QString& outputFilePath) {
    ScriptRun(*this).convertItemExecuteScript(scriptPath, inputFilePath, outputFilePath);
}

std::optional<QString> QVFolderWatcher::scriptsDir() const {
    return AppPaths::scriptsDir(isSandboxed());
}

bool QVFolderWatcher::scriptsDirExists() {
    return ConversionJob(*this).scriptsDirExists();
}

void QVFolderWatcher::readUserDefaults() {
    const Preferences preferences;
    setEnabled(preferences.boolForKey(Preferences::kFolderWatcherEnabled));
    setOverwriteExistingCSV(preferences.boolForKey(Preferences::kOverwriteExistingCSV));
    setDeleteFlightLogAfterConverting(preferences.boolForKey(Preferences::kDeleteFlightLogAfterConverting));
    // Verbose logging is in place before the two location reads, whose
    // messages obey it.
    setVerboseLogging(preferences.boolForKey(Preferences::kVerboseLogging));
    setFolderURL(readUserDefaultsURLFromDictWithKey(QLatin1String(Preferences::kFolderURLDict)));
    setConversionUtilityURL(
        readUserDefaultsURLFromDictWithKey(QLatin1String(Preferences::kConversionUtilityURLDict)));
    setFolderPollingInterval(preferences.folderWatcherPollingInterval());
}

QVFolderWatcher::FileURL QVFolderWatcher::readUserDefaultsURLFromDictWithKey(const QString& key) {
    const auto record = Preferences().locationRecord(key);
    if (!record) {
        return std::nullopt;
    }
    const QString pathURL = record->path;
    if (!isSandboxed() || !record->bookmarkData) {
        return pathURL;
    }
    const Bookmark::Resolution resolution = Bookmark::resolve(*record->bookmarkData);
    if (resolution.error || resolution.stale) {
        if (resolution.error) {
            log(QStringLiteral("Error: %1").arg(*resolution.error));
        }
        if (resolution.stale) {
            log(QStringLiteral("Error: Sandbox Security Bookmark is stale or does not exist for path: %1")
                    .arg(record->path));
        }
        return std::nullopt;
    }
    const QString resolvedPath = resolution.path.value_or(pathURL);
    log(QStringLiteral("Start Accessing SS URL: %1").arg(resolvedPath));
    Bookmark::startAccessing(resolvedPath);
    // The path of the record is used, never the resolved one.
    return pathURL;
}
