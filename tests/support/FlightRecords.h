#pragma once

#include <gtest/gtest.h>

#include <QDir>
#include <QStringList>

// The real DJI flight records that tests read, in name order. They are part
// of what the tests need: a test that asks for them fails when fewer than it
// needs are there, rather than quietly using stand-ins.
inline QStringList realFlightRecords(qsizetype atLeast = 1) {
    const QDir folder(QStringLiteral(QUORVIK_FIXTURES_DIR));
    QStringList paths;
    for (const QString& name : folder.entryList({"DJIFlightRecord*.txt"}, QDir::Files, QDir::Name)) {
        paths.append(folder.filePath(name));
    }
    if (paths.size() < atLeast) {
        ADD_FAILURE() << "the real flight records are missing: found " << paths.size() << " of at least "
                      << atLeast << " in " << qPrintable(folder.path())
                      << " (configure with -DQUORVIK_FIXTURES_DIR=<folder> to use another place)";
    }
    return paths;
}

// Bytes that start as a flight record does: a header that says the whole
// record is completeSize bytes long (completeSize - 10 bytes of records and a
// 10-byte details block) in the given format version, then filler up to size
// bytes.
inline QByteArray djiRecord(qint64 completeSize, qint64 size, quint8 version = 12) {
    QByteArray bytes(size, 'r');
    const quint64 recordsEnd = static_cast<quint64>(completeSize) - 10;
    for (int i = 0; i < 8 && i < size; ++i) {
        bytes[i] = static_cast<char>((recordsEnd >> (8 * i)) & 0xff);
    }
    if (size >= 11) {
        bytes[8] = 10;
        bytes[9] = 0;
        bytes[10] = static_cast<char>(version);
    }
    return bytes;
}
