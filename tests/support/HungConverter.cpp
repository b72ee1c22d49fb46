/*
 * Follows a process through the id it writes to a file, whose path is handed over in an
 * environment variable set for the object's lifetime. waitUntilStarted() reads the id into m_pid,
 * and until then end() and waitUntilGone() return true without doing anything.
 */
#include "HungConverter.h"

#include <signal.h>

#include <QDeadlineTimer>
#include <QFile>
#include <thread>

HungConverter::HungConverter(const QString& pidFile) : m_pidFile(pidFile) {
    qputenv("QUORVIK_TEST_PIDFILE", QFile::encodeName(pidFile));
}

HungConverter::~HungConverter() {
    end();
    qunsetenv("QUORVIK_TEST_PIDFILE");
}

bool HungConverter::waitUntilStarted(std::chrono::milliseconds deadline) {
    QDeadlineTimer timer(deadline);
    while (m_pid <= 0) {
        QFile file(m_pidFile);
        if (file.open(QIODevice::ReadOnly)) {
            const QByteArray text = file.readAll().trimmed();
            // The file can exist before the id is in it, so an empty one means looking again.
            if (!text.isEmpty()) {
                m_pid = static_cast<pid_t>(text.toLong());
                break;
            }
        }
        if (timer.hasExpired()) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return m_pid > 0;
}

bool HungConverter::end(std::chrono::milliseconds deadline) {
    if (m_pid <= 0) {
        return true;
    }
    ::kill(m_pid, SIGKILL);
    return waitUntilGone(deadline);
}

bool HungConverter::waitUntilGone(std::chrono::milliseconds deadline) {
    if (m_pid <= 0) {
        return true;
    }
    // Whatever started it collects it at once.
    QDeadlineTimer timer(deadline);
    // Signal 0 only tests whether the id exists. A killed process keeps its id until its parent
    // collects it, so this waits for that too.
    while (::kill(m_pid, 0) == 0) {
        if (timer.hasExpired()) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    m_pid = 0;
    return true;
}
