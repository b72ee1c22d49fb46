#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QThread>
#include <cerrno>
#include <future>
#include <mutex>

#include "ConversionRequests.h"
#include "FlightRecords.h"
#include "TempXdg.h"
#include "conversion/ConversionEvents.h"
#include "conversion/ConversionJob.h"
#include "conversion/QVFolderWatcherItem.h"
#include "platform/core/FileSystem.h"
#include "platform/core/LockedFile.h"
#include "platform/core/ProcessRunner.h"

// One conversion's run as the converter and its neighbours meet it: what the
// converter gets (an output it did not open, a private working folder, a time
// limit), what its failures are called, when a flight log is held back, and
// what others sharing the folder can and cannot do to it.
namespace {

using Kind = ConversionOutcome::Kind;
using Cause = ConversionOutcome::Cause;

// Collects what a job reports. Some tests run the job through std::async, so the lines are guarded
// by a mutex and handed out as a copy.
class Events final : public ConversionEvents {
public:
    void log(const QString& message) override {
        std::lock_guard lock(mutex);
        lines.append(message);
    }
    void csvInPlace(const ConversionRequest&) override {}
    // With the default of false a converted flight log stays in the folder, so only tests that set
    // trash see it moved.
    bool moveFlightLogToTrash() override { return trash; }
    QStringList allLines() {
        std::lock_guard lock(mutex);
        return lines;
    }

    std::mutex mutex;
    QStringList lines;
    // Read without the mutex, so a test must set it before it starts a run.
    bool trash = false;
};

// The macro is joined to "/" at compile time, so it has to expand to a string literal.
QString converter(const QString& name) {
    return QStringLiteral(QUORVIK_TEST_CONVERTERS "/") + name;
}

// Polls every 10 ms and returns as soon as the condition holds. The condition is tested before the
// deadline, so one that came true during the last sleep still counts as success.
bool waitFor(const std::function<bool()>& condition, int seconds = 60) {
    QDeadlineTimer deadline(std::chrono::seconds{seconds});
    while (!condition()) {
        if (deadline.hasExpired()) {
            return false;
        }
        QThread::msleep(10);
    }
    return true;
}

// Sets a file's modification time this many seconds from now (negative: in the past).
void dateFile(const QString& path, qint64 secondsFromNow) {
    const timespec now = [] {
        timespec t{};
        ::clock_gettime(CLOCK_REALTIME, &t);
        return t;
    }();
    // Sets both access and modification time, with the nanoseconds at zero. An offset of 0
    // therefore gives the start of the current second, up to a second ago.
    const timespec times[2] = {{now.tv_sec + secondsFromNow, 0}, {now.tv_sec + secondsFromNow, 0}};
    // A failed ASSERT leaves only this helper. The test is marked as failed but carries on in the
    // caller.
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
}

// Gives each test its own temporary folders and Events object, with helpers to place a flight log,
// build a request for it and run the job.
class ConversionRun : public ::testing::Test {
protected:
    ~ConversionRun() override {
        for (const char* name :
             {"QUORVIK_TEST_CALLS", "QUORVIK_TEST_WORKDIR", "QUORVIK_TEST_PIDFILE", "QUORVIK_TEST_STARTED",
              "QUORVIK_TEST_RELEASE", "QUORVIK_TEST_READ", "QUORVIK_TEST_FINISH"}) {
            qunsetenv(name);
        }
    }

    // A flight log in the folder, dated secondsFromNow.
    QString addFlightLog(const QString& name, const QByteArray& content, qint64 secondsFromNow = -30) const {
        // Removing the old file first means a reused name gets a new file, without the mode or
        // owner a test gave the earlier one.
        const QString path = folder + u'/' + name;
        QFile::remove(path);
        writeFile(path, content);
        // Must follow the write, which would otherwise set the time back to now. The default of 30
        // seconds ago puts the log outside the short quiet period in which a fresh file counts as
        // still being written.
        dateFile(path, secondsFromNow);
        return path;
    }

    // A request for a flight log in the folder, as a scan would see it now.
    ConversionRequest requestFor(const QString& name, const QString& converterName) const {
        // Call this after the flight log is in place and dated, since the request is meant to
        // describe the file as it stands.
        ConversionRequest request = conversionRequestFor(folder, name, converter(converterName),
                                                         xdg.root() + QStringLiteral("/scripts"));
        // Lets a test run with something already at the CSV's name and see what the run itself
        // does with it.
        request.overwriteExistingCSV = true;
        return request;
    }

    // For tests that need no change to the request. Those that set a time limit, confinement or
    // finishedWriting build the request themselves and run the job directly.
    ConversionOutcome convert(const QString& name, const QString& converterName) {
        const ConversionRequest request = requestFor(name, converterName);
        return ConversionJob(request, events).run();
    }

    // What the converter prints for a file when run directly, in a folder of
    // this test's own (it leaves pictures where it runs), through the
    // engine's own runner: QProcess starts its children in a way
    // ThreadSanitizer cannot follow, and later tests then see false races.
    QByteArray directRun(const QString& path) const {
        const QString own = xdg.makeDir(QStringLiteral("direct"));
        const int folderFd = ::open(QFile::encodeName(own).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot be used in
        // a function that returns one. That is also why the descriptor is tested again before it
        // is closed.
        EXPECT_GE(folderFd, 0) << own.toStdString();
        ProcessRunner::Request request;
        request.program = converter("djiparse-like.sh");
        request.arguments = {path};
        request.workingFolder = folderFd;
        request.captureStandardError = true;
        QByteArray output;
        // Output can arrive in several chunks, so they are appended in order. The descriptor of
        // the working folder was opened here and stays open until the run is over.
        ProcessRunner::run(
            request, {}, [&output](const QByteArray& chunk) { output += chunk; }, {}, nullptr);
        if (folderFd >= 0) {
            ::close(folderFd);
        }
        return output;
    }

    int calls() const { return readFile(callsFile).count('\n'); }

    // Lists entries whose names begin with a dot, such as temporary files of a run. Hidden is
    // needed to see them at all, and System adds special files such as pipes and links that lead
    // nowhere.
    QStringList leftovers() const {
        return QDir(folder)
            .entryList(QDir::Hidden | QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System)
            .filter(QRegularExpression("^\\."));
    }

    // Must stay the first of these members: folder and callsFile are initialized from it in
    // declaration order, and it is destroyed after them.
    TempXdg xdg;
    const QString folder = xdg.makeDir(QStringLiteral("logs"));
    const QString callsFile = xdg.root() + QStringLiteral("/calls");
    Events events;
};

}  // namespace

TEST_F(ConversionRun, EachFailureSaysWhyInTheUsersWords) {
    const QString missing = xdg.root() + "/no-converter-here";
    const struct {
        const char* what;
        QString converter;  // a stand-in's name, or a path
        // The third argument of djiRecord, where given, is the version: 14 in the encrypted case,
        // the number its reason repeats.
        QByteArray content;
        bool folderAtCsv;
        Cause cause;
        QString reason;
    } cases[] = {
        {"a failing converter on a flight record", "complain-exit-2.sh", djiRecord(300, 300), false,
         Cause::ExitStatus, "the converter exited with status 2: the last complaint"},
        {"on an encrypted flight record", "complain-exit-2.sh", djiRecord(300, 300, 14), false,
         Cause::Encrypted,
         "an encrypted DJI flight record (version 14), which DJIParseTxt cannot read; the converter exited "
         "with status 2: the last complaint"},
        {"on what is no flight record", "complain-exit-2.sh", "just some text\n", false,
         Cause::NotAFlightRecord, "not a flight record, or unreadable: the last complaint"},
        {"a converter ended by a signal", "killed-by-signal.sh", djiRecord(300, 300), false, Cause::Signal,
         "the converter was ended by signal 11"},
        {"a converter that is not there", missing, djiRecord(300, 300), false, Cause::CouldNotStart,
         "the converter could not be started: " + missing + ": not found"},
        {"a folder where the CSV goes", "echo-size.sh", djiRecord(300, 300), true, Cause::CsvNotPutInPlace,
         "the CSV could not be put in place: something other than a file is in its place"},
    };
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QString name = QStringLiteral("DJIFlightRecord_%1.txt").arg(index++);
        const QString log = addFlightLog(name, c.content);
        ConversionRequest request = requestFor(name, c.converter.startsWith(u'/') ? QString() : c.converter);
        if (c.converter.startsWith(u'/')) {
            request.converterPath = c.converter;
        }
        if (c.folderAtCsv) {
            // A folder at the CSV's name lets the converter succeed, so that the failure comes
            // only when the result is put in place.
            QDir().mkpath(request.csvPath);
        }
        const ConversionOutcome outcome = ConversionJob(request, events).run();
        EXPECT_EQ(outcome.kind, Kind::Failed);
        EXPECT_EQ(outcome.cause, c.cause);
        EXPECT_EQ(outcome.reason, c.reason);
        EXPECT_EQ(QFileInfo(request.csvPath).isDir(), c.folderAtCsv) << "no CSV from a failed run";
        EXPECT_TRUE(QFile::exists(log));
        // Checked in every round, since a failed run must also clear away its temporary files.
        EXPECT_TRUE(leftovers().isEmpty()) << leftovers().join(", ").toStdString();
    }
}

TEST_F(ConversionRun, AConverterThatIgnoresTheStopIsEndedWithItsChildrenAndTheNextOneRuns) {
    const QString pids = xdg.root() + "/pids";
    qputenv("QUORVIK_TEST_PIDFILE", QFile::encodeName(pids));
    addFlightLog("DJIFlightRecord_hangs.txt", djiRecord(300, 300));
    ConversionRequest request = requestFor("DJIFlightRecord_hangs.txt", "stubborn.sh");
    request.conversionTimeoutSeconds = 1;
    const ConversionOutcome outcome = ConversionJob(request, events).run();
    EXPECT_EQ(outcome.cause, Cause::TimedOut);
    EXPECT_EQ(outcome.reason, "the converter took longer than 1 seconds and was stopped");
    EXPECT_FALSE(QFile::exists(request.csvPath));

    // Trimming drops the last line end, which would otherwise add an empty entry and spoil the
    // count of two.
    const QList<QByteArray> started = readFile(pids).trimmed().split('\n');
    ASSERT_EQ(started.size(), 2) << "the converter and its child both ran";
    for (const QByteArray& pid : started) {
        // Signal 0 delivers nothing and only asks whether the process exists, with ESRCH meaning
        // it does not. The wait allows for a killed process that still has its entry until it is
        // reaped.
        EXPECT_TRUE(waitFor([&] { return ::kill(pid.toInt(), 0) != 0 && errno == ESRCH; }))
            << "process " << pid.constData() << " is left";
    }

    addFlightLog("DJIFlightRecord_next.txt", djiRecord(300, 300));
    EXPECT_TRUE(convert("DJIFlightRecord_next.txt", "echo-size.sh").isConverted());
}

TEST_F(ConversionRun, TheConverterWorksInAPrivateFolderEmptiedOfWhatItLeft) {
    const QString note = xdg.root() + "/workdir";
    qputenv("QUORVIK_TEST_WORKDIR", QFile::encodeName(note));
    // Taken before the run, so the later comparison shows any file the converter dropped into the
    // test program's own working folder.
    const QStringList before = QDir::current().entryList(QDir::AllEntries | QDir::Hidden);
    const QString record = realFlightRecords().value(0);
    const QString log = addFlightLog("DJIFlightRecord.txt", readFile(record));
    const ConversionRequest request = requestFor("DJIFlightRecord.txt", "djiparse-like.sh");
    ASSERT_TRUE(ConversionJob(request, events).run().isConverted());

    // The note holds one fact on each line: the working folder's path, its mode in octal and where
    // standard input leads. The ASSERT on the size keeps the indexing below in range.
    const QList<QByteArray> seen = readFile(note).split('\n');
    ASSERT_GE(seen.size(), 3);
    const QString workingFolder = QString::fromUtf8(seen[0]);
    EXPECT_EQ(seen[1], "700") << "no one else may look in";
    EXPECT_EQ(seen[2], "/dev/null") << "nothing to read on its standard input";
    EXPECT_TRUE(QDir(workingFolder).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden))
        << "emptied after the run, for the next";
    EXPECT_EQ(QFileInfo(workingFolder).path(), *request.scriptsFolder);
    EXPECT_NE(workingFolder, QDir::currentPath());
    EXPECT_EQ(QDir::current().entryList(QDir::AllEntries | QDir::Hidden), before)
        << "nothing written to the program's working folder";
    EXPECT_TRUE(events.allLines().contains(
        "convertItem: discarded what the converter left in its working folder: embedded1.jpg, embedded2.jpg, "
        "embedded3.jpg, embedded4.jpg, embedded5.jpg, embedded6.jpg"))
        << events.allLines().join("\n").toStdString();
    // The direct run uses the original record in another folder, so equal bytes also show that the
    // log's location leaves no trace in the CSV.
    EXPECT_EQ(readFile(request.csvPath), directRun(record)) << "exactly the converter's standard output";
    EXPECT_EQ(QDir(*request.scriptsFolder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList({QFileInfo(workingFolder).fileName()}))
        << "the script went after the success; the emptied working folder waits for the next run";
}

TEST_F(ConversionRun, EveryShapeOfConverterReadsTheLogItselfAndPublishesItsExactCsv) {
    // Converters as users write them, each confined and not: whatever it does
    // with the path it is given, it reads the flight log's very bytes, and
    // the CSV published is exactly what they make.
    const QString record = realFlightRecords().value(0);
    ASSERT_FALSE(record.isEmpty());
    const QByteArray bytes = readFile(record);
    const QByteArray expected = "size," + QByteArray::number(bytes.size()) + "\nsha256," +
                                QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex() + "\n";
    const char* const shapes[] = {
        "digest.sh",              // reads the path it is given
        "closes-descriptors.py",  // closes its descriptors, opens files of its own, then reads it
        "python-wrapper.py",      // a Python wrapper (subprocess.run) around the converter
        "resolves-argument.sh",   // resolves the path (readlink -f) and works where it leads
        "child-reopens.sh",       // a child that opens the path again
    };
    int index = 0;
    for (const char* shape : shapes) {
        // Each shape runs twice, and index grows with every run, so the five shapes use the names
        // shape_0 to shape_9 and no run meets an earlier CSV.
        for (const bool confined : {true, false}) {
            SCOPED_TRACE(std::string(shape) + (confined ? ", confined" : ", not confined"));
            const QString name = QStringLiteral("DJIFlightRecord_shape_%1.txt").arg(index++);
            addFlightLog(name, bytes);
            ConversionRequest request = requestFor(name, QString::fromLatin1(shape));
            request.confineConverter = confined;
            const ConversionOutcome outcome = ConversionJob(request, events).run();
            EXPECT_TRUE(outcome.isConverted()) << outcome.reason.toStdString();
            EXPECT_EQ(readFile(request.csvPath), expected);
            EXPECT_EQ(readFile(request.flightLogPath), bytes) << "the flight log itself is untouched";
        }
    }
}

// Points the test program's own standard error at a file for the length of the run, then measures
// how much arrived there. The converter's flood must appear only as one short line in the events.
TEST_F(ConversionRun, MegabytesOnTheConvertersStandardErrorLeaveTheProgramsSmall) {
    const QString stderrCopy = xdg.root() + "/stderr";
    // Keeps a second descriptor for the real standard error, the only way back once descriptor 2
    // has been replaced.
    const int saved = ::dup(STDERR_FILENO);
    const int file = ::open(QFile::encodeName(stderrCopy).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(file, 0);
    ::dup2(file, STDERR_FILENO);
    ::close(file);
    addFlightLog("DJIFlightRecord_noisy.txt", djiRecord(300, 300));
    const ConversionOutcome outcome = convert("DJIFlightRecord_noisy.txt", "big-stderr.sh");
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
    // Checked only after standard error is restored, so nothing these checks print can end up in
    // the measured file.
    EXPECT_TRUE(outcome.isConverted());
    EXPECT_LT(QFileInfo(stderrCopy).size(), 4096) << "the converter's 4 MB never reach the program's";
    const QStringList told = events.allLines().filter("bytes to its standard error");
    ASSERT_EQ(told.size(), 1);
    EXPECT_TRUE(
        told.first().startsWith("convertItem: the converter wrote 4000000 bytes to its standard error"));
    // The line may quote some of what the converter wrote, but it must stay short however much
    // that was: here under 2048 characters for 4000000 bytes.
    EXPECT_LT(told.first().size(), 2048);
}

// Places the start of a real record, cut at several lengths, and expects each to be held back. The
// whole record under the same name must then convert on the first try.
TEST_F(ConversionRun, AStalledCopyOfARealRecordIsHeldBackUntilItIsWhole) {
    qputenv("QUORVIK_TEST_CALLS", QFile::encodeName(callsFile));
    for (const QString& record : realFlightRecords(2).mid(0, 2)) {
        SCOPED_TRACE(record.toStdString());
        const QByteArray whole = readFile(record);
        const QString name = QFileInfo(record).fileName();
        // From a few bytes of the beginning to a copy that lacks only its last 4000 bytes, so the
        // check cannot rest on the file merely being long enough.
        const qint64 cuts[] = {11, 4096, whole.size() / 3, whole.size() / 2, whole.size() - 4000};
        for (const qint64 cut : cuts) {
            SCOPED_TRACE(cut);
            // Stopped well over the two quiet seconds ago, well under the minutes of an abandoned copy.
            addFlightLog(name, whole.left(cut), -60);
            const ConversionOutcome outcome = convert(name, "djiparse-like.sh");
            EXPECT_EQ(outcome.cause, Cause::StillArriving);
            EXPECT_EQ(outcome.reason, "the flight log is still arriving");
        }
        // One count after the loop covers all the cuts, since the calls file is not removed
        // between them.
        EXPECT_EQ(calls(), 0) << "the converter never sees a partial record";

        const QString log = addFlightLog(name, whole, -60);
        EXPECT_TRUE(convert(name, "djiparse-like.sh").isConverted());
        EXPECT_EQ(calls(), 1);
        // chopped(4) takes off the .txt ending, which gives the stem the CSV's name is built from.
        EXPECT_EQ(readFile(folder + u'/' + name.chopped(4) + "_DPT.csv"), directRun(record));
        // The next record starts again with a count of zero.
        QFile::remove(callsFile);
        QFile::remove(log);
    }
}

// Crosses three things: whether the record is whole, how old the file is, and whether its writing
// is known to be finished. A short record of 60 seconds is held back as still arriving, while at
// 600 seconds the same content goes to the converter, which fails on it.
TEST_F(ConversionRun, WhenTheLogIsHeldBackAndWhenNot) {
    qputenv("QUORVIK_TEST_CALLS", QFile::encodeName(callsFile));
    const struct {
        const char* what;
        QByteArray content;
        qint64 secondsFromNow;
        // Copied into the request below. For a file written just now it decides between running at
        // once and waiting; a date a day ahead runs even without it.
        bool finishedWriting;
        Cause cause;  // None: converted
    } cases[] = {
        {"a whole record the kernel saw finished, written just now", djiRecord(300, 300), 0, true,
         Cause::None},
        {"a whole record written just now, nothing more known", djiRecord(300, 300), 0, false,
         Cause::StillBeingWritten},
        // Closed and quiet is settled, whatever the content: the converter decides.
        {"no record, written just now and finished", "just text, long enough\n", 0, true,
         Cause::NotAFlightRecord},
        {"no record, written just now, nothing more known", "just text, long enough\n", 0, false,
         Cause::StillBeingWritten},
        {"a whole record dated a day ahead", djiRecord(300, 300), 86400, false, Cause::None},
        // Run at once; the stand-in then refuses it.
        {"no record, dated a day ahead", "just text, long enough\n", 86400, false, Cause::NotAFlightRecord},
        {"a short record left for a minute", djiRecord(300, 200), -60, true, Cause::StillArriving},
        // An abandoned copy: the converter decides, and here fails on it.
        {"a short record left for ten minutes", djiRecord(300, 200), -600, false, Cause::ExitStatus},
    };
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QFile::remove(callsFile);
        const QString name = QStringLiteral("DJIFlightRecord_held_%1.txt").arg(index++);
        // Must come right before the run, because the ages in the table are counted from the
        // moment the file is dated.
        addFlightLog(name, c.content, c.secondsFromNow);
        ConversionRequest request = requestFor(name, "djiparse-like.sh");
        request.finishedWriting = c.finishedWriting;
        const ConversionOutcome outcome = ConversionJob(request, events).run();
        EXPECT_EQ(outcome.cause, c.cause) << outcome.reason.toStdString();
        // These three outcomes can only follow a run of the converter, so one call is expected.
        // For StillBeingWritten and StillArriving the log is held back first and the count must be
        // 0.
        const bool ran =
            c.cause == Cause::None || c.cause == Cause::ExitStatus || c.cause == Cause::NotAFlightRecord;
        EXPECT_EQ(calls(), ran ? 1 : 0);
        if (c.cause == Cause::ExitStatus) {
            EXPECT_TRUE(outcome.reason.endsWith("the file ends early")) << outcome.reason.toStdString();
        }
    }
}

// Another holder of the lock makes the run a skip, not a failure. Once the lock is released the
// same log converts, so nothing from the skipped attempt stands in the way.
TEST_F(ConversionRun, ALogAnotherProgramIsConvertingIsLeftForLater) {
    qputenv("QUORVIK_TEST_CALLS", QFile::encodeName(callsFile));
    const QString log = addFlightLog("DJIFlightRecord_busy.txt", djiRecord(300, 300));
    {
        // The lock lasts as long as this object, and the inner block exists to end it before the
        // second conversion.
        LockedFile::Result other = LockedFile::open(log);
        ASSERT_TRUE(other.file);
        const ConversionOutcome outcome = convert("DJIFlightRecord_busy.txt", "djiparse-like.sh");
        EXPECT_EQ(outcome.kind, Kind::Skipped);
        EXPECT_EQ(outcome.cause, Cause::Busy);
        EXPECT_EQ(outcome.reason, "another program is converting it");
        EXPECT_EQ(calls(), 0);
    }
    EXPECT_TRUE(convert("DJIFlightRecord_busy.txt", "djiparse-like.sh").isConverted());
}

TEST_F(ConversionRun, ALogThatChangesDuringItsConversionIsNeitherPublishedNorTrashed) {
    const QString started = xdg.root() + "/started";
    const QString release = xdg.root() + "/release";
    qputenv("QUORVIK_TEST_STARTED", QFile::encodeName(started));
    qputenv("QUORVIK_TEST_RELEASE", QFile::encodeName(release));
    // With the Trash option on, a log that stays in the folder shows the run held it back; with
    // the option off it would stay anyway.
    events.trash = true;
    const struct {
        const char* what;
        std::function<void(const QString& log)> change;
        Cause atTheNextCheck;  // None: converted
    } cases[] = {
        {"replaced by a rename",
         [&](const QString& log) {
             // The new content is written under another name and renamed over the log, so the name
             // leads to a different file while the converter may still hold the old one.
             writeFile(folder + "/.incoming", djiRecord(500, 500));
             ASSERT_TRUE(::rename(QFile::encodeName(folder + "/.incoming").constData(),
                                  QFile::encodeName(log).constData()) == 0);
         },
         Cause::None},
        {"appended to",
         [](const QString& log) {
             QFile file(log);
             ASSERT_TRUE(file.open(QIODevice::Append));
             file.write(QByteArray(200, 'a'));
         },
         Cause::None},
        {"cut short",
         [](const QString& log) { ASSERT_EQ(::truncate(QFile::encodeName(log).constData(), 100), 0); },
         Cause::StillArriving},
    };
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Cue files from the round before would end the wait at once and let the converter run on
        // before the change is made.
        QFile::remove(started);
        QFile::remove(release);
        const QString name = QStringLiteral("DJIFlightRecord_changing_%1.txt").arg(index++);
        const QString log = addFlightLog(name, djiRecord(300, 300));
        const ConversionRequest request = requestFor(name, "slow.sh");
        // The lambda refers to locals of this round. The future waits for the job in its
        // destructor, so even a failed ASSERT below cannot leave the thread using them after they
        // are gone.
        auto run = std::async(std::launch::async, [&] { return ConversionJob(request, events).run(); });
        ASSERT_TRUE(waitFor([&] { return QFile::exists(started); }));
        c.change(log);
        // Only the file's existence is the cue, so it can be empty.
        writeFile(release, "");
        const ConversionOutcome outcome = run.get();
        EXPECT_EQ(outcome.cause, Cause::FlightLogChanged);
        EXPECT_EQ(outcome.reason, "the flight log changed during conversion");
        EXPECT_FALSE(QFile::exists(request.csvPath)) << "the old version's CSV is not published";
        EXPECT_TRUE(QFile::exists(log)) << "the new version is not trashed";
        EXPECT_FALSE(QFile::exists(xdg.trashFiles() + u'/' + name));
        EXPECT_TRUE(leftovers().isEmpty()) << leftovers().join(", ").toStdString();

        // The next check takes the new version as it is (the kernel saw it finished).
        ConversionRequest next = requestFor(name, "echo-size.sh");
        // The change has just been made, so without this the fresh file would count as still being
        // written. The log cut to 100 bytes is still held back, as a partial record.
        next.finishedWriting = true;
        EXPECT_EQ(ConversionJob(next, events).run().cause, c.atTheNextCheck);
    }
}

// Plants pipes, and later a link, where the run might write. The run must fail to place its CSV,
// leave each planted entry as it was and write nothing through it.
TEST_F(ConversionRun, WhatANeighbourPlantsAtTheCsvOrAnOldTemporaryNameIsNeverOpened) {
    // A drop folder every user may write to, as shared folders are (sticky).
    ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 01777), 0);
    const QString log = addFlightLog("DJIFlightRecord_shared.txt", djiRecord(300, 300));
    const ConversionRequest request = requestFor("DJIFlightRecord_shared.txt", "echo-size.sh");
    // Built from the MD5 of the log's name, so a neighbour could work it out in advance and occupy
    // it.
    const QString oldTemporary =
        folder + "/.quorvik-" +
        QCryptographicHash::hash("DJIFlightRecord_shared.txt", QCryptographicHash::Md5).toHex() + ".part";
    for (const QString& planted : {request.csvPath, oldTemporary}) {
        ASSERT_EQ(::mkfifo(QFile::encodeName(planted).constData(), 0666), 0);
        // Only root can give a file away. Without root the pipes belong to the test's own user,
        // and the same checks still apply.
        if (::geteuid() == 0) {
            ASSERT_EQ(::chown(QFile::encodeName(planted).constData(), 65534, 65534), 0);  // another user's
        }
    }
    // The neighbour listens on the FIFO: anything written into it would arrive here.
    const int listener = ::open(QFile::encodeName(request.csvPath).constData(), O_RDONLY | O_NONBLOCK);
    // Opened without blocking, since opening a pipe to read would otherwise wait for a writer.
    // With a reader present, a run that opened the pipe to write would succeed and its bytes would
    // show up here.
    ASSERT_GE(listener, 0);
    const ConversionOutcome outcome = ConversionJob(request, events).run();
    EXPECT_EQ(outcome.cause, Cause::CsvNotPutInPlace);
    char byte = 0;
    // Read gives 0 when no writer has the pipe open and -1 when one has it open but wrote nothing.
    // Both mean no byte arrived.
    EXPECT_LE(::read(listener, &byte, 1), 0) << "nothing of the CSV reached the FIFO";
    ::close(listener);
    for (const QString& planted : {request.csvPath, oldTemporary}) {
        struct stat info {};
        // lstat looks at the entry itself and does not follow a link that might have replaced the
        // pipe.
        ASSERT_EQ(::lstat(QFile::encodeName(planted).constData(), &info), 0);
        EXPECT_TRUE(S_ISFIFO(info.st_mode)) << "left as it was";
    }
    EXPECT_TRUE(QFile::exists(log));

    // A link at the CSV's name leading to a file of the program's user.
    const QString victim = xdg.root() + "/victim";
    writeFile(victim, "precious\n");
    // The pipe has to go first, because QFile::link does not replace an existing entry.
    ASSERT_TRUE(QFile::remove(request.csvPath));
    ASSERT_TRUE(QFile::link(victim, request.csvPath));
    EXPECT_EQ(ConversionJob(request, events).run().cause, Cause::CsvNotPutInPlace);
    EXPECT_EQ(readFile(victim), "precious\n");
    // The link must still be there as well: replacing it with a plain CSV would spare the victim
    // file but not count as leaving the entry alone.
    EXPECT_TRUE(QFileInfo(request.csvPath).isSymLink());
}

TEST_F(ConversionRun, TheCsvTakesTheFlightLogsModeNotTheUmask) {
    // With no bits masked, a CSV created with default permissions would come out wider than these
    // modes, so a match has to come from the flight log. The mask belongs to the whole process and
    // is put back at the end.
    const mode_t oldMask = ::umask(0);
    for (const mode_t mode : {0600u, 0640u, 0644u}) {
        SCOPED_TRACE(mode);
        // Base 8 puts the mode in the name as it is usually written, so 0640 gives
        // DJIFlightRecord_mode_640.txt.
        const QString name = QStringLiteral("DJIFlightRecord_mode_%1.txt").arg(mode, 0, 8);
        const QString log = addFlightLog(name, djiRecord(300, 300));
        ASSERT_EQ(::chmod(QFile::encodeName(log).constData(), mode), 0);
        ASSERT_TRUE(convert(name, "echo-size.sh").isConverted());
        struct stat info {};
        ASSERT_EQ(::stat(QFile::encodeName(folder + u'/' + name.chopped(4) + "_DPT.csv").constData(), &info),
                  0);
        // The mask drops the file type bits that st_mode also carries, leaving the permissions and
        // the set-id and sticky bits.
        EXPECT_EQ(info.st_mode & 07777, mode);
    }
    ::umask(oldMask);
}

// Exit status 0 alone is not success. The run is tried with no CSV and over an existing one, which
// must keep its content.
TEST_F(ConversionRun, AConverterThatExitsZeroWithoutWritingAnythingHasFailed) {
    for (const bool csvAlreadyThere : {false, true}) {
        SCOPED_TRACE(csvAlreadyThere ? "over a good CSV" : "with no CSV yet");
        const QString log = addFlightLog("DJIFlightRecord_silent.txt", djiRecord(300, 300));
        const ConversionRequest request = requestFor("DJIFlightRecord_silent.txt", "silent.sh");
        // Both rounds share one name, so each sets the CSV's state from scratch.
        QFile::remove(request.csvPath);
        if (csvAlreadyThere) {
            writeFile(request.csvPath, "good,csv\n");
        }
        // A success would now move the log to the Trash, so finding it in the folder shows that
        // the empty output was not taken for one.
        events.trash = true;
        const ConversionOutcome outcome = ConversionJob(request, events).run();
        EXPECT_EQ(outcome.kind, Kind::Failed);
        EXPECT_EQ(outcome.cause, Cause::NothingWritten);
        EXPECT_EQ(outcome.reason, "the converter wrote nothing");
        EXPECT_TRUE(events.allLines().contains("convertItem: the converter wrote nothing: " + log));
        EXPECT_EQ(readFile(request.csvPath), csvAlreadyThere ? "good,csv\n" : "") << "no empty CSV";
        // A missing file and an empty one both read as empty above, so existence is checked on its
        // own.
        EXPECT_EQ(QFileInfo::exists(request.csvPath), csvAlreadyThere);
        EXPECT_TRUE(QFile::exists(log)) << "the flight log stays";
        EXPECT_TRUE(leftovers().isEmpty()) << leftovers().join(", ").toStdString();
    }
}

// Covers processes that slip out of the converter's process group, first after a normal exit and
// then at the time limit. In both cases they must have ended by the time run() returns.
TEST_F(ConversionRun, NothingTheConverterStartedOutlivesItOrWritesIntoItsCsv) {
    const QString pids = xdg.root() + "/pids";
    qputenv("QUORVIK_TEST_PIDFILE", QFile::encodeName(pids));
    // Asks once and does not wait, unlike the earlier test of a stubborn converter, because a
    // process still there at this moment could yet write to the CSV.
    const auto gone = [](const QByteArray& pid) { return ::kill(pid.toInt(), 0) != 0 && errno == ESRCH; };

    // Writers left behind in a session of their own and by a double fork,
    // meaning to append to the CSV after the converter exited 0.
    const QString log = addFlightLog("DJIFlightRecord_late.txt", djiRecord(300, 300));
    const ConversionRequest request = requestFor("DJIFlightRecord_late.txt", "late-writers.sh");
    EXPECT_TRUE(ConversionJob(request, events).run().isConverted());
    const QList<QByteArray> late = readFile(pids).trimmed().split('\n');
    ASSERT_EQ(late.size(), 2) << "both writers were started";
    for (const QByteArray& pid : late) {
        EXPECT_TRUE(gone(pid)) << "process " << pid.constData() << " outlived the conversion";
    }
    // The one line from the converter itself. A line from either late writer would make the
    // content differ.
    EXPECT_EQ(readFile(request.csvPath), "input,DJIFlightRecord_late.txt\n") << "no late line, ever";

    // A converter that leaves its group and session and never ends, stopped
    // at its time limit.
    QFile::remove(pids);
    addFlightLog("DJIFlightRecord_escape.txt", djiRecord(300, 300));
    ConversionRequest escaping = requestFor("DJIFlightRecord_escape.txt", "escape-on-timeout.sh");
    // The converter does not end by itself, so this limit is what brings the run to its end.
    escaping.conversionTimeoutSeconds = 1;
    const ConversionOutcome outcome = ConversionJob(escaping, events).run();
    EXPECT_EQ(outcome.cause, Cause::TimedOut);
    EXPECT_EQ(outcome.reason, "the converter took longer than 1 seconds and was stopped");
    const QByteArray escaped = readFile(pids).trimmed();
    // An empty id would turn into 0, and kill with 0 asks about the test's own process group,
    // which exists. The ASSERT stops before that misleading answer.
    ASSERT_FALSE(escaped.isEmpty());
    EXPECT_TRUE(gone(escaped)) << "the converter that left its session is stopped with the conversion";
    EXPECT_FALSE(QFile::exists(escaping.csvPath));
    EXPECT_TRUE(leftovers().isEmpty()) << leftovers().join(", ").toStdString();
}

// The log's name leads elsewhere while the converter reads, and is put right before it ends. The
// CSV must still come from the original log, so what the converter reads cannot depend on the name
// at that moment.
TEST_F(ConversionRun, ANameSwappedAndRestoredDuringTheRunChangesNothingTheConverterReads) {
    // What only the user may read, which a neighbour who can rename in the
    // folder would like to see converted where they can read it.
    const QString secret = xdg.makeDir("private") + "/secret.txt";
    writeFile(secret, "the user's secret\n");
    ASSERT_EQ(::chmod(QFile::encodeName(secret).constData(), 0600), 0);
    const struct {
        const char* what;
        // Returns whether the entry was made, so the test stops if the swap did not happen and
        // would prove nothing.
        std::function<bool(const QString& at)> plant;
    } swaps[] = {
        {"a link to a file only the user may read",
         [&](const QString& at) { return QFile::link(secret, at); }},
        {"a pipe, which would hold the converter",
         [](const QString& at) { return ::mkfifo(QFile::encodeName(at).constData(), 0666) == 0; }},
    };
    int index = 0;
    for (const auto& swap : swaps) {
        SCOPED_TRACE(swap.what);
        // A folder for each round keeps the cues apart. The order is STARTED from the converter,
        // RELEASE from the test, READ from the converter and FINISH from the test.
        const QString cues = xdg.makeDir(QStringLiteral("cues-%1").arg(index));
        for (const char* name : {"STARTED", "RELEASE", "READ", "FINISH"}) {
            qputenv(QByteArray("QUORVIK_TEST_") + name, QFile::encodeName(cues + u'/' + QLatin1String(name)));
        }
        const QString name = QStringLiteral("DJIFlightRecord_swapped_%1.txt").arg(index++);
        const QByteArray content = djiRecord(300, 300);
        const QString log = addFlightLog(name, content);
        const ConversionRequest request = requestFor(name, "read-between.sh");
        auto run = std::async(std::launch::async, [&] { return ConversionJob(request, events).run(); });
        ASSERT_TRUE(waitFor([&] { return QFile::exists(cues + "/STARTED"); }));

        // The neighbour swaps the name while the converter runs ...
        const QString away = folder + "/.away";
        ASSERT_EQ(::rename(QFile::encodeName(log).constData(), QFile::encodeName(away).constData()), 0);
        ASSERT_TRUE(swap.plant(log));
        writeFile(cues + "/RELEASE", "");
        // Kept in a variable and not asserted at once: if the converter is stuck on the pipe, it
        // must be let go before the run can be collected.
        const bool read = waitFor([&] { return QFile::exists(cues + "/READ"); });
        if (!read) {
            // A converter held by the pipe is let go, so the test can end.
            ::close(::open(QFile::encodeName(log).constData(), O_WRONLY | O_NONBLOCK));
        }
        EXPECT_TRUE(read) << "the converter read without waiting";
        // ... and puts the flight log back (the same file, size and time) before it ends.
        ASSERT_TRUE(QFile::remove(log));
        // A rename keeps the file itself with its size and modification time, so the run sees no
        // change to the log and publishes the CSV.
        ASSERT_EQ(::rename(QFile::encodeName(away).constData(), QFile::encodeName(log).constData()), 0);
        writeFile(cues + "/FINISH", "");

        const ConversionOutcome outcome = run.get();
        EXPECT_TRUE(outcome.isConverted()) << outcome.reason.toStdString();
        EXPECT_TRUE(readFile(request.csvPath) == content) << "the CSV is made from the flight log itself";
        EXPECT_FALSE(readFile(request.csvPath).contains("secret"));
        EXPECT_TRUE(leftovers().isEmpty()) << leftovers().join(", ").toStdString();
    }
}

// Converts two logs in one shared folder, one owned by another user and one by the user running
// the test, with the Trash option on for both. Only the second may move.
TEST_F(ConversionRun, AnotherUsersFlightLogIsConvertedButNeverMovedToThisUsersTrash) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "giving a flight log to another user needs root";
    }
    // A folder two users share, with the Trash option on.
    ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 01777), 0);
    const QString theirs = addFlightLog("DJIFlightRecord_theirs.txt", djiRecord(300, 300));
    // Ownership is changed only after the log is written and dated. Mode 0644 below lets others
    // read it, which is all a conversion needs.
    ASSERT_EQ(::chown(QFile::encodeName(theirs).constData(), 65534, 65534), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(theirs).constData(), 0644), 0);
    const QString mine = addFlightLog("DJIFlightRecord_mine.txt", djiRecord(300, 300));
    events.trash = true;

    EXPECT_TRUE(convert("DJIFlightRecord_theirs.txt", "echo-size.sh").isConverted());
    EXPECT_TRUE(QFile::exists(folder + "/DJIFlightRecord_theirs_DPT.csv")) << "readable, so converted";
    EXPECT_TRUE(QFile::exists(theirs)) << "theirs stays where it is";
    // The log line tells the user why the file is still there although the option is on.
    EXPECT_TRUE(events.allLines().contains(
        "convertItem: the flight log belongs to another user, it is not moved to your Trash: " + theirs));

    EXPECT_TRUE(convert("DJIFlightRecord_mine.txt", "echo-size.sh").isConverted());
    EXPECT_FALSE(QFile::exists(mine)) << "one's own goes to the Trash";
    EXPECT_TRUE(QFile::exists(xdg.trashFiles() + "/DJIFlightRecord_mine.txt"));
    // Checked after both runs, so it also shows that the second conversion did not take the other
    // user's log along.
    EXPECT_FALSE(QFile::exists(xdg.trashFiles() + "/DJIFlightRecord_theirs.txt"));
}
