#include "CsvMakers.h"

#include <algorithm>

namespace {

constexpr qsizetype kExtensionLength = 4;  // ".txt"

}  // namespace

CsvMakers::Decision CsvMakers::meet(const QString& name, std::optional<FileSystem::Attributes>* attributes) {
    if (m_groups.isEmpty()) {
        return {};
    }
    const QString stem = name.chopped(kExtensionLength);
    const auto members = m_groups.constFind(stem);
    if (members == m_groups.constEnd()) {
        return {};
    }
    Group& group = m_decided[stem];
    Decision decision;
    if (!group.decided) {
        group.decided = true;
        // The flight logs still there (not a folder, not a link), first by
        // name first; of them, those that are another file than the first
        // are its twins (two names of one file, a hard link, are not).
        QStringList names = *members;
        std::sort(names.begin(), names.end());
        for (const QString& member : names) {
            const std::optional<FileSystem::Attributes> found = m_lookUp(member);
            if (found && !found->isDirectory && !found->isSymbolicLink) {
                group.attributes.insert(member, *found);
                if (group.first.isEmpty()) {
                    group.first = member;
                } else if (!found->sameFileAs(group.attributes.value(group.first))) {
                    group.twins.append(member);
                }
            }
        }
        decision.newTwins = group.twins;
    }
    if (const auto found = group.attributes.constFind(name); found != group.attributes.constEnd()) {
        *attributes = *found;
    }
    if (!group.twins.isEmpty()) {
        decision.first = group.first;
        decision.passOver = group.twins.contains(name);
    }
    return decision;
}
