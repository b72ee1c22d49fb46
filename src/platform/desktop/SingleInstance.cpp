#include "platform/desktop/SingleInstance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSocketNotifier>
#include <QTimer>
#include <cerrno>
#include <cstring>
#include <memory>

#include "platform/core/FileSystem.h"
#include "platform/core/SystemLog.h"

namespace {

constexpr char kUnknownAnswer[] = "unknown\n";

// How long a later start waits for the running program to listen: it may
// have taken the lock a moment ago and not be listening yet.
constexpr std::chrono::seconds kHandOverDeadline{5};
constexpr int kHandOverPauseMilliseconds = 20;

// The folder for the lock and the socket, only this user's: $XDG_RUNTIME_DIR;
// or one of our own in the temporary folder, unless someone else made it or
// others can use it; or, failing both, a private folder beside the settings file.
QString privateFolderFor(const QString& key) {
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && FileSystem::isPrivateFolder(runtime)) {
        // Private but closed to writing (mode 0500): the lock cannot be made
        // there, and the next folder is used.
        if (FileSystem::canCreateIn(runtime)) {
            return runtime;
        }
        SystemLog::write(
            QStringLiteral("Not using XDG_RUNTIME_DIR for the single-instance lock: nothing can be "
                           "made in %1")
                .arg(runtime));
    }
    const QString own = QDir::tempPath() + QStringLiteral("/quorvik-buddy-") + QString::number(::getuid());
    QString error;
    if (FileSystem::createPrivateFolder(own, &error)) {
        return own;
    }
    const QString beside = QFileInfo(key).path() + QStringLiteral("/.quorvikbuddy-instance");
    SystemLog::write(
        QStringLiteral("Not using %1 for the single-instance lock: it is not a private folder of "
                       "this user%2; using %3 instead")
            .arg(own, error.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(error), beside));
    return FileSystem::createPrivateFolder(beside, nullptr) ? beside : QString();
}

// A socket's address. A path too long for an address (a deep settings
// folder) is reached through its folder, held open meanwhile, as
// /proc/self/fd/<folder>/<name>.
class SocketAddress {
public:
    explicit SocketAddress(const QString& path) {
        QByteArray encoded = QFile::encodeName(path);
        if (encoded.size() >= static_cast<qsizetype>(sizeof m_address.sun_path)) {
            const qsizetype slash = encoded.lastIndexOf('/');
            m_folder =
                ::open(slash > 0 ? encoded.left(slash).constData() : "/", O_PATH | O_DIRECTORY | O_CLOEXEC);
            if (m_folder < 0) {
                return;
            }
            encoded = "/proc/self/fd/" + QByteArray::number(m_folder) + encoded.mid(slash);
            if (encoded.size() >= static_cast<qsizetype>(sizeof m_address.sun_path)) {
                return;
            }
        }
        m_address.sun_family = AF_UNIX;
        std::memcpy(m_address.sun_path, encoded.constData(), static_cast<size_t>(encoded.size()));
        m_valid = !encoded.isEmpty();
    }
    ~SocketAddress() {
        if (m_folder >= 0) {
            ::close(m_folder);
        }
    }
    SocketAddress(const SocketAddress&) = delete;
    SocketAddress& operator=(const SocketAddress&) = delete;

    bool isValid() const { return m_valid; }
    const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&m_address); }
    socklen_t size() const { return sizeof m_address; }

private:
    sockaddr_un m_address{};
    int m_folder = -1;
    bool m_valid = false;
};

bool peerIsThisUser(int fd) {
    ucred peer{};
    socklen_t length = sizeof peer;
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0 && peer.uid == ::getuid();
}

// Waits until the descriptor is ready for the events or the deadline has passed.
bool waitFor(int fd, short events, const QDeadlineTimer& deadline) {
    while (true) {
        pollfd entry{fd, events, 0};
        const qint64 left = deadline.remainingTime();
        const int ready = ::poll(&entry, 1, static_cast<int>(qMin<qint64>(left, 60000)));
        if (ready > 0) {
            return true;
        }
        if ((ready < 0 && errno != EINTR) || deadline.hasExpired()) {
            return false;
        }
    }
}

class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : m_fd(fd) {}
    ~FileDescriptor() {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
};

}  // namespace

SingleInstance::SingleInstance(const QString& key, QObject* parent)
    : QObject(parent), m_key(FileSystem::canonicalPath(key)) {
    const QString folder = privateFolderFor(m_key);
    if (!folder.isEmpty()) {
        const QByteArray digest =
            QCryptographicHash::hash(m_key.toUtf8(), QCryptographicHash::Md5).toHex().left(16);
        const QString base = folder + QStringLiteral("/quorvik-buddy-") + QString::fromLatin1(digest);
        m_socketPath = base + QStringLiteral(".socket");
        m_lockPath = base + QStringLiteral(".lock");
    }
}

SingleInstance::~SingleInstance() {
    // The socket's name is removed while the lock is still held: a program
    // that takes the lock next makes its own socket there, and nothing of
    // ours may remove it.
    if (m_listener >= 0) {
        ::close(m_listener);
        ::unlink(QFile::encodeName(m_socketPath).constData());
    }
    if (m_lock >= 0) {
        ::close(m_lock);
    }
}

SingleInstance::Role SingleInstance::start() {
    if (m_lockPath.isEmpty()) {
        m_lastError = QStringLiteral("no private folder for the program's lock and socket");
        return Role::Unavailable;
    }
    if (takeLock()) {
        // The lock makes the socket's name ours: whatever is there was left
        // by a program that ended without cleaning up.
        ::unlink(QFile::encodeName(m_socketPath).constData());
        if (!listenOn()) {
            m_lastError = FileSystem::describeErrno(errno);
        }
        return Role::Primary;
    }
    if (errno != EWOULDBLOCK) {
        m_lastError = FileSystem::describeErrno(errno);
        return Role::Unavailable;
    }
    // Another program holds the lock; it may only just have taken it.
    const QByteArray request = QByteArray(kOpenRequest) + '\n';
    const QDeadlineTimer deadline(kHandOverDeadline);
    while (true) {
        const auto left = std::chrono::milliseconds(qMax<qint64>(deadline.remainingTime(), 1));
        switch (send(request, nullptr, left)) {
            case SendResult::Answered:
                m_lastError.clear();
                return Role::AlreadyRunning;
            case SendResult::NoAnswer:
                m_lastError = QStringLiteral("it did not answer");
                return Role::AlreadyRunning;
            case SendResult::Unavailable:
                return Role::AlreadyRunning;
            case SendResult::NotRunning:
                break;
        }
        if (deadline.hasExpired()) {
            m_lastError = QStringLiteral("it takes no requests");
            return Role::AlreadyRunning;
        }
        ::poll(nullptr, 0, kHandOverPauseMilliseconds);
    }
}

bool SingleInstance::takeLock() {
    // The folder is private, so nobody else can have put anything at the
    // lock's name; it is still opened without following a link.
    const int fd = ::open(QFile::encodeName(m_lockPath).constData(),
                          O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
    if (fd < 0) {
        return false;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::getuid()) {
        ::close(fd);
        errno = EPERM;
        return false;
    }
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno != EINTR) {
            const int error = errno;
            ::close(fd);
            errno = error;
            return false;
        }
    }
    m_lock = fd;  // held, never removed, until the program ends
    return true;
}

bool SingleInstance::listenOn() {
    const SocketAddress address(m_socketPath);
    if (!address.isValid()) {
        errno = ENAMETOOLONG;
        return false;
    }
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        return false;
    }
    if (::bind(fd, address.get(), address.size()) != 0 || ::listen(fd, 8) != 0) {
        const int error = errno;
        ::close(fd);
        errno = error;
        return false;
    }
    m_listener = fd;
    m_notifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &SingleInstance::acceptConnections);
    return true;
}

SingleInstance::SendResult SingleInstance::send(const QByteArray& request, QByteArray* answer,
                                                std::chrono::milliseconds deadline) {
    const QDeadlineTimer timer(deadline);
    const SocketAddress address(m_socketPath);
    if (m_socketPath.isEmpty() || !address.isValid()) {
        m_lastError = QStringLiteral("no private folder for the program's socket");
        return SendResult::Unavailable;
    }
    const FileDescriptor socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (socket.get() < 0) {
        m_lastError = FileSystem::describeErrno(errno);
        return SendResult::Unavailable;
    }
    if (::connect(socket.get(), address.get(), address.size()) != 0) {
        const int error = errno;
        if (error == ENOENT || error == ECONNREFUSED) {
            return SendResult::NotRunning;
        }
        m_lastError = FileSystem::describeErrno(error);
        // A full backlog: someone is there, but too busy to take us in.
        return error == EAGAIN ? SendResult::NoAnswer : SendResult::Unavailable;
    }
    if (!peerIsThisUser(socket.get())) {
        m_lastError = QStringLiteral("the program's socket belongs to another user");
        return SendResult::Unavailable;
    }

    qsizetype written = 0;
    while (written < request.size()) {
        if (!waitFor(socket.get(), POLLOUT, timer)) {
            return SendResult::NoAnswer;
        }
        const ssize_t sent = ::send(socket.get(), request.constData() + written,
                                    static_cast<size_t>(request.size() - written), MSG_NOSIGNAL);
        if (sent < 0 && errno != EAGAIN && errno != EINTR) {
            return SendResult::NoAnswer;
        }
        written += qMax<ssize_t>(sent, 0);
    }
    if (!answer) {
        return SendResult::Answered;
    }

    answer->clear();
    while (answer->size() < kMaxAnswerLength) {
        if (!waitFor(socket.get(), POLLIN, timer)) {
            return SendResult::NoAnswer;
        }
        char chunk[512];
        const ssize_t received = ::recv(socket.get(), chunk, sizeof chunk, 0);
        if (received < 0 && (errno == EAGAIN || errno == EINTR)) {
            continue;
        }
        if (received <= 0) {
            break;  // the end of the answer (or a reset)
        }
        answer->append(chunk, qMin<qsizetype>(received, kMaxAnswerLength - answer->size()));
    }
    return answer->isEmpty() ? SendResult::NoAnswer : SendResult::Answered;
}

void SingleInstance::acceptConnections() {
    while (true) {
        const int client = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (client < 0) {
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR && errno != ECONNABORTED) {
                // Out of descriptors, say: look again in a while instead of
                // being woken for the same waiting connection over and over.
                m_notifier->setEnabled(false);
                QTimer::singleShot(std::chrono::seconds(1), m_notifier,
                                   [notifier = m_notifier] { notifier->setEnabled(true); });
            }
            return;
        }
        // Only this user's own programs are listened to, and only a few at once.
        if (!peerIsThisUser(client) || m_pendingConnections >= kMaxPendingConnections) {
            ::close(client);
            continue;
        }
        ++m_pendingConnections;

        // One connection: its request line is gathered as it comes, from the
        // event loop; it is answered and closed as soon as the line is there,
        // or closed unanswered when it runs late, runs long or breaks off.
        auto* connection = new QObject(this);
        auto* readable = new QSocketNotifier(client, QSocketNotifier::Read, connection);
        auto request = std::make_shared<QByteArray>();
        auto finished = std::make_shared<bool>(false);
        auto finish = [this, connection, readable, client, finished] {
            if (*finished) {
                return;
            }
            *finished = true;
            readable->setEnabled(false);
            ::close(client);
            --m_pendingConnections;
            connection->deleteLater();
        };
        QTimer::singleShot(kRequestDeadline, connection, finish);
        // Still open when this object goes first, with the program's end.
        connect(connection, &QObject::destroyed, [client, finished] {
            if (!*finished) {
                ::close(client);
            }
        });
        connect(readable, &QSocketNotifier::activated, connection, [this, client, request, finish] {
            char chunk[kMaxRequestLength];
            const ssize_t received = ::recv(client, chunk, sizeof chunk, 0);
            if (received < 0 && (errno == EAGAIN || errno == EINTR)) {
                return;
            }
            if (received <= 0) {
                finish();
                return;
            }
            request->append(chunk, received);
            const qsizetype end = request->indexOf('\n');
            if (end < 0 || end >= kMaxRequestLength) {
                if (end >= 0 || request->size() >= kMaxRequestLength) {
                    finish();  // too long to be a request
                }
                return;
            }
            const QByteArray word = request->left(end);
            const bool open = word == kOpenRequest;
            const QByteArray reply = open ? QByteArray(kOpenAnswer) : answer(word);
            if (!reply.isEmpty()) {
                // A few hundred bytes into an empty socket buffer: never waits.
                ::send(client, reply.constData(), static_cast<size_t>(reply.size()),
                       MSG_NOSIGNAL | MSG_DONTWAIT);
            }
            finish();
            if (open) {
                emit activationRequested();
            }
        });
    }
}

QByteArray SingleInstance::answer(const QByteArray& request) {
    if (m_handler) {
        return m_handler(request);
    }
    return kUnknownAnswer;
}
