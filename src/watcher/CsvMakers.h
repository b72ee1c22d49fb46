#pragma once

#include <QHash>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

#include "platform/core/FileSystem.h"

// Which log makes each CSV, in one scan: of the logs whose names differ only
// in the letter case of ".txt" (and so make one CSV), the first by name, as
// long as they are two files; the others are held as its twins.
//
// The scan hands it, from its listing, the names that share what comes before
// ".txt" with another name (in most folders none): only those logs are looked
// up for this, and a group is decided as a whole the first time one of it is
// met, before any of it is queued, so a twin never starts converting while
// the scan has yet to reach the log first by name.
class CsvMakers {
public:
    // A log's attributes by its name, looked up when they are needed.
    using LookUp = std::function<std::optional<FileSystem::Attributes>(const QString& name)>;

    // groups: by the name less its ".txt", the names of the listing that share it.
    CsvMakers(LookUp lookUp, QHash<QString, QStringList> groups)
        : m_lookUp(std::move(lookUp)), m_groups(std::move(groups)) {}

    struct Decision {
        // The log first by name of its group, when the group has twins.
        std::optional<QString> first;
        // The logs of the group found to be its twins, the first time one
        // of the group is met (to be held before anything else is done).
        QStringList newTwins;
        bool passOver = false;  // the log met is a twin: not converted
    };
    // The decision for the log of this name (a candidate's name, ending in
    // ".txt" in any case). `attributes` gets its own attributes when they
    // were looked up here, to be used again.
    Decision meet(const QString& name, std::optional<FileSystem::Attributes>* attributes);

private:
    struct Group {
        bool decided = false;
        QString first;
        QStringList twins;
        QHash<QString, FileSystem::Attributes> attributes;
    };

    LookUp m_lookUp;
    QHash<QString, QStringList> m_groups;
    QHash<QString, Group> m_decided;
};
