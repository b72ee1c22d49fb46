/*
 * Measures seconds since m_start on the steady clock, which changes of the system time don't move.
 */
#include "Stopwatch.h"

Stopwatch::Stopwatch() : m_start(std::chrono::steady_clock::now()) {}

void Stopwatch::restart() {
    m_start = std::chrono::steady_clock::now();
}

double Stopwatch::elapsedSeconds() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - m_start).count();
}
