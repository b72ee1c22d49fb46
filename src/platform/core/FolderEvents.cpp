#include "platform/core/FolderEvents.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <QFile>
#include <QList>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <utility>

namespace {

constexpr uint32_t kWatchedEvents = IN_CLOSE_WRITE | IN_MOVED_TO | IN_CREATE | IN_MODIFY | IN_DELETE |
                                    IN_MOVED_FROM | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

}  // namespace

FolderEvents::FolderEvents(Handler handler) : FolderEvents(std::move(handler), Timing{}) {}

FolderEvents::FolderEvents(Handler handler, Timing timing) : m_handler(std::move(handler)), m_timing(timing) {
    m_inotify = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    m_wake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    // Without it, a mount over the folder is noticed at the next check only.
    // Opened, it reports every later change of the mount table to poll.
    m_mountTable = ::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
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
    if (m_mountTable >= 0) {
        ::close(m_mountTable);
    }
}

bool FolderEvents::watch(const QString& folder) {
    {
        std::lock_guard lock(m_mutex);
        m_wanted = folder;
        m_requested = false;
    }
    return install(folder);
}

void FolderEvents::watchLater(const QString& folder) {
    {
        std::lock_guard lock(m_mutex);
        if (m_wanted == folder && m_requested) {
            return;  // already on its way
        }
        m_wanted = folder;
        m_requested = true;
    }
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(m_wake, &one, sizeof one);
}

QString FolderEvents::wanted() const {
    std::lock_guard lock(m_mutex);
    return m_wanted;
}

bool FolderEvents::install(const QString& folder, bool* moved) {
    if (m_inotify < 0) {
        return false;
    }
    // A final symbolic link is followed, as the scan does. The file system
    // may take its time to answer: no lock is held meanwhile.
    const int watch = folder.isEmpty() ? -1
                                       : ::inotify_add_watch(m_inotify, QFile::encodeName(folder).constData(),
                                                             kWatchedEvents);
    // Where the folder really is, for telling which mounts concern it.
    QByteArray canonical;
    if (watch >= 0) {
        if (char* resolved = ::realpath(QFile::encodeName(folder).constData(), nullptr)) {
            canonical = resolved;
            std::free(resolved);
        }
    }
    std::lock_guard lock(m_mutex);
    if (m_wanted != folder) {
        // Another folder was asked for meanwhile; a watch of this one goes
        // unless it is the one kept (the same folder under another path).
        if (watch >= 0 && watch != m_watch) {
            ::inotify_rm_watch(m_inotify, watch);
        }
        return false;
    }
    if (moved) {
        *moved = m_watch >= 0 && watch != m_watch;
    }
    if (m_watch >= 0 && m_watch != watch) {
        ::inotify_rm_watch(m_inotify, m_watch);
    }
    m_watch = watch;
    m_folder = watch >= 0 ? folder : QString();
    m_canonical = canonical;
    m_mountsAbove = canonical.isEmpty() ? QList<QByteArray>() : mountsAbove(readMountTable(), canonical);
    return watch >= 0;
}

QString FolderEvents::folder() const {
    std::lock_guard lock(m_mutex);
    return m_folder;
}

bool FolderEvents::isWatching() const {
    std::lock_guard lock(m_mutex);
    return m_watch >= 0;
}

QByteArray FolderEvents::readMountTable() {
    // The table's poll reports each change once; reading it is cheap, and
    // never touches a mounted file system.
    QByteArray table;
    if (m_mountTable < 0) {
        return table;
    }
    // Read at offsets of its own (pread): the watch may be set from another
    // thread at the same time.
    std::array<char, 4096> buffer;
    for (ssize_t got = 0;
         (got = ::pread(m_mountTable, buffer.data(), buffer.size(), static_cast<off_t>(table.size()))) > 0;) {
        table.append(buffer.data(), got);
    }
    return table;
}

QList<QByteArray> FolderEvents::mountsAbove(const QByteArray& table, const QByteArray& folder) {
    // "id parent major:minor root mount-point …", the mount point written
    // with white space and backslashes in octal.
    QList<QByteArray> mounts;
    if (folder.isEmpty()) {
        return mounts;
    }
    for (const QByteArray& line : table.split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() < 5) {
            continue;
        }
        QByteArray point;
        const QByteArray& written = fields[4];
        for (qsizetype i = 0; i < written.size(); ++i) {
            if (written[i] == '\\' && i + 3 < written.size()) {
                bool ok = false;
                const int code = written.mid(i + 1, 3).toInt(&ok, 8);
                if (ok) {
                    point += static_cast<char>(code);
                    i += 3;
                    continue;
                }
            }
            point += written[i];
        }
        if (point == "/" || folder == point || folder.startsWith(point + '/')) {
            mounts.append(fields[0] + ' ' + point);
        }
    }
    return mounts;
}

void FolderEvents::run(std::stop_token stop) {
    using Clock = std::chrono::steady_clock;
    // Large enough for many events with names up to NAME_MAX.
    alignas(inotify_event) std::array<char, 64 * 1024> buffer;
    Batch batch;
    bool pending = false;
    Clock::time_point firstEvent;
    while (!stop.stop_requested()) {
        std::array<pollfd, 3> watched{pollfd{m_inotify, POLLIN, 0}, pollfd{m_wake, POLLIN, 0},
                                      pollfd{m_mountTable, POLLPRI, 0}};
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
        if (ready > 0 && (watched[1].revents & POLLIN)) {
            uint64_t count = 0;
            [[maybe_unused]] const ssize_t got = ::read(m_wake, &count, sizeof count);
            QString requested;
            bool wasRequested = false;
            {
                std::lock_guard lock(m_mutex);
                wasRequested = std::exchange(m_requested, false);
                requested = m_wanted;
            }
            if (wasRequested) {
                install(requested);
            }
        }
        if (ready > 0 && (watched[2].revents & (POLLPRI | POLLERR))) {
            // Only a mount at the folder or above it can change where its
            // path leads; then it is watched anew there. Other mounts (and a
            // folder that does not answer) are never touched.
            const QByteArray table = readMountTable();
            QString current;
            bool concerned = false;
            {
                std::lock_guard lock(m_mutex);
                current = m_folder;
                concerned = !current.isEmpty() && mountsAbove(table, m_canonical) != m_mountsAbove;
            }
            bool moved = false;
            if (concerned && install(current, &moved) && moved) {
                std::lock_guard lock(m_mutex);
                arrived = true;
                batch.remounted = true;
                batch.changed = true;
            }
        }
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
