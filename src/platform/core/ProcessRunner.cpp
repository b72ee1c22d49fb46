#include "platform/core/ProcessRunner.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QFile>
#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/core/ChildProcess.h"
#include "platform/core/FileSystem.h"

extern char** environ;

namespace {

// A file descriptor closed when it goes out of scope.
class Descriptor {
public:
    explicit Descriptor(int fd = -1) : m_fd(fd) {}
    ~Descriptor() { reset(); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

    int get() const { return m_fd; }
    bool valid() const { return m_fd >= 0; }
    void reset(int fd = -1) {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
        m_fd = fd;
    }

private:
    int m_fd;
};

ProcessRunner::Termination fromWaitStatus(int status) {
    ProcessRunner::Termination result;
    if (WIFEXITED(status)) {
        result.reason = ProcessRunner::Termination::Reason::Exited;
        result.exitStatus = WEXITSTATUS(status);
    } else {
        result.reason = ProcessRunner::Termination::Reason::Signaled;
        result.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    }
    return result;
}

// Reads what the pipe holds now, handing each piece to take(data, size).
// Returns false once the pipe is closed.
template <typename Take>
bool readEach(int fd, Take&& take) {
    // Filled by read() before use: not cleared first, which would cost a 64 KiB
    // memset on every call.
    std::array<char, 65536> buffer;
    while (true) {
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n > 0) {
            take(buffer.data(), static_cast<qsizetype>(n));
            continue;
        }
        if (n == 0) {
            return false;
        }
        if (errno == EINTR) {
            continue;
        }
        return errno == EAGAIN || errno == EWOULDBLOCK;
    }
}

bool readAvailable(int fd, const ProcessRunner::OutputHandler& onOutput) {
    return readEach(fd, [&onOutput](const char* data, qsizetype size) {
        if (onOutput) {
            onOutput(QByteArray(data, size));
        }
    });
}

// Keeps the last bytes of a stream, and counts them all.
class Tail {
public:
    explicit Tail(qsizetype limit) : m_limit(std::max<qsizetype>(limit, 0)) {}
    void append(const char* data, qsizetype size) {
        m_total += size;
        if (size >= m_limit) {
            m_bytes = QByteArray(data + size - m_limit, m_limit);
            return;
        }
        const qsizetype excess = m_bytes.size() + size - m_limit;
        if (excess > 0) {
            m_bytes.remove(0, excess);
        }
        m_bytes.append(data, size);
    }
    QByteArray bytes() const { return m_bytes; }
    qint64 total() const { return m_total; }

private:
    qsizetype m_limit;
    QByteArray m_bytes;
    qint64 m_total = 0;
};

// Reads what the pipe holds now into the tail. Returns false once the pipe
// is closed; *drained counts the bytes read.
bool drainInto(int fd, Tail* tail, qint64* drained) {
    return readEach(fd, [tail, drained](const char* data, qsizetype size) {
        tail->append(data, size);
        *drained += size;
    });
}

// Descriptors handed to the child are first copied at or above this number,
// so none of them can be in the way of another's final number.
constexpr int kHighDescriptors = 64;
// How many bytes one splice moves at most, and how large the collected pipe
// and the standard error pipe are asked to be (fewer wake-ups for a large
// output).
constexpr size_t kCollectChunk = 1 << 20;
constexpr int kBatchedPipeSize = 1 << 20;
// How long a batched pipe rests after it was drained before it is looked at
// again (unless it was found half full).
constexpr std::chrono::milliseconds kBatchPause{25};
// A time limit longer than this is none: the clock could not count it.
constexpr std::chrono::milliseconds kLongestTimeout = std::chrono::hours(24 * 365 * 10);
// How long a run that is given up waits for everything to have ended.
constexpr int kAbandonWaitMilliseconds = 1000;

int millisecondsUntil(std::chrono::steady_clock::time_point when) {
    // Rounded up: a wait for a moment that has not quite come must not return
    // at once and spin.
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(when - std::chrono::steady_clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, 60'000));
}

// A pipe that a child may write to in many small pieces (a converter that
// reports every record on its standard error makes tens of thousands of
// writes): it is read in batches. Once drained it rests for kBatchPause
// before it is looked at again, so the child's writes only fill it and wake
// nobody; a pipe found half full or more is looked at again at once, so
// that a fast writer never waits for the rest to end. Its end, and a stop,
// are seen at once all the same, through the supervisor's report.
class BatchedPipe {
public:
    // Makes the pipe large, so that it holds a pause's worth of writes.
    void enlarge(int fd) {
        const int size = ::fcntl(fd, F_SETPIPE_SZ, kBatchedPipeSize);  // a smaller pipe works too
        m_capacity = size > 0 ? size : std::max(::fcntl(fd, F_GETPIPE_SZ), 4096);
    }
    bool resting(std::chrono::steady_clock::time_point now) const { return now < m_restUntil; }
    std::chrono::steady_clock::time_point restUntil() const { return m_restUntil; }
    void drained(qint64 bytes, std::chrono::steady_clock::time_point now) {
        m_restUntil = bytes * 2 >= m_capacity ? now : now + kBatchPause;
    }

private:
    qint64 m_capacity = 65536;
    std::chrono::steady_clock::time_point m_restUntil{};
};

// Moves what the collected pipe holds now into the file: splice(2), so the
// bytes never pass through this process, or read and write where the file
// system cannot splice. Returns false once the pipe has ended (every writer
// gone) or a write failed (its error in *error).
bool collectAvailable(int pipe, int file, qint64* bytes, int* error, bool* spliceWorks) {
    while (true) {
        if (*spliceWorks) {
            const ssize_t moved =
                ::splice(pipe, nullptr, file, nullptr, kCollectChunk, SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
            if (moved > 0) {
                *bytes += moved;
                continue;
            }
            if (moved == 0) {
                return false;
            }
            if (errno == EINTR) {
                continue;
            }
            if (errno == EAGAIN) {
                return true;
            }
            if (errno == EINVAL || errno == ENOSYS) {
                *spliceWorks = false;  // this file system takes plain writes only
                continue;
            }
            *error = errno;
            return false;
        }
        std::array<char, 65536> buffer;  // filled by read() before use
        const ssize_t got = ::read(pipe, buffer.data(), buffer.size());
        if (got == 0) {
            return false;
        }
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return errno == EAGAIN;
        }
        for (ssize_t written = 0; written < got;) {
            const ssize_t n = ::write(file, buffer.data() + written, static_cast<size_t>(got - written));
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                *error = n < 0 ? errno : EIO;
                return false;
            }
            written += n;
            *bytes += n;
        }
    }
}

}  // namespace

std::optional<ProcessRunner::Termination> ProcessRunner::run(const QString& program,
                                                             const QStringList& arguments,
                                                             const StartHandler& onStarted,
                                                             const OutputHandler& onOutput,
                                                             std::stop_token stop, QString* startError) {
    Request request;
    request.program = program;
    request.arguments = arguments;
    return run(request, onStarted, onOutput, std::move(stop), startError);
}

std::optional<ProcessRunner::Termination> ProcessRunner::run(const Request& request,
                                                             const StartHandler& onStarted,
                                                             const OutputHandler& onOutput,
                                                             std::stop_token stop, QString* startError) {
    const auto fail = [startError](const QString& reason) {
        if (startError) {
            *startError = reason;
        }
        return std::nullopt;
    };
    const auto failWith = [&fail](int error) { return fail(FileSystem::describeErrno(error)); };
    const auto makePipe = [](Descriptor* readEnd, Descriptor* writeEnd) {
        int ends[2] = {-1, -1};
        if (::pipe2(ends, O_CLOEXEC) != 0) {
            return false;
        }
        readEnd->reset(ends[0]);
        writeEnd->reset(ends[1]);
        return true;
    };
    Descriptor readEnd;
    Descriptor writeEnd;
    Descriptor errorReadEnd;
    Descriptor errorWriteEnd;
    Descriptor collectReadEnd;
    Descriptor collectWriteEnd;
    Descriptor nullInput;
    if (!makePipe(&readEnd, &writeEnd) ||
        (request.captureStandardError && !makePipe(&errorReadEnd, &errorWriteEnd)) ||
        (request.collectedNumber >= 0 && !makePipe(&collectReadEnd, &collectWriteEnd))) {
        return failWith(errno);
    }
    BatchedPipe errorBatches;
    BatchedPipe collectBatches;
    if (errorReadEnd.valid()) {
        errorBatches.enlarge(errorReadEnd.get());
    }
    if (collectReadEnd.valid()) {
        collectBatches.enlarge(collectReadEnd.get());
    }
    if (request.nullStandardInput) {
        nullInput.reset(::open("/dev/null", O_RDONLY | O_CLOEXEC));
        if (!nullInput.valid()) {
            return failWith(errno);
        }
    }

    // Every descriptor the child gets is copied above every number it will
    // have there; the child moves each copy to its number.
    std::vector<std::unique_ptr<Descriptor>> copies;
    std::vector<ChildStart::Move> moves;
    int highestNumber = STDERR_FILENO;
    const auto copyHigh = [&copies](int fd) {
        copies.push_back(std::make_unique<Descriptor>(::fcntl(fd, F_DUPFD_CLOEXEC, kHighDescriptors)));
        return copies.back()->get();
    };
    const auto hand = [&](int fd, int number) {
        const int copy = copyHigh(fd);
        moves.push_back({copy, number});
        highestNumber = std::max(highestNumber, number);
        return copy >= 0;
    };
    bool handed = (!nullInput.valid() || hand(nullInput.get(), STDIN_FILENO)) &&
                  hand(writeEnd.get(), STDOUT_FILENO) &&
                  (!errorWriteEnd.valid() || hand(errorWriteEnd.get(), STDERR_FILENO)) &&
                  (!collectWriteEnd.valid() || hand(collectWriteEnd.get(), request.collectedNumber));
    for (const auto& [fd, number] : request.descriptors) {
        handed = handed && hand(fd, number);
    }
    const int workingFolder = request.workingFolder >= 0 ? copyHigh(request.workingFolder) : -1;
    // The confinement's rule set and filter are made here, before the start.
    std::optional<Confinement::Preparation> confinement;
    if (request.confinement) {
        confinement.emplace(*request.confinement);
    }
    const int rulesetSource =
        confinement && confinement->ruleset() >= 0 ? copyHigh(confinement->ruleset()) : -1;
    if (!handed || (request.workingFolder >= 0 && workingFolder < 0) ||
        (confinement && confinement->ruleset() >= 0 && rulesetSource < 0) ||
        highestNumber + 16 >= kHighDescriptors) {
        return failWith(handed ? EBADF : errno);
    }

    const QByteArray programPath = QFile::encodeName(request.program);
    std::vector<QByteArray> encodedArguments{programPath};
    for (const QString& argument : request.arguments) {
        encodedArguments.push_back(QFile::encodeName(argument));
    }
    std::vector<char*> argv;
    for (QByteArray& argument : encodedArguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    // The program's environment, with the request's variables over it.
    std::vector<char*> envp;
    for (char** variable = environ; *variable; ++variable) {
        const QByteArray entry = QByteArray::fromRawData(*variable, qstrlen(*variable));
        const bool replaced = std::any_of(request.environment.cbegin(), request.environment.cend(),
                                          [&entry](const QByteArray& ours) {
                                              const qsizetype name = ours.indexOf('=') + 1;
                                              return name > 0 && entry.startsWith(ours.left(name));
                                          });
        if (!replaced) {
            envp.push_back(*variable);
        }
    }
    QByteArrayList environment = request.environment;
    for (QByteArray& variable : environment) {
        envp.push_back(variable.data());
    }
    envp.push_back(nullptr);
    ChildProcess::Start start;
    ChildStart::Plan& plan = start.plan;
    plan.program = programPath.constData();
    plan.argv = argv.data();
    plan.envp = envp.data();
    plan.moves = moves.data();
    plan.moveCount = moves.size();
    plan.keepBelow = highestNumber + 1;
    plan.workingFolder = workingFolder;
    plan.ownProcessGroup = request.ownProcessGroup;
    Confinement::Outcome confined;
    if (confinement) {
        confinement->planChild(&plan, rulesetSource);
        start.confinement = &*confinement;
        confined.asked = true;
        confined.filesError = confinement->filesError();
        confined.filterError = confinement->filterError();
    }
    QString error;
    std::optional<ChildProcess> child = ChildProcess::start(start, confinement ? &confined : nullptr, &error);
    writeEnd.reset();
    errorWriteEnd.reset();
    collectWriteEnd.reset();
    nullInput.reset();
    copies.clear();
    confinement.reset();
    if (!child) {
        return fail(error);
    }

    if (onStarted) {
        onStarted();
    }
    for (const Descriptor* end : {&readEnd, &errorReadEnd, &collectReadEnd}) {
        if (end->valid()) {
            ::fcntl(end->get(), F_SETFL, ::fcntl(end->get(), F_GETFL) | O_NONBLOCK);
        }
    }
    Descriptor wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    const int wakeFd = wake.get();
    std::stop_callback onStop(stop, [wakeFd] {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(wakeFd, &one, sizeof one);
    });

    Tail errorTail(request.standardErrorTailBytes);
    using Clock = std::chrono::steady_clock;
    const bool limited = request.timeout.count() > 0 && request.timeout < kLongestTimeout;
    auto nextDeadline = Clock::now() + (limited ? request.timeout : std::chrono::milliseconds(0));
    bool timedOut = false;
    bool killed = false;

    bool pipeOpen = true;
    bool errorPipeOpen = errorReadEnd.valid();
    bool collecting = collectReadEnd.valid();
    bool spliceWorks = true;
    qint64 collected = 0;
    int collectError = 0;
    bool exited = false;
    while (!exited) {
        const auto now = Clock::now();
        std::array<pollfd, 6> watched{};
        nfds_t count = 0;
        const nfds_t wakeIndex = count;
        watched[count++] = pollfd{wakeFd, POLLIN, 0};
        nfds_t pipeIndex = 0;
        if (pipeOpen) {
            pipeIndex = count;
            watched[count++] = pollfd{readEnd.get(), POLLIN, 0};
        }
        // A resting pipe is not looked at: the wait ends when its rest does.
        std::optional<Clock::time_point> restEnds;
        const auto rest = [&restEnds](const BatchedPipe& pipe) {
            restEnds = restEnds ? std::min(*restEnds, pipe.restUntil()) : pipe.restUntil();
        };
        nfds_t errorIndex = 0;
        const bool readError = errorPipeOpen && !errorBatches.resting(now);
        if (readError) {
            errorIndex = count;
            watched[count++] = pollfd{errorReadEnd.get(), POLLIN, 0};
        } else if (errorPipeOpen) {
            rest(errorBatches);
        }
        nfds_t collectIndex = 0;
        const bool readCollected = collecting && !collectBatches.resting(now);
        if (readCollected) {
            collectIndex = count;
            watched[count++] = pollfd{collectReadEnd.get(), POLLIN, 0};
        } else if (collecting) {
            rest(collectBatches);
        }
        const nfds_t endIndex = count;
        watched[count++] = pollfd{child->endDescriptor(), POLLIN, 0};
        int timeout = -1;
        if (limited && !killed) {
            const int untilDeadline = millisecondsUntil(nextDeadline);
            timeout = timeout < 0 ? untilDeadline : std::min(timeout, untilDeadline);
        }
        if (restEnds) {
            const int untilRested = millisecondsUntil(*restEnds);
            timeout = timeout < 0 ? untilRested : std::min(timeout, untilRested);
        }
        if (::poll(watched.data(), count, timeout) < 0 && errno != EINTR) {
            break;
        }
        if (stop.stop_requested() || (watched[wakeIndex].revents & POLLIN)) {
            // Given up: the child and all it started are ended, and waited
            // for a moment.
            child->endNow();
            if (child->waitForEnd(kAbandonWaitMilliseconds)) {
                child->endStatus();
            }
            return Termination{};
        }
        if (pipeOpen && watched[pipeIndex].revents != 0) {
            pipeOpen = readAvailable(readEnd.get(), onOutput);
        }
        if (readError && watched[errorIndex].revents != 0) {
            qint64 drained = 0;
            errorPipeOpen = drainInto(errorReadEnd.get(), &errorTail, &drained);
            errorBatches.drained(drained, Clock::now());
        }
        if (readCollected && watched[collectIndex].revents != 0) {
            const qint64 before = collected;
            collecting = collectAvailable(collectReadEnd.get(), request.collectedFile, &collected,
                                          &collectError, &spliceWorks);
            collectBatches.drained(collected - before, Clock::now());
            if (collectError != 0) {
                // Nothing more can be kept: the child is ended now, and its
                // writes fail from here on.
                collectReadEnd.reset();
                child->endNow();
            }
        }
        // The run is over when its end is reported: everything the child
        // started is gone by then.
        exited = watched[endIndex].revents != 0;
        if (!exited && limited && !killed && Clock::now() >= nextDeadline) {
            if (!timedOut) {
                timedOut = true;
                child->askToEnd();
                nextDeadline = Clock::now() + request.killGrace;
            } else {
                killed = true;
                child->endNow();
            }
        }
    }
    // Everything the child started has ended, and nothing else holds the
    // pipes: what they hold now is all that will ever come.
    if (pipeOpen) {
        readAvailable(readEnd.get(), onOutput);
    }
    if (errorPipeOpen) {
        qint64 drained = 0;
        drainInto(errorReadEnd.get(), &errorTail, &drained);
    }
    if (collecting) {
        collectAvailable(collectReadEnd.get(), request.collectedFile, &collected, &collectError,
                         &spliceWorks);
    }
    const std::optional<int> status = child->endStatus();
    Termination result = fromWaitStatus(status.value_or(0));
    if (!status) {
        // Its end was not seen (the supervisor was told to stop at once):
        // it did not succeed.
        result.reason = Termination::Reason::Signaled;
        result.signal = SIGKILL;
    }
    if (timedOut) {
        result.reason = Termination::Reason::TimedOut;
    }
    result.standardErrorTail = errorTail.bytes();
    result.standardErrorBytes = errorTail.total();
    result.collectedBytes = collected;
    result.collectError = collectError;
    result.confinement = confined;
    result.inOwnPidNamespace = child->kind() == ChildProcess::Kind::PidNamespace;
    return result;
}
