#pragma once

#include <QString>
#include <optional>

// Two flight logs whose names differ only in the letter case of ".txt"
// ("DJIFlightRecord_A.TXT" and "DJIFlightRecord_A.txt") make the same CSV:
// only the first by name is converted, and the other stays as it is.
class FlightLogBook;

class TwinRule {
public:
    // The log a flight log shares its CSV with and is held back for: as the
    // book keeps it, or else as found in the folder; none when there is none.
    static std::optional<QString> twinOf(const FlightLogBook& book, const QString& folder,
                                         const QString& name);

    // The name of another flight log in the folder that would make the same
    // CSV as the one named and comes first by name; none when there is none.
    static std::optional<QString> earlierTwinOnDisk(const QString& folder, const QString& name);
};
