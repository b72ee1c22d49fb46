#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QFile>
#include <QString>
#include <cstring>

// A TCP listener on the loopback address and a listening socket of a local
// service in a folder, neither ever accepting by itself: whether anyone
// connected is seen afterwards, from the connection waiting to be accepted.
class LocalListeners {
public:
    explicit LocalListeners(const QString& socketPath) : m_socketPath(socketPath) {
        m_tcp = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (m_tcp >= 0 && ::bind(m_tcp, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            ::listen(m_tcp, 8) == 0 &&
            ::getsockname(m_tcp, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
            m_port = ntohs(address.sin_port);
        }
        m_local = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_un local{};
        local.sun_family = AF_UNIX;
        const QByteArray path = QFile::encodeName(socketPath);
        std::strncpy(local.sun_path, path.constData(), sizeof local.sun_path - 1);
        m_localReady = m_local >= 0 && path.size() < static_cast<qsizetype>(sizeof local.sun_path) &&
                       ::bind(m_local, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0 &&
                       ::listen(m_local, 8) == 0;
    }
    ~LocalListeners() {
        for (const int fd : {m_tcp, m_local}) {
            if (fd >= 0) {
                ::close(fd);
            }
        }
        QFile::remove(m_socketPath);
    }
    LocalListeners(const LocalListeners&) = delete;
    LocalListeners& operator=(const LocalListeners&) = delete;

    bool ready() const { return m_port != 0 && m_localReady; }
    int port() const { return m_port; }
    QString socketPath() const { return m_socketPath; }
    // Whether a connection came to each since the last look (each is taken).
    bool tcpConnected() { return takeOne(m_tcp); }
    bool localConnected() { return takeOne(m_local); }

private:
    static bool takeOne(int listener) {
        const int connection = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) {
            return false;
        }
        ::close(connection);
        return true;
    }

    QString m_socketPath;
    int m_tcp = -1;
    int m_local = -1;
    int m_port = 0;
    bool m_localReady = false;
};
