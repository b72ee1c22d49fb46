#pragma once

#include <QObject>

class QSocketNotifier;

// Wakes the main thread from any other thread without entering Qt's event
// machinery there: wake() is one write to an eventfd, safe from any thread
// (plain threads of the engine included), and the main thread's event loop
// emits woken() once for however many wakes came since it last looked.
class MainThreadWake : public QObject {
    Q_OBJECT

public:
    explicit MainThreadWake(QObject* parent = nullptr);
    ~MainThreadWake() override;
    MainThreadWake(const MainThreadWake&) = delete;
    MainThreadWake& operator=(const MainThreadWake&) = delete;

    // From any thread.
    void wake() const;
    // On the main thread: emits woken() now when a wake is pending, for a
    // caller that cannot run the event loop. Returns whether one was.
    bool deliverPending();

signals:
    void woken();

private:
    void drain();

    int m_fd = -1;
    QSocketNotifier* m_notifier = nullptr;
};
