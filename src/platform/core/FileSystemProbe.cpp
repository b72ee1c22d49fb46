#include "platform/core/FileSystemProbe.h"

#include <thread>

FileSystemProbe::FileSystemProbe() : m_shared(std::make_shared<Shared>()) {
    // Detached: a thread held in the kernel by a file system that does not
    // answer can never be joined. It holds the shared part alone.
    std::thread([shared = m_shared] { serve(shared); }).detach();
}

FileSystemProbe::~FileSystemProbe() {
    {
        std::lock_guard lock(m_shared->mutex);
        m_shared->stop = true;
    }
    m_shared->changed.notify_all();
}

void FileSystemProbe::serve(const std::shared_ptr<Shared>& shared) {
    std::unique_lock lock(shared->mutex);
    while (true) {
        shared->changed.wait(lock, [&] { return shared->stop || shared->question; });
        if (shared->stop) {
            return;
        }
        Question question = std::move(shared->question);
        shared->question = nullptr;
        lock.unlock();
        question();
        question = nullptr;  // what it holds goes before the answer is told
        lock.lock();
        shared->running = false;
        shared->changed.notify_all();
    }
}

bool FileSystemProbe::ask(Question question, std::chrono::milliseconds wait) {
    std::unique_lock lock(m_shared->mutex);
    if (m_shared->running) {
        return false;
    }
    m_shared->question = std::move(question);
    m_shared->running = true;
    m_shared->changed.notify_all();
    return m_shared->changed.wait_for(lock, wait, [&] { return !m_shared->running; });
}

bool FileSystemProbe::waiting() const {
    std::lock_guard lock(m_shared->mutex);
    return m_shared->running;
}
