#include "CsvMakers.h"

#include <algorithm>

namespace {

constexpr qsizetype kExtensionLength = 4;  // ".txt"

}  // namespace

CsvMakers::Decision CsvMakers::meet(const QString& name, std::optional<FileSystem::Attributes>* attributes) {
    if (m_sharedStems.isEmpty()) {
        return {};
    }
    const QString stem = name.chopped(kExtensionLength);
    if (!m_sharedStems.contains(stem)) {
        return {};
    }
    if (!*attributes) {
        *attributes = m_lookUp(name);
    }
    const auto earlier = m_makers.find(stem);
    if (earlier == m_makers.end()) {
        m_makers.insert(stem, Maker{name, *attributes});
        return {};
    }
    // Two names of one file (a hard link) are not twins.
    if (*attributes && earlier->attributes && (*attributes)->sameFileAs(*earlier->attributes)) {
        return {};
    }
    Decision decision;
    decision.first = std::min(earlier->name, name);
    decision.second = std::max(earlier->name, name);
    decision.passOver = *decision.second == name;
    if (!decision.passOver) {
        *earlier = Maker{name, *attributes};
    }
    return decision;
}
