#pragma once

#include <mutex>
#include <utility>

// A value that several threads read and replace. It is always replaced as a
// whole under a lock, and a reader gets a complete copy that stays valid while
// it uses it, whatever other threads do meanwhile.
template <typename T>
class WholeValue {
public:
    explicit WholeValue(T value = T{}) : m_value(std::move(value)) {}

    WholeValue(const WholeValue&) = delete;
    WholeValue& operator=(const WholeValue&) = delete;

    T get() const {
        std::lock_guard lock(m_mutex);
        return m_value;
    }

    void set(T value) {
        {
            std::lock_guard lock(m_mutex);
            std::swap(m_value, value);
        }
        // The old value is released here, outside the lock.
    }

private:
    mutable std::mutex m_mutex;
    T m_value;
};
