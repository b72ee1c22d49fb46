/*
 * Runs a watcher against a converter that fails, destroys it and starts another in the same
 * temporary home, to see what the second one takes over from the state file. The converter adds a
 * line to a file at each run, so the number of lines tells whether a log was really tried or only
 * listed. One test follows a parked log through a restart and a change to its content; the other
 * plants unusable things at the state file's path before the start. In both, the watcher is
 * destroyed before the saved state file is examined.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <functional>

#include "ConversionFixture.h"
#include "LogCapture.h"
#include "watcher/FailureMemory.h"

// What the watcher keeps of failed flight logs across a restart: a known-bad
// log stays parked and quiet until it changes, and the file it is kept in is
// written safely and read defensively.
namespace {

class KeptFailures : public ConversionFixture {
protected:
    void SetUp() override { qputenv("QUORVIK_TEST_CALLS", QFile::encodeName(calls)); }
    void TearDown() override {
        ConversionFixture::TearDown();
        qunsetenv("QUORVIK_TEST_CALLS");
    }

    QString stateFolder() const { return xdg.home() + "/.local/state/com.wendral.quorvikbuddy"; }
    QString stateFile() const { return stateFolder() + "/" + FailureMemory::kFileName; }
    int converterRuns() const { return static_cast<int>(readFile(calls).count('\n')); }

    // A converter that fails, and records each run.
    QString failingConverter() const {
        const QString path = xdg.root() + "/bin/failing";
        writeFile(path, "#!/bin/sh\necho run >> \"$QUORVIK_TEST_CALLS\"\necho 'no key' >&2\nexit 3\n");
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return path;
    }

    // Built from the base fixture's xdg, which exists before this member is initialised; SetUp
    // then hands the path to the converter through the environment.
    const QString calls = xdg.root() + "/calls";
};

// Gives the permission bits of the path itself, as lstat does not follow a link, or -1 when it
// cannot be looked at, so a missing file fails the comparison with 0600.
int modeOf(const QString& path) {
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? static_cast<int>(info.st_mode & 07777)
                                                                    : -1;
}

}  // namespace

TEST_F(KeptFailures, AKnownBadLogStaysParkedAndQuietAfterARestartUntilItChanges) {
    const QString converter = failingConverter();
    setUpWatcher(converter);
    const QString log = addFlightLog("DJIFlightRecord_2019-02-27_[16-36-24].txt");
    // Eight checks are more than the three failures need, so a count of 3 also shows that the
    // parked log was left alone afterwards.
    for (int check = 0; check < 8; ++check) {
        scanAndConvert();
    }
    ASSERT_EQ(watcher->flightLogs().record(log)->state, FlightLogRecord::State::Parked);
    ASSERT_EQ(converterRuns(), 3);
    watcher.reset();
    EXPECT_EQ(modeOf(stateFolder()), 0700) << "a folder of the program's own";
    EXPECT_EQ(modeOf(stateFile()), 0600);

    // The next start: parked from the first moment, and not run.
    delegate.clearChanges();
    makeWatcher();
    const QList<FlightLogRecord> listed = watcher->flightLogs().summary().recent;
    ASSERT_EQ(listed.size(), 1);
    EXPECT_EQ(listed.first().state, FlightLogRecord::State::Parked);
    // The part after the colon is what the converter wrote to standard error, kept across the
    // restart with the record.
    EXPECT_EQ(listed.first().reason, "not a flight record, or unreadable: no key");
    EXPECT_EQ(watcher->counts().parked, 1);
    for (int check = 0; check < 3; ++check) {
        scanAndConvert();
    }
    EXPECT_EQ(converterRuns(), 3);
    EXPECT_TRUE(delegate.changes().isEmpty()) << "nothing is news of it";

    // Changed, it is tried again: once, and its failure is news once more.
    QFile file(log);
    ASSERT_TRUE(file.open(QIODevice::Append));
    file.write("more\n");
    file.close();
    // This has to follow the close: writing out the buffered line would set the modification time
    // to now again.
    ageFile(log, 30);
    scanAndConvert();
    EXPECT_EQ(converterRuns(), 4);
    ASSERT_FALSE(delegate.changes().isEmpty());
    EXPECT_EQ(delegate.changes().last().record.attempts, 1);
}

TEST_F(KeptFailures, AFileThatIsNotWhatWasWrittenIsSetAsideAndNeverHoldsTheStart) {
    const QString victim = xdg.root() + "/victim";
    const QString elsewhere = xdg.root() + "/elsewhere.json";
    struct Case {
        const char* what;
        std::function<void(const QString& path)> plant;
        const char* why;  // in the log line
        // False where a folder holds the name, so that no plain file can take it; the save must
        // then report that it failed.
        bool replacedBySave;
    };
    const Case cases[] = {
        {"garbage", [](const QString& path) { writeFile(path, "{not json"); },
         "it is not what this program writes", true},
        {"another format",
         [](const QString& path) { writeFile(path, R"({"format": 99, "flightLogs": []})"); },
         "it was written in another format", true},
        {"a huge file", [](const QString& path) { writeFile(path, QByteArray(5 * 1024 * 1024, ' ')); },
         "it is larger than", true},
        {"a pipe, which would hold a reader for ever",
         [](const QString& path) { ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0); },
         "it is not a plain file", true},
        {"a link to a file of the user's",
         [&](const QString& path) {
             writeFile(victim, "the user's own\n");
             // The link's target is valid content, so following the link would read without
             // complaint; only refusing the link itself gives the expected error.
             writeFile(elsewhere, FailureMemory::encode({}));
             ASSERT_TRUE(QFile::link(elsewhere, path));
         },
         "Too many levels of symbolic links", true},
        {"a folder", [](const QString& path) { QDir().mkpath(path + "/inside"); }, "it is not a plain file",
         false},
    };
    const QString converter = failingConverter();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QDir(stateFolder()).removeRecursively();
        QDir().mkpath(stateFolder());
        ::chmod(QFile::encodeName(stateFolder()).constData(), 0700);
        c.plant(stateFile());
        // Made before the watcher, so it catches the lines of the start, and anew for each case,
        // so a count of 1 is that case's own.
        LogCapture systemLog;
        setUpWatcher(converter);  // returns: nothing waits on the file
        ASSERT_EQ(systemLog.lines().filter("What was kept of failed flight logs could not be read").size(), 1)
            << systemLog.lines().join("\n").toStdString();
        EXPECT_TRUE(systemLog.lines().filter(c.why).size() == 1)
            << systemLog.lines().join("\n").toStdString();
        EXPECT_TRUE(watcher->flightLogs().summary().recent.isEmpty());

        // A failure to keep: the next save puts a file of its own in place.
        const QString log = addFlightLog("DJIFlightRecord_kept.txt");
        scanAndConvert();
        watcher.reset();
        if (c.replacedBySave) {
            EXPECT_TRUE(QFileInfo(stateFile()).isFile() && !QFileInfo(stateFile()).isSymLink());
            QString why;
            // A decode that fails gives an empty list here, so the size is 0 and the reason is
            // printed.
            EXPECT_EQ(FailureMemory::decode(readFile(stateFile()), &why)
                          .value_or(QList<FlightLogBook::Failure>())
                          .size(),
                      1)
                << why.toStdString();
        } else {
            EXPECT_EQ(
                systemLog.lines().filter("Failed flight logs could not be kept for the next start").size(),
                1);
        }
        EXPECT_EQ(QDir(stateFolder()).entryList(QDir::Files | QDir::Hidden).filter(".new").size(), 0)
            << "no temporary file is left";
        // The next case starts without this case's flight log in the folder.
        QFile::remove(log);
    }
    EXPECT_EQ(readFile(victim), "the user's own\n");
    EXPECT_EQ(readFile(elsewhere), FailureMemory::encode({})) << "nothing is written through the link";
}
