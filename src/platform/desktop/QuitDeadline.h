#pragma once

#include <chrono>
#include <thread>

// Makes sure the program ends soon after it was asked to, whatever its
// threads are doing. A thread the kernel holds in a file system that no
// longer answers (a network or FUSE mount whose server has stopped) can
// neither be woken nor joined, and a program that waits for it never ends.
//
// Once armed, the program has the grace period to end the normal way; after
// that one log line is written and the process ends at once, with the exit
// status given when it was armed, without joining its threads or running
// destructors. Nothing is left half-done by that: settings and published CSV
// files are only ever replaced whole by a rename, and a conversion cut short
// leaves its flight log where it was.
//
// One object, made first thing in main and gone last; its end disarms.
class QuitDeadline {
public:
    static constexpr std::chrono::seconds kGrace{3};

    explicit QuitDeadline(std::chrono::milliseconds grace = kGrace);
    ~QuitDeadline();

    QuitDeadline(const QuitDeadline&) = delete;
    QuitDeadline& operator=(const QuitDeadline&) = delete;

    // Starts the countdown (only the first call counts). Safe to call from a
    // signal handler, and before or without an object (then it does nothing).
    static void arm(int exitStatus = 0) noexcept;

private:
    void watch();

    std::chrono::milliseconds m_grace;
    std::thread m_thread;
};
