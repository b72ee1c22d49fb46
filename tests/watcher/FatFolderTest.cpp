#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cstdio>

#include "ConversionFixture.h"
#include "FatImageMount.h"
#include "FlightRecords.h"
#include "platform/core/ProcessRunner.h"

// The watched folder on an SD card or a USB drive: a FAT file system (exFAT,
// vfat), where names keep their letter case but are found in any case.
namespace {

class FatFolder : public ConversionFixture {
protected:
    // What the stand-in converter prints for a record when run directly
    // (through the engine's own runner: QProcess starts its children in a way
    // ThreadSanitizer cannot follow).
    static QByteArray directRun(const QString& path) {
        ProcessRunner::Request request;
        request.program = converter("djiparse-like.sh");
        request.arguments = {path};
        request.captureStandardError = true;
        QByteArray output;
        ProcessRunner::run(
            request, {}, [&output](const QByteArray& chunk) { output += chunk; }, {}, nullptr);
        return output;
    }
};

}  // namespace

TEST_F(FatFolder, EveryRealRecordOnACardConvertsAndNoneIsTakenForItsOwnTwin) {
    const QStringList records = realFlightRecords(5);
    int mounted = 0;
    for (const auto kind : {FatImageMount::Kind::ExFat, FatImageMount::Kind::Vfat}) {
        const char* const what = kind == FatImageMount::Kind::ExFat ? "exFAT" : "vfat";
        SCOPED_TRACE(what);
        FatImageMount card(kind, folder);
        if (!card.mounted()) {
            std::printf("[ skipped  ] %s: %s\n", what, qPrintable(card.reason()));
            continue;
        }
        ++mounted;
        // The records under DJI's names, two of them with the extension in
        // capitals as some apps and cards give it.
        QStringList names;
        for (qsizetype i = 0; i < records.size(); ++i) {
            QString name = QFileInfo(records[i]).fileName();
            if (i == 1) {
                name = name.chopped(4) + ".TXT";
            } else if (i == 2) {
                name = name.chopped(4) + ".Txt";
            }
            addFlightLog(name, readFile(records[i]));
            names.append(name);
        }
        setUpWatcher(converter("djiparse-like.sh"));
        scanAndConvert();

        EXPECT_EQ(watcher->itemsConverted(), names.size()) << messages().join("\n").toStdString();
        for (qsizetype i = 0; i < names.size(); ++i) {
            SCOPED_TRACE(names[i].toStdString());
            EXPECT_EQ(readFile(csvPath(names[i])), directRun(records[i]));
            EXPECT_EQ(watcher->flightLogs().record(folder + "/" + names[i]).value_or(FlightLogRecord{}).state,
                      FlightLogRecord::State::Converted);
        }
        EXPECT_TRUE(messages().filter("shares its CSV").isEmpty()) << messages().join("\n").toStdString();
        EXPECT_TRUE(hiddenLeftovers().isEmpty()) << hiddenLeftovers().join(", ").toStdString();

        // A second look finds every CSV there and runs nothing.
        delegate.clear();
        scanAndConvert();
        EXPECT_EQ(watcher->itemsConverted(), names.size());
        EXPECT_TRUE(messages().filter("convertItem:").isEmpty()) << messages().join("\n").toStdString();
        watcher.reset();
    }
    if (mounted == 0) {
        GTEST_SKIP() << "no FAT file system could be mounted here";
    }
}
