#pragma once

#include <QByteArrayView>
#include <QHash>
#include <QString>
#include <QStringList>
#include <cstddef>
#include <functional>

#include "CheckResult.h"
#include "preferences/WatcherSettings.h"

class FlightLogIntake;

// One scan of the watched folder: lists the folder once and hands each flight
// log in it to the intake, which decides what becomes of it. Whether a flight
// log's CSV is there, the listing itself tells, and so does it tell which logs
// share a CSV: a log whose CSV is there and is kept, and that the book has
// nothing to tell of, costs no look-up at all. It keeps no memory between runs.
class FolderScan {
public:
    using Log = std::function<void(const QString& message)>;
    // Asked every so many entries (and so also a sign that the scan moves
    // on): false ends the scan before the next entry.
    using GoOn = std::function<bool()>;

    FolderScan(FlightLogIntake& intake, GoOn goOn, Log log)
        : m_intake(intake), m_goOn(std::move(goOn)), m_log(std::move(log)) {}

    // Lists the folder and takes each flight log in it; says how many it
    // queued to convert and whether every entry was looked at.
    CheckResult scan(const QString& folder, const WatcherSettings& settings);

private:
    // Of `count` raw names (each ending in ".txt" in any case), those that
    // share what comes before ".txt" with another, by that stem.
    static QHash<QString, QStringList> namesSharingAStem(
        std::size_t count, const std::function<QByteArrayView(std::size_t)>& rawName);

    FlightLogIntake& m_intake;
    GoOn m_goOn;
    Log m_log;
};
