/*
 * Ends the process from a watching thread when quitting takes too long. The thread sleeps on one
 * semaphore until arm() posts it, then waits on a second for the grace period. The destructor
 * posts both, so the thread leaves whichever wait it is in. This state is file-wide because arm()
 * is static, so only one object may exist at a time.
 */
#include "platform/desktop/QuitDeadline.h"

#include <semaphore.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <QString>
#include <atomic>
#include <cerrno>
#include <ctime>

#include "platform/core/SystemLog.h"

namespace {

// Semaphores, because posting one is what a signal handler may do.
sem_t armed;
sem_t finished;
std::atomic<bool> ready{false};
std::atomic<bool> armedOnce{false};
std::atomic<bool> disarmed{false};
std::atomic<int> status{0};

// Should writing the last log line itself hang, the process still ends.
constexpr unsigned kLastLineSeconds = 2;

timespec monotonicAfter(std::chrono::milliseconds delay) {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    // The carry goes into the seconds: 1500 ms added to 0.7 s of nanoseconds gives 1.2 s, so
    // tv_sec grows by 2 and tv_nsec becomes 200000000.
    const long long nanoseconds = now.tv_nsec + (delay.count() % 1000) * 1000000LL;
    now.tv_sec += static_cast<time_t>(delay.count() / 1000 + nanoseconds / 1000000000LL);
    now.tv_nsec = static_cast<long>(nanoseconds % 1000000000LL);
    return now;
}

}  // namespace

QuitDeadline::QuitDeadline(std::chrono::milliseconds grace) : m_grace(grace) {
    ::sem_init(&armed, 0, 0);
    ::sem_init(&finished, 0, 0);
    disarmed = false;
    armedOnce = false;
    m_thread = std::thread([this] { watch(); });
    ready = true;
}

QuitDeadline::~QuitDeadline() {
    ready = false;
    // Set before the posts, so that the woken thread finds it true and returns, letting join()
    // finish.
    disarmed = true;
    ::sem_post(&finished);
    ::sem_post(&armed);
    m_thread.join();
    ::sem_destroy(&armed);
    ::sem_destroy(&finished);
}

void QuitDeadline::arm(int exitStatus) noexcept {
    if (!ready || armedOnce.exchange(true)) {
        return;
    }
    status = exitStatus;
    ::sem_post(&armed);
}

void QuitDeadline::watch() {
    while (::sem_wait(&armed) != 0 && errno == EINTR) {
    }
    if (disarmed) {
        return;
    }
    const timespec deadline = monotonicAfter(m_grace);
    // The deadline is absolute, so a retry after an interrupting signal does not lengthen the
    // grace period.
    while (::sem_clockwait(&finished, CLOCK_MONOTONIC, &deadline) != 0) {
        if (errno == EINTR) {
            continue;
        }
        if (disarmed) {
            return;
        }
        ::alarm(kLastLineSeconds);
        SystemLog::write(
            QStringLiteral("Quorvik Buddy did not end within %1 seconds of being asked to quit (a "
                           "file system or a converter is not answering): ending now")
                .arg(static_cast<double>(m_grace.count()) / 1000.0));
        // The system call itself: nothing in between (a sanitizer's exit
        // handling, say) may wait on the held thread.
        ::syscall(SYS_exit_group, status.load());
    }
}
