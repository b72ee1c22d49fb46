#pragma once

#include <QString>
#include <functional>

// The system log. Every entry goes to syslog(3) and a copy to standard error.
// A message is always handed to syslog as the argument of "%s", never as the
// format, so a percent sign in a file name is written as it is, and control
// characters in it (a line feed in a file name, escape sequences in a
// converter's output) are written escaped (\n, \t, \x1b …), so that every
// entry is exactly one line.
//
// Writing never waits on standard error: when it is a pipe or socket that
// nobody empties, the copy is dropped (syslog still gets the entry) and the
// number of dropped copies is written there once it takes lines again.
class SystemLog {
public:
    using Observer = std::function<void(const QString&)>;

    // Writes one entry. Safe to call from any thread.
    static void write(const QString& message);

    // The message as it is written: one line, control characters escaped.
    static QString escaped(const QString& message);

    // Lets a test see every entry as it is written (in addition to syslog).
    // Pass an empty function to remove the observer.
    static void setObserver(Observer observer);
};
