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

    // One part of the value, read under the lock without copying the rest.
    template <typename Read>
    auto read(Read&& reader) const {
        std::lock_guard lock(m_mutex);
        return std::forward<Read>(reader)(std::as_const(m_value));
    }

    void set(T value) {
        {
            std::lock_guard lock(m_mutex);
            std::swap(m_value, value);
        }
        // The old value is released here, outside the lock.
    }

    // Changes a copy and puts it in place, all under the lock, so that two
    // threads changing different parts never undo each other's change.
    template <typename Change>
    void update(Change&& change) {
        T value;
        {
            std::lock_guard lock(m_mutex);
            value = m_value;
            std::forward<Change>(change)(value);
            std::swap(m_value, value);
        }
        // The old value is released here, outside the lock.
    }

private:
    mutable std::mutex m_mutex;
    T m_value;
};
