/*
 * Runs one child process with its output discarded, and reads its CPU, memory and wake-up counters
 * from ProcessStats by pid. The counters describe the child only between a successful start() and
 * its end, as QProcess gives a pid of 0 when nothing runs. waitUntilQuiet() polls the CPU counter
 * to tell when the child has settled.
 */
#include "RunningProgram.h"

#include <chrono>
#include <thread>

#include "ProcessStats.h"
#include "Stopwatch.h"

RunningProgram::RunningProgram(QString binary, QProcessEnvironment environment)
    : m_binary(std::move(binary)), m_environment(std::move(environment)) {}

RunningProgram::~RunningProgram() {
    stop();
}

bool RunningProgram::start(const QStringList& arguments) {
    m_process.setProcessEnvironment(m_environment);
    m_process.setStandardOutputFile(QProcess::nullDevice());
    m_process.setStandardErrorFile(QProcess::nullDevice());
    m_process.start(m_binary, arguments);
    return m_process.waitForStarted();
}

void RunningProgram::stop() {
    if (m_process.state() == QProcess::NotRunning) {
        return;
    }
    m_process.terminate();
    // Blocks for up to ten seconds; the wait after kill() lets QProcess collect the child before
    // m_process can be destroyed.
    if (!m_process.waitForFinished(10000)) {
        m_process.kill();
        m_process.waitForFinished();
    }
}

pid_t RunningProgram::pid() const {
    return static_cast<pid_t>(m_process.processId());
}

bool RunningProgram::running() const {
    return m_process.state() == QProcess::Running;
}

double RunningProgram::cpuSeconds() const {
    return ProcessStats::cpuSeconds(pid());
}

qint64 RunningProgram::residentKiB() const {
    return ProcessStats::residentKiB(pid());
}

qint64 RunningProgram::peakResidentKiB() const {
    return ProcessStats::peakResidentKiB(pid());
}

qint64 RunningProgram::wakeUps() const {
    return ProcessStats::wakeUps(pid());
}

bool RunningProgram::waitUntilQuiet(double window, double quietCpu, double deadline) const {
    Stopwatch since;
    Stopwatch windowStart;
    double cpuAtWindowStart = cpuSeconds();
    while (since.elapsedSeconds() < deadline && running()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const double cpu = cpuSeconds();
        // Growth counts from the window's start, not from the last poll, so slow use adds up: with
        // quietCpu 0.05, polls adding 0.02 each reach 0.06 at the third and restart the window.
        if (cpu - cpuAtWindowStart > quietCpu) {
            windowStart.restart();
            cpuAtWindowStart = cpu;
        } else if (windowStart.elapsedSeconds() >= window) {
            return true;
        }
    }
    return false;
}

QProcessEnvironment RunningProgram::offscreen(QProcessEnvironment environment) {
    // The environment came by value, so the caller's own keeps its display.
    environment.remove(QStringLiteral("DISPLAY"));
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    environment.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    return environment;
}
