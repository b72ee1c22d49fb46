/*
 * Passes the companion check and non-empty log lines straight on to platform code, ignores status
 * lines and keeps no state.
 */
#include "EngineHostDelegate.h"

#include "platform/core/CompanionLookup.h"
#include "platform/core/SystemLog.h"

void EngineHostDelegate::folderWatcherStatusChanged(const QString& /*status*/) {}

bool EngineHostDelegate::quorvikIsInstalled() {
    return CompanionLookup::isInstalled();
}

void EngineHostDelegate::folderWatcherLog(const QString& line) {
    if (!line.isEmpty()) {
        SystemLog::write(line);
    }
}
