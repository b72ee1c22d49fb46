#pragma once

#include <QHash>
#include <QSet>
#include <QString>
#include <functional>
#include <optional>

#include "platform/core/FileSystem.h"

// Which log makes each CSV, among those one scan has met so far: the first by
// name of the logs whose names differ only in the letter case of ".txt" (and
// so make one CSV), as long as they are two files.
//
// Of two such names at least one has a ".txt" that is not all lower case, so
// only those are kept by name. Of every other log (almost all of them) only a
// 64-bit digest of its name is kept, so a folder of 50,000 logs costs the
// scan a few hundred kilobytes, and no log is looked up for this unless it
// may have a twin. A digest that matches by chance finds nothing when the
// other name is looked up, so it never makes twins of one log.
class CsvMakers {
public:
    struct Maker {
        QString name;
        std::optional<FileSystem::Attributes> attributes;
    };
    // A log's attributes by its name, looked up when they are needed.
    using LookUp = std::function<std::optional<FileSystem::Attributes>(const QString& name)>;

    explicit CsvMakers(LookUp lookUp) : m_lookUp(std::move(lookUp)) {}

    // What the scan should do with the log of this name (a candidate's name,
    // ending in ".txt" in any case): convert it, or pass over it because a log
    // first by name makes its CSV. `attributes` holds its own attributes when
    // they were looked up here (for a possible twin), to be used again.
    struct Decision {
        // The other log it was found to share its CSV with, when the two are
        // twins: the one first by name is `first`, the other `second`.
        std::optional<QString> first;
        std::optional<QString> second;
        bool passOver = false;  // this log is the second: not converted
    };
    Decision meet(const QString& name, std::optional<FileSystem::Attributes>* attributes);

private:
    static bool plainExtension(const QString& name);
    static size_t digest(QStringView stem);

    LookUp m_lookUp;
    QSet<size_t> m_plainStems;       // digests of the stems of logs ending in ".txt"
    QHash<QString, Maker> m_makers;  // by stem, where one may have a twin
};
