#pragma once

#include <QString>
#include <functional>

// The system log. Every entry goes to syslog(3) and, because the log is opened
// with LOG_PERROR, to standard error as well. A message is always handed to
// syslog as the argument of "%s", never as the format, so a percent sign in a
// file name is written as it is.
class SystemLog {
public:
    using Observer = std::function<void(const QString&)>;

    // Writes one entry. Safe to call from any thread.
    static void write(const QString& message);

    // Lets a test see every entry as it is written (in addition to syslog).
    // Pass an empty function to remove the observer.
    static void setObserver(Observer observer);
};
