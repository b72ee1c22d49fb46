#pragma once

#include <QObject>
#include <QString>

class QSocketNotifier;

// Keeps to one running program per settings file: the first start listens on
// a private local socket; a later start finds it there, asks it to show its
// window, and ends instead of adding a second watcher on the same folder.
class SingleInstance : public QObject {
    Q_OBJECT

public:
    enum class Role { Primary, AlreadyRunning, Unavailable };

    // The key names what must not run twice (the settings file's path).
    explicit SingleInstance(const QString& key, QObject* parent = nullptr);
    ~SingleInstance() override;

    // Becomes the running program, or tells the one already running to show
    // its window. Unavailable when no private socket can be made.
    Role start();

    QString socketPath() const { return m_socketPath; }
    QString lastError() const { return m_lastError; }

signals:
    // Another start of the program asked for the window.
    void activationRequested();

private:
    bool listenOn();
    bool askRunningToShow();
    void acceptConnection();

    QString m_socketPath;
    QString m_lastError;
    int m_listener = -1;
    QSocketNotifier* m_notifier = nullptr;
};
