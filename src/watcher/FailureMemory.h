#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include "FlightLogBook.h"

// The failed flight logs the watcher keeps across a restart, in the state
// file "flight-logs.json" of the program's state folder: a known-bad log stays
// parked and quiet after a restart until it changes. A file that cannot be
// read, or does not read as ours, is set aside with a log line and never
// holds the start up.
class FailureMemory {
public:
    static constexpr const char* kFileName = "flight-logs.json";

    // Takes back into the book what an earlier run kept; a file that cannot
    // be read is told in the system log and left for the next save to replace.
    void restore(FlightLogBook& book);
    // Keeps the book's failures when they changed since the last time. A
    // failure to keep them is told in the system log, once for each reason.
    void keepIfChanged(FlightLogBook& book);

    // What an earlier run kept; empty when nothing was kept or it could not be
    // read (why then says so).
    static QList<FlightLogBook::Failure> load(QString* why);
    // Keeps these, replacing what was kept. Returns whether they are kept.
    static bool save(const QList<FlightLogBook::Failure>& failures, QString* error);

    // The file's content, and back: a failure that does not read whole is left out.
    static QByteArray encode(const QList<FlightLogBook::Failure>& failures);
    static std::optional<QList<FlightLogBook::Failure>> decode(const QByteArray& data, QString* why);

private:
    QString m_lastError;
};
