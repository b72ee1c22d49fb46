#include <gtest/gtest.h>
#include <unistd.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QThread>
#include <functional>

#include "ConversionFixture.h"
#include "QtPrinters.h"

namespace {

using State = FlightLogRecord::State;
using Cause = ConversionOutcome::Cause;

QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

class FlightLogFate : public ConversionFixture {
protected:
    void SetUp() override { qputenv("QUORVIK_TEST_CALLS", QFile::encodeName(calls)); }
    void TearDown() override {
        ConversionFixture::TearDown();
        qunsetenv("QUORVIK_TEST_CALLS");
    }

    // How many times the stand-in converter has run.
    qsizetype converterRuns() const { return readAll(calls).count('\n'); }

    QList<State> statesOf(const QString& path) const {
        QList<State> states;
        for (const auto& change : delegate.changes()) {
            if (change.record.flightLogPath == path) {
                states.append(change.record.state);
            }
        }
        return states;
    }

    const QString calls = xdg.makeDir(QStringLiteral("calls")) + QStringLiteral("/calls");
};

}  // namespace

TEST_F(FlightLogFate, AFailingLogBacksOffIsParkedAndRunsAgainWhenChangedOrRetried) {
    setUpWatcher(converter("count-and-fail.sh"));
    const QString log = addFlightLog("DJIFlightRecord_bad.txt");

    for (int check = 0; check < 30; ++check) {
        scanAndConvert();
    }
    EXPECT_EQ(converterRuns(), 3) << "checks 1, 2 and 4, then parked";
    const QList<State> expected = {State::Waiting, State::Converting, State::Failed,
                                   State::Waiting, State::Converting, State::Failed,
                                   State::Waiting, State::Converting, State::Parked};
    EXPECT_EQ(statesOf(log), expected);
    const FlightLogRecord parked = watcher->flightLogs().summary().recent.value(0);
    EXPECT_EQ(parked.flightLogPath, log);
    EXPECT_EQ(parked.state, State::Parked);
    // The file has no flight record's header, and the converter said why.
    EXPECT_EQ(parked.cause, Cause::NotAFlightRecord);
    EXPECT_EQ(parked.attempts, 3);
    // What it said of its copy names the flight log, not the folder it worked in.
    EXPECT_EQ(parked.reason, "not a flight record, or unreadable: cannot read " + QFileInfo(log).fileName());
    EXPECT_EQ(watcher->counts().parked, 1);
    EXPECT_TRUE(watcher->statusString().startsWith("0 files converted, 1 failed, "))
        << watcher->statusString().toStdString();

    // The user replaces the file: it runs at the next check.
    addFlightLog("DJIFlightRecord_bad.txt", "a longer flight record\n");
    scanAndConvert();
    EXPECT_EQ(converterRuns(), 4);
    EXPECT_EQ(watcher->counts().failed, 1);
    EXPECT_EQ(watcher->counts().parked, 0);

    // Asked for: it runs at the next check, though its gap is not over.
    EXPECT_TRUE(watcher->retry(log));
    scanAndConvert();
    EXPECT_EQ(converterRuns(), 5);
    for (int check = 0; check < 30; ++check) {
        scanAndConvert();
    }
    EXPECT_EQ(converterRuns(), 7) << "two more failures unchanged park it again";
    EXPECT_EQ(watcher->counts().parked, 1);
}

TEST_F(FlightLogFate, ALogIsNotQueuedAgainWhileItConvertsSoItIsParkedAfterThreeRuns) {
    const QString started = xdg.root() + "/started";
    const QString release = xdg.root() + "/release";
    qputenv("QUORVIK_TEST_STARTED", QFile::encodeName(started));
    qputenv("QUORVIK_TEST_RELEASE", QFile::encodeName(release));
    setUpWatcher(converter("slow-fail.sh"));
    const QString log = addFlightLog("DJIFlightRecord_slow.txt");
    for (int run = 1; run <= 3; ++run) {
        SCOPED_TRACE(run);
        QFile::remove(started);
        QFile::remove(release);
        // Checks until it runs again (its gap grows with each failure) ...
        QDeadlineTimer deadline(std::chrono::seconds(60));
        while (!QFile::exists(started)) {
            ASSERT_FALSE(deadline.hasExpired()) << "it never ran";
            watcher->enumerateFolderContents();
            QThread::msleep(10);
        }
        // ... and checks while the converter works on it: none queues it again.
        for (int check = 0; check < 3; ++check) {
            watcher->enumerateFolderContents();
        }
        EXPECT_EQ(watcher->conversionQueue().operationCount(), 1) << "only the running one";
        writeFile(release, "");
        watcher->conversionQueue().waitUntilAllOperationsAreFinished();
    }
    for (int check = 0; check < 30; ++check) {
        scanAndConvert();
    }
    EXPECT_EQ(converterRuns(), 3);
    const FlightLogRecord parked = watcher->flightLogs().record(log).value_or(FlightLogRecord{});
    EXPECT_EQ(parked.state, State::Parked);
    EXPECT_EQ(parked.attempts, 3);
    qunsetenv("QUORVIK_TEST_STARTED");
    qunsetenv("QUORVIK_TEST_RELEASE");
}

TEST_F(FlightLogFate, AConvertedLogIsToldOnceAndAgainOnlyWhenConvertedAgain) {
    setUpWatcher(converter("echo-size.sh"));
    const QString log = addFlightLog("DJIFlightRecord_good.txt");
    scanAndConvert();
    scanAndConvert();
    scanAndConvert();
    EXPECT_EQ(statesOf(log), (QList<State>{State::Waiting, State::Converting, State::Converted}));
    const auto changes = delegate.changes();
    ASSERT_FALSE(changes.isEmpty());
    EXPECT_EQ(changes.last().counts, (FlightLogCounts{.converted = 1}));
    EXPECT_EQ(changes.last().record.csvPath, csvPath("DJIFlightRecord_good.txt"));
    EXPECT_TRUE(watcher->statusString().startsWith("1 file converted, "));

    // Converting again whenever the CSV exists: every check converts, and says so.
    watcher->setOverwriteExistingCSV(true);
    scanAndConvert();
    scanAndConvert();
    EXPECT_EQ(statesOf(log).size(), 9);
    EXPECT_EQ(watcher->counts().converted, 3);
    EXPECT_EQ(converterRuns(), 3);
}

TEST_F(FlightLogFate, ALogFoundWithItsCsvIsToldOnlyWhenItWasSomethingElseBefore) {
    setUpWatcher(converter("count-and-fail.sh"));
    // Converted long ago, its CSV beside it: checks pass over it without a
    // word. Another log fails.
    const QString old = addFlightLog("DJIFlightRecord_old.txt");
    writeFile(csvPath("DJIFlightRecord_old.txt"), "made long ago\n");
    const QString bad = addFlightLog("DJIFlightRecord_bad.txt");
    scanAndConvert();
    EXPECT_EQ(converterRuns(), 1);
    EXPECT_EQ(watcher->counts().failed, 1);

    // The pilot makes the failed log's CSV another way: at its next try it
    // is told, once, as having its CSV, and the converter does not run.
    writeFile(csvPath("DJIFlightRecord_bad.txt"), "made by hand\n");
    for (int check = 0; check < 4; ++check) {
        scanAndConvert();
    }
    EXPECT_EQ(converterRuns(), 1);
    EXPECT_EQ(statesOf(bad).count(State::Skipped), 1);
    const FlightLogRecord told = watcher->flightLogs().record(bad).value_or(FlightLogRecord{});
    EXPECT_EQ(told.state, State::Skipped);
    EXPECT_EQ(told.reason, "a converted file is already there");
    EXPECT_EQ(watcher->counts(), FlightLogCounts{});
    EXPECT_TRUE(statesOf(old).isEmpty());
    EXPECT_FALSE(watcher->flightLogs().record(old)) << "nothing is kept of it";
    EXPECT_EQ(readAll(csvPath("DJIFlightRecord_old.txt")), "made long ago\n");
}

TEST_F(FlightLogFate, OfTwoLogsThatMakeOneCsvOnlyTheFirstByNameIsConverted) {
    setUpWatcher(converter("echo-size.sh"), /*trash=*/true, /*overwrite=*/true);
    const QString upper = addFlightLog("DJIFlightRecord_A.TXT", "upper case\n");
    const QString lower = addFlightLog("DJIFlightRecord_A.txt", "lower case, longer\n");
    const QString csv = folder + QStringLiteral("/DJIFlightRecord_A_DPT.csv");
    scanAndConvert();
    scanAndConvert();
    scanAndConvert();

    EXPECT_EQ(converterRuns(), 1);
    EXPECT_EQ(watcher->itemsConverted(), 1);
    EXPECT_TRUE(readAll(csv).contains("DJIFlightRecord_A.TXT")) << readAll(csv).toStdString();
    EXPECT_FALSE(QFile::exists(upper)) << "converted and in the Trash";
    EXPECT_EQ(readAll(lower), "lower case, longer\n") << "the twin is left as it was";
    EXPECT_EQ(QDir(folder).entryList(QDir::Files),
              (QStringList{"DJIFlightRecord_A.txt", "DJIFlightRecord_A_DPT.csv"}));

    const FlightLogRecord twin = watcher->flightLogs().record(lower).value_or(FlightLogRecord{});
    EXPECT_EQ(twin.state, State::Skipped);
    EXPECT_EQ(twin.reason, "shares its CSV with DJIFlightRecord_A.TXT");
    EXPECT_EQ(statesOf(lower).count(State::Skipped), 1) << "told once";
    EXPECT_EQ(messages().count(
                  "Not converting DJIFlightRecord_A.txt: it shares its CSV with DJIFlightRecord_A.TXT"),
              1);
}

TEST_F(FlightLogFate, ANameOfAnotherLetterCaseThatIsNoOtherFlightLogMakesNoTwin) {
    // A folder or a link named like a twin is no flight log, and a hard link
    // is the same file under another name: the log converts, once.
    struct Case {
        const char* why;
        std::function<bool(const QString& log, const QString& other)> make;
    };
    const Case cases[] = {
        {"a folder", [](const QString&, const QString& other) { return QDir().mkdir(other); }},
        {"a symbolic link", [](const QString& log, const QString& other) { return QFile::link(log, other); }},
        {"a hard link",
         [](const QString& log, const QString& other) {
             return ::link(QFile::encodeName(log).constData(), QFile::encodeName(other).constData()) == 0;
         }},
    };
    setUpWatcher(converter("echo-size.sh"));
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        const QString stem = QStringLiteral("DJIFlightRecord_%1").arg(++index);
        const QString log = addFlightLog(stem + ".txt");
        ASSERT_TRUE(c.make(log, folder + u'/' + stem + ".TXT"));
        const qsizetype runsBefore = converterRuns();
        scanAndConvert();
        scanAndConvert();
        EXPECT_EQ(converterRuns(), runsBefore + 1);
        EXPECT_TRUE(QFile::exists(csvPath(stem + ".txt")));
        EXPECT_TRUE(messages().filter("shares its CSV").isEmpty()) << messages().join("\n").toStdString();
    }
}
