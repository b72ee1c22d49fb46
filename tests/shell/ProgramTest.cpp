/*
 * Runs the program as a separate process and judges it from the outside, by its output, its exit
 * code and the files it leaves behind. Each test first builds a TempXdg, saves settings into it
 * and, save for the one about its absence, installs the companion; only then is a ProgramRun
 * constructed, because construction already starts the process. The tests then wait for known log
 * lines instead of sleeping, so the exact wording of those lines is part of what is tested. Later
 * tests start further processes against the same settings to see that just one keeps watching.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>

#include "FlightRecords.h"
#include "ProgramRun.h"
#include "TempXdg.h"
#include "WatchingSettings.h"
#include "preferences/Preferences.h"

namespace {

// Leaves the folder unset, which is what makes an enabled program report "No folder specified".
// Must be called before the ProgramRun is constructed, so that the settings are there when the
// program starts.
void storeSettings(const TempXdg& xdg, bool enabled, bool verbose) {
    WatcherSettings settings;
    settings.enabled = enabled;
    settings.verboseLogging = verbose;
    settings.folderPollingInterval = 2;
    Preferences(xdg.settings()).save(settings);
}

}  // namespace

TEST(Program, StartsHeadlessAndReportsAMissingFolderAtEveryInterval) {
    TempXdg xdg;
    storeSettings(xdg, true, true);
    xdg.installCompanion();
    ProgramRun program;
    // Two occurrences are asked for, since a single one would also come from a program that checks
    // at its start and never again.
    EXPECT_TRUE(program.waitForOutput("FolderWatcher: No folder specified", 2))
        << program.output().toStdString();
    EXPECT_EQ(program.terminate(), 0) << "SIGTERM ends the program cleanly";
}

TEST(Program, AnIdleProgramEndsOnSigterm) {
    TempXdg xdg;
    // The space in the name takes a path with a blank through the settings and into the log line
    // awaited below.
    const QString folder = xdg.makeDir("empty logs");
    Preferences(xdg.settings())
        .save(watchingSettings(folder, QStringLiteral(QUORVIK_TEST_CONVERTERS "/echo-size.sh")));
    xdg.installCompanion();
    ProgramRun program;
    // Checked once and now waiting for the next interval, a minute away.
    ASSERT_TRUE(program.waitForOutput("FolderWatcher: Checking for changes in: " + folder))
        << program.output().toStdString();
    EXPECT_EQ(program.terminate(), 0) << program.output().toStdString();
    // Counted after terminate(), when no further output can arrive. The folder is empty, so even
    // one candidate would be wrong.
    EXPECT_EQ(program.countInOutput("FolderWatcher: Found candidate item"), 0);
}

TEST(Program, AsksForTheCompanionWhenItIsMissing) {
    TempXdg xdg;
    // Verbose logging is off, so the request for the companion has to appear without it. Leaving
    // out installCompanion() is the condition under test.
    storeSettings(xdg, true, false);
    ProgramRun program;
    EXPECT_TRUE(program.waitForOutput("Install Quorvik to use Quorvik Buddy"))
        << program.output().toStdString();
    EXPECT_EQ(program.countInOutput("FolderWatcher:"), 0);
    EXPECT_EQ(program.terminate(), 0) << program.output().toStdString();
}

TEST(Program, DisabledAndVerboseSaysSoEverySecond) {
    TempXdg xdg;
    storeSettings(xdg, false, true);
    xdg.installCompanion();
    ProgramRun program;
    EXPECT_TRUE(program.waitForOutput("FolderWatcher: isDisabled", 3)) << program.output().toStdString();
    // The settings name no folder either, so this shows that being disabled is noticed before the
    // missing folder is.
    EXPECT_EQ(program.countInOutput("No folder specified"), 0);
    EXPECT_EQ(program.terminate(), 0) << program.output().toStdString();
}

namespace {

// Three real flight records for the program to find.
QStringList placeFlightLogs(const QString& folder) {
    QStringList names;
    // mid() caps the list at three if more records come back; a shorter list is caught by the
    // caller's check of the size.
    for (const QString& path : realFlightRecords(3).mid(0, 3)) {
        const QString name = QFileInfo(path).fileName();
        QFile::copy(path, folder + "/" + name);
        // Done after the copy, because a freshly copied file counts as just modified.
        ageFile(folder + "/" + name, 30);
        names.append(name);
    }
    return names;
}

}  // namespace

TEST(Program, ConvertsFlightLogsAsANewUserWouldSeeIt) {
    TempXdg xdg;
    const QString folder = xdg.makeDir("DJI logs");
    const QStringList names = placeFlightLogs(folder);
    ASSERT_EQ(names.size(), 3);
    // Measured before the program starts: converted logs leave the folder for the trash, and there
    // would be nothing left to measure here. The sizes share their index with names.
    QStringList sizes;
    for (const QString& name : names) {
        sizes.append(QString::number(QFileInfo(folder + "/" + name).size()));
    }
    WatcherSettings settings =
        watchingSettings(folder, QStringLiteral(QUORVIK_TEST_CONVERTERS "/echo-size.sh"));
    settings.deleteFlightLogAfterConverting = true;
    Preferences(xdg.settings()).save(settings);
    xdg.installCompanion();

    ProgramRun program;
    // One "finished" line per log. That line also comes after a failed conversion, so the
    // successes are counted separately at the end.
    ASSERT_TRUE(program.waitForOutput("FolderWatcher: convertItem: finished", 3))
        << program.output().toStdString();
    EXPECT_EQ(program.terminate(), 0) << program.output().toStdString();
    const QString output = program.output();
    for (int i = 0; i < names.size(); ++i) {
        const QString& name = names[i];
        EXPECT_TRUE(output.contains("FolderWatcher: Found candidate item: " + name)) << name.toStdString();
        // chopped(4) takes off ".txt", so "a.txt" gives "a_DPT.csv" beside the log.
        const QString csv = folder + "/" + name.chopped(4) + "_DPT.csv";
        // For a log "a.txt" of 120 bytes the file must read "input,a.txt" and "size,120", which
        // ties each CSV to its own log and shows that the converter saw the whole file.
        EXPECT_EQ(readFile(csv), ("input," + name + "\nsize," + sizes[i] + "\n").toUtf8());
        EXPECT_FALSE(QFile::exists(folder + "/" + name));
        EXPECT_TRUE(QFile::exists(xdg.trashFiles() + "/" + name));
        // The desktop trash convention pairs each trashed file with a .trashinfo record, which
        // holds what is needed to restore it.
        EXPECT_TRUE(QFile::exists(xdg.trashInfo() + "/" + name + ".trashinfo"));
    }
    EXPECT_EQ(program.countInOutput("FolderWatcher: convertItem: success"), 3);
}

TEST(Program, ASecondStartHandsOverToTheRunningOne) {
#if defined(__SANITIZE_THREAD__)
    // The running program paints the popover it opens, and Qt paints with a
    // thread pool of its own that ThreadSanitizer cannot follow (Debian's Qt
    // is not instrumented). The hand-over itself is main-thread work, covered
    // by the plain and AddressSanitizer builds.
    GTEST_SKIP() << "the popover is painted by Qt's own threads";
#endif
    TempXdg xdg;
    storeSettings(xdg, false, true);
    xdg.installCompanion();
    ProgramRun first;
    // The first program must be up before the second starts; otherwise the two would race and
    // either could become the running one.
    ASSERT_TRUE(first.waitForOutput("FolderWatcher: isDisabled")) << first.output().toStdString();

    ProgramRun second;
    // The second process gets no signal: it has to end by itself within 30 seconds.
    ASSERT_TRUE(second.process().waitForFinished(30000));
    EXPECT_EQ(second.process().exitCode(), 0);
    EXPECT_TRUE(second.output().contains("Quorvik Buddy is already running: showing its window instead"))
        << second.output().toStdString();
    EXPECT_EQ(second.countInOutput("FolderWatcher:"), 0) << "no second watcher";
    EXPECT_TRUE(first.waitForOutput("Another start of Quorvik Buddy asked for its window"))
        << first.output().toStdString();
    EXPECT_EQ(first.terminate(), 0) << first.output().toStdString();
}

TEST(Program, ConvertsRealRecordsWithAConverterThatBehavesAsDJIParseTxtDoes) {
    TempXdg xdg;
    const QString folder = xdg.makeDir("DJI logs");
    const QStringList records = realFlightRecords(5);
    for (const QString& path : records) {
        const QString copy = folder + "/" + QFileInfo(path).fileName();
        QFile::copy(path, copy);
        // QFile::copy() carries the permissions over, so a read-only record would give a read-only
        // copy. The owner's write access is set before the copy is aged.
        QFile::setPermissions(copy, QFile::ReadOwner | QFile::WriteOwner);
        ageFile(copy, 30);
    }
    // Named like a flight log but without its content, so it is picked up as a candidate and then
    // fails in the converter.
    writeFile(folder + "/DJIFlightRecord_notes.txt", "notes named like a flight log\n");
    ageFile(folder + "/DJIFlightRecord_notes.txt", 30);
    const QString converter = QStringLiteral(QUORVIK_TEST_CONVERTERS "/djiparse-like.sh");
    Preferences(xdg.settings()).save(watchingSettings(folder, converter));
    xdg.installCompanion();

    // The program starts in a folder of its own, as it does from the menu in $HOME.
    const QString startedIn = xdg.makeDir("started in");
    const QString testFolder = QDir::currentPath();
    // A child process inherits the current folder, so it is changed just for the start. It is put
    // back right afterwards because it applies to the whole test process.
    ASSERT_TRUE(QDir::setCurrent(startedIn));
    ProgramRun program;
    QDir::setCurrent(testFolder);
    // The extra one is the notes file, whose failed conversion finishes too: five records make six
    // lines. The result is kept rather than asserted at once, so that the program is ended and its
    // output complete before a failure is reported.
    const bool finished = program.waitForOutput("FolderWatcher: convertItem: finished", records.size() + 1);
    EXPECT_EQ(program.terminate(), 0) << program.output().toStdString();
    ASSERT_TRUE(finished) << program.output().toStdString();

    for (const QString& path : records) {
        SCOPED_TRACE(path.toStdString());
        QProcess direct;
        direct.setStandardErrorFile(QProcess::nullDevice());
        // A folder apart, so that whatever the converter writes to its working folder stays out of
        // those checked below.
        direct.setWorkingDirectory(xdg.makeDir("direct"));
        direct.start(converter, {path});
        ASSERT_TRUE(direct.waitForFinished(60000));
        const QString csv = folder + "/" + QFileInfo(path).fileName().chopped(4) + "_DPT.csv";
        EXPECT_EQ(readFile(csv), direct.readAllStandardOutput()) << "byte for byte what a direct run prints";
    }
    // A failed conversion must leave no CSV, not even an empty one.
    EXPECT_FALSE(QFile::exists(folder + "/DJIFlightRecord_notes_DPT.csv"));
    EXPECT_EQ(program.countInOutput("not a flight record, or unreadable: error: cannot read "
                                    "DJIFlightRecord_notes.txt: not a flight record"),
              1)
        << program.output().toStdString();
    EXPECT_TRUE(QDir(startedIn).isEmpty()) << "nothing written to the program's working folder";
    // QDir::Hidden is needed for names with a leading dot to be listed at all; the filter then
    // looks for these and for names containing "embedded".
    EXPECT_TRUE(QDir(folder)
                    .entryList(QDir::Hidden | QDir::AllEntries | QDir::NoDotAndDotDot)
                    .filter(QRegularExpression("^\\.|embedded"))
                    .isEmpty());
    // Six runs of 300 KB each on the converter's standard error.
    EXPECT_LT(program.output().toUtf8().size(), 64 * 1024) << "the program's standard error stays small";
}

TEST(Program, AnotherSpellingOfTheSettingsFolderHandsOverToo) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the popover is painted by Qt's own threads";
#endif
    TempXdg xdg;
    storeSettings(xdg, false, true);
    xdg.installCompanion();
    ProgramRun first;
    ASSERT_TRUE(first.waitForOutput("FolderWatcher: isDisabled")) << first.output().toStdString();
    const QString config = xdg.configHome();
    // For "/x/config" these are "/x/config/" and "/x/config/../config": different strings for one
    // folder, so comparing the text alone would take them for different settings.
    const QString spellings[] = {config + "/", config + "/../" + QFileInfo(config).fileName()};
    for (const QString& spelling : spellings) {
        QProcessEnvironment environment = ProgramRun::headlessEnvironment();
        environment.insert("XDG_CONFIG_HOME", spelling);
        ProgramRun second({}, environment);
        EXPECT_EQ(second.waitForExit(), 0) << spelling.toStdString();
        EXPECT_TRUE(second.output().contains("Quorvik Buddy is already running: showing its window instead"))
            << second.output().toStdString();
        EXPECT_EQ(second.countInOutput("FolderWatcher:"), 0) << "no second watcher";
    }
    // Two requests, one from each spelling, both received by the same first program.
    EXPECT_TRUE(first.waitForOutput("Another start of Quorvik Buddy asked for its window", 2))
        << first.output().toStdString();
    EXPECT_EQ(first.terminate(), 0) << first.output().toStdString();
}

TEST(Program, AForeignFolderInTheTemporaryFolderDoesNotLetASecondOneRun) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the popover is painted by Qt's own threads";
#endif
    if (::getuid() != 0) {
        GTEST_SKIP() << "giving a folder to another user needs root";
    }
    TempXdg xdg;
    storeSettings(xdg, false, true);
    xdg.installCompanion();
    // No runtime folder, and the program's folder in the temporary folder
    // made first by another user, open to all.
    const QString tmp = xdg.makeDir("tmp");
    // The final 0 equals the user id that the check above requires. The program has to arrive at
    // this very path for the foreign folder to matter.
    const QString foreign = tmp + "/quorvik-buddy-0";
    ASSERT_TRUE(QDir().mkpath(foreign));
    // Set explicitly, because the mode mkpath() gives depends on the umask.
    ASSERT_EQ(::chmod(QFile::encodeName(foreign).constData(), 0777), 0);
    ASSERT_EQ(::chown(QFile::encodeName(foreign).constData(), 65534, 65534), 0);
    QProcessEnvironment environment = ProgramRun::headlessEnvironment();
    environment.remove("XDG_RUNTIME_DIR");
    // Both runs share this environment, so they look for each other in the same place.
    environment.insert("TMPDIR", tmp);

    ProgramRun first({}, environment);
    ASSERT_TRUE(first.waitForOutput("FolderWatcher: isDisabled")) << first.output().toStdString();
    // The first program must turn the folder down and say so, yet still start and be found by the
    // second.
    EXPECT_TRUE(first.output().contains("Not using " + foreign)) << first.output().toStdString();
    ProgramRun second({}, environment);
    EXPECT_EQ(second.waitForExit(), 0);
    EXPECT_TRUE(second.output().contains("Quorvik Buddy is already running: showing its window instead"))
        << second.output().toStdString();
    EXPECT_EQ(second.countInOutput("FolderWatcher:"), 0) << "no second watcher";
    EXPECT_FALSE(first.output().contains("starting anyway"));
    EXPECT_TRUE(first.waitForOutput("Another start of Quorvik Buddy asked for its window"))
        << first.output().toStdString();
    // Hidden entries are included, so a lock or socket file with a leading dot would show up as
    // well.
    EXPECT_TRUE(QDir(foreign).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty());
    EXPECT_EQ(first.terminate(), 0) << first.output().toStdString();
}
