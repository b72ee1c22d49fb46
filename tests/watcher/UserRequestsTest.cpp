#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <chrono>
#include <functional>
#include <thread>

#include "Eventually.h"
#include "FlightRecords.h"
#include "WatcherFixture.h"
#include "WatchingSettings.h"

// What the popover's list and its Check now ask of the watcher, through its
// polling loop, scan thread and conversion queue as the program runs them
// (the shell's side of the same is in the ListActions tests): a check that
// tells what it came to, a log set aside, a log still arriving converted as
// it is.
namespace {

using namespace std::chrono_literals;
using State = FlightLogRecord::State;
using Kind = CheckResult::Kind;

class UserRequests : public WatcherFixture {
protected:
    // A copy of a stand-in converter of the test's own, an hour between checks.
    void start(const char* standIn) {
        QDir().mkpath(QFileInfo(converter).path());
        ASSERT_TRUE(QFile::copy(QStringLiteral(QUORVIK_TEST_CONVERTERS "/") + standIn, converter));
        ASSERT_EQ(::chmod(QFile::encodeName(converter).constData(), 0755), 0);
        WatcherSettings settings = watchingSettings(folder, converter);
        settings.folderPollingInterval = 3600;
        preferences().save(settings);
        makeWatcher();
        ASSERT_TRUE(clock->step());  // the first check
        settle();
    }

    // What the user asked for has run, through the loop, and every
    // conversion it queued is done.
    void settle() {
        ASSERT_TRUE(clock->step());
        watcher->waitForScanToFinish();
        watcher->conversionQueue().waitUntilAllOperationsAreFinished();
    }

    // Check now, and what the check came to.
    CheckResult checkNow() {
        const qsizetype before = delegate.checkResults().size();
        watcher->requestCheck();
        settle();
        const QList<CheckResult> results = delegate.checkResults();
        EXPECT_EQ(results.size(), before + 1) << "one check, one result";
        return results.value(results.size() - 1);
    }

    QString addLog(const QString& name, const QByteArray& content) const {
        const QString path = folder + u'/' + name;
        writeFile(path, content);
        ageFile(path, 30);
        return path;
    }

    static QString csvOf(const QString& log) { return log.left(log.size() - 4) + "_DPT.csv"; }

    const QString folder = xdg.makeDir(QStringLiteral("flights"));
    const QString converter = xdg.root() + "/bin/DJIParseTxt";
};

}  // namespace

TEST_F(UserRequests, ACheckTellsWhatItFoundOrWhyItDidNotRun) {
    start("echo-size.sh");
    EXPECT_EQ(checkNow(), (CheckResult{Kind::Scanned, 0, true, {}})) << "nothing new";

    const QString log = addLog("DJIFlightRecord_2019-02-27_[16-36-24].txt", "flight\n");
    EXPECT_EQ(checkNow(), (CheckResult{Kind::Scanned, 1, true, {}}));
    EXPECT_TRUE(QFileInfo::exists(csvOf(log)));
    EXPECT_EQ(checkNow(), (CheckResult{Kind::Scanned, 0, true, {}})) << "its CSV is kept: nothing to convert";

    ASSERT_EQ(::chmod(QFile::encodeName(converter).constData(), 0644), 0);
    EXPECT_EQ(checkNow(), (CheckResult{Kind::Refused, 0, true, "the converter cannot be run: " + converter}));
}

TEST_F(UserRequests, ADismissedLogIsNotTriedAgainUntilItChanges) {
    start("exit-3.sh");
    const QString log = addLog("DJIFlightRecord_2019-02-27_[16-36-24].txt", "not a flight record\n");
    EXPECT_EQ(checkNow().flightLogsToConvert, 1);
    ASSERT_EQ(watcher->flightLogs().record(log)->state, State::Failed);

    ASSERT_TRUE(watcher->dismiss(log));
    EXPECT_EQ(watcher->counts().failed, 0);
    for (int check = 0; check < 3; ++check) {
        EXPECT_EQ(checkNow(), (CheckResult{Kind::Scanned, 0, true, {}})) << "set aside";
        EXPECT_EQ(watcher->flightLogs().record(log)->state, State::Dismissed);
    }

    addLog("DJIFlightRecord_2019-02-27_[16-36-24].txt", "another copy, not a flight record either\n");
    EXPECT_EQ(checkNow().flightLogsToConvert, 1) << "a new version is tried";
    EXPECT_EQ(watcher->flightLogs().record(log)->state, State::Failed);
}

TEST_F(UserRequests, ALogStillArrivingConvertsAsItIsWhenAskedTo) {
    start("echo-size.sh");
    // Its header says more is to come; its copy stopped half a minute ago.
    const QString log = addLog("DJIFlightRecord_2019-02-11_[17-09-49].txt", djiRecord(100000, 5000));
    checkNow();
    ASSERT_EQ(watcher->flightLogs().record(log)->state, State::StillArriving);
    checkNow();
    EXPECT_EQ(watcher->flightLogs().record(log)->state, State::StillArriving) << "left as it is";
    EXPECT_FALSE(QFileInfo::exists(csvOf(log)));

    watcher->convertNow(log);
    EXPECT_TRUE(eventually([&] {
        settle();
        return watcher->flightLogs().record(log)->state == State::Converted;
    }));
    EXPECT_TRUE(QFileInfo::exists(csvOf(log)));
}

TEST_F(UserRequests, NoConversionScriptIsLeftOnceTheWatcherHasEnded) {
    start("exit-3.sh");
    const QString log = addLog("DJIFlightRecord_2019-02-27_[16-36-24].txt", "not a flight record\n");
    EXPECT_EQ(checkNow().flightLogsToConvert, 1);
    ASSERT_EQ(watcher->flightLogs().record(log)->state, State::Failed);
    const QString scripts = xdg.dataHome() + "/com.wendral.quorvikbuddy/Scripts";
    const auto scriptsThere = [&] { return QDir(scripts).entryList({"*.sh"}, QDir::Files | QDir::Hidden); };
    EXPECT_EQ(scriptsThere().size(), 1) << "a failed conversion's script stays while the program runs";
    // What is not a conversion script of the program's is left as it is.
    writeFile(scripts + "/notes.sh", "not ours\n");
    writeFile(scripts + "/0123456789abcdef0123456789ABCDEF.sh", "not ours either\n");

    watcher.reset();
    EXPECT_EQ(scriptsThere(), QStringList({"0123456789abcdef0123456789ABCDEF.sh", "notes.sh"}));
    EXPECT_TRUE(QFileInfo::exists(log)) << "the flight log stays where it was";
}
