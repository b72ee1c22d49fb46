/*
 * Turns the kernel's notifications about a set of folders into batches for one handler. A single
 * thread waits in poll on the inotify queue, on an eventfd that wakes it and on the mount table.
 * Callers leave the wanted folders under m_mutex, and install() makes watches of them, on the
 * thread of watch() or on this one; each event then finds its folders through its watch
 * descriptor. The batches belong to the thread alone and need no lock.
 */
#include "platform/core/InotifyWatch.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <QFile>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <utility>

namespace {

// IN_ONLYDIR makes adding a watch fail for anything but a folder. The kernel reports IN_IGNORED
// and IN_Q_OVERFLOW unasked, so they are not listed.
constexpr uint32_t kWatchedEvents = IN_CLOSE_WRITE | IN_MOVED_TO | IN_CREATE | IN_MODIFY | IN_ATTRIB |
                                    IN_DELETE | IN_MOVED_FROM | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

// Empty when the path cannot be resolved; mountsAbove() then finds no mounts for it, before or
// later, so followMounts() never takes such a folder as moved.
QByteArray canonicalOf(const QString& path) {
    QByteArray canonical;
    if (char* resolved = ::realpath(QFile::encodeName(path).constData(), nullptr)) {
        canonical = resolved;
        std::free(resolved);
    }
    return canonical;
}

}  // namespace

InotifyWatch::InotifyWatch(Handler handler) : InotifyWatch(std::move(handler), Timing{}) {}

InotifyWatch::InotifyWatch(Handler handler, Timing timing) : m_handler(std::move(handler)), m_timing(timing) {
    // Non-blocking, because readEvents() reads until nothing is left and would otherwise sleep
    // there instead of in poll.
    m_inotify = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    m_wake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    // Opened, the mount table reports every later change of it to poll.
    m_mountTable = ::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
    // The thread starts last, when the descriptors it uses are set. The mount table may be
    // missing: poll passes over a negative descriptor, and only mount changes go unnoticed.
    if (m_inotify >= 0 && m_wake >= 0) {
        m_thread = std::jthread([this](std::stop_token stop) { run(stop); });
    }
}

InotifyWatch::~InotifyWatch() {
    if (m_thread.joinable()) {
        // The stop is requested before the wake, so that the thread finds it on leaving poll. The
        // descriptors are closed after the join, when the thread no longer uses them.
        m_thread.request_stop();
        wakeThread();
        m_thread.join();
    }
    for (const int fd : {m_inotify, m_wake, m_mountTable}) {
        if (fd >= 0) {
            ::close(fd);
        }
    }
}

void InotifyWatch::wakeThread() {
    // An eventfd takes eight bytes and adds them to its counter, so several wakes before the
    // thread reads it become one.
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(m_wake, &one, sizeof one);
}

int InotifyWatch::watch(const QList<Folder>& folders) {
    {
        std::lock_guard lock(m_mutex);
        m_wanted = folders;
        // A watchLater() still waiting is dropped, as this call replaces its folders.
        m_requested = false;
    }
    return install(folders);
}

void InotifyWatch::watchLater(const QList<Folder>& folders) {
    {
        std::lock_guard lock(m_mutex);
        // Only a request the thread has not yet taken is merged. Once it has, the same list is
        // installed again, which retries the folders that failed.
        if (m_wanted == folders && m_requested) {
            return;  // already on its way
        }
        m_wanted = folders;
        m_requested = true;
    }
    wakeThread();
}

QList<InotifyWatch::Folder> InotifyWatch::wanted() const {
    std::lock_guard lock(m_mutex);
    return m_wanted;
}

QList<InotifyWatch::Folder> InotifyWatch::watched() const {
    std::lock_guard lock(m_mutex);
    QList<Folder> folders;
    for (const Watched& watched : m_watches) {
        folders += watched.folders;
    }
    return folders;
}

// Replaces the whole set of watches, so it needs the full list of folders. The result counts
// watches: three paths of which two lead to one folder give 2. Takes m_installing first and
// m_mutex second; a caller must hold neither.
int InotifyWatch::install(const QList<Folder>& folders) {
    if (m_inotify < 0) {
        return 0;
    }
    std::lock_guard installing(m_installing);
    // The file system may take its time to answer: the lock is not held
    // meanwhile. A watch already there is given back by the kernel as it is.
    QHash<int, Watched> watches;
    // Read before the watches are added: a mount that comes in between then differs from what is
    // remembered here, and followMounts() notices it.
    const QByteArray table = readMountTable();
    for (const Folder& folder : folders) {
        const int wd =
            folder.path.isEmpty()
                ? -1
                : ::inotify_add_watch(m_inotify, QFile::encodeName(folder.path).constData(), kWatchedEvents);
        if (wd < 0) {
            continue;
        }
        // The kernel gives the same descriptor for the same folder, so a second path to it joins
        // the entry the first one made.
        Watched& watched = watches[wd];
        if (watched.folders.isEmpty()) {
            watched.canonical = canonicalOf(folder.path);
            watched.mountsAbove = mountsAbove(table, watched.canonical);
        }
        watched.folders.append(folder);
    }
    std::lock_guard lock(m_mutex);
    // Another call may have changed m_wanted while the file system was answering. This result is
    // then given up, and the later request installs its own.
    const bool current = m_wanted == folders;
    // Whatever is watched and not kept goes: the old folders, or these, when
    // others were asked for meanwhile.
    for (auto it = m_watches.cbegin(); it != m_watches.cend(); ++it) {
        // With 1 and 2 watched and 2 and 3 wanted, 1 is removed while 2 stays and loses no events.
        if (!current || !watches.contains(it.key())) {
            ::inotify_rm_watch(m_inotify, it.key());
        }
    }
    if (!current) {
        for (auto it = watches.cbegin(); it != watches.cend(); ++it) {
            // Those also in m_watches were removed by the loop above.
            if (!m_watches.contains(it.key())) {
                ::inotify_rm_watch(m_inotify, it.key());
            }
        }
        m_watches.clear();
        return 0;
    }
    m_watches = std::move(watches);
    return static_cast<int>(m_watches.size());
}

QByteArray InotifyWatch::readMountTable() const {
    // The table's poll reports each change once; reading it is cheap, and
    // never touches a mounted file system. Read at offsets of its own
    // (pread): an install may read it on another thread at the same time.
    QByteArray table;
    std::array<char, 4096> buffer;
    // A read may give less than the buffer holds, so the next one starts at the number of bytes
    // gathered so far. Without a table the result is empty.
    for (ssize_t got = 0; m_mountTable >= 0 && (got = ::pread(m_mountTable, buffer.data(), buffer.size(),
                                                              static_cast<off_t>(table.size()))) > 0;) {
        table.append(buffer.data(), got);
    }
    return table;
}

QList<QByteArray> InotifyWatch::mountsAbove(const QByteArray& table, const QByteArray& folder) {
    // "id parent major:minor root mount-point …", the mount point written
    // with white space and backslashes in octal.
    QList<QByteArray> mounts;
    if (folder.isEmpty()) {
        return mounts;
    }
    for (const QByteArray& line : table.split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        // Also passes over the empty piece after the last line break.
        if (fields.size() < 5) {
            continue;
        }
        QByteArray point;
        const QByteArray& written = fields[4];
        for (qsizetype i = 0; i < written.size(); ++i) {
            bool octal = false;
            // A space is written as \040: the three digits give 32, and the index skips them.
            const int code =
                written[i] == '\\' && i + 3 < written.size() ? written.mid(i + 1, 3).toInt(&octal, 8) : 0;
            point += octal ? static_cast<char>(code) : written[i];
            i += octal ? 3 : 0;
        }
        // The added slash keeps /mnt/a from counting as above /mnt/ab. The root is asked for by
        // itself, since adding a slash to it would match nothing.
        if (point == "/" || folder == point || folder.startsWith(point + '/')) {
            // With the id in the entry, another mount at the same point makes a difference: "36
            // /mnt" is not "52 /mnt".
            mounts.append(fields[0] + ' ' + point);
        }
    }
    return mounts;
}

// Path and key both count, so one path under two keys gets two batches. The reference holds only
// until the next batch is appended.
InotifyWatch::Batch& InotifyWatch::batchOf(QList<Batch>& batches, const Folder& folder) {
    for (Batch& batch : batches) {
        if (batch.folder == folder) {
            return batch;
        }
    }
    batches.append(Batch{folder, {}, {}, false, false, false});
    return batches.last();
}

bool InotifyWatch::followMounts(QList<Batch>& batches) {
    // Only a mount at a folder or above it can change where its path leads;
    // then it is watched anew there. Other mounts (and a folder that does not
    // answer) are never touched.
    const QByteArray table = readMountTable();
    // Gathered first and acted on after the lock is released, because wanted() and install() take
    // m_mutex themselves.
    QList<Folder> moved;
    {
        std::lock_guard lock(m_mutex);
        for (const Watched& watched : std::as_const(m_watches)) {
            if (mountsAbove(table, watched.canonical) != watched.mountsAbove) {
                moved += watched.folders;
            }
        }
    }
    if (moved.isEmpty()) {
        return false;
    }
    install(wanted());
    for (const Folder& folder : std::as_const(moved)) {
        Batch& batch = batchOf(batches, folder);
        batch.remounted = true;
    }
    return true;
}

bool InotifyWatch::readEvents(QList<Batch>& batches) {
    // Large enough for many events with names up to NAME_MAX.
    alignas(inotify_event) std::array<char, 64 * 1024> buffer;
    bool arrived = false;
    for (ssize_t n = 0; (n = ::read(m_inotify, buffer.data(), buffer.size())) > 0;) {
        // Held for a whole buffer, so that install() cannot exchange the watches between two of
        // its events.
        std::lock_guard lock(m_mutex);
        for (ssize_t offset = 0; offset < n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer.data() + offset);
            // Events differ in length: a header of 16 bytes with a name field of 16 takes 32. The
            // offset moves on before any branch can leave the loop body.
            offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            // An overflow belongs to no watch, so it is handled before the lookup, and every
            // watched folder is marked.
            if (event->mask & IN_Q_OVERFLOW) {
                for (const Watched& watched : std::as_const(m_watches)) {
                    for (const Folder& folder : watched.folders) {
                        batchOf(batches, folder).lost = true;
                    }
                }
                arrived = true;
                continue;
            }
            const auto watched = m_watches.find(event->wd);
            if (watched == m_watches.end()) {
                continue;  // a folder watched before
            }
            arrived = true;
            const QString name = event->len > 0 ? QFile::decodeName(event->name) : QString();
            for (const Folder& folder : std::as_const(watched->folders)) {
                Batch& batch = batchOf(batches, folder);
                if (event->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED)) {
                    batch.folderGone = true;
                } else if ((event->mask & (IN_CLOSE_WRITE | IN_MOVED_TO)) && !name.isEmpty()) {
                    // A name can be in both sets: a file copied in is created and written to
                    // first, then closed.
                    batch.finished.insert(name);
                } else if (!name.isEmpty()) {
                    batch.changed.insert(name);
                }
            }
            if (event->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED)) {
                // Whatever lived in it is gone too; watched again once asked for.
                if (!(event->mask & IN_IGNORED)) {
                    ::inotify_rm_watch(m_inotify, event->wd);
                }
                // Erased only after the loop over its folders. The IN_IGNORED that follows the
                // removal then finds no entry, and the loss is reported once.
                m_watches.erase(watched);
            }
        }
    }
    return arrived;
}

void InotifyWatch::run(std::stop_token stop) {
    using Clock = std::chrono::steady_clock;
    QList<Batch> batches;
    Clock::time_point firstEvent;
    while (!stop.stop_requested()) {
        std::array<pollfd, 3> watched{pollfd{m_inotify, POLLIN, 0}, pollfd{m_wake, POLLIN, 0},
                                      pollfd{m_mountTable, POLLPRI, 0}};
        int timeout = -1;  // nothing pending: sleep until something happens
        if (!batches.isEmpty()) {
            const auto sinceFirst =
                std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - firstEvent).count();
            // With a quiet time of 250 and a longest delay of 1000, 900 ms after the first event
            // leave 100 to wait, and 1100 ms leave 0. A negative timeout would make poll wait
            // without end.
            timeout = static_cast<int>(
                std::max<long long>(0, std::min<long long>(m_timing.quietMilliseconds,
                                                           m_timing.maximumDelayMilliseconds - sinceFirst)));
        }
        const int ready = ::poll(watched.data(), watched.size(), timeout);
        if ((ready < 0 && errno != EINTR) || stop.stop_requested()) {
            break;
        }
        const bool pending = !batches.isEmpty();
        bool arrived = false;
        if (ready > 0 && (watched[1].revents & POLLIN)) {
            uint64_t count = 0;
            // Sets the counter back to zero; otherwise poll would return at once every time.
            [[maybe_unused]] const ssize_t got = ::read(m_wake, &count, sizeof count);
            QList<Folder> requested;
            bool wasRequested = false;
            {
                std::lock_guard lock(m_mutex);
                wasRequested = std::exchange(m_requested, false);
                requested = m_wanted;
            }
            // Done before the events are read, so that those queued for folders just dropped are
            // skipped.
            if (wasRequested) {
                install(requested);
            }
        }
        if (ready > 0 && (watched[2].revents & (POLLPRI | POLLERR))) {
            arrived = followMounts(batches) || arrived;
        }
        if (ready > 0 && (watched[0].revents & POLLIN)) {
            arrived = readEvents(batches) || arrived;
        }
        if (arrived && !pending) {
            firstEvent = Clock::now();
            continue;  // quiet for a while first, where a quiet time is asked for
        }
        // With a longest delay of 1000, events at 400 and 800 ms after the first are still
        // gathered, while some arriving at 1050 are delivered with the rest.
        if (batches.isEmpty() ||
            (arrived &&
             Clock::now() - firstEvent < std::chrono::milliseconds(m_timing.maximumDelayMilliseconds))) {
            continue;
        }
        // Quiet for a while, or events kept coming for the longest delay.
        const QList<Batch> delivered = std::exchange(batches, {});
        // No lock is held, so the handler may ask for other folders. It must not destroy this
        // object, whose destructor waits for this thread. Events arriving meanwhile stay in the
        // kernel's queue.
        if (m_handler) {
            m_handler(delivered);
        }
    }
}
