#pragma once

#include <QHash>
#include <QSet>
#include <QString>
#include <functional>
#include <optional>

#include "platform/core/FileSystem.h"

// Which log makes each CSV, among those one scan meets: of the logs whose
// names differ only in the letter case of ".txt" (and so make one CSV), the
// first by name, as long as they are two files.
//
// The scan tells it beforehand, from its listing, which names share what
// comes before ".txt" with another name (in most folders none): only those
// logs are looked up for this and kept by name, so a folder of 50,000 logs
// costs it nothing.
class CsvMakers {
public:
    struct Maker {
        QString name;
        std::optional<FileSystem::Attributes> attributes;
    };
    // A log's attributes by its name, looked up when they are needed.
    using LookUp = std::function<std::optional<FileSystem::Attributes>(const QString& name)>;

    // sharedStems: the names, less their ".txt", that more than one entry of
    // the listing has.
    CsvMakers(LookUp lookUp, QSet<QString> sharedStems)
        : m_lookUp(std::move(lookUp)), m_sharedStems(std::move(sharedStems)) {}

    // What the scan should do with the log of this name (a candidate's name,
    // ending in ".txt" in any case), met after those before it. `attributes`
    // gets its own attributes when they were looked up here, to be used again.
    struct Decision {
        // When it shares its CSV with a log met before, as another file:
        // the one first by name, and the other.
        std::optional<QString> first;
        std::optional<QString> second;
        bool passOver = false;  // this log is the second: not converted
    };
    Decision meet(const QString& name, std::optional<FileSystem::Attributes>* attributes);

private:
    LookUp m_lookUp;
    const QSet<QString> m_sharedStems;
    QHash<QString, Maker> m_makers;  // by stem: the first by name met so far
};
