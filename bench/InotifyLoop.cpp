/*
 * Runs a shell pipeline in which inotifywait feeds file names to a read loop. start() returns true
 * only after the watch is reported, so files arriving later are heard.
 */
#include "InotifyLoop.h"

#include <signal.h>
#include <unistd.h>

InotifyLoop::InotifyLoop(QString folder, QString command, QStringList extra)
    : m_folder(std::move(folder)), m_command(std::move(command)), m_extra(std::move(extra)) {}

InotifyLoop::~InotifyLoop() {
    // A stopped process has id 0, and kill() with 0 would signal the benchmark's own group.
    if (m_process.state() != QProcess::NotRunning) {
        ::kill(-static_cast<pid_t>(m_process.processId()), SIGTERM);
        m_process.waitForFinished(5000);
    }
}

bool InotifyLoop::start(const QProcessEnvironment& environment) {
    m_process.setProcessEnvironment(environment);
    // Makes the shell's id the group id, which the destructor's negative id relies on.
    m_process.setChildProcessModifier([] { ::setpgid(0, 0); });
    // "loop" fills $0, so the folder becomes $1. Written CSVs do not match *.txt and cannot
    // retrigger the command.
    m_process.start(
        QStringLiteral("/bin/sh"),
        QStringList{QStringLiteral("-c"),
                    QStringLiteral("inotifywait -m -e close_write,moved_to --format '%f' \"$1\" | "
                                   "while IFS= read -r f; do case \"$f\" in DJIFlightRecord*.txt) ") +
                        m_command + QStringLiteral(" > \"$1/${f%.txt}_DPT.csv\" ;; esac; done"),
                    QStringLiteral("loop"), m_folder} +
            m_extra);
    if (!m_process.waitForStarted(10000)) {
        return false;
    }
    QByteArray said;
    while (!said.contains("Watches established")) {
        said += m_process.readAllStandardError();
        if (!said.contains("Watches established") && !m_process.waitForReadyRead(10000) &&
            m_process.state() != QProcess::Running) {
            return false;
        }
    }
    return true;
}
