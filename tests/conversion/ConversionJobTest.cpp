/*
 * Runs ConversionJob directly on real files in a temporary environment, with small scripts in
 * place of the converter. The fixture writes a flight log and builds the request for it, Events
 * records what the job reports, and each test compares the outcome with what is then on disk. The
 * request has to be built before a test disturbs the files, because it stands for what a scan saw
 * earlier.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <mutex>

#include "ConversionRequests.h"
#include "FlightRecords.h"
#include "TempXdg.h"
#include "conversion/ConversionEvents.h"
#include "conversion/ConversionJob.h"
#include "conversion/QVFolderWatcherItem.h"
#include "platform/core/FileSystem.h"

// A conversion on its own, without a watcher: a request in, events out, an
// outcome back.
namespace {

class Events final : public ConversionEvents {
public:
    void log(const QString& message) override {
        std::lock_guard lock(mutex);
        lines.append(message);
    }
    void csvInPlace(const ConversionRequest& request) override {
        std::lock_guard lock(mutex);
        inPlace.append(request.csvPath);
        // Looked up during the call itself, since a check after run() could not tell whether the
        // CSV was there when the job announced it.
        csvWasThereWhenTold = QFile::exists(request.csvPath);
    }
    bool moveFlightLogToTrash() override { return trash; }

    std::mutex mutex;
    QStringList lines;
    QStringList inPlace;
    bool csvWasThereWhenTold = false;
    bool trash = false;
};

// The macro has to be a string literal, because it is joined to the "/" next to it at compile
// time.
QString converter(const QString& name) {
    return QStringLiteral(QUORVIK_TEST_CONVERTERS "/") + name;
}

class ConversionJobAlone : public ::testing::Test {
protected:
    // A request for a flight log in the folder, as a scan would see it now.
    ConversionRequest requestFor(const QString& name, const QString& converterName) {
        return conversionRequestFor(folder, name, converter(converterName),
                                    xdg.root() + QStringLiteral("/scripts"));
    }

    // The file is aged after it is written, as writing would set its modification time to now
    // again.
    QString addFlightLog(const QString& name, int age = 30,
                         const QByteArray& content = QByteArrayLiteral("flight record\n")) const {
        const QString path = folder + u'/' + name;
        writeFile(path, content);
        ageFile(path, age);
        return path;
    }

    // Has to be declared before folder, whose initializer calls it; members are initialized in the
    // order of their declaration.
    TempXdg xdg;
    const QString folder = xdg.makeDir(QStringLiteral("logs"));
    Events events;
};

}  // namespace

TEST_F(ConversionJobAlone, EachOutcomeSaysWhatHappenedAndWhy) {
    using Kind = ConversionOutcome::Kind;
    using Cause = ConversionOutcome::Cause;
    const struct {
        const char* what;
        const char* converter;
        // Runs between the building of the request and the job, so it plays what happens to the
        // files while a request waits. Null leaves them alone.
        std::function<void(const QString& log, const QString& csv)> prepare;
        bool overwrite;
        Kind kind;
        Cause cause;
        // An exit status or a signal number, depending on the cause, and 0 where neither applies.
        // A shell status of 139 is expected here as signal 11, since 139 - 128 = 11.
        int code;
        bool csvInPlace;
        // Decides between two causes for the same failing script: exit-3.sh gives ExitStatus on a
        // djiRecord() and NotAFlightRecord on this plain text.
        QByteArray content = QByteArrayLiteral("flight record\n");
    } cases[] = {
        {"converted", "echo-size.sh", nullptr, false, Kind::Converted, Cause::None, 0, true},
        {"gone before its turn", "echo-size.sh",
         [](const QString& log, const QString&) { QFile::remove(log); }, false, Kind::Skipped,
         Cause::FlightLogGone, 0, false},
        {"a folder in its place", "echo-size.sh",
         [](const QString& log, const QString&) {
             // The file has to go first, as mkpath() cannot make a folder where a file has the
             // name.
             QFile::remove(log);
             QDir().mkpath(log);
         },
         false, Kind::Skipped, Cause::NotAPlainFile, 0, false},
        {"a CSV already there", "echo-size.sh",
         [](const QString&, const QString& csv) { writeFile(csv, "old"); }, false, Kind::Skipped,
         Cause::CsvAlreadyThere, 0, false},
        {"a CSV already there, overwriting", "echo-size.sh",
         [](const QString&, const QString& csv) { writeFile(csv, "old"); }, true, Kind::Converted,
         Cause::None, 0, true},
        {"changed since the scan", "echo-size.sh",
         [](const QString& log, const QString&) {
             // The log grows from 14 to 26 bytes and is then aged to 30 again, so it differs from
             // the request without looking freshly written.
             writeFile(log, "flight record, longer now\n");
             ageFile(log, 30);
         },
         false, Kind::Skipped, Cause::StillBeingWritten, 0, false},
        {"converter exits 3 on a flight record", "exit-3.sh", nullptr, false, Kind::Failed, Cause::ExitStatus,
         3, false, djiRecord(200, 200)},
        {"converter exits 3 on what is no flight record", "exit-3.sh", nullptr, false, Kind::Failed,
         Cause::NotAFlightRecord, 3, false},
        // The shell reports its converter's signal as status 128 + the signal.
        {"converter ended by a signal", "killed-by-signal.sh", nullptr, false, Kind::Failed, Cause::Signal,
         11, false},
        {"shell ended by a signal", "kill-shell.sh", nullptr, false, Kind::Failed, Cause::Signal, 9, false},
    };
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A number per case keeps the names apart, so a log or CSV left by one case cannot sway
        // the next.
        const QString name = QStringLiteral("DJIFlightRecord_%1.txt").arg(index++);
        const QString log = addFlightLog(name, 30, c.content);
        ConversionRequest request = requestFor(name, QString::fromLatin1(c.converter));
        request.overwriteExistingCSV = c.overwrite;
        if (c.prepare) {
            c.prepare(log, request.csvPath);
        }
        // The fixture's events serve all the cases, so the count below would otherwise include
        // earlier ones.
        events.inPlace.clear();
        const ConversionOutcome outcome = ConversionJob(request, events).run();
        EXPECT_EQ(outcome.kind, c.kind);
        EXPECT_EQ(outcome.cause, c.cause);
        EXPECT_EQ(outcome.code, c.code);
        // A reason is expected exactly when the log was not converted, for skipped and failed ones
        // alike.
        EXPECT_EQ(outcome.reason.isEmpty(), c.kind == Kind::Converted) << outcome.reason.toStdString();
        EXPECT_EQ(events.inPlace.size(), c.csvInPlace ? 1 : 0);
        if (c.csvInPlace) {
            EXPECT_TRUE(events.csvWasThereWhenTold);
            // The scripts' output begins this way, while the CSV laid down beforehand holds "old";
            // this shows that overwriting really replaced it.
            EXPECT_TRUE(readFile(request.csvPath).startsWith("input,")) << "the converter's CSV";
        } else if (c.cause != Cause::CsvAlreadyThere) {
            // The case with a CSV already there is left out, because its old file rightly remains.
            EXPECT_FALSE(QFileInfo::exists(request.csvPath)) << "a failed run leaves no CSV";
        }
    }
}

TEST_F(ConversionJobAlone, ARequestWithoutAUsableScriptsFolderFailsAndSaysSo) {
    const QString name = QStringLiteral("DJIFlightRecord_noscripts.txt");
    addFlightLog(name);
    ConversionRequest request = requestFor(name, QStringLiteral("echo-size.sh"));
    // A plain file takes the place of the parent folder, so the scripts folder below it cannot be
    // created.
    writeFile(xdg.root() + "/occupied", "a file where the scripts folder should be");
    request.scriptsFolder = xdg.root() + "/occupied/scripts";
    const ConversionOutcome outcome = ConversionJob(request, events).run();
    EXPECT_TRUE(outcome.isFailed());
    EXPECT_EQ(outcome.cause, ConversionOutcome::Cause::ScriptNotWritten);
    EXPECT_FALSE(outcome.reason.isEmpty());
    EXPECT_TRUE(events.lines.contains("Error opening script folder: " + *request.scriptsFolder));
    EXPECT_FALSE(QFileInfo::exists(request.csvPath));
}

TEST_F(ConversionJobAlone, TheTrashQuestionIsAskedOnceTheCsvIsInPlace) {
    for (const bool trash : {false, true}) {
        SCOPED_TRACE(trash ? "Trash on" : "Trash off");
        // The flag is written as 0 or 1, which gives each round a flight log of its own.
        const QString name = QStringLiteral("DJIFlightRecord_trash_%1.txt").arg(trash);
        const QString log = addFlightLog(name);
        const ConversionRequest request = requestFor(name, QStringLiteral("echo-size.sh"));
        events.trash = trash;
        EXPECT_TRUE(ConversionJob(request, events).run().isConverted());
        // Together with the next check: the log is either still in its folder or in the Trash
        // under the same name, never in both or neither.
        EXPECT_EQ(QFile::exists(log), !trash);
        EXPECT_EQ(QFile::exists(xdg.trashFiles() + u'/' + name), trash);
    }
}
