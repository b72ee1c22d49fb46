#pragma once

#include <QString>

// Fills a folder with what a user's flight log folder holds: flight logs,
// the CSVs already made from them, and everything else a drone's card leaves
// behind (photos, videos, subtitles, a few names close to the flight log
// pattern, a few folders and symbolic links whose names match it).
class FlightLogFolder {
public:
    struct Contents {
        int flightLogs = 0;
        int csvs = 0;
        int others = 0;
        int total() const { return flightLogs + csvs + others; }
    };

    // The name of the i-th flight log and of its CSV.
    static QString flightLogName(int index);
    static QString csvName(int index);

    // Fills the folder with `entries` entries: one in a hundred a flight log,
    // each with its CSV beside it when `withCsvs` is set, the rest other files.
    static Contents fill(const QString& folder, int entries, bool withCsvs);
    // Adds `count` flight logs of `bytes` bytes each, dated an hour back.
    static void addFlightLogs(const QString& folder, int count, int bytes);
    // Adds one flight log of that name and size, dated an hour back.
    static void addFlightLogAs(const QString& folder, const QString& name, int bytes);
    // Adds `count` flight logs named as flightLogName() with their CSVs
    // beside them (a line each), all dated an hour back: converted logs.
    static void addConvertedFlightLogs(const QString& folder, int count);
    // Dates a file an hour back, so that the conversion sees a flight log that
    // is no longer being written.
    static void age(const QString& path);
    // Removes every CSV a conversion made in the folder; returns how many.
    static int removeCsvs(const QString& folder);
    // Counts the CSVs in the folder that hold exactly `bytes` bytes.
    static int countCsvs(const QString& folder, qint64 bytes);
};
