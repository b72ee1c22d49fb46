#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QThread>
#include <csignal>

#include "FuseMount.h"
#include "HungConverter.h"
#include "ProgramRun.h"
#include "TempXdg.h"
#include "WatchingSettings.h"
#include "preferences/Preferences.h"

// The real program, offscreen, against faults that only a whole process
// meets: a converter that never ends when the program is told to stop, a
// watched folder that disappears and comes back, a standard error that goes
// away, and a converter that floods standard error.

namespace {

QString converter(const QString& name) {
    return QStringLiteral(QUORVIK_TEST_CONVERTERS "/") + name;
}

void storeSettings(const TempXdg& xdg, const QString& folder, const QString& converterPath, bool trash) {
    WatcherSettings settings = watchingSettings(folder, converterPath);
    settings.deleteFlightLogAfterConverting = trash;
    settings.folderPollingInterval = 1;
    Preferences(xdg.settings()).save(settings);
    xdg.installCompanion();
}

QString addFlightLog(const QString& folder, const QString& name) {
    const QString path = folder + "/" + name;
    writeFile(path, "flight record\n");
    ageFile(path, 30);
    return path;
}

// Waits until the file exists, reading what the program writes meanwhile.
// Gives up when the program has ended.
bool waitForFile(const QString& path, QProcess& program) {
    QDeadlineTimer deadline(std::chrono::seconds(60));
    while (!QFileInfo::exists(path)) {
        if (deadline.hasExpired() || program.state() == QProcess::NotRunning) {
            return QFileInfo::exists(path);
        }
        if (!program.waitForReadyRead(100)) {
            QThread::msleep(50);
        }
    }
    return true;
}

}  // namespace

TEST(ProgramFault, ASigtermWithAHungConverterEndsTheProgramAndKeepsTheLog) {
    TempXdg xdg;
    HungConverter hung(xdg.root() + "/hung.pid");
    const QString folder = xdg.makeDir("logs");
    const QString log = addFlightLog(folder, "DJIFlightRecord_hung.txt");
    storeSettings(xdg, folder, converter("hang.sh"), /*trash=*/true);

    ProgramRun program;
    ASSERT_TRUE(program.waitForOutput("FolderWatcher: waiting for script task to exit"))
        << program.output().toStdString();
    ASSERT_TRUE(hung.waitUntilStarted());
    EXPECT_EQ(program.terminate(std::chrono::seconds(60)), 0) << program.output().toStdString();
    EXPECT_EQ(program.countInOutput(
                  "FolderWatcher: convertItem: stopped the conversion, the program is quitting: " + log),
              1);
    EXPECT_TRUE(QFile::exists(log));
    EXPECT_FALSE(QFileInfo::exists(folder + "/DJIFlightRecord_hung_DPT.csv"));
    EXPECT_TRUE(hung.waitUntilGone()) << "the converter ends with the program";
}

TEST(ProgramFault, TheWatchedFolderCanGoAwayBeAFileAndComeBack) {
    TempXdg xdg;
    const QString folder = xdg.makeDir("logs");
    storeSettings(xdg, folder, converter("echo-size.sh"), /*trash=*/false);
    const QString unreadable =
        "FolderWatcher: Unable to read specified folder, it either doesnt exist or is not a directory";

    ProgramRun program;
    ASSERT_TRUE(program.waitForOutput("FolderWatcher: Checking for changes in: " + folder))
        << program.output().toStdString();

    ASSERT_TRUE(QDir(folder).removeRecursively());
    ASSERT_TRUE(program.waitForOutput(unreadable)) << program.output().toStdString();

    writeFile(folder, "a file where the folder was");
    const int reported = program.countInOutput(unreadable);
    ASSERT_TRUE(program.waitForOutput(unreadable, reported + 1)) << program.output().toStdString();
    EXPECT_EQ(readFile(folder), "a file where the folder was") << "the file is not touched";

    QFile::remove(folder);
    QDir().mkpath(folder);
    const QString log = addFlightLog(folder, "DJIFlightRecord_back.txt");
    ASSERT_TRUE(program.waitForOutput("FolderWatcher: convertItem: success"))
        << program.output().toStdString();
    EXPECT_EQ(readFile(folder + "/DJIFlightRecord_back_DPT.csv"),
              "input," + QFileInfo(log).fileName().toUtf8() + "\nsize,14\n");
    EXPECT_EQ(program.terminate(), 0) << program.output().toStdString();
}

TEST(ProgramFault, KeepsWorkingWhenWhatReadsItsStandardErrorGoesAway) {
    TempXdg xdg;
    const QString folder = xdg.makeDir("logs");
    // The converter writes its own signal state into the CSV. It is read by
    // the process the converter became (exec, /proc/self), never by a child
    // reading its shell's status: the shell blocks every signal for a moment
    // around each command it starts, and a child may read that moment.
    const QString signalState = xdg.root() + "/signal-state.sh";
    writeFile(signalState, "#!/bin/sh\nexec grep -E '^Sig(Ign|Blk):' /proc/self/status\n");
    QFile::setPermissions(signalState, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    storeSettings(xdg, folder, signalState, /*trash=*/false);

    int errorPipe[2] = {-1, -1};
    ASSERT_EQ(::pipe2(errorPipe, O_CLOEXEC), 0);
    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove("DISPLAY");
    environment.remove("WAYLAND_DISPLAY");
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    program.setProcessEnvironment(environment);
    program.setStandardOutputFile(QProcess::nullDevice());
    const int writeEnd = errorPipe[1];
    program.setChildProcessModifier([writeEnd] { ::dup2(writeEnd, STDERR_FILENO); });
    program.start(programBinary(), {});
    ASSERT_TRUE(program.waitForStarted());
    ::close(errorPipe[1]);

    // Read until the watcher has spoken once, then close the read end.
    QByteArray seen;
    QDeadlineTimer deadline(std::chrono::seconds(60));
    while (!seen.contains("FolderWatcher: Checking for changes in") && !deadline.hasExpired()) {
        pollfd readable{errorPipe[0], POLLIN, 0};
        if (::poll(&readable, 1, 100) > 0) {
            char buffer[4096];
            const ssize_t n = ::read(errorPipe[0], buffer, sizeof buffer);
            if (n <= 0) {
                break;
            }
            seen.append(buffer, n);
        }
    }
    ::close(errorPipe[0]);
    ASSERT_TRUE(seen.contains("FolderWatcher: Checking for changes in")) << seen.constData();

    // Every later log line now meets a closed pipe; the program goes on.
    addFlightLog(folder, "DJIFlightRecord_after.txt");
    const QString csv = folder + "/DJIFlightRecord_after_DPT.csv";
    EXPECT_TRUE(waitForFile(csv, program)) << "converted after standard error went away";
    EXPECT_EQ(program.state(), QProcess::Running);

    // The converter still starts with SIGPIPE at its default and nothing blocked.
    const QByteArray state = readFile(csv);
    bool ok = false;
    const qulonglong ignored =
        state.mid(state.indexOf("SigIgn:") + 7).split('\n').first().trimmed().toULongLong(&ok, 16);
    EXPECT_TRUE(ok) << state.constData();
    EXPECT_EQ(ignored & (1ULL << (SIGPIPE - 1)), 0ULL) << state.constData();
    EXPECT_TRUE(state.contains(QByteArray("SigBlk:\t") + QByteArray(16, '0'))) << state.constData();

    program.terminate();
    ASSERT_TRUE(program.waitForFinished(60000));
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0);
}

TEST(ProgramFault, MegabytesOnTheConvertersStandardErrorStayOutOfTheProgramsAndTheConversionCompletes) {
    TempXdg xdg;
    const QString folder = xdg.makeDir("logs");
    const QString log = addFlightLog(folder, "DJIFlightRecord_noisy.txt");
    storeSettings(xdg, folder, converter("big-stderr.sh"), /*trash=*/true);

    ProgramRun program;
    const QString csv = folder + "/DJIFlightRecord_noisy_DPT.csv";
    ASSERT_TRUE(waitForFile(csv, program.process())) << "converted while its standard error is read";
    ASSERT_TRUE(program.waitForOutput("FolderWatcher: convertItem: finished"));
    EXPECT_EQ(readFile(csv), "input," + QFileInfo(log).fileName().toUtf8() + "\n");
    EXPECT_TRUE(QFile::exists(xdg.trashFiles() + "/DJIFlightRecord_noisy.txt"));
    // 4,000,000 bytes on the converter's standard error: only the end of it
    // reaches the program's, in the one line verbose mode logs.
    EXPECT_LT(program.output().toUtf8().size(), 64 * 1024) << "the program's standard error stays small";
    EXPECT_LT(program.output().toUtf8().count("complaint from the converter"), 100);
    EXPECT_EQ(program.terminate(), 0) << program.output().toStdString();
}

TEST(ProgramFault, AStandardErrorNobodyReadsNeverHoldsTheProgram) {
    TempXdg xdg;
    const QString folder = xdg.makeDir("logs");
    constexpr int kLogs = 40;
    for (int i = 0; i < kLogs; ++i) {
        addFlightLog(folder, QStringLiteral("DJIFlightRecord_%1.txt").arg(i));
    }
    storeSettings(xdg, folder, converter("echo-size.sh"), /*trash=*/false);

    // The smallest pipe there is, and nobody ever reads it.
    int errorPipe[2] = {-1, -1};
    ASSERT_EQ(::pipe2(errorPipe, O_CLOEXEC), 0);
    const int capacity = ::fcntl(errorPipe[1], F_SETPIPE_SZ, 4096);
    ASSERT_GT(capacity, 0);
    QProcess program;
    program.setProcessEnvironment(ProgramRun::headlessEnvironment());
    program.setStandardOutputFile(QProcess::nullDevice());
    const int writeEnd = errorPipe[1];
    program.setChildProcessModifier([writeEnd] { ::dup2(writeEnd, STDERR_FILENO); });
    program.start(programBinary(), {});
    ASSERT_TRUE(program.waitForStarted());
    ::close(errorPipe[1]);

    // Verbose lines for every conversion fill the pipe many times over.
    QDeadlineTimer deadline(std::chrono::seconds(120));
    int converted = 0;
    while (converted < kLogs && !deadline.hasExpired() && program.state() == QProcess::Running) {
        converted = 0;
        for (int i = 0; i < kLogs; ++i) {
            converted +=
                QFileInfo::exists(folder + QStringLiteral("/DJIFlightRecord_%1_DPT.csv").arg(i)) ? 1 : 0;
        }
        program.waitForFinished(50);
    }
    EXPECT_EQ(converted, kLogs) << "every flight log converted with standard error full";
    int waiting = 0;
    ASSERT_EQ(::ioctl(errorPipe[0], FIONREAD, &waiting), 0);
    // Full: lines go in whole, and not one more fits.
    EXPECT_GT(waiting, capacity - 256) << "the pipe is full";

    program.terminate();
    EXPECT_TRUE(program.waitForFinished(60000)) << "SIGTERM ends it with standard error still full";
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0);
    ::close(errorPipe[0]);
}

TEST(ProgramFault, ASigtermEndsTheProgramWhileAFileSystemThatStoppedAnsweringHoldsAThread) {
    TempXdg xdg;
    const QString source = xdg.makeDir("source");
    const QString mountPoint = xdg.makeDir("mount");
    // Gone before the temporary tree, which could not be removed through a
    // mount that does not answer.
    FuseMount fuse(source, mountPoint);
    if (!fuse.mounted()) {
        GTEST_SKIP() << fuse.reason().toStdString();
    }
    addFlightLog(source, "DJIFlightRecord_first.txt");
    storeSettings(xdg, mountPoint, converter("echo-size.sh"), /*trash=*/false);

    ProgramRun program;
    // The mount works: a flight log converts through it.
    ASSERT_TRUE(program.waitForOutput("FolderWatcher: convertItem: finished"))
        << program.output().toStdString();
    ASSERT_TRUE(QFileInfo::exists(source + "/DJIFlightRecord_first_DPT.csv"));

    // The file system stops answering; the next check waits in the kernel (on
    // a thread of its own), and the program tells that the folder does not
    // answer.
    fuse.stop();
    const pid_t pid = static_cast<pid_t>(program.process().processId());
    QDeadlineTimer deadline(std::chrono::seconds(60));
    while (!threadWaitsOnFuse(pid) && !deadline.hasExpired()) {
        program.process().waitForReadyRead(50);
    }
    ASSERT_TRUE(threadWaitsOnFuse(pid)) << program.output().toStdString();

    ASSERT_TRUE(program.waitForOutput("FolderWatcher: The watched folder does not answer"))
        << program.output().toStdString();

    // The thread that waits is never joined: the program ends at once, or
    // when a thread it would join is held, by its quit deadline.
    program.process().terminate();
    EXPECT_TRUE(program.process().waitForFinished(60000)) << "the program ended although a thread cannot";
    EXPECT_EQ(program.process().exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.process().exitCode(), 0);
}

TEST(ProgramFault, WhatAProgramKilledMidConversionLeftIsGoneAndClearedAtTheNextStart) {
    TempXdg xdg;
    HungConverter hung(xdg.root() + "/hung.pid");
    const QString folder = xdg.makeDir("logs");
    const QString log = addFlightLog(folder, "DJIFlightRecord_killed.txt");
    storeSettings(xdg, folder, converter("hang.sh"), /*trash=*/true);
    const QString scripts = xdg.dataHome() + "/com.wendral.quorvikbuddy/Scripts";
    const auto temporaryFiles = [&] {
        return QDir(folder).entryList({".quorvik-*.part"}, QDir::Files | QDir::Hidden);
    };
    const auto workingFolders = [&] {
        return QDir(scripts).entryList({".work-*"}, QDir::Dirs | QDir::Hidden);
    };
    {
        ProgramRun program;
        ASSERT_TRUE(program.waitForOutput("FolderWatcher: waiting for script task to exit"))
            << program.output().toStdString();
        ASSERT_TRUE(hung.waitUntilStarted());
        ASSERT_EQ(temporaryFiles().size(), 1);
        ASSERT_EQ(workingFolders().size(), 1);
        program.process().kill();  // kill -9: nothing of the program's own runs any more
        ASSERT_TRUE(program.process().waitForFinished(60000));
    }
    EXPECT_TRUE(hung.waitUntilGone()) << "the converter does not outlive the program";
    EXPECT_EQ(temporaryFiles().size(), 1) << "left behind";
    const QStringList leftBehind = workingFolders();
    EXPECT_EQ(leftBehind.size(), 1) << "left behind";

    storeSettings(xdg, folder, converter("echo-size.sh"), /*trash=*/true);
    ProgramRun program;
    ASSERT_TRUE(program.waitForOutput("FolderWatcher: convertItem: finished"))
        << program.output().toStdString();
    EXPECT_EQ(
        program.countInOutput("FolderWatcher: Removed what an earlier run left in " + folder + ": .quorvik-"),
        1)
        << program.output().toStdString();
    EXPECT_EQ(
        program.countInOutput("FolderWatcher: Removed what an earlier run left in " + scripts + ": .work-"),
        1);
    EXPECT_EQ(readFile(folder + "/DJIFlightRecord_killed_DPT.csv"),
              "input,DJIFlightRecord_killed.txt\nsize,14\n");
    EXPECT_FALSE(QFile::exists(log)) << "converted, so it went to the Trash";
    EXPECT_TRUE(temporaryFiles().isEmpty()) << temporaryFiles().join(", ").toStdString();
    EXPECT_FALSE(workingFolders().contains(leftBehind.value(0))) << workingFolders().join(", ").toStdString();
    EXPECT_EQ(program.terminate(), 0);
    EXPECT_TRUE(workingFolders().isEmpty()) << "the folder kept for the next run goes with the program: "
                                            << workingFolders().join(", ").toStdString();
}
