#pragma once

#include <QString>
#include <optional>

#include "ConversionOutcome.h"
#include "ConversionRequest.h"
#include "platform/core/DjiHeader.h"
#include "platform/core/FileSystem.h"

class ConversionEvents;
class QVFolderWatcherItem;

// The work one conversion does for one flight log, on the conversion queue's
// thread: decide whether a CSV is needed, write the conversion script into the
// scripts folder and hand it to the script run. It works from its request
// alone and tells its events every message.
class ConversionJob {
public:
    // How long a flight log must have been left alone before it is converted,
    // so that a log still being copied in is never converted half-written.
    static constexpr qint64 kSettleMSecs = 2000;
    // How long a flight log whose header says it is incomplete may stay
    // unchanged before it is taken to be an abandoned copy and converted as
    // it is.
    static constexpr qint64 kAbandonedMSecs = 5 * 60 * 1000;

    ConversionJob(const ConversionRequest& request, ConversionEvents& events)
        : m_request(request), m_events(events) {}

    // The whole conversion of the request's flight log.
    ConversionOutcome run();

    // Writes the item's conversion script; returns its path, or nothing on
    // any failure (the reason is logged).
    std::optional<QString> writeScript(const QVFolderWatcherItem& item,
                                       const std::optional<QString>& inputFilePath,
                                       const std::optional<QString>& outputFilePath);
    // Whether the scripts folder is there and private, made now if need be.
    bool scriptsDirExists();

private:
    // What the script gives the converter: the flight log's path, or its name
    // in the working folder the run makes.
    enum class Argument { Path, NameInWorkingFolder };
    std::optional<QString> writeScript(const QVFolderWatcherItem& item,
                                       const std::optional<QString>& inputFilePath,
                                       const std::optional<QString>& outputFilePath, Argument argument);
    enum class Readiness { Ready, StillBeingWritten, StillArriving, Abandoned };
    // Whether the flight log is as the scan saw it, complete as far as its
    // header can tell, and has been left alone long enough.
    Readiness hasSettled(const QVFolderWatcherItem& item, const FileSystem::Attributes& now,
                         const std::optional<DjiHeader>& header, qint64 openedSize) const;
    // Whether an existing scripts folder is (or has just been made) private.
    bool isPrivate(const QString& folder);

    const ConversionRequest& m_request;
    ConversionEvents& m_events;
    QString m_scriptFailure;  // why writeScript() gave nothing
};
