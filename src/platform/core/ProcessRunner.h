#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <stop_token>

// Runs one child process with its standard output on a pipe and waits for it
// on the calling thread. Standard input, standard error, the environment and
// the working folder are the program's own. The child is started with
// posix_spawn and waited for by its own pid only, so no other child of the
// program is ever reaped here, and no signal disposition is changed.
class ProcessRunner {
public:
    struct Termination {
        enum class Reason { Exited, Signaled, Abandoned };
        Reason reason = Reason::Abandoned;
        int exitStatus = 0;  // when Exited
        int signal = 0;      // when Signaled

        bool succeeded() const { return reason == Reason::Exited && exitStatus == 0; }
    };

    using OutputHandler = std::function<void(const QByteArray& chunk)>;
    using StartHandler = std::function<void()>;

    // Starts the program, tells onStarted, and waits until it has ended,
    // handing each chunk of its standard output to onOutput as it arrives. Returns nothing when
    // the process could not be started, with the reason in startError. When a
    // stop is requested the wait is given up (Abandoned) and the child is
    // left to run to its end on its own.
    static std::optional<Termination> run(const QString& program, const QStringList& arguments,
                                          const StartHandler& onStarted, const OutputHandler& onOutput,
                                          std::stop_token stop, QString* startError);
};
