/*
 * Checks two things a QVFolderWatcherItem derives from its attributes: the CSV name for a flight
 * log, and an MD5 hash. The hash is only refreshed by calculateMd5Hash(), so the tests set
 * attributes, calculate, and then read it. The last test captures the log to see what is reported
 * when a name cannot be serialized.
 */
#include <gtest/gtest.h>

#include <QRegularExpression>

#include "LogCapture.h"
#include "QtPrinters.h"
#include "conversion/QVFolderWatcherItem.h"

TEST(QVFolderWatcherItem, CsvNameTable) {
    struct Case {
        std::optional<QString> name;
        std::optional<QString> csv;
    };
    // The .txt ending matches in any case and is replaced by _DPT.csv, so a.Txt gives a_DPT.csv. A
    // name with nothing before the ending, another ending or no name at all gives no CSV name.
    const Case cases[] = {
        {"DJIFlightRecord_0001.TXT", "DJIFlightRecord_0001_DPT.csv"},
        {"DJIFlightRecord_2019-07-07_[18-17-21].txt", "DJIFlightRecord_2019-07-07_[18-17-21]_DPT.csv"},
        {"a.txt", "a_DPT.csv"},
        {"a.Txt", "a_DPT.csv"},
        {".txt", std::nullopt},
        {"", std::nullopt},
        {std::nullopt, std::nullopt},
        {"flight.txt.bak", std::nullopt},
        {"flight.csv", std::nullopt},
        {"Ünïcödé flight.txt", "Ünïcödé flight_DPT.csv"},
        {QString::fromUtf8("\xF0\x9F\x9B\xB8.txt"), QString::fromUtf8("\xF0\x9F\x9B\xB8_DPT.csv")},
    };
    for (const Case& c : cases) {
        QVFolderWatcherItem item;
        item.setName(c.name);
        EXPECT_EQ(item.csvNameForDJIParseTxt(), c.csv) << c.name.value_or("(absent)").toStdString();
    }
}

TEST(QVFolderWatcherItem, HashIsStableHexAndFollowsTheAttributes) {
    const QRegularExpression hex("^[0-9a-f]{32}$");
    // A fixed UTC time keeps the hash input independent of the clock and the time zone of the
    // machine.
    const QDateTime created(QDate(2019, 7, 7), QTime(18, 17, 21), Qt::UTC);

    QVFolderWatcherItem item;
    EXPECT_FALSE(item.md5Hash());
    item.setName("DJIFlightRecord_2019-07-07_[18-17-21].txt");
    item.setSize(136029);
    item.setDateCreated(created);
    item.setDateModified(created.addSecs(60));
    item.calculateMd5Hash();
    const auto first = item.md5Hash();
    ASSERT_TRUE(first);
    EXPECT_TRUE(hex.match(*first).hasMatch()) << first->toStdString();
    item.calculateMd5Hash();
    EXPECT_EQ(item.md5Hash(), first) << "same attributes, same hash";

    item.setSize(136030);
    item.calculateMd5Hash();
    EXPECT_NE(item.md5Hash(), first) << "a different size gives a different hash";

    // Only the name differs from the first item, so a changed hash can come from nothing else.
    QVFolderWatcherItem renamed;
    renamed.setName("DJIFlightRecord_other.txt");
    renamed.setSize(136029);
    renamed.setDateCreated(created);
    renamed.setDateModified(created.addSecs(60));
    renamed.calculateMd5Hash();
    EXPECT_NE(renamed.md5Hash(), first);

    // Absent size and dates: still a hash, from the keys that are there.
    QVFolderWatcherItem bare;
    bare.setName("DJIFlightRecord_bare.txt");
    bare.calculateMd5Hash();
    ASSERT_TRUE(bare.md5Hash());
    EXPECT_TRUE(hex.match(*bare.md5Hash()).hasMatch());
}

TEST(QVFolderWatcherItem, UnwritableTextLogsASerializationErrorAndKeepsTheHash) {
    LogCapture systemLog;
    QVFolderWatcherItem item;
    item.setName(QString(QChar(0xD800)) + ".txt");  // half a surrogate pair
    item.calculateMd5Hash();
    // No hash existed before the failed calculation, so keeping it means it is still absent.
    EXPECT_FALSE(item.md5Hash());
    ASSERT_EQ(systemLog.lines().size(), 1);
    EXPECT_TRUE(systemLog.lines().first().startsWith("FolderWatcher: Serialization Error: "));
}
