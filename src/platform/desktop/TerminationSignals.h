#pragma once

#include <QObject>

class QSocketNotifier;

// Turns SIGTERM, SIGINT and SIGHUP into a Qt signal on the main thread, so the
// program ends through its event loop instead of being cut off mid-work (and
// arms the QuitDeadline, should that way not end it in time), and
// ignores SIGPIPE, so a reader of standard error that goes away does not end it.
class TerminationSignals : public QObject {
    Q_OBJECT

public:
    explicit TerminationSignals(QObject* parent = nullptr);
    ~TerminationSignals() override;

    // A write to a pipe nobody reads any more fails instead of ending the
    // program. Called first thing in main, and again by the constructor.
    static void ignoreBrokenPipes();

signals:
    void terminationRequested(int signalNumber);

private:
    void readSignal();

    QSocketNotifier* m_notifier = nullptr;
};
