/*
 * Runs converters through the watcher with the confinement on, off or refused, and compares what
 * they reached with what the watcher reports. watchWith stores the settings and makes the watcher,
 * scanAndConvert runs the waiting logs, and reasonFor reads back the recorded failure, while
 * directRun supplies unconfined output to compare with. The refusals and the offered Landlock
 * version are set on Confinement itself and not on the fixture, so they would outlast a test; they
 * must be set before the scan they are meant to affect.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>

#include "ConversionFixture.h"
#include "FlightRecords.h"
#include "LocalListeners.h"
#include "LogCapture.h"
#include "QtPrinters.h"
#include "platform/core/Confinement.h"
#include "platform/core/ProcessRunner.h"

// The converter as the watcher runs it, confined by default: what a
// converter taken over by a crafted flight log can still do (nothing outside
// its working folder), what a real one still does (every byte of the CSV),
// how a failure the confinement may have caused is told, and what is said
// where the kernel cannot confine.
namespace {

class ConverterConfinement : public ConversionFixture {
protected:
    // The switches are put back here and not at the end of each test, because a failed ASSERT
    // leaves a test early but still reaches TearDown. Zero stands for no refusal and for the
    // kernel's own Landlock version.
    void TearDown() override {
        ConversionFixture::TearDown();
        Confinement::refuseForTesting(0);
        Confinement::offerLandlockVersionForTesting(0);
        qunsetenv("QUORVIK_TEST_PORT");
        qunsetenv("QUORVIK_TEST_SOCKET");
    }

    // Stores the settings with the confinement on or off and makes the watcher.
    void watchWith(const QString& converterPath, bool confined) {
        WatcherSettings settings = watchingSettings(folder, converterPath);
        settings.confineConverter = confined;
        preferences().save(settings);
        makeWatcher();
    }

    // The reason the record of the flight log gives; empty when it has none.
    QString reasonFor(const QString& path) const {
        for (const FlightLogRecord& record : watcher->flightLogs().summary().recent) {
            if (record.flightLogPath == path) {
                return record.reason;
            }
        }
        return {};
    }

    // What the converter prints for the file when run directly, unconfined,
    // in a folder of this test's own.
    QByteArray directRun(const QString& converterPath, const QString& path) const {
        const QString own = xdg.makeDir(QStringLiteral("direct"));
        const int folderFd = ::open(QFile::encodeName(own).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        // EXPECT is used because ASSERT returns without a value and cannot stand in a function
        // that returns one.
        EXPECT_GE(folderFd, 0);
        ProcessRunner::Request request;
        request.program = converterPath;
        request.arguments = {path};
        // The request holds only the descriptor's number, so the folder must stay open until the
        // run has ended.
        request.workingFolder = folderFd;
        request.captureStandardError = true;
        QByteArray output;
        // Output may arrive in several chunks; they are joined in order into the local array,
        // which the callback holds by reference.
        ProcessRunner::run(
            request, {}, [&output](const QByteArray& chunk) { output += chunk; }, {}, nullptr);
        ::close(folderFd);
        return output;
    }
};

}  // namespace

TEST_F(ConverterConfinement, AConverterThatReachesOutGetsNowhereAndItsCsvIsStillPublished) {
    // Real listeners are up before the converter runs, so a refused connection comes from the
    // confinement and not from nobody listening.
    LocalListeners listeners(xdg.root() + QStringLiteral("/service.socket"));
    ASSERT_TRUE(listeners.ready());
    qputenv("QUORVIK_TEST_PORT", QByteArray::number(listeners.port()));
    qputenv("QUORVIK_TEST_SOCKET", QFile::encodeName(listeners.socketPath()));
    qputenv("QUORVIK_TEST_FOLDER", QFile::encodeName(folder));
    writeFile(xdg.home() + QStringLiteral("/secret"), "the pilot's secret\n");
    // Built from the test's own ids: a user and group of 1000 give "ids,1000,1000".
    const QByteArray ids = "ids," + QByteArray::number(::getuid()) + ',' + QByteArray::number(::getgid());

    // The confined round must come first. The free round leaves files in the home and watched
    // folders and connections on the listeners, which would spoil the checks that the confined one
    // left none.
    for (const bool confined : {true, false}) {
        SCOPED_TRACE(confined ? "confined (the default)" : "confineConverter off");
        watchWith(converter(QStringLiteral("reach-out.sh")), confined);
        const QString name = confined ? QStringLiteral("DJIFlightRecord_confined.txt")
                                      : QStringLiteral("DJIFlightRecord_free.txt");
        const QString log = addFlightLog(name);
        // With mode 0600 to begin with, a write permission for others can only come from the
        // converter.
        ASSERT_EQ(::chmod(QFile::encodeName(log).constData(), 0600), 0);
        scanAndConvert();

        const QByteArray csv = readFile(csvPath(name));
        EXPECT_TRUE(csv.startsWith("input," + name.toUtf8() + '\n')) << csv.constData();
        for (const char* attempt : {"home", "folder", "secret", "permissions", "tcp", "socket"}) {
            // Confined, the CSV must hold lines such as "home,refused"; unconfined, "home,done".
            // The free round proves that each attempt can succeed, so a refusal means something.
            EXPECT_TRUE(csv.contains(QByteArray(attempt) + (confined ? ",refused\n" : ",done\n")))
                << attempt << " in\n"
                << csv.constData();
        }
        EXPECT_TRUE(csv.contains("temporary,done\n")) << "TMPDIR leads where it may write:\n"
                                                      << csv.constData();
        EXPECT_TRUE(csv.contains(ids + '\n')) << "it keeps the user's ids:\n" << csv.constData();
        EXPECT_EQ(csv.contains("the pilot's secret"), !confined);
        // From here on the effects themselves are examined, so the result does not rest on what
        // the converter says of itself.
        EXPECT_EQ(QFile::exists(xdg.home() + QStringLiteral("/reached-home")), !confined);
        EXPECT_EQ(QFile::exists(folder + QStringLiteral("/reached-folder.txt")), !confined);
        EXPECT_EQ(QFileInfo(log).permissions().testFlag(QFile::WriteOther), !confined);
        EXPECT_EQ(listeners.tcpConnected(), !confined);
        EXPECT_EQ(listeners.localConnected(), !confined);
        // Empty in both rounds: this text is for a confinement that was wanted but could not be
        // had, not for one turned off in the settings.
        EXPECT_EQ(watcher->converterUnconfined(), QString()) << "nothing to tell";
        EXPECT_EQ(reasonFor(log), QString());
    }
}

TEST_F(ConverterConfinement, TheRealRecordsConvertByteForByteWhenConfined) {
    const QStringList records = realFlightRecords(5);
    for (const QString& path : records) {
        const QString copy = folder + u'/' + QFileInfo(path).fileName();
        ASSERT_TRUE(QFile::copy(path, copy));
        // A copy gets a fresh modification time and would be left for a later check as still being
        // written.
        ageFile(copy, 30);
    }
    const QString djiParse = converter(QStringLiteral("djiparse-like.sh"));
    setUpWatcher(djiParse, /*trash=*/false, /*overwrite=*/true);
    // With this kernel's Landlock, and with the rules of Debian 12's (version 2).
    for (const int version : {0, 2}) {
        SCOPED_TRACE(version == 0 ? std::string("this kernel's Landlock") : "Landlock version 2");
        Confinement::offerLandlockVersionForTesting(version);
        // The count runs on across both rounds, so only the difference is compared: with five
        // records the second round goes from 5 to 10.
        const qint64 before = watcher->itemsConverted();
        scanAndConvert();
        EXPECT_EQ(watcher->itemsConverted() - before, records.size());
        EXPECT_EQ(watcher->converterUnconfined(), QString()) << "it ran confined";
        for (const QString& path : records) {
            SCOPED_TRACE(path.toStdString());
            const QString name = QFileInfo(path).fileName();
            // Run on the original and not on the copy; both have the same file name, but the
            // folders differ.
            const QByteArray expected = directRun(djiParse, path);
            // Two empty outputs would compare equal and prove nothing.
            ASSERT_FALSE(expected.isEmpty());
            EXPECT_EQ(readFile(csvPath(name)), expected) << "byte for byte what a direct run prints";
            // Removed so that the next round cannot pass on a CSV left by this one.
            ASSERT_TRUE(QFile::remove(csvPath(name)));
        }
    }
}

TEST_F(ConverterConfinement, AFailureTheConfinementMayHaveCausedNamesTheSetting) {
    // A converter whose interpreter is installed in a folder of its own
    // elsewhere (as a language's version manager installs one in the home
    // folder): confined, it may run the converter but not the interpreter.
    const QString interpreter = xdg.makeDir(QStringLiteral("runtime/bin")) + QStringLiteral("/sh");
    ASSERT_TRUE(QFile::copy(QStringLiteral("/bin/sh"), interpreter));
    ASSERT_TRUE(QFile::setPermissions(interpreter, QFile::ReadOwner | QFile::ExeOwner));
    const QString script = xdg.makeDir(QStringLiteral("converter")) + QStringLiteral("/DJIParseTxt");
    // The expansion strips everything up to the last slash, so /a/b.txt prints "input,b.txt".
    writeFile(script, "#!" + QFile::encodeName(interpreter) + "\nprintf 'input,%s\\n' \"${1##*/}\"\n");
    ASSERT_TRUE(QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    const QString hint =
        QStringLiteral("; the converter runs confined: if it needs more, turn off confineConverter");
    // The first two failures are each paired with the same converter run unconfined, which must
    // succeed; that shows the confinement to be the cause. The last converter fails by itself, so
    // its reason must not point to the setting.
    const struct {
        const char* what;
        QString converterPath;
        bool confined;
        QString reasonStart;  // empty: it converts
        bool named;           // the reason names the setting
    } cases[] = {
        {"a converter that must write into the home folder", converter(QStringLiteral("needs-home.sh")), true,
         QStringLiteral("the converter exited with status 1: "), true},
        {"the same with the confinement off", converter(QStringLiteral("needs-home.sh")), false, {}, false},
        {"a converter whose interpreter it may not run", script, true,
         QStringLiteral("the converter could not be started: ") + script +
             QStringLiteral(": Permission denied"),
         true},
        {"the same with the confinement off", script, false, {}, false},
        {"a converter that fails for reasons of its own", converter(QStringLiteral("complain-exit-2.sh")),
         true, QStringLiteral("the converter exited with status 2: the last complaint"), false},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        watchWith(c.converterPath, c.confined);
        // Numbered 1 to 5, so that reasonFor cannot pick up the record of an earlier case.
        const QString name = QStringLiteral("DJIFlightRecord_%1.txt").arg(++n);
        const QString log = addFlightLog(name, djiRecord(300, 300));
        scanAndConvert();
        const QString reason = reasonFor(log);
        // Every string starts with the empty string, so the successful cases need checks of their
        // own.
        if (c.reasonStart.isEmpty()) {
            EXPECT_EQ(reason, QString());
            EXPECT_TRUE(QFile::exists(csvPath(name)));
            continue;
        }
        EXPECT_TRUE(reason.startsWith(c.reasonStart)) << reason.toStdString();
        // Compared for equality, so a hint that appears where it should not fails just as a
        // missing one does.
        EXPECT_EQ(reason.endsWith(hint), c.named) << reason.toStdString();
        EXPECT_FALSE(QFile::exists(csvPath(name)));
    }
}

TEST_F(ConverterConfinement, WhereTheKernelCannotConfineItConvertsAndSaysSoOnce) {
    LogCapture log;
    const QString why = QStringLiteral(
        "this system cannot limit the files it reads and writes (Landlock: Function not "
        "implemented); it still cannot reach the network");
    const QString line = QStringLiteral("The converter runs unconfined: ") + why;
    const auto lastStatus = [this] {
        // For an empty list the index is -1, and value() then returns an empty string where at()
        // would assert.
        return delegate.statusLines().value(delegate.statusLines().size() - 1);
    };

    // Only the file limits are refused, which is why the expected text still says that the network
    // is out of reach.
    Confinement::refuseForTesting(Confinement::Files);
    setUpWatcher(converter(QStringLiteral("echo-size.sh")));
    addFlightLog(QStringLiteral("DJIFlightRecord_1.txt"));
    addFlightLog(QStringLiteral("DJIFlightRecord_2.txt"));
    scanAndConvert();
    EXPECT_EQ(watcher->itemsConverted(), 2) << "it converts all the same";
    // Two logs are converted but the line is logged once: it is told when the state begins, not
    // for each conversion.
    EXPECT_EQ(log.count(line), 1) << log.lines().join(u'\n').toStdString();
    EXPECT_EQ(watcher->converterUnconfined(), why);
    EXPECT_TRUE(lastStatus().contains(QStringLiteral(", the converter runs unconfined")))
        << lastStatus().toStdString();
    EXPECT_TRUE(messages().contains(QStringLiteral("convertItem: the converter runs unconfined: ") + why));

    // The kernel confines it again: nothing more is said, and the status
    // line no longer says so.
    Confinement::refuseForTesting(0);
    // A new log is needed for another conversion, since the first two already have their CSVs and
    // overwriting is off.
    addFlightLog(QStringLiteral("DJIFlightRecord_3.txt"));
    scanAndConvert();
    EXPECT_EQ(watcher->itemsConverted(), 3);
    EXPECT_EQ(watcher->converterUnconfined(), QString());
    EXPECT_FALSE(lastStatus().contains(QStringLiteral("unconfined"))) << lastStatus().toStdString();

    // Turned off by the user, where the kernel could not confine it either:
    // nothing to tell.
    Confinement::refuseForTesting(Confinement::Files | Confinement::Filter | Confinement::OwnNetwork);
    WatcherSettings off = watchingSettings(folder, converter(QStringLiteral("echo-size.sh")));
    off.confineConverter = false;
    preferences().save(off);
    // The same watcher takes up the changed settings, so its count carries on to 4.
    watcher->readUserDefaults();
    addFlightLog(QStringLiteral("DJIFlightRecord_4.txt"));
    scanAndConvert();
    EXPECT_EQ(watcher->itemsConverted(), 4);
    EXPECT_EQ(watcher->converterUnconfined(), QString());
    EXPECT_EQ(log.count(line), 1);
    // A line that mentions "unconfined" must be exactly the one expected; with the count of 1
    // above, this rules out the same news in other words.
    for (const QString& logged : log.lines()) {
        EXPECT_FALSE(logged.contains(QStringLiteral("unconfined")) && logged != line) << logged.toStdString();
    }
}
