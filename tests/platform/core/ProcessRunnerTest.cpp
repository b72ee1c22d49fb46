#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <QByteArray>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <cerrno>
#include <csignal>
#include <limits>
#include <thread>

#include "QtPrinters.h"
#include "TempXdg.h"
#include "platform/core/ChildProcess.h"
#include "platform/core/ProcessRunner.h"

namespace {

// Sets $self to the shell's process id as this test sees it (a run may be in
// a PID namespace of its own, where $$ is another number), and $group to its
// process group.
const char* const kOwnPid = "read -r self _ _ _ group _ </proc/self/stat; ";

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
    QDeadlineTimer deadline(std::chrono::seconds(60));
    // The shell exits at once, leaving a child that keeps its standard output open.
    const auto result = runShell("sleep 30 2>/dev/null & exit 0");
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->succeeded());
    EXPECT_FALSE(deadline.hasExpired());
}

namespace {

ProcessRunner::Request shellRequest(const QString& command) {
    ProcessRunner::Request request;
    request.program = "/bin/sh";
    request.arguments = {"-c", command};
    return request;
}

std::optional<ProcessRunner::Termination> runRequest(const ProcessRunner::Request& request,
                                                     QByteArray* output = nullptr) {
    QString error;
    auto result = ProcessRunner::run(
        request, {},
        [output](const QByteArray& chunk) {
            if (output) {
                *output += chunk;
            }
        },
        {}, &error);
    EXPECT_TRUE(result) << error.toStdString();
    return result;
}

// Whether any process is left in the group.
// Whether no process of the group is alive (one that has ended and waits to
// be reaped, the run's supervisor say, is not).
bool groupIsGone(pid_t group) {
    const QStringList processes = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& process : processes) {
        // "pid (name) state parent group ...": the name may hold anything.
        const QByteArray stat = readFile(QStringLiteral("/proc/%1/stat").arg(process));
        const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 2 && fields[2].toInt() == group && fields[0] != "Z") {
            return false;
        }
    }
    return true;
}

}  // namespace

TEST(ProcessRunnerRequest, TheChildGetsOnlyWhatItIsHanded) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QByteArray outputPath = QFile::encodeName(folder.filePath("out"));
    const int out = ::open(outputPath.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    ASSERT_GE(out, 0);
    const int folderFd =
        ::open(QFile::encodeName(folder.path()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folderFd, 0);

    auto request = shellRequest(
        "printf converted >&3; pwd; cat; printf 'fds:'; ls /proc/self/fd | sort -n | tr '\\n' ' '; touch "
        "litter");
    request.descriptors = {{out, 3}};
    request.workingFolder = folderFd;
    request.nullStandardInput = true;
    QByteArray output;
    const auto result = runRequest(request, &output);
    ::close(out);
    ::close(folderFd);
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->succeeded());

    QFile written(folder.filePath("out"));
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_EQ(written.readAll(), "converted");
    const QList<QByteArray> lines = output.split('\n');
    ASSERT_GE(lines.size(), 2);
    EXPECT_EQ(QFileInfo(QString::fromUtf8(lines[0])).canonicalFilePath(),
              QFileInfo(folder.path()).canonicalFilePath());
    // Standard input was empty at once; descriptors 0 to 3, and the one ls
    // opened to list them, are all the child had.
    EXPECT_EQ(lines[1], "fds:0 1 2 3 4 ");
    EXPECT_TRUE(QFileInfo::exists(folder.filePath("litter")));
}

TEST(ProcessRunnerRequest, StandardErrorIsCapturedAndOnlyItsTailKept) {
    // However the child writes it, in large writes, a short line a write (as
    // the chattering stand-in does, 80,000 of them), or in pieces smaller than
    // the tail with pauses between them, the count is exact, the tail is the
    // very last bytes, and the standard output arrives whole beside it.
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString csv = folder.filePath("log.txt");
    QFile file(csv);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("a,b\n1,2\n");
    file.close();
    QByteArray chatter;
    for (int line = 1; line <= 80000; ++line) {
        chatter += "warning: record " + QByteArray::number(line) + ": unknown record type, skipped\n";
    }
    struct Case {
        const char* why;
        QString command;
        QByteArray output;
        QByteArray standardError;
    };
    const Case cases[] = {
        {"three megabytes in large writes",
         "head -c 3000000 /dev/zero | tr '\\0' 'w' >&2; printf END >&2; printf out", "out",
         QByteArray(3000000, 'w') + "END"},
        {"80,000 short lines, a write each", QStringLiteral(QUORVIK_TEST_CONVERTERS "/chatter.sh ") + csv,
         "a,b\n1,2\n", chatter},
        {"pieces with pauses between them",
         "for i in 1 2 3 4 5; do printf \"piece $i;\" >&2; sleep 0.05; done; printf out", "out",
         "piece 1;piece 2;piece 3;piece 4;piece 5;"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        auto request = shellRequest(c.command);
        request.captureStandardError = true;
        request.standardErrorTailBytes = 100;
        QByteArray output;
        const auto result = runRequest(request, &output);
        ASSERT_TRUE(result);
        EXPECT_TRUE(result->succeeded());
        EXPECT_EQ(output, c.output);
        EXPECT_EQ(result->standardErrorBytes, c.standardError.size());
        EXPECT_EQ(result->standardErrorTail, c.standardError.right(100));
    }
}

TEST(ProcessRunnerRequest, ATimeLimitEndsTheWholeGroupEvenWhenItIgnoresSigterm) {
    // The shell and a child of its own both ignore SIGTERM; the child is
    // named by its pid on standard output.
    auto request =
        shellRequest(QStringLiteral("trap '' TERM; sh -c 'trap \"\" TERM; while :; do sleep 1; done' & ") +
                     kOwnPid + "echo $group; wait");
    request.ownProcessGroup = true;
    request.timeout = std::chrono::milliseconds(300);
    request.killGrace = std::chrono::milliseconds(300);
    QByteArray output;
    const auto result = runRequest(request, &output);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->reason, ProcessRunner::Termination::Reason::TimedOut);
    EXPECT_EQ(result->signal, SIGKILL);
    const pid_t group = output.trimmed().toInt();
    ASSERT_GT(group, 0);
    QDeadlineTimer deadline(std::chrono::seconds(30));
    while (!groupIsGone(group) && !deadline.hasExpired()) {
        std::this_thread::yield();
    }
    EXPECT_TRUE(groupIsGone(group));
}

TEST(ProcessRunnerRequest, ATimedOutChildThatHeedsSigtermEndsByIt) {
    auto request = shellRequest("exec sleep 60");
    request.ownProcessGroup = true;
    request.timeout = std::chrono::milliseconds(200);
    request.killGrace = std::chrono::seconds(60);
    const auto result = runRequest(request);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->reason, ProcessRunner::Termination::Reason::TimedOut);
    EXPECT_EQ(result->signal, SIGTERM);
    EXPECT_FALSE(result->succeeded());
}

TEST(ProcessRunnerRequest, WhatTheChildLeftRunningInItsGroupEndsWithIt) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QByteArray outputPath = QFile::encodeName(folder.filePath("out"));
    const int out = ::open(outputPath.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    ASSERT_GE(out, 0);
    // A straggler that would write into the handed file after the child ended.
    auto request = shellRequest(
        QStringLiteral("(sleep 2; printf late >&3) </dev/null >/dev/null 2>&1 & printf done >&3; ") +
        kOwnPid + "echo $group");
    request.descriptors = {{out, 3}};
    request.ownProcessGroup = true;
    QByteArray output;
    const auto result = runRequest(request, &output);
    ::close(out);
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->succeeded());
    const pid_t group = output.trimmed().toInt();
    QDeadlineTimer deadline(std::chrono::seconds(30));
    while (!groupIsGone(group) && !deadline.hasExpired()) {
        std::this_thread::yield();
    }
    EXPECT_TRUE(groupIsGone(group));
    QFile written(folder.filePath("out"));
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_EQ(written.readAll(), "done");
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

namespace {

bool isGone(pid_t pid) {
    return ::kill(pid, 0) != 0 && errno == ESRCH;
}

// The process ids written one a line into the file.
QList<pid_t> pidsIn(const QString& path) {
    QList<pid_t> pids;
    for (const QByteArray& line : readFile(path).split('\n')) {
        if (!line.trimmed().isEmpty()) {
            pids.append(line.trimmed().toInt());
        }
    }
    return pids;
}

}  // namespace

// The two ways a run starts: its supervisor first in a PID namespace of its
// own (where this system allows it), or spawned as a child subreaper.
class ProcessRunnerStart : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override { ChildProcess::refuseNamespacesForTesting(GetParam()); }
    void TearDown() override { ChildProcess::refuseNamespacesForTesting(false); }
};

std::string startName(const ::testing::TestParamInfo<bool>& info) {
    return info.param ? "Spawned" : "InAPidNamespace";
}

INSTANTIATE_TEST_SUITE_P(BothWays, ProcessRunnerStart, ::testing::Bool(), startName);

TEST_P(ProcessRunnerStart, NothingTheChildStartedOutlivesItsRun) {
    // Each way out writes its process id into "pids" in the working folder
    // and then lives on for a minute; the shell goes on once it is there.
    struct Escape {
        const char* why;
        const char* command;
    };
    const Escape escapes[] = {
        {"a child left in the background",
         "sh -c 'read -r self _ </proc/self/stat; echo $self >> pids; sleep 60' "
         "</dev/null >/dev/null 2>&1 &"},
        {"a session of its own (setsid) that would write late",
         "setsid sh -c 'read -r self _ </proc/self/stat; echo $self >> pids; sleep 60; printf late >&3' "
         "</dev/null >/dev/null 2>&1 &"},
        {"a double fork, whose middle process ends at once",
         "sh -c 'sh -c \"read -r self _ </proc/self/stat; echo \\$self >> pids; exec sleep 60\" & exit 0' "
         "</dev/null >/dev/null 2>&1 &"},
        {"a child that ignores SIGTERM",
         "sh -c 'trap \"\" TERM; read -r self _ </proc/self/stat; echo $self >> pids; while :; do sleep 1; "
         "done' "
         "</dev/null >/dev/null 2>&1 &"},
    };
    const char* const waitForPid =
        " i=0; while [ ! -s pids ] && [ $i -lt 6000 ]; do sleep 0.01; i=$((i + 1)); done;";
    for (const Escape& escape : escapes) {
        for (const auto& [timesOut, confined] : {std::pair{false, false}, std::pair{true, false},
                                                 std::pair{false, true}, std::pair{true, true}}) {
            SCOPED_TRACE(std::string(escape.why) +
                         (timesOut ? ", the run timing out" : ", the run ending well") +
                         (confined ? ", confined" : ""));
            QTemporaryDir folder;
            ASSERT_TRUE(folder.isValid());
            const int folderFd =
                ::open(QFile::encodeName(folder.path()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            const int out = ::open(QFile::encodeName(folder.filePath("out")).constData(),
                                   O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            ASSERT_GE(folderFd, 0);
            ASSERT_GE(out, 0);
            // On a time-out the shell itself ignores SIGTERM too, so the end
            // comes by the kill after the grace.
            auto request = shellRequest(QString::fromUtf8(escape.command) + waitForPid + " printf done >&3;" +
                                        (timesOut ? " trap '' TERM; sleep 60; exit 0" : " exit 0"));
            request.workingFolder = folderFd;
            request.collectedNumber = 3;
            request.collectedFile = out;
            request.ownProcessGroup = true;
            if (timesOut) {
                request.timeout = std::chrono::milliseconds(500);
                request.killGrace = std::chrono::milliseconds(300);
            }
            if (confined) {
                Confinement::Rules rules;
                rules.writableFolder = folderFd;
                request.confinement = rules;
            }
            const auto result = runRequest(request);
            // Checked the moment the run is over: not one of them is left.
            const QList<pid_t> pids = pidsIn(folder.filePath("pids"));
            ::close(out);
            ::close(folderFd);
            ASSERT_TRUE(result);
            ASSERT_EQ(pids.size(), 1) << "the escape did not happen as planned";
            EXPECT_TRUE(isGone(pids[0])) << "process " << pids[0] << " outlived the run";
            EXPECT_EQ(result->succeeded(), !timesOut);
            EXPECT_EQ(result->reason == ProcessRunner::Termination::Reason::TimedOut, timesOut);
            EXPECT_EQ(readFile(folder.filePath("out")), "done");
            EXPECT_EQ(result->confinement.confined(), confined);
            if (GetParam()) {
                EXPECT_FALSE(result->inOwnPidNamespace);
            }
        }
    }
}

TEST_P(ProcessRunnerStart, TheProgramDiesWithItsSupervisor) {
    // The supervisor is killed (kill -9): the program goes with it, and the
    // run ends. In a PID namespace, so does everything the program started;
    // spawned, what it started is no longer the supervisor's to end.
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString pids = folder.filePath("pids");
    std::optional<ProcessRunner::Termination> result;
    std::thread waiter([&] {
        result = runShell(
            QStringLiteral("sh -c 'read -r self _ </proc/self/stat; echo $self >> \"%1\"; "
                           "exec sleep 60' </dev/null >/dev/null 2>&1 & "
                           "read -r self _ _ parent _ </proc/self/stat; echo $self $parent >> \"%1\"; "
                           "exec sleep 60")
                .arg(pids));
    });
    QDeadlineTimer deadline(std::chrono::seconds(60));
    while (pidsIn(pids).size() < 2 && !deadline.hasExpired()) {
        std::this_thread::yield();
    }
    // One line is the program's, with its supervisor; the other its child's.
    pid_t supervisor = 0;
    pid_t program = 0;
    QList<pid_t> started;
    for (const QByteArray& line : readFile(pids).trimmed().split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        started.append(fields[0].toInt());
        if (fields.size() == 2) {
            program = fields[0].toInt();
            supervisor = fields[1].toInt();
        }
    }
    EXPECT_EQ(started.size(), 2);
    EXPECT_GT(supervisor, 1);
    if (supervisor > 1) {
        ::kill(supervisor, SIGKILL);
    }
    waiter.join();
    ASSERT_TRUE(result);
    EXPECT_FALSE(result->succeeded());
    for (const pid_t pid : started) {
        if (GetParam() && pid != program) {
            ::kill(pid, SIGKILL);
            continue;
        }
        while (!isGone(pid) && !deadline.hasExpired()) {
            std::this_thread::yield();
        }
        EXPECT_TRUE(isGone(pid)) << pid << " outlived its supervisor";
    }
}

TEST(ProcessRunnerRequest, ATimeLimitTooLongForTheClockIsNoLimitAtAll) {
    auto request = shellRequest("sleep 0.3; exit 0");
    request.timeout =
        std::chrono::milliseconds(std::numeric_limits<std::chrono::milliseconds::rep>::max() / 2);
    const auto result = runRequest(request);
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->succeeded()) << "not ended at once by a deadline that overflowed";
}

TEST(ProcessRunner, AStopRequestEndsTheChildAndAllItStarted) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString pids = folder.filePath("pids");
    std::stop_source stop;
    std::optional<ProcessRunner::Termination> result;
    std::thread waiter([&] {
        result = runShell(
            QStringLiteral("setsid sh -c 'read -r self _ </proc/self/stat; echo $self >> \"%1\"; exec sleep "
                           "60' </dev/null >/dev/null 2>&1 & read -r self _ </proc/self/stat; echo $self >> "
                           "\"%1\"; exec sleep 60")
                .arg(pids),
            nullptr, stop.get_token());
    });
    QDeadlineTimer deadline(std::chrono::seconds(60));
    while (pidsIn(pids).size() < 2 && !deadline.hasExpired()) {
        std::this_thread::yield();
    }
    stop.request_stop();
    waiter.join();
    ASSERT_TRUE(result);
    EXPECT_EQ(result->reason, ProcessRunner::Termination::Reason::Abandoned);
    const QList<pid_t> started = pidsIn(pids);
    ASSERT_EQ(started.size(), 2);
    // Both go; the stop does not wait for that, so their end is waited for here.
    for (const pid_t pid : started) {
        while (!isGone(pid) && !deadline.hasExpired()) {
            std::this_thread::yield();
        }
        EXPECT_TRUE(isGone(pid)) << pid;
    }
}

TEST(ProcessRunnerRequest, TheCollectedOutputIsWrittenByTheRunnerAndEveryWriteIsChecked) {
    struct Case {
        const char* why;
        const char* command;
        const char* file;  // what the output goes to; empty: a fresh file
        qint64 bytes;
        int error;
        bool succeeded;
    };
    const Case cases[] = {
        {"a few bytes", "printf 'a,b\\n' >&3", "", 4, 0, true},
        {"nothing at all", "exit 0", "", 0, 0, true},
        {"three megabytes", "head -c 3000000 /dev/zero >&3", "", 3000000, 0, true},
        // Writes to /dev/full fail with ENOSPC (and it cannot be spliced to,
        // so the plain writes are tried too); a child that would write for
        // ever is ended at once.
        {"a write that fails", "exec yes >&3", "/dev/full", 0, ENOSPC, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        QTemporaryDir folder;
        ASSERT_TRUE(folder.isValid());
        const QString path = *c.file ? QString::fromUtf8(c.file) : folder.filePath("out");
        const int out = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_GE(out, 0);
        auto request = shellRequest(QString::fromUtf8(c.command));
        request.collectedNumber = 3;
        request.collectedFile = out;
        const auto result = runRequest(request);
        ::close(out);
        ASSERT_TRUE(result);
        EXPECT_EQ(result->collectedBytes, c.bytes);
        EXPECT_EQ(result->collectError, c.error);
        EXPECT_EQ(result->succeeded(), c.succeeded);
        if (!*c.file) {
            EXPECT_EQ(QFileInfo(path).size(), c.bytes);
        }
    }
}
