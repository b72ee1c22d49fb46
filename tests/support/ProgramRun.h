#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <chrono>

// The program binary under test.
QString programBinary();

// The real program, started in the current (test) environment with no display,
// its standard error collected as it comes.
class ProgramRun {
public:
    explicit ProgramRun(const QStringList& arguments = {});
    // The same in the given environment, the program started through the
    // command in front (say setpriv, to run it as another user) when one is given.
    ProgramRun(const QStringList& arguments, const QProcessEnvironment& environment,
               const QString& program = programBinary(), const QStringList& inFront = {});

    // The test's environment with no display, on Qt's offscreen platform.
    static QProcessEnvironment headlessEnvironment();

    // Waits for the end; returns the exit code, or -1 on a crash or when it
    // did not end within the deadline.
    int waitForExit(std::chrono::milliseconds deadline = std::chrono::seconds(60));
    // Standard output, all of it so far.
    QString standardOutput();
    ~ProgramRun();

    ProgramRun(const ProgramRun&) = delete;
    ProgramRun& operator=(const ProgramRun&) = delete;

    // Waits until standard error holds the text the given number of times.
    bool waitForOutput(const QString& text, int times = 1,
                       std::chrono::milliseconds deadline = std::chrono::seconds(60));
    int countInOutput(const QString& text);
    QString output();

    // Sends SIGTERM and waits for the end; returns the exit code, or -1 on a
    // crash or when it did not end within the deadline.
    int terminate(std::chrono::milliseconds deadline = std::chrono::seconds(30));

    QProcess& process() { return m_process; }

private:
    QProcess m_process;
    QByteArray m_stderr;
    QByteArray m_stdout;
};
