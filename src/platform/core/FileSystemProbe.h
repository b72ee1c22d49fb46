#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

// Asks the file system questions on a thread of its own, so that a file
// system that stopped answering (a network share gone away, a FUSE daemon
// that hangs) holds that thread and not the caller.
//
// One question at a time: while a question is still unanswered, later ones
// are not asked and get no answer at once. The thread lives as long as its
// question keeps it; once the probe is gone it ends by itself, or with the
// process when the kernel never answers.
class FileSystemProbe {
public:
    using Question = std::function<void()>;

    FileSystemProbe();
    ~FileSystemProbe();
    FileSystemProbe(const FileSystemProbe&) = delete;
    FileSystemProbe& operator=(const FileSystemProbe&) = delete;

    // Runs the question on the probe's thread and waits at most the given
    // time for it to end. Returns whether it ended; false also when an earlier
    // question is still running (the new one is then not asked). The question
    // must carry everything it uses: it may outlive the caller and the probe.
    bool ask(Question question, std::chrono::milliseconds wait);

    // Whether a question is still unanswered.
    bool waiting() const;

private:
    struct Shared {
        std::mutex mutex;
        std::condition_variable changed;
        Question question;
        bool running = false;  // a question is being answered
        bool stop = false;
    };
    static void serve(const std::shared_ptr<Shared>& shared);

    std::shared_ptr<Shared> m_shared;
};
