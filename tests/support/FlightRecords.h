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
