/*
 * Runs queued operations one at a time on a worker thread. Adding puts an entry in the waiting
 * list and signals the worker, whose loop pops it, runs it with the mutex released, then clears
 * the running mark and signals again for those waiting for the queue to empty. The waiting list,
 * its key counts and the running mark share one mutex.
 */
#include "ConversionQueue.h"

ConversionQueue::ConversionQueue(QString name)
    : m_name(std::move(name)), m_worker([this](std::stop_token stop) { run(stop); }) {}

ConversionQueue::~ConversionQueue() {
    shutdown();
}

void ConversionQueue::shutdown() {
    // Filled under the lock but destroyed on return, after the join, so what the operations hold
    // is released outside the mutex.
    std::deque<Entry> dropped;
    {
        std::lock_guard lock(m_mutex);
        dropped = takeAllWaiting();
    }
    m_worker.request_stop();
    if (m_worker.joinable()) {
        m_worker.join();
    }
}

void ConversionQueue::addOperation(Operation operation, const QString& key) {
    {
        std::lock_guard lock(m_mutex);
        pushWaiting(Entry{key, std::move(operation)});
    }
    m_changed.notify_all();
}

bool ConversionQueue::addOperationUnlessPending(Operation operation, const QString& key) {
    {
        std::lock_guard lock(m_mutex);
        // Asked under the same lock as the push, so two callers with one key cannot both find it
        // free.
        if (m_waitingKeys.contains(key) || (m_running && m_runningKey == key)) {
            return false;
        }
        pushWaiting(Entry{key, std::move(operation)});
    }
    m_changed.notify_all();
    return true;
}

void ConversionQueue::cancelAllOperations() {
    std::deque<Entry> dropped;
    {
        std::lock_guard lock(m_mutex);
        dropped = takeAllWaiting();
    }
    m_changed.notify_all();
    // The dropped operations (and what they hold) are released here, outside the lock.
}

qint64 ConversionQueue::operationCount() const {
    std::lock_guard lock(m_mutex);
    return static_cast<qint64>(m_waiting.size()) + (m_running ? 1 : 0);
}

qint64 ConversionQueue::waitingOperationCount() const {
    std::lock_guard lock(m_mutex);
    return static_cast<qint64>(m_waiting.size());
}

void ConversionQueue::waitUntilAllOperationsAreFinished() const {
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [this] { return m_waiting.empty() && !m_running; });
}

void ConversionQueue::run(std::stop_token stop) {
    std::unique_lock lock(m_mutex);
    while (true) {
        m_changed.wait(lock, stop, [this] { return !m_waiting.empty(); });
        // Checked before popping: an entry added after shutdown() emptied the list is not started.
        if (stop.stop_requested()) {
            return;
        }
        Entry entry = popWaiting();
        // Set under the same lock as the pop, so operationCount() does not dip in between.
        m_running = true;
        m_runningKey = entry.key;
        lock.unlock();

        entry.operation();
        entry = Entry{};  // release what the operation held before it counts as finished

        lock.lock();
        m_running = false;
        m_runningKey.clear();
        m_changed.notify_all();
    }
}

void ConversionQueue::pushWaiting(Entry entry) {
    ++m_waitingKeys[entry.key];
    m_waiting.push_back(std::move(entry));
}

ConversionQueue::Entry ConversionQueue::popWaiting() {
    Entry entry = std::move(m_waiting.front());
    m_waiting.pop_front();
    // Two entries with one key count 2, then 1; at 0 the key must go, since contains() looks at
    // keys, not counts.
    const auto count = m_waitingKeys.find(entry.key);
    if (count != m_waitingKeys.end() && --count.value() == 0) {
        m_waitingKeys.erase(count);
    }
    return entry;
}

std::deque<ConversionQueue::Entry> ConversionQueue::takeAllWaiting() {
    std::deque<Entry> taken;
    taken.swap(m_waiting);
    m_waitingKeys.clear();
    return taken;
}
