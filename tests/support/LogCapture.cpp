#include "LogCapture.h"

#include "platform/core/SystemLog.h"

LogCapture::LogCapture() {
    SystemLog::setObserver([this](const QString& line) {
        std::lock_guard lock(m_mutex);
        m_lines.append(line);
    });
}

LogCapture::~LogCapture() {
    SystemLog::setObserver({});
}

QStringList LogCapture::lines() const {
    std::lock_guard lock(m_mutex);
    return m_lines;
}

int LogCapture::count(const QString& line) const {
    std::lock_guard lock(m_mutex);
    return static_cast<int>(m_lines.count(line));
}
