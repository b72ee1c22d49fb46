#include "platform/desktop/SingleInstance.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QSocketNotifier>
#include <cerrno>
#include <cstring>

#include "platform/core/FileSystem.h"

namespace {

constexpr char kShowRequest[] = "show\n";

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
    if (askRunningToShow()) {
        return Role::AlreadyRunning;
    }
    // Nobody answers: a program that ended without cleaning up. Take over.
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
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 4) != 0) {
        const int error = errno;
        ::close(fd);
        errno = error;
        return false;
    }
    m_listener = fd;
    m_notifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &SingleInstance::acceptConnection);
    return true;
}

bool SingleInstance::askRunningToShow() {
    sockaddr_un address{};
    if (!fillAddress(m_socketPath, &address)) {
        return false;
    }
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return false;
    }
    const bool sent = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                      ::send(fd, kShowRequest, sizeof kShowRequest - 1, MSG_NOSIGNAL) ==
                          static_cast<ssize_t>(sizeof kShowRequest - 1);
    ::close(fd);
    return sent;
}

void SingleInstance::acceptConnection() {
    while (true) {
        const int client = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) {
            return;
        }
        // Only this user's own programs are listened to.
        ucred peer{};
        socklen_t length = sizeof peer;
        const bool sameUser =
            ::getsockopt(client, SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0 && peer.uid == ::getuid();
        char request[16] = {};
        pollfd waiting{client, POLLIN, 0};
        ssize_t received = 0;
        if (sameUser && ::poll(&waiting, 1, 500) > 0) {
            received = ::recv(client, request, sizeof request - 1, 0);
        }
        ::close(client);
        if (received > 0 && std::strncmp(request, kShowRequest, sizeof kShowRequest - 1) == 0) {
            emit activationRequested();
        }
    }
}
