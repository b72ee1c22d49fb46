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
    // A list of its own, not one sharing the capture's array: the array's
    // reference count is checked inside Qt, where ThreadSanitizer cannot see
    // that the logging thread's next append waits for the copy to let go.
    QStringList copy;
    copy.reserve(m_lines.size());
    for (const QString& line : m_lines) {
        copy.append(line);
    }
    return copy;
}

int LogCapture::count(const QString& line) const {
    std::lock_guard lock(m_mutex);
    return static_cast<int>(m_lines.count(line));
}
