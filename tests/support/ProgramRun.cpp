/*
 * Starts a child program, waits on its output or its end, and turns the end into one number. Both
 * output channels are drained into byte buffers that only grow, so a count covers the whole run
 * and text stays readable after the exit. A child still running at destruction is killed.
 */
#include "ProgramRun.h"

#include <QDeadlineTimer>
#include <QProcessEnvironment>

QString programBinary() {
    return QStringLiteral(QUORVIK_BUDDY_BINARY);
}

QProcessEnvironment ProgramRun::headlessEnvironment() {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove("DISPLAY");
    environment.remove("WAYLAND_DISPLAY");
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    return environment;
}

ProgramRun::ProgramRun(const QStringList& arguments) : ProgramRun(arguments, headlessEnvironment()) {}

ProgramRun::ProgramRun(const QStringList& arguments, const QProcessEnvironment& environment,
                       const QString& program, const QStringList& inFront) {
    m_process.setProcessEnvironment(environment);
    m_process.setProcessChannelMode(QProcess::SeparateChannels);
    if (inFront.isEmpty()) {
        m_process.start(program, arguments);
    } else {
        // With {"setpriv", "--x"} in front, program "p" and argument "-a", this runs setpriv with
        // --x p -a.
        m_process.start(inFront.constFirst(), inFront.mid(1) + QStringList{program} + arguments);
    }
    m_process.waitForStarted();
}

int ProgramRun::waitForExit(std::chrono::milliseconds deadline) {
    if (!m_process.waitForFinished(static_cast<int>(deadline.count()))) {
        return -1;
    }
    output();
    standardOutput();
    return m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1;
}

QString ProgramRun::standardOutput() {
    m_stdout += m_process.readAllStandardOutput();
    return QString::fromUtf8(m_stdout);
}

ProgramRun::~ProgramRun() {
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished();
    }
}

// The buffer holds bytes and is decoded afresh as a whole, so a UTF-8 character split between two
// reads still comes out right.
QString ProgramRun::output() {
    m_stderr += m_process.readAllStandardError();
    return QString::fromUtf8(m_stderr);
}

int ProgramRun::countInOutput(const QString& text) {
    return static_cast<int>(output().count(text));
}

bool ProgramRun::waitForOutput(const QString& text, int times, std::chrono::milliseconds deadline) {
    QDeadlineTimer timer(deadline);
    while (countInOutput(text) < times) {
        if (timer.hasExpired() || m_process.state() == QProcess::NotRunning) {
            // Text may have arrived between the loop's count and this check, so the last word
            // belongs to a fresh count.
            return countInOutput(text) >= times;
        }
        // This waits on the read channel, standard output by default; the short slice gets
        // standard error looked at regardless.
        m_process.waitForReadyRead(100);
    }
    return true;
}

// A program that dies of the signal itself gives -1; an exit code needs it to leave normally.
// After a missed deadline it runs on until the destructor.
int ProgramRun::terminate(std::chrono::milliseconds deadline) {
    m_process.terminate();
    if (!m_process.waitForFinished(static_cast<int>(deadline.count()))) {
        return -1;
    }
    output();
    return m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1;
}
