#include "platform/desktop/SingleInstance.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QSocketNotifier>
#include <QTimer>
#include <cerrno>
#include <cstring>
#include <memory>

#include "platform/core/FileSystem.h"

namespace {

constexpr char kUnknownAnswer[] = "unknown\n";

// A folder only this user can use: $XDG_RUNTIME_DIR, or one of our own in /tmp.
QString privateRuntimeFolder() {
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && FileSystem::isPrivateFolder(runtime)) {
        return runtime;
    }
    const QString own = QDir::tempPath() + QStringLiteral("/quorvik-buddy-") + QString::number(::getuid());
    return FileSystem::createPrivateFolder(own, nullptr) ? own : QString();
}

bool fillAddress(const QString& path, sockaddr_un* address) {
    const QByteArray encoded = QFile::encodeName(path);
    if (encoded.size() >= static_cast<qsizetype>(sizeof address->sun_path)) {
        return false;
    }
    std::memset(address, 0, sizeof *address);
    address->sun_family = AF_UNIX;
    std::memcpy(address->sun_path, encoded.constData(), static_cast<size_t>(encoded.size()));
    return true;
}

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

SingleInstance::SingleInstance(const QString& key, QObject* parent) : QObject(parent) {
    const QString folder = privateRuntimeFolder();
    if (!folder.isEmpty()) {
        const QByteArray digest =
            QCryptographicHash::hash(key.toUtf8(), QCryptographicHash::Md5).toHex().left(16);
        m_socketPath = folder + QStringLiteral("/quorvik-buddy-") + QString::fromLatin1(digest) +
                       QStringLiteral(".socket");
    }
}

SingleInstance::~SingleInstance() {
    if (m_listener >= 0) {
        ::close(m_listener);
        ::unlink(QFile::encodeName(m_socketPath).constData());
    }
}

SingleInstance::Role SingleInstance::start() {
    if (m_socketPath.isEmpty()) {
        m_lastError = QStringLiteral("no private folder for the program's socket");
        return Role::Unavailable;
    }
    if (listenOn()) {
        return Role::Primary;
    }
    if (errno != EADDRINUSE) {
        m_lastError = FileSystem::describeErrno(errno);
        return Role::Unavailable;
    }
    const QByteArray request = QByteArray(kOpenRequest) + '\n';
    switch (send(request, nullptr, std::chrono::seconds(5))) {
        case SendResult::Answered:
        case SendResult::NoAnswer:
            return Role::AlreadyRunning;
        case SendResult::Unavailable:
            return Role::Unavailable;
        case SendResult::NotRunning:
            break;
    }
    // Nobody listens: a program that ended without cleaning up. Take over.
    ::unlink(QFile::encodeName(m_socketPath).constData());
    if (listenOn()) {
        return Role::Primary;
    }
    m_lastError = FileSystem::describeErrno(errno);
    return Role::Unavailable;
}

bool SingleInstance::listenOn() {
    sockaddr_un address{};
    if (!fillAddress(m_socketPath, &address)) {
        errno = ENAMETOOLONG;
        return false;
    }
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        return false;
    }
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 8) != 0) {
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
    sockaddr_un address{};
    if (m_socketPath.isEmpty() || !fillAddress(m_socketPath, &address)) {
        m_lastError = QStringLiteral("no private folder for the program's socket");
        return SendResult::Unavailable;
    }
    const FileDescriptor socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (socket.get() < 0) {
        m_lastError = FileSystem::describeErrno(errno);
        return SendResult::Unavailable;
    }
    if (::connect(socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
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
