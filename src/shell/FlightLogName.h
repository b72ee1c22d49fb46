#pragma once

#include <QDateTime>
#include <QString>
#include <optional>

// What a flight log's file name tells a pilot: DJI names each record after
// the flight's start, "DJIFlightRecord_2019-02-27_[16-36-24].txt", and that
// date and time is what one looks for in a list, not the name.
class FlightLogName {
public:
    // The flight's start as the name gives it (the drone's own clock, no time
    // zone); none when the name does not follow DJI's pattern.
    static std::optional<QDateTime> flightTime(const QString& fileName);
    // The start in the user's words, "27 Feb 2019, 16:36"; empty when the
    // name does not tell.
    static QString flightTimeText(const QString& fileName);
};
