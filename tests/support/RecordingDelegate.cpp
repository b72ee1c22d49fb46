#include "RecordingDelegate.h"

namespace {

// A copy with an array of its own. The lists here grow in place on the
// watcher's threads: a copy that shared their array would let go of it on
// the test's thread while they grow it, which Qt does after looking at the
// share count with no ordering (ThreadSanitizer reports it as a race).
template <typename T>
QList<T> ownCopy(const QList<T>& list) {
    return QList<T>(list.cbegin(), list.cend());
}

}  // namespace

void RecordingDelegateBase::folderWatcherStatusChanged(const QString& status) {
    {
        std::lock_guard lock(m_mutex);
        m_statusLines.append(status);
    }
    m_changed.notify_all();
}

bool RecordingDelegateBase::quorvikIsInstalled() {
    ++installedQueries;
    return installed;
}

QStringList RecordingDelegateBase::statusLines() const {
    std::lock_guard lock(m_mutex);
    return ownCopy(m_statusLines);
}

QStringList RecordingDelegateBase::logLines() const {
    std::lock_guard lock(m_mutex);
    return ownCopy(m_logLines);
}

bool RecordingDelegateBase::waitForLog(const std::function<bool(const QStringList&)>& predicate,
                                       std::chrono::milliseconds deadline) const {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, deadline, [&] { return predicate(m_logLines); });
}

bool RecordingDelegateBase::waitForLogLine(const QString& line, std::chrono::milliseconds deadline) const {
    return waitForLog([&](const QStringList& lines) { return lines.contains(line); }, deadline);
}

void RecordingDelegateBase::clear() {
    std::lock_guard lock(m_mutex);
    m_statusLines.clear();
    m_logLines.clear();
}

void RecordingDelegateBase::recordLog(const QString& line) {
    {
        std::lock_guard lock(m_mutex);
        m_logLines.append(line);
    }
    m_changed.notify_all();
}

void RecordingDelegate::folderWatcherFlightLogChanged(const FlightLogRecord& record,
                                                      const FlightLogCounts& counts) {
    std::lock_guard lock(m_changesMutex);
    m_changes.append(Change{record, counts});
}

QList<RecordingDelegate::Change> RecordingDelegate::changes() const {
    std::lock_guard lock(m_changesMutex);
    return ownCopy(m_changes);
}

void RecordingDelegate::clearChanges() {
    std::lock_guard lock(m_changesMutex);
    m_changes.clear();
}

void RecordingDelegate::folderWatcherSetupChanged(const SetupState& state) {
    std::lock_guard lock(m_changesMutex);
    m_setupStates.append(state);
}

QList<SetupState> RecordingDelegate::setupStates() const {
    std::lock_guard lock(m_changesMutex);
    return ownCopy(m_setupStates);
}

void RecordingDelegate::folderWatcherCheckFinished(const CheckResult& result) {
    std::lock_guard lock(m_changesMutex);
    m_checkResults.append(result);
}

QList<CheckResult> RecordingDelegate::checkResults() const {
    std::lock_guard lock(m_changesMutex);
    return ownCopy(m_checkResults);
}
