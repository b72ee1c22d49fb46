#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QThread>
#include <algorithm>
#include <cstdio>
#include <map>
#include <vector>

#include "ConversionFixture.h"
#include "FlightRecords.h"

// A bounded soak of the whole engine: the real polling loop (its clock
// stepped by the test), scans on their own threads, the conversion queue, the
// shell and a converter that fails, kills its shell or crashes on a known
// fraction of the flight logs, with the Trash option and overwriting on and a
// short interval, while flight logs keep arriving and the settings are saved
// and read again all the time. At the end every flight log is either still in
// the folder without a CSV (it always fails) or in the Trash beside its
// complete CSV, no temporary file is left, and the conversion count is the
// number of successful runs.
//
// QUORVIK_SOAK_LOGS sets the number of flight logs (500 by default, in the
// sanitizer builds too).

namespace {

constexpr int kDefaultLogs = 500;
constexpr int kStallMinutes = 5;

// Whether the run has stood still: neither a flight log added nor one
// converted for kStallMinutes.
class StallWatch {
public:
    bool stalled(int added, int left) {
        if (added != m_added || left != m_left) {
            m_added = added;
            m_left = left;
            m_deadline = QDeadlineTimer(std::chrono::minutes(kStallMinutes));
        }
        return m_deadline.hasExpired();
    }

private:
    int m_added = -1;
    int m_left = -1;
    QDeadlineTimer m_deadline{std::chrono::minutes(kStallMinutes)};
};
constexpr int kBatches = 5;
constexpr int kPassesBetweenBatches = 8;

int soakSize() {
    bool ok = false;
    const int logs = qEnvironmentVariableIntValue("QUORVIK_SOAK_LOGS", &ok);
    return ok && logs > 0 ? logs : kDefaultLogs;
}

// How the converter treats the flight log of this index: 6 in 100 fail, 2 kill
// their shell, 2 crash; the rest convert.
const char* outcomeOf(int index) {
    switch (index % 50) {
        case 3:
        case 13:
        case 23:
            return "fail";
        case 33:
            return "kill-shell";
        case 43:
            return "crash";
        default:
            return "ok";
    }
}

class Soak : public ConversionFixture {
protected:
    void SetUp() override { qputenv("QUORVIK_TEST_CALLS", QFile::encodeName(calls)); }
    void TearDown() override {
        ConversionFixture::TearDown();
        qunsetenv("QUORVIK_TEST_CALLS");
    }

    struct Settings {
        bool enabled = true;
        bool trash = true;
        bool overwrite = true;
        bool verbose = true;
        bool otherFolder = false;
        bool otherConverter = false;
        qint64 interval = 1;
    };

    // Saves the settings and has the watcher read them again, as the settings
    // form does after each change.
    void save(const Settings& settings) {
        WatcherSettings stored;
        stored.enabled = settings.enabled;
        stored.deleteFlightLogAfterConverting = settings.trash;
        stored.overwriteExistingCSV = settings.overwrite;
        stored.verboseLogging = settings.verbose;
        stored.folderPollingInterval = settings.interval;
        stored.folderURL = LocationRecord{settings.otherFolder ? other : folder, std::nullopt};
        stored.conversionUtilityURL =
            LocationRecord{settings.otherConverter ? converterCopy : converter("soak.sh"), std::nullopt};
        preferences().save(stored);
        if (watcher) {
            watcher->readUserDefaults();
        }
    }

    // The settings of step `step` of the run: each one flips on a rhythm of
    // its own, so they change alone and together.
    static Settings settingsAt(int step) {
        Settings s;
        s.verbose = (step / 3) % 2 == 0;
        s.trash = (step / 5) % 4 != 3;
        s.overwrite = (step / 7) % 4 != 2;
        s.enabled = (step / 11) % 5 != 4;
        s.otherConverter = (step / 13) % 2 == 1;
        s.otherFolder = (step / 17) % 6 == 5;
        s.interval = (step / 19) % 2 == 0 ? 1 : 2;
        return s;
    }

    // One pass of the polling loop, then a little time for the work it
    // started: until the queue is idle or a few more conversions (one in a
    // hundred flight logs, at least three) have counted.
    void stepAndLetWorkProceed(int logs) {
        const qint64 before = watcher->itemsConverted();
        const qint64 progress = std::max(3, logs / 100);
        ASSERT_TRUE(clock->step());
        QDeadlineTimer deadline(std::chrono::seconds(60));
        while (watcher->isBusy() && watcher->itemsConverted() < before + progress && !deadline.hasExpired()) {
            QThread::msleep(2);
        }
    }

    void waitUntilQuiet() {
        watcher->waitForScanToFinish();
        watcher->conversionQueue().waitUntilAllOperationsAreFinished();
    }

    // The name carries how the converter treats it.
    QString logName(int index) const {
        return QStringLiteral("DJIFlightRecord_soak_%1_%2.txt")
            .arg(index, 5, 10, QChar(u'0'))
            .arg(QLatin1String(outcomeOf(index)));
    }

    // One flight log in ten that converts holds a real flight record; the
    // others hold text of varied length.
    QByteArray contentOf(int index) const {
        if (!samples.empty() && index % 10 == 1) {
            return samples[(index / 10) % samples.size()];
        }
        return "flight " + QByteArray::number(index) + "\n" +
               QByteArray(64 + (index * 37) % 3000, static_cast<char>('a' + index % 26)) + "\n";
    }

    static std::vector<QByteArray> loadSamples() {
        std::vector<QByteArray> loaded;
        for (const QString& path : realFlightRecords()) {
            loaded.push_back(readFile(path));
        }
        return loaded;
    }

    int okLogsLeft(int logs) const {
        int left = 0;
        for (int i = 0; i < logs; ++i) {
            left += qstrcmp(outcomeOf(i), "ok") == 0 && QFile::exists(folder + "/" + logName(i));
        }
        return left;
    }

    const QString calls = xdg.root() + "/calls";
    const QString other = xdg.makeDir("other logs");
    const QString converterCopy = xdg.root() + "/converters/DJIParseTxt copy";
    const std::vector<QByteArray> samples = loadSamples();
};

}  // namespace

TEST_F(Soak, EveryFlightLogEndsConvertedInTheTrashOrUntouchedInItsFolder) {
    const int logs = soakSize();
    QDir().mkpath(xdg.root() + "/converters");
    ASSERT_TRUE(QFile::copy(converter("soak.sh"), converterCopy));
    QFile::setPermissions(converterCopy, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    save(Settings{});
    makeWatcher();
    // The settings keep changing until nine tenths of the work is done.
    int step = 0;
    int added = 0;
    // The run fails only when it stops moving on: how long it takes as a
    // whole depends on the machine, its load and the build (sanitizers make
    // every start of a converter many times dearer).
    StallWatch toggling;
    while (added < logs || okLogsLeft(logs) > logs / 10) {
        ASSERT_FALSE(toggling.stalled(added, okLogsLeft(logs)))
            << okLogsLeft(logs) << " flight logs left to convert, none converted for " << kStallMinutes
            << " minutes";
        if (step % kPassesBetweenBatches == 0 && added < logs) {
            // Flight logs arrive as a copy would bring them: written, and
            // only then given their (older) time, so some are seen while
            // still "new".
            const int batchEnd = std::min(logs, added + (logs + kBatches - 1) / kBatches);
            for (; added < batchEnd; ++added) {
                writeFile(folder + "/" + logName(added), contentOf(added));
                ageFile(folder + "/" + logName(added), 30);
            }
        }
        save(settingsAt(step));
        stepAndLetWorkProceed(logs);
        ++step;
    }

    // Everything back on: run until every flight log that converts has been
    // converted and trashed.
    save(Settings{});
    StallWatch finishing;
    while (okLogsLeft(logs) > 0 && !finishing.stalled(added, okLogsLeft(logs))) {
        ASSERT_TRUE(clock->step());
        ++step;
        waitUntilQuiet();
    }
    Settings off;
    off.enabled = false;
    save(off);
    ASSERT_TRUE(clock->step());
    waitUntilQuiet();
    ASSERT_EQ(okLogsLeft(logs), 0) << "every flight log that converts was converted, none stalled for "
                                   << kStallMinutes << " minutes";

    // Where each flight log in the Trash came from.
    std::map<QString, QString> trashed;  // original path -> trashed path
    for (const QString& info : QDir(xdg.trashInfo()).entryList(QDir::Files)) {
        const QByteArray record = readFile(xdg.trashInfo() + "/" + info);
        const qsizetype start = record.indexOf("\nPath=") + 6;
        const QString path = QFile::decodeName(
            QByteArray::fromPercentEncoding(record.mid(start, record.indexOf('\n', start) - start)));
        trashed[path] = xdg.trashFiles() + "/" + info.chopped(10);
    }

    int failing = 0;
    for (int i = 0; i < logs; ++i) {
        SCOPED_TRACE(logName(i).toStdString() + ": " + outcomeOf(i));
        const QString log = folder + "/" + logName(i);
        const QString csv = csvPath(logName(i));
        if (qstrcmp(outcomeOf(i), "ok") == 0) {
            ASSERT_EQ(trashed.count(log), 1u) << "in the Trash";
            EXPECT_TRUE(readFile(trashed[log]) == contentOf(i)) << "whole";
            EXPECT_TRUE(readFile(csv) == "csv of," + logName(i).toUtf8() + "\n" + contentOf(i))
                << "beside its complete CSV";
        } else {
            ++failing;
            EXPECT_TRUE(readFile(log) == contentOf(i)) << "still in the folder, untouched";
            EXPECT_FALSE(QFile::exists(csv)) << "without a CSV";
            EXPECT_EQ(trashed.count(log), 0u);
        }
    }
    EXPECT_EQ(trashed.size(), static_cast<size_t>(logs - failing));
    EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::Dirs | QDir::NoDotAndDotDot).size(),
              logs)
        << "the folder holds the failing flight logs and one CSV for each of the others, nothing else";
    EXPECT_TRUE(hiddenLeftovers().isEmpty()) << hiddenLeftovers().join(", ").toStdString();
    EXPECT_TRUE(QDir(other).isEmpty());

    const qint64 successes = readFile(calls).count("ok\n");
    EXPECT_EQ(watcher->itemsConverted(), successes) << "one count per successful run";
    EXPECT_GE(successes, logs - failing) << "some were converted again while the Trash option was off";
    EXPECT_LE(QDir(scriptsFolder()).entryList(QDir::Files).size(), failing)
        << "only the scripts of failed runs stay, one per flight log";
    std::printf(
        "[ soak     ] %d flight logs (%d that fail; %s), %d passes of the polling loop, %lld successful "
        "runs\n",
        logs, failing, "one in ten that convert a real flight record", step,
        static_cast<long long>(successes));
}
