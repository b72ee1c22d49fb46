#pragma once

#include <QByteArray>
#include <memory>

class AppDelegate;
class ApplicationExit;

// Answers what a later start of the program asks the running one over the
// single-instance channel (quorvik-buddy --status, --check-now, --quit).
//
// An answer is a first line with one word, "ok", "refused" or "unknown",
// then "key: value" lines. A status answer carries the status line and one
// count per state of a flight log; readers look keys up by name, so more
// states can be added without breaking them. While something stands in the
// way of the work as a whole (the folder, the converter, Quorvik), a
// "problem" line says what; it is absent when all is well.
class RemoteRequests {
public:
    static constexpr const char* kStatusRequest = "status";
    static constexpr const char* kCheckNowRequest = "check-now";
    static constexpr const char* kQuitRequest = "quit";

    static constexpr const char* kOk = "ok";
    static constexpr const char* kRefused = "refused";
    static constexpr const char* kUnknown = "unknown";
    // The key of the human-readable explanation in an answer.
    static constexpr const char* kMessageKey = "message";
    // The key of how to go on from a refusal, where there is a way.
    static constexpr const char* kHintKey = "hint";

    explicit RemoteRequests(AppDelegate& appDelegate,
                            std::shared_ptr<ApplicationExit> applicationExit = nullptr);

    // The answer to one request word; for "quit" the program ends after the
    // answer has gone out.
    QByteArray answer(const QByteArray& request);

private:
    QByteArray status() const;
    QByteArray checkNow();
    QByteArray quit();

    AppDelegate& m_appDelegate;
    std::shared_ptr<ApplicationExit> m_applicationExit;
};
