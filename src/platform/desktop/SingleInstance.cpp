#include "platform/desktop/SingleInstance.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QThread>
#include <QTimer>

#include "platform/core/FileSystem.h"
#include "platform/core/SystemLog.h"

namespace {

constexpr char kUnknownAnswer[] = "unknown\n";

// How long a later start waits for the running program to listen: it may
// have taken the lock a moment ago and not be listening yet.
constexpr std::chrono::seconds kHandOverDeadline{5};
constexpr unsigned long kHandOverPauseMilliseconds = 20;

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

// Whether the other end of a connected local socket runs as this user.
bool peerIsThisUser(const QLocalSocket& socket) {
    ucred peer{};
    socklen_t length = sizeof peer;
    return ::getsockopt(static_cast<int>(socket.socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &peer,
                        &length) == 0 &&
           peer.uid == ::getuid();
}

int remaining(const QDeadlineTimer& deadline) {
    return static_cast<int>(qMax<qint64>(deadline.remainingTime(), 1));
}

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
    delete m_server;
    m_lock.reset();
    if (m_folder >= 0) {
        ::close(m_folder);
    }
}

QString SingleInstance::socketName() {
    const QByteArray encoded = QFile::encodeName(m_socketPath);
    if (encoded.size() < static_cast<qsizetype>(sizeof(sockaddr_un::sun_path))) {
        return m_socketPath;
    }
    // A deep settings folder: reached through its folder, held open.
    if (m_folder < 0) {
        m_folder = ::open(QFile::encodeName(QFileInfo(m_socketPath).path()).constData(),
                          O_PATH | O_DIRECTORY | O_CLOEXEC);
    }
    return QStringLiteral("/proc/self/fd/%1/%2").arg(m_folder).arg(QFileInfo(m_socketPath).fileName());
}

SingleInstance::Role SingleInstance::start() {
    if (m_lockPath.isEmpty()) {
        m_lastError = QStringLiteral("no private folder for the program's lock and socket");
        return Role::Unavailable;
    }
    // The folder is private, so nobody else can have put anything at the
    // lock's name; a lock left by a program that died is taken over.
    m_lock = std::make_unique<QLockFile>(m_lockPath);
    m_lock->setStaleLockTime(0);
    if (m_lock->tryLock(0)) {
        if (!listen()) {
            m_lastError = m_server->errorString();
        }
        return Role::Primary;
    }
    if (m_lock->error() != QLockFile::LockFailedError) {
        m_lastError = m_lock->error() == QLockFile::PermissionError
                          ? QStringLiteral("the lock cannot be made in its folder")
                          : QStringLiteral("the lock cannot be taken");
        return Role::Unavailable;
    }
    // Another program holds the lock; it may only just have taken it.
    const QByteArray request = QByteArray(kOpenRequest) + '\n';
    const QDeadlineTimer deadline(kHandOverDeadline);
    while (true) {
        switch (send(request, nullptr, std::chrono::milliseconds(remaining(deadline)))) {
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
        QThread::msleep(kHandOverPauseMilliseconds);
    }
}

bool SingleInstance::listen() {
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    // The lock makes the socket's name ours: whatever is there was left by a
    // program that ended without cleaning up.
    const QString name = socketName();
    QLocalServer::removeServer(name);
    if (!m_server->listen(name)) {
        return false;
    }
    connect(m_server, &QLocalServer::newConnection, this, &SingleInstance::acceptConnections);
    return true;
}

bool SingleInstance::isListening() const {
    return m_server && m_server->isListening();
}

SingleInstance::SendResult SingleInstance::send(const QByteArray& request, QByteArray* answer,
                                                std::chrono::milliseconds deadline) {
    const QDeadlineTimer timer(deadline);
    if (m_socketPath.isEmpty()) {
        m_lastError = QStringLiteral("no private folder for the program's socket");
        return SendResult::Unavailable;
    }
    QLocalSocket socket;
    socket.connectToServer(socketName());
    if (!socket.waitForConnected(remaining(timer))) {
        switch (socket.error()) {
            case QLocalSocket::ServerNotFoundError:
            case QLocalSocket::ConnectionRefusedError:
                return SendResult::NotRunning;
            case QLocalSocket::SocketTimeoutError:
                return SendResult::NoAnswer;  // someone is there, but too busy to take us in
            default:
                m_lastError = socket.errorString();
                return SendResult::Unavailable;
        }
    }
    if (!peerIsThisUser(socket)) {
        m_lastError = QStringLiteral("the program's socket belongs to another user");
        return SendResult::Unavailable;
    }
    socket.write(request);
    while (socket.bytesToWrite() > 0) {
        if (!socket.waitForBytesWritten(remaining(timer))) {
            return SendResult::NoAnswer;
        }
    }
    if (!answer) {
        return SendResult::Answered;
    }
    answer->clear();
    while (answer->size() < kMaxAnswerLength) {
        const bool more = socket.waitForReadyRead(remaining(timer));
        answer->append(socket.read(kMaxAnswerLength - answer->size()));
        if (!more) {
            if (socket.state() == QLocalSocket::ConnectedState) {
                return SendResult::NoAnswer;  // the time is up
            }
            break;  // the end of the answer
        }
    }
    return answer->isEmpty() ? SendResult::NoAnswer : SendResult::Answered;
}

void SingleInstance::acceptConnections() {
    while (QLocalSocket* peer = m_server->nextPendingConnection()) {
        // Only this user's own programs are listened to.
        if (!peerIsThisUser(*peer)) {
            peer->abort();
            peer->deleteLater();
            continue;
        }
        // A few at once: the one that has waited longest makes room.
        if (m_peers.size() >= kMaxPendingConnections) {
            drop(m_peers.constFirst());
        }
        m_peers.append(peer);
        QTimer::singleShot(kRequestDeadline, peer, [this, peer] { drop(peer); });
        connect(peer, &QLocalSocket::readyRead, this, [this, peer] { readRequest(peer); });
        connect(peer, &QLocalSocket::disconnected, this, [this, peer] { drop(peer); });
        readRequest(peer);
    }
}

void SingleInstance::readRequest(QLocalSocket* peer) {
    if (!m_peers.contains(peer) || !peer->canReadLine()) {
        if (m_peers.contains(peer) && peer->bytesAvailable() >= kMaxRequestLength) {
            drop(peer);  // too long to be a request
        }
        return;
    }
    const QByteArray line = peer->readLine(kMaxRequestLength);
    if (!line.endsWith('\n')) {
        drop(peer);
        return;
    }
    const QByteArray word = line.chopped(1);
    const bool open = word == kOpenRequest;
    const QByteArray reply = open ? QByteArray(kOpenAnswer) : m_handler ? m_handler(word) : kUnknownAnswer;
    m_peers.removeOne(peer);
    // A few hundred bytes into an empty socket buffer: never waits.
    peer->write(reply);
    peer->flush();
    peer->disconnectFromServer();
    peer->deleteLater();
    if (open) {
        emit activationRequested();
    }
}

void SingleInstance::drop(QLocalSocket* peer) {
    if (m_peers.removeOne(peer)) {
        peer->abort();
        peer->deleteLater();
    }
}
