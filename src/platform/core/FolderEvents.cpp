#include "platform/core/FolderEvents.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <QFile>
#include <array>
#include <cerrno>
#include <chrono>

namespace {

constexpr uint32_t kWatchedEvents = IN_CLOSE_WRITE | IN_MOVED_TO | IN_CREATE | IN_MODIFY | IN_DELETE |
                                    IN_MOVED_FROM | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

}  // namespace

FolderEvents::FolderEvents(Handler handler) : FolderEvents(std::move(handler), Timing{}) {}

FolderEvents::FolderEvents(Handler handler, Timing timing) : m_handler(std::move(handler)), m_timing(timing) {
    m_inotify = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    m_wake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (m_inotify >= 0 && m_wake >= 0) {
        m_thread = std::jthread([this](std::stop_token stop) { run(stop); });
    }
}

FolderEvents::~FolderEvents() {
    if (m_thread.joinable()) {
        m_thread.request_stop();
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

bool FolderEvents::watch(const QString& folder) {
    std::lock_guard lock(m_mutex);
    if (m_inotify < 0) {
        return false;
    }
    if (m_watch >= 0) {
        ::inotify_rm_watch(m_inotify, m_watch);
        m_watch = -1;
    }
    m_folder.clear();
    if (folder.isEmpty()) {
        return false;
    }
    // A final symbolic link is followed, as the scan does.
    m_watch = ::inotify_add_watch(m_inotify, QFile::encodeName(folder).constData(), kWatchedEvents);
    if (m_watch >= 0) {
        m_folder = folder;
    }
    return m_watch >= 0;
}

QString FolderEvents::folder() const {
    std::lock_guard lock(m_mutex);
    return m_folder;
}

bool FolderEvents::isWatching() const {
    std::lock_guard lock(m_mutex);
    return m_watch >= 0;
}

void FolderEvents::run(std::stop_token stop) {
    using Clock = std::chrono::steady_clock;
    // Large enough for many events with names up to NAME_MAX.
    alignas(inotify_event) std::array<char, 64 * 1024> buffer;
    Batch batch;
    bool pending = false;
    Clock::time_point firstEvent;
    while (!stop.stop_requested()) {
        std::array<pollfd, 2> watched{pollfd{m_inotify, POLLIN, 0}, pollfd{m_wake, POLLIN, 0}};
        int timeout = -1;  // nothing pending: sleep until something happens
        if (pending) {
            const auto sinceFirst =
                std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - firstEvent).count();
            const auto untilLatest = m_timing.maximumDelayMilliseconds - sinceFirst;
            timeout = static_cast<int>(
                std::max<long long>(0, std::min<long long>(m_timing.quietMilliseconds, untilLatest)));
        }
        const int ready = ::poll(watched.data(), watched.size(), timeout);
        if (ready < 0 && errno != EINTR) {
            break;
        }
        if (stop.stop_requested()) {
            break;
        }
        bool arrived = false;
        if (ready > 0 && (watched[0].revents & POLLIN)) {
            while (true) {
                const ssize_t n = ::read(m_inotify, buffer.data(), buffer.size());
                if (n <= 0) {
                    break;
                }
                std::lock_guard lock(m_mutex);
                for (ssize_t offset = 0; offset < n;) {
                    const auto* event = reinterpret_cast<const inotify_event*>(buffer.data() + offset);
                    offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
                    if (event->mask & IN_Q_OVERFLOW) {
                        arrived = true;  // events were lost: something changed
                        batch.changed = true;
                        continue;
                    }
                    if (event->wd != m_watch) {
                        continue;  // a folder watched before
                    }
                    arrived = true;
                    if (event->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED)) {
                        batch.folderGone = true;
                        if (!(event->mask & IN_IGNORED)) {
                            ::inotify_rm_watch(m_inotify, m_watch);
                        }
                        m_watch = -1;
                        m_folder.clear();
                        continue;
                    }
                    const QString name = event->len > 0 ? QFile::decodeName(event->name) : QString();
                    if ((event->mask & (IN_CLOSE_WRITE | IN_MOVED_TO)) && !name.isEmpty()) {
                        batch.finished.insert(name);
                    } else {
                        batch.changed = true;
                    }
                }
            }
        }
        if (arrived && !pending) {
            pending = true;
            firstEvent = Clock::now();
            continue;
        }
        if (!pending || (arrived && Clock::now() - firstEvent <
                                        std::chrono::milliseconds(m_timing.maximumDelayMilliseconds))) {
            continue;
        }
        // Quiet for a while, or events kept coming for the longest delay.
        const Batch delivered = std::exchange(batch, Batch{});
        pending = false;
        if (m_handler) {
            m_handler(delivered);
        }
    }
}
