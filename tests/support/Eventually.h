#pragma once

#include <chrono>
#include <functional>
#include <thread>

// Polls the condition until it holds or the deadline has passed; the
// deadline is generous, as a busy machine may be slow, never a measure.
inline bool eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds deadline = std::chrono::seconds(60)) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}
