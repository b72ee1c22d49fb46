#pragma once

#include <QStringList>
#include <mutex>

// Collects what is written to the system log while it exists.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();

    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    QStringList lines() const;
    int count(const QString& line) const;

private:
    mutable std::mutex m_mutex;
    QStringList m_lines;
};
