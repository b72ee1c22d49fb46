#pragma once

#include <QString>
#include <memory>
#include <optional>

#include "platform/core/FileSystem.h"

class QVFolderWatcher;
class QVFolderWatcherItem;

// The work one conversion operation does for one flight log, on the
// conversion queue's thread: decide whether a CSV is needed, write the
// conversion script into the scripts folder and hand it to the script run.
// Every message goes through the watcher's log.
class ConversionJob {
public:
    // How long a flight log must have been left alone before it is converted,
    // so that a log still being copied in is never converted half-written.
    static constexpr qint64 kSettleMSecs = 2000;

    explicit ConversionJob(QVFolderWatcher& watcher) : m_watcher(watcher) {}

    void convertItem(const std::shared_ptr<QVFolderWatcherItem>& item);
    std::optional<QString> convertItemWriteScript(const QVFolderWatcherItem& item,
                                                  const std::optional<QString>& inputFilePath,
                                                  const std::optional<QString>& outputFilePath);
    std::optional<QString> scriptsDir() const;
    bool scriptsDirExists();

private:
    // Whether the flight log is as the scan saw it and has been left alone
    // long enough.
    static bool hasSettled(const QVFolderWatcherItem& item, const FileSystem::Attributes& now);
    // Whether an existing scripts folder is (or has just been made) private.
    bool isPrivate(const QString& folder);

    QVFolderWatcher& m_watcher;
};
