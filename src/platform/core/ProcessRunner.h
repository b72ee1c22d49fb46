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

// Runs one child process with its standard output on a pipe and waits for it
// on the calling thread. The child is started with posix_spawn, with no
// blocked signals and every signal at its default, and waited for by its own
// pid only, so no other child of the program is ever reaped here, and no
// signal disposition of the program is changed.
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
        // Standard input from /dev/null instead of the program's own.
        bool nullStandardInput = false;
        // Standard error on a pipe of its own, never passed through; the last
        // standardErrorTailBytes of it are kept in the termination.
        bool captureStandardError = false;
        qsizetype standardErrorTailBytes = 4096;
        // The child leads a process group of its own. Whatever it started and
        // is still in the group when it ends is killed, so nothing it left
        // behind can go on writing to the descriptors it was handed.
        bool ownProcessGroup = false;
        // After this long the child (its whole group, when it has one) gets
        // SIGTERM, and SIGKILL once killGrace has passed too. Zero: no limit.
        std::chrono::milliseconds timeout{0};
        std::chrono::milliseconds killGrace{3000};
    };

    // Starts the program, tells onStarted, and waits until it has ended,
    // handing each chunk of its standard output to onOutput as it arrives.
    // Returns nothing when the process could not be started, with the reason
    // in startError. When a stop is requested the wait is given up
    // (Abandoned) and the child is left to run to its end on its own.
    static std::optional<Termination> run(const Request& request, const StartHandler& onStarted,
                                          const OutputHandler& onOutput, std::stop_token stop,
                                          QString* startError);

    // The same with the program's own standard input, standard error, working
    // folder and process group, and no time limit.
    static std::optional<Termination> run(const QString& program, const QStringList& arguments,
                                          const StartHandler& onStarted, const OutputHandler& onOutput,
                                          std::stop_token stop, QString* startError);
};
