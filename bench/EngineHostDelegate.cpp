#include "EngineHostDelegate.h"

#include "platform/CompanionLookup.h"
#include "platform/SystemLog.h"

void EngineHostDelegate::folderWatcherStatusChanged(const QString& /*status*/) {}

bool EngineHostDelegate::quorvikIsInstalled() {
    return CompanionLookup::isInstalled();
}

void EngineHostDelegate::folderWatcherLog(const QString& line) {
    if (!line.isEmpty()) {
        SystemLog::write(line);
    }
}
