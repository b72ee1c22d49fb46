#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>
#include <optional>
#include <stop_token>
#include <utility>
#include <vector>

#include "platform/core/Confinement.h"

// Runs one child process with its standard output on a pipe and waits for it
// on the calling thread. The child is started by a supervising process of its
// own (ProcessSupervisor), with no blocked signals and every signal at its
// default. Nothing the child starts outlives it: once it has ended (or has
// been stopped), every process it left behind is killed before the run is
// over, so nothing can write to what it was handed afterwards. The wait is
// for that run alone: no other child of the program is ever reaped here, and
// no signal disposition of the program is changed.
class ProcessRunner {
public:
    struct Termination {
        enum class Reason { Exited, Signaled, Abandoned, TimedOut };
        Reason reason = Reason::Abandoned;
        int exitStatus = 0;  // when Exited
        int signal = 0;      // when Signaled (or TimedOut and ended by a signal)
        // The last bytes the child wrote to its standard error, and how many
        // it wrote in all, when the request captured it.
        QByteArray standardErrorTail;
        qint64 standardErrorBytes = 0;
        // What came through the collected pipe and was written to its file,
        // and the error of the write that failed (0: none failed).
        qint64 collectedBytes = 0;
        int collectError = 0;
        // Which parts of the confinement held, when the request asked for it.
        Confinement::Outcome confinement;
        // The run had a PID namespace of its own.
        bool inOwnPidNamespace = false;

        bool succeeded() const { return reason == Reason::Exited && exitStatus == 0; }
    };

    using OutputHandler = std::function<void(const QByteArray& chunk)>;
    using StartHandler = std::function<void()>;

    // What to start and how. By default the child shares the program's
    // standard input, standard error, working folder and process group.
    struct Request {
        QString program;
        QStringList arguments;
        // An open folder the child starts in; -1 keeps the program's own.
        int workingFolder = -1;
        // Open descriptors of this program handed to the child under the
        // given numbers (descriptor here, number in the child). Nothing else
        // above standard error is open in the child.
        std::vector<std::pair<int, int>> descriptors;
        // A pipe handed to the child under this number, whose content this
        // program writes into the file (at its offset), checking every
        // write; -1: none. The child never holds the file itself. A write that
        // fails ends the child and all it started at once.
        int collectedNumber = -1;
        int collectedFile = -1;
        // Standard input from /dev/null instead of the program's own.
        bool nullStandardInput = false;
        // Standard error on a pipe of its own, never passed through; the last
        // standardErrorTailBytes of it are kept in the termination. It is
        // read in batches, so a child that writes it a line at a time does not
        // wake the program for every line. The collected pipe is read so too.
        bool captureStandardError = false;
        qsizetype standardErrorTailBytes = 4096;
        // The child leads a process group of its own.
        bool ownProcessGroup = false;
        // After this long the child and everything it started get SIGTERM,
        // and are killed once killGrace has passed too. Zero: no limit (nor
        // is one longer than the clock can count).
        std::chrono::milliseconds timeout{0};
        std::chrono::milliseconds killGrace{3000};
        // The child, and all it starts, confined to these rules (none: not
        // confined). Parts the kernel refuses are left out; the termination
        // says which held.
        std::optional<Confinement::Rules> confinement;
        // Variables set for the child ("NAME=value"), over the program's own.
        QByteArrayList environment;
    };

    // Starts the program, tells onStarted, and waits until it has ended,
    // handing each chunk of its standard output to onOutput as it arrives.
    // Returns nothing when the process could not be started, with the reason
    // in startError. When a stop is requested the child and all it started are
    // killed and the run is given up (Abandoned) without waiting long.
    static std::optional<Termination> run(const Request& request, const StartHandler& onStarted,
                                          const OutputHandler& onOutput, std::stop_token stop,
                                          QString* startError);

    // The same with the program's own standard input, standard error, working
    // folder and process group, and no time limit.
    static std::optional<Termination> run(const QString& program, const QStringList& arguments,
                                          const StartHandler& onStarted, const OutputHandler& onOutput,
                                          std::stop_token stop, QString* startError);
};
