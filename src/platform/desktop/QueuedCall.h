#pragma once

#include <QMetaObject>
#include <QObject>
#include <mutex>
#include <utility>

// Hands calls over from any thread to the thread of a receiver, as queued
// calls (QMetaObject::invokeMethod with a queued connection): each runs there
// from the event loop, behind those handed over before it. A call whose
// receiver is gone by then is dropped.
//
// Qt hands a call over under a lock of its own that ThreadSanitizer cannot
// see (Debian's Qt is not built for it). So that it sees the hand-over all
// the same, each call is posted under a mutex of this object's that the call
// takes again before it runs, and what Qt itself does while posting is kept
// out of its sight.
class QueuedCall {
public:
    template <typename Function>
    void post(QObject* receiver, Function function) {
        std::lock_guard lock(m_posting);
        const QtPosting hidden;
        QMetaObject::invokeMethod(
            receiver,
            [this, function = std::move(function)]() mutable {
                { std::lock_guard posted(m_posting); }  // the poster has let go
                function();
            },
            Qt::QueuedConnection);
    }

private:
    // For its life, the thread's memory accesses are not looked at by
    // ThreadSanitizer (in other builds it does nothing).
    class QtPosting {
    public:
        QtPosting();
        ~QtPosting();
        QtPosting(const QtPosting&) = delete;
        QtPosting& operator=(const QtPosting&) = delete;
    };

    std::mutex m_posting;
};
