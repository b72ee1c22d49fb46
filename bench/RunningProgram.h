#pragma once

#include <sys/types.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

// One of this project's programs run as a child of a benchmark, in the
// environment given (a BenchHome's, with a display or offscreen), its output
// thrown away, and what the kernel says of it.
class RunningProgram {
public:
    RunningProgram(QString binary, QProcessEnvironment environment);
    // Ends it (SIGTERM, then SIGKILL after a few seconds).
    ~RunningProgram();

    RunningProgram(const RunningProgram&) = delete;
    RunningProgram& operator=(const RunningProgram&) = delete;

    bool start(const QStringList& arguments = {});
    void stop();
    pid_t pid() const;
    bool running() const;

    double cpuSeconds() const;
    qint64 residentKiB() const;
    qint64 peakResidentKiB() const;
    qint64 wakeUps() const;

    // Waits until its CPU time has grown by no more than quietCpu seconds in
    // the last `window` seconds; false when that did not come within the
    // deadline (seconds).
    bool waitUntilQuiet(double window, double quietCpu, double deadline) const;

    // The environment of a BenchHome with no display: Qt's offscreen
    // platform, as on a machine where nobody is logged in.
    static QProcessEnvironment offscreen(QProcessEnvironment environment);

private:
    QString m_binary;
    QProcessEnvironment m_environment;
    QProcess m_process;
};
