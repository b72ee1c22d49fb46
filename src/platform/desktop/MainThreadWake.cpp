/*
 * Carries wakes across threads in an eventfd counter: wake() adds one, and the notifier calls
 * drain() once the descriptor is readable. Reading resets the counter, so three wakes before a
 * read give one woken().
 */
#include "platform/desktop/MainThreadWake.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <cstdint>

MainThreadWake::MainThreadWake(QObject* parent) : QObject(parent) {
    m_fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (m_fd >= 0) {
        m_notifier = new QSocketNotifier(m_fd, QSocketNotifier::Read, this);
        connect(m_notifier, &QSocketNotifier::activated, this, &MainThreadWake::drain);
    }
}

MainThreadWake::~MainThreadWake() {
    // The notifier goes first, so that it never watches a closed descriptor.
    delete m_notifier;
    if (m_fd >= 0) {
        ::close(m_fd);
    }
}

void MainThreadWake::wake() const {
    if (m_fd < 0) {
        return;
    }
    const std::uint64_t one = 1;
    // A full counter (never reached) or EAGAIN still leaves it readable.
    [[maybe_unused]] const ssize_t written = ::write(m_fd, &one, sizeof one);
}

bool MainThreadWake::deliverPending() {
    std::uint64_t count = 0;
    // With no wake pending, the non-blocking read fails at once.
    if (m_fd < 0 || ::read(m_fd, &count, sizeof count) != static_cast<ssize_t>(sizeof count)) {
        return false;
    }
    emit woken();
    return true;
}

void MainThreadWake::drain() {
    deliverPending();
}
