/*
 * Checks the parsing of the first bytes of a flight record, from which the size of the complete
 * file and its encryption are told. Hand-built headers cover the limits and the refusals, and real
 * records from the fixtures folder confirm that the computed size agrees with actual files.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include "platform/core/DjiHeader.h"

namespace {

// Writes the three numbers with the lowest byte first: eight bytes, two bytes and one byte, 11 in
// all. For 354797 (0x569ED) the first bytes are ED 69 05, and a length of 400 (0x190) becomes 90
// 01.
QByteArray header(quint64 recordsEnd, quint16 detailsLength, quint8 version) {
    QByteArray bytes;
    for (int i = 0; i < 8; ++i) {
        bytes += static_cast<char>((recordsEnd >> (8 * i)) & 0xff);
    }
    bytes += static_cast<char>(detailsLength & 0xff);
    bytes += static_cast<char>(detailsLength >> 8);
    bytes += static_cast<char>(version);
    return bytes;
}

}  // namespace

TEST(DjiHeader, ReadsTheNumbersOrRefusesWhatNoFlightRecordHas) {
    struct Case {
        const char* what;
        QByteArray start;
        std::optional<qint64> completeSize;
    };
    // The complete size is the records end plus the details length, so 354797 + 400 gives 355197.
    // The text row fails because its first eight letters, read as a number, are far beyond a
    // gigabyte.
    const Case cases[] = {
        {"a real header", header(354797, 400, 11) + "rest", 355197},
        {"the largest records end", header(quint64(1) << 30, 65535, 8), (qint64(1) << 30) + 65535},
        {"too few bytes", header(354797, 400, 11).left(10), std::nullopt},
        {"empty", QByteArray(), std::nullopt},
        {"records end beyond a gigabyte", header((quint64(1) << 30) + 1, 400, 11), std::nullopt},
        {"records end inside the header", header(5, 400, 11), std::nullopt},
        {"text named like a flight log", QByteArray("timestamp,latitude,longitude\n"), std::nullopt},
    };
    for (const Case& c : cases) {
        const auto parsed = DjiHeader::parse(c.start);
        ASSERT_EQ(parsed.has_value(), c.completeSize.has_value()) << c.what;
        if (parsed) {
            EXPECT_EQ(parsed->completeSize(), *c.completeSize) << c.what;
        }
    }
    // Version 12 is the last one read as unencrypted and 13 the first read as encrypted.
    EXPECT_FALSE(DjiHeader::parse(header(1000, 400, 12))->isEncrypted());
    EXPECT_TRUE(DjiHeader::parse(header(1000, 400, 13))->isEncrypted());
}

TEST(DjiHeader, EveryRealRecordIsAtLeastItsCompleteSize) {
    const QDir fixtures(QStringLiteral(QUORVIK_FIXTURES_DIR));
    const QStringList names = fixtures.entryList({QStringLiteral("*.txt")}, QDir::Files);
    // Without this check an empty folder would let the loop pass having tested nothing.
    ASSERT_FALSE(names.isEmpty()) << "the real flight records are missing from " << QUORVIK_FIXTURES_DIR;
    for (const QString& name : names) {
        QFile file(fixtures.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << name.toStdString();
        const QByteArray content = file.readAll();
        // Only the leading kSize bytes are given, so the parser has to manage without the rest of
        // the file.
        const auto parsed = DjiHeader::parse(content.left(DjiHeader::kSize));
        ASSERT_TRUE(parsed) << name.toStdString();
        EXPECT_GE(content.size(), parsed->completeSize()) << name.toStdString();
        // Cut anywhere before its records end, the same file is too short.
        EXPECT_LT(parsed->recordsEnd, static_cast<quint64>(content.size())) << name.toStdString();
    }
}
