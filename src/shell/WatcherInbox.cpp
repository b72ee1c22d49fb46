/*
 * Gathers news in a queue under one lock and wakes the main thread once for each batch, however
 * many items join it.
 */
#include "WatcherInbox.h"

#include <utility>

#include "platform/desktop/MainThreadWake.h"

WatcherInbox::WatcherInbox(QObject* parent) : QObject(parent), m_wake(new MainThreadWake(this)) {
    connect(m_wake, &MainThreadWake::woken, this, &WatcherInbox::arrived);
}

void WatcherInbox::put(News news) {
    std::lock_guard lock(m_mutex);
    m_pending.news.push_back(std::move(news));
    postLocked();
}

void WatcherInbox::putStatus(const QString& status) {
    if (!m_statusWanted) {
        return;  // nothing shows a status line yet
    }
    std::lock_guard lock(m_mutex);
    // A newer status replaces one not yet taken.
    m_pending.status = status;
    postLocked();
}

void WatcherInbox::postLocked() {
    if (m_posted) {
        return;
    }
    m_posted = true;
    m_wake->wake();
}

WatcherInbox::Delivery WatcherInbox::take() {
    std::lock_guard lock(m_mutex);
    // Cleared under the lock that empties the queue, so news put afterwards sends a new wake.
    m_posted = false;
    return std::exchange(m_pending, Delivery{});
}
