#pragma once

#include <QHash>
#include <QString>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <stop_token>
#include <thread>

// A serial operation queue: operations run one at a time on the queue's own
// worker thread, in the order they were added. Cancelling drops the waiting
// operations; the running one goes on to its end. The operation count covers
// both the waiting operations and the running one.
class ConversionQueue {
public:
    using Operation = std::function<void()>;

    explicit ConversionQueue(QString name);
    // Shuts the queue down (see shutdown()).
    ~ConversionQueue();

    // Drops the waiting operations, asks the running one to stop through
    // stopToken() and waits for the worker to end. The queue takes no work
    // afterwards.
    void shutdown();

    ConversionQueue(const ConversionQueue&) = delete;
    ConversionQueue& operator=(const ConversionQueue&) = delete;

    const QString& name() const { return m_name; }

    // Queues an operation behind those already there. The key names what the
    // operation works on; it is only used to ask whether such an operation is
    // still waiting.
    void addOperation(Operation operation, const QString& key = {});

    // Queues the operation unless one with the same key is still waiting or
    // is running. Returns whether it was queued.
    bool addOperationUnlessPending(Operation operation, const QString& key);

    void cancelAllOperations();
    qint64 operationCount() const;
    qint64 waitingOperationCount() const;

    // Blocks until no operation is waiting or running. Meant for tests and
    // benchmarks; the program itself never waits without a bound.
    void waitUntilAllOperationsAreFinished() const;

    // Signalled when the queue is being destroyed, so that a long operation
    // can give up its wait instead of holding the program at exit.
    std::stop_token stopToken() const { return m_worker.get_stop_token(); }

private:
    struct Entry {
        QString key;
        Operation operation;
    };

    void run(std::stop_token stop);
    // Under the lock: the waiting list and the count of its keys change together.
    void pushWaiting(Entry entry);
    Entry popWaiting();
    std::deque<Entry> takeAllWaiting();

    const QString m_name;
    mutable std::mutex m_mutex;
    mutable std::condition_variable_any m_changed;
    std::deque<Entry> m_waiting;
    // How many waiting operations carry each key, so that asking whether one
    // is waiting costs the same with thousands waiting as with one.
    QHash<QString, qsizetype> m_waitingKeys;
    bool m_running = false;
    QString m_runningKey;   // the key of the running operation
    std::jthread m_worker;  // last: started once everything above exists
};
