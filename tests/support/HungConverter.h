#pragma once

#include <sys/types.h>

#include <QString>
#include <chrono>

// The process of the hang.sh stand-in converter, which never ends by itself.
// Made before the watcher or the program that runs it (it names the file the
// converter writes its process id to, through the environment), and ended by
// that id when the test is done with it, so nothing is left running.
class HungConverter {
public:
    explicit HungConverter(const QString& pidFile);
    ~HungConverter();

    HungConverter(const HungConverter&) = delete;
    HungConverter& operator=(const HungConverter&) = delete;

    // Waits until the converter has started and written its process id.
    bool waitUntilStarted(std::chrono::milliseconds deadline = std::chrono::seconds(60));
    // Kills it by its id and waits until it is gone. Returns false when it
    // was still there at the deadline.
    bool end(std::chrono::milliseconds deadline = std::chrono::seconds(30));
    // Waits, without doing anything to it, until it is gone. Returns false
    // when it was still there at the deadline.
    bool waitUntilGone(std::chrono::milliseconds deadline = std::chrono::seconds(60));

    pid_t pid() const { return m_pid; }

private:
    QString m_pidFile;
    pid_t m_pid = 0;
};
