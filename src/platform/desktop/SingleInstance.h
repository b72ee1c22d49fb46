#pragma once

#include <QByteArray>
#include <QList>
#include <QLockFile>
#include <QObject>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>

class QLocalServer;
class QLocalSocket;

// Keeps to one running program per settings file (a QLockFile held for the
// program's life), and is the channel through which later starts talk to it
// (a QLocalServer).
//
// The settings file is known by its canonical path, so another spelling of
// the same file (a trailing slash, "..", a link in the configuration path) is
// the same program. The lock and the socket live in a folder only this user
// can use: $XDG_RUNTIME_DIR; without a usable one, a folder of our own in the
// temporary folder; and when that is not ours and private, a private folder
// beside the settings file. Whoever holds the lock owns the socket's name
// there: it alone removes a socket left behind by a program that died, then
// listens. Two starts at once can never both become the running one.
//
// A later start connects, sends one request line and reads the answer until
// the running program closes the connection. Requests are short words
// ("open", "status", ...), one line each; answers are a few short lines. The
// running program serves every connection from its event loop without ever
// waiting on it, and only peers of the same user: a peer that says nothing,
// or too much, is dropped after a short while, and while many are waiting
// the one that has waited longest makes room for a new one, so that a crowd
// of silent peers never keeps a request out.
class SingleInstance : public QObject {
    Q_OBJECT

public:
    enum class Role { Primary, AlreadyRunning, Unavailable };
    enum class SendResult {
        Answered,     // the running program answered
        NotRunning,   // no program is listening
        NoAnswer,     // a program is there but did not answer in time
        Unavailable,  // no private socket can be used (see lastError())
    };
    // Answers one request (the word, without its line end). An empty answer
    // closes the connection without a word.
    using RequestHandler = std::function<QByteArray(const QByteArray& request)>;

    // The request that asks the running program to show its window.
    static constexpr const char* kOpenRequest = "open";
    // The answer to an "open" request.
    static constexpr const char* kOpenAnswer = "ok\n";
    // Longest request line taken, its line end included; longest answer read.
    static constexpr int kMaxRequestLength = 64;
    static constexpr int kMaxAnswerLength = 4096;
    // How long the running program gives a peer to send its request.
    static constexpr std::chrono::milliseconds kRequestDeadline{2000};
    // Connections served at once; a new one beyond them drops the oldest.
    static constexpr int kMaxPendingConnections = 16;

    // The key names what must not run twice: the settings file's path, which
    // need not exist yet.
    explicit SingleInstance(const QString& key, QObject* parent = nullptr);
    ~SingleInstance() override;

    // Becomes the running program, or tells the one already running to show
    // its window. Unavailable when there is no private folder for the lock
    // or the lock cannot be taken; AlreadyRunning also when the running
    // program did not answer (then lastError() says so).
    Role start();
    // Whether this program, the running one, takes requests on its socket.
    bool isListening() const;

    // Sends one request to the running program and collects its answer,
    // waiting at most the deadline in all. Needs no event loop.
    SendResult send(const QByteArray& request, QByteArray* answer,
                    std::chrono::milliseconds deadline = std::chrono::seconds(20));

    // Requests other than "open" go to this handler, on the main thread.
    void setRequestHandler(RequestHandler handler) { m_handler = std::move(handler); }

    QString socketPath() const { return m_socketPath; }
    QString lockPath() const { return m_lockPath; }
    // The settings file's canonical path, what the program is known by.
    QString key() const { return m_key; }
    QString lastError() const { return m_lastError; }

signals:
    // Another start of the program asked for the window.
    void activationRequested();

private:
    bool listen();
    void acceptConnections();
    // Reads what the peer has sent; answers once its line is there.
    void readRequest(QLocalSocket* peer);
    void drop(QLocalSocket* peer);
    // The name the socket is reached by: its path, or where that is too long
    // for a socket's address, the path through a descriptor of its folder.
    QString socketName();

    QString m_key;
    QString m_socketPath;
    QString m_lockPath;
    QString m_lastError;
    std::unique_ptr<QLockFile> m_lock;
    QLocalServer* m_server = nullptr;
    QList<QLocalSocket*> m_peers;  // being served, the oldest first
    RequestHandler m_handler;
    int m_folder = -1;  // the socket's folder, for a path too long for an address
};
