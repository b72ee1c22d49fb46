#include <gtest/gtest.h>

#include <QByteArray>
#include <QDeadlineTimer>
#include <csignal>
#include <thread>

#include "QtPrinters.h"
#include "platform/core/ProcessRunner.h"

namespace {

std::optional<ProcessRunner::Termination> runShell(const QString& command, QByteArray* output = nullptr,
                                                   std::stop_token stop = {}, QString* error = nullptr) {
    return ProcessRunner::run(
        "/bin/sh", {"-c", command}, {},
        [output](const QByteArray& chunk) {
            if (output) {
                *output += chunk;
            }
        },
        stop, error);
}

}  // namespace

TEST(ProcessRunner, ReportsHowTheChildEnded) {
    QByteArray output;
    auto result = runShell("printf 'hello'; exit 0", &output);
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->succeeded());
    EXPECT_EQ(output, "hello");

    result = runShell("exit 7");
    ASSERT_TRUE(result);
    EXPECT_EQ(result->reason, ProcessRunner::Termination::Reason::Exited);
    EXPECT_EQ(result->exitStatus, 7);
    EXPECT_FALSE(result->succeeded());

    result = runShell("kill -TERM $$");
    ASSERT_TRUE(result);
    EXPECT_EQ(result->reason, ProcessRunner::Termination::Reason::Signaled);
    EXPECT_EQ(result->signal, SIGTERM);
}

TEST(ProcessRunner, LargeOutputArrivesWhole) {
    QByteArray output;
    const auto result = runShell("head -c 3000000 /dev/zero | tr '\\0' 'a'", &output);
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->succeeded());
    EXPECT_EQ(output.size(), 3000000);
}

TEST(ProcessRunner, AProgramThatCannotStartIsReported) {
    QString error;
    bool started = false;
    const auto result = ProcessRunner::run(
        "/nonexistent/sh", {}, [&] { started = true; }, {}, {}, &error);
    EXPECT_FALSE(result);
    EXPECT_FALSE(started);
    EXPECT_EQ(error, "No such file or directory");
}

TEST(ProcessRunner, AnOrphanHoldingTheOutputDoesNotHoldTheWait) {
    QDeadlineTimer deadline(std::chrono::seconds(20));
    // The shell exits at once, leaving a child that keeps its standard output open.
    const auto result = runShell("sleep 30 2>/dev/null & exit 0");
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->succeeded());
    EXPECT_FALSE(deadline.hasExpired());
}

TEST(ProcessRunner, AStopRequestEndsTheWaitButNotTheChild) {
    std::stop_source stop;
    std::optional<ProcessRunner::Termination> result;
    std::thread waiter([&] { result = runShell("exec sleep 5 2>/dev/null", nullptr, stop.get_token()); });
    std::this_thread::yield();
    stop.request_stop();
    waiter.join();
    ASSERT_TRUE(result);
    EXPECT_EQ(result->reason, ProcessRunner::Termination::Reason::Abandoned);
}

TEST(ProcessRunner, TheChildStartsWithNoSignalBlockedOrIgnored) {
    // This process ignores a signal, and the starting thread blocks them all.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction previous {};
    ASSERT_EQ(::sigaction(SIGUSR2, &ignore, &previous), 0);
    QByteArray state;
    std::thread([&state] {
        sigset_t all;
        sigfillset(&all);
        pthread_sigmask(SIG_BLOCK, &all, nullptr);
        // exec: the status read is the child's own, not that of a shell
        // between (which blocks signals for a moment around each command).
        runShell("exec grep -E '^Sig(Blk|Ign):' /proc/self/status", &state);
    }).join();
    ::sigaction(SIGUSR2, &previous, nullptr);

    const auto mask = [&state](const char* name) {
        const qsizetype at = state.indexOf(name);
        bool ok = false;
        const qulonglong value =
            at < 0 ? 0 : state.mid(at + qstrlen(name)).split('\n').first().trimmed().toULongLong(&ok, 16);
        EXPECT_TRUE(ok) << name << " in " << state.constData();
        return value;
    };
    EXPECT_EQ(mask("SigBlk:"), 0ULL) << state.constData();
    EXPECT_EQ(mask("SigIgn:") & (1ULL << (SIGUSR2 - 1)), 0ULL) << state.constData();
}
