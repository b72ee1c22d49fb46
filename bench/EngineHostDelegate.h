#pragma once

#include "watcher/QVFolderWatcherDelegate.h"

// The delegate of the engine-only host: what the program's application
// controller does for the watcher, without a tray icon or a popover. The
// companion is looked up as the program looks it up, log lines go to the
// system log, and status lines have nothing to show them.
class EngineHostDelegate : public QVFolderWatcherDelegate {
public:
    void folderWatcherStatusChanged(const QString& status) override;
    bool quorvikIsInstalled() override;
    void folderWatcherLog(const QString& line) override;
};
