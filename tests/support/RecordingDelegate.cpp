#include "RecordingDelegate.h"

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
    return m_statusLines;
}

QStringList RecordingDelegateBase::logLines() const {
    std::lock_guard lock(m_mutex);
    return m_logLines;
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
    return m_changes;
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
    return m_setupStates;
}

void RecordingDelegate::folderWatcherCheckFinished(const CheckResult& result) {
    std::lock_guard lock(m_changesMutex);
    m_checkResults.append(result);
}

QList<CheckResult> RecordingDelegate::checkResults() const {
    std::lock_guard lock(m_changesMutex);
    return m_checkResults;
}
