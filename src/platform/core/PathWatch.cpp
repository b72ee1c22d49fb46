/*
 * Turns inotify events into group bits for a handler. watch() arms one kernel watch per folder and
 * records under its descriptor the names of interest; a thread started by the constructor sleeps
 * in poll(), looks each event up in that table and reports the groups touched. The table and the
 * target list are shared between callers and the thread under m_mutex. An eventfd ends the sleep
 * when the object is destroyed.
 */
#include "platform/core/PathWatch.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <QFile>
#include <array>
#include <cerrno>

namespace {

constexpr uint32_t kWatchedEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ATTRIB |
                                    IN_CLOSE_WRITE | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

}  // namespace

PathWatch::PathWatch(Handler handler) : m_handler(std::move(handler)) {
    m_inotify = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    m_wake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (m_inotify >= 0 && m_wake >= 0) {
        // Started only once both descriptors exist, since run() polls them without further checks.
        m_thread = std::jthread([this](std::stop_token stop) { run(stop); });
    }
}

PathWatch::~PathWatch() {
    if (m_thread.joinable()) {
        m_thread.request_stop();
        // A stop request alone does not end poll(). It is made before this write, so the woken
        // thread finds it set; the descriptors stay open until the join because the thread still
        // uses them.
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(m_wake, &one, sizeof one);
        m_thread.join();
    }
    if (m_inotify >= 0) {
        ::close(m_inotify);
    }
    if (m_wake >= 0) {
        ::close(m_wake);
    }
}

int PathWatch::watch(const QList<Target>& targets) {
    std::lock_guard lock(m_mutex);
    // The same targets again leave the armed watches alone, unless run() has emptied m_targets
    // after a folder went.
    if (m_inotify < 0 || targets == m_targets) {
        return static_cast<int>(m_names.size());
    }
    for (auto it = m_names.cbegin(); it != m_names.cend(); ++it) {
        ::inotify_rm_watch(m_inotify, it.key());
    }
    m_names.clear();
    m_targets = targets;
    for (const Target& target : targets) {
        // Two folders that are one (by a link) share a watch descriptor: their
        // names are gathered under it.
        const int wd =
            ::inotify_add_watch(m_inotify, QFile::encodeName(target.folder).constData(), kWatchedEvents);
        if (wd >= 0) {
            // Bits add up when a name is listed twice: groups 1 and 3 give 2 | 8 = 10.
            m_names[wd][target.name] |= 1U << (target.group & 31);
        }
    }
    return static_cast<int>(m_names.size());
}

QList<PathWatch::Target> PathWatch::targets() const {
    std::lock_guard lock(m_mutex);
    return m_targets;
}

void PathWatch::run(std::stop_token stop) {
    alignas(inotify_event) std::array<char, 16 * 1024> buffer;
    while (!stop.stop_requested()) {
        std::array<pollfd, 2> watched{pollfd{m_inotify, POLLIN, 0}, pollfd{m_wake, POLLIN, 0}};
        const int ready = ::poll(watched.data(), watched.size(), -1);
        if (ready < 0 && errno != EINTR) {
            break;
        }
        if (stop.stop_requested()) {
            break;
        }
        if (ready <= 0 || !(watched[0].revents & POLLIN)) {
            continue;
        }
        // Gathered until the queue is empty, so a burst of events makes one handler call.
        unsigned groups = 0;
        while (true) {
            const ssize_t n = ::read(m_inotify, buffer.data(), buffer.size());
            if (n <= 0) {
                break;
            }
            std::lock_guard lock(m_mutex);
            for (ssize_t offset = 0; offset < n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer.data() + offset);
                // len counts the name with its padding, so this lands on the next event.
                offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
                // Tested before the lookup, as an overflow event carries descriptor -1 and would
                // be skipped there.
                if (event->mask & IN_Q_OVERFLOW) {
                    // Events were lost: any of the names may have changed.
                    for (const auto& names : std::as_const(m_names)) {
                        for (const unsigned bits : names) {
                            groups |= bits;
                        }
                    }
                    continue;
                }
                const auto names = m_names.constFind(event->wd);
                if (names == m_names.constEnd()) {
                    continue;  // a folder watched before
                }
                if (event->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED)) {
                    // The folder itself went: whatever lived in it is gone too,
                    // and the next watch() arms the watches anew.
                    for (const unsigned bits : *names) {
                        groups |= bits;
                    }
                    m_targets.clear();
                    continue;
                }
                if (event->len > 0) {
                    const auto name = names->constFind(QFile::decodeName(event->name));
                    if (name != names->constEnd()) {
                        groups |= *name;
                    }
                }
            }
        }
        // The mutex is free here, so the handler may call watch() or targets() itself.
        if (groups != 0 && m_handler) {
            m_handler(groups);
        }
    }
}
