#pragma once

#include <chrono>

// Wall-clock time on the monotonic clock, from construction or the last
// restart.
class Stopwatch {
public:
    Stopwatch();

    void restart();
    double elapsedSeconds() const;

private:
    std::chrono::steady_clock::time_point m_start;
};
