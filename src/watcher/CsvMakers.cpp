#include "CsvMakers.h"

#include <QHashFunctions>
#include <algorithm>

namespace {

constexpr qsizetype kExtensionLength = 4;  // ".txt"

}  // namespace

bool CsvMakers::plainExtension(const QString& name) {
    return name.endsWith(QLatin1String(".txt"), Qt::CaseSensitive);
}

size_t CsvMakers::digest(QStringView stem) {
    return qHash(stem, size_t(0));
}

CsvMakers::Decision CsvMakers::meet(const QString& name, std::optional<FileSystem::Attributes>* attributes) {
    const QStringView stem = QStringView(name).chopped(kExtensionLength);
    const bool plain = plainExtension(name);
    // The log met earlier that makes the same CSV, if any.
    std::optional<Maker> earlier;
    const auto known = m_makers.constFind(stem.toString());
    if (known != m_makers.constEnd()) {
        earlier = *known;
    } else if (!plain && m_plainStems.contains(digest(stem))) {
        // A log of this stem ending in ".txt" was met: looked up by that
        // name, it is found only if it is there.
        const QString plainName = stem.toString() + QLatin1String(".txt");
        if (std::optional<FileSystem::Attributes> found = m_lookUp(plainName)) {
            earlier = Maker{plainName, std::move(found)};
        }
    }
    if (!earlier) {
        if (plain) {
            m_plainStems.insert(digest(stem));
        } else {
            *attributes = m_lookUp(name);
            m_makers.insert(stem.toString(), Maker{name, *attributes});
        }
        return {};
    }
    if (!*attributes) {
        *attributes = m_lookUp(name);
    }
    // Two names of one file (a hard link; or one name found twice) are not twins.
    if (*attributes && earlier->attributes && (*attributes)->sameFileAs(*earlier->attributes)) {
        return {};
    }
    Decision decision;
    decision.first = std::min(earlier->name, name);
    decision.second = std::max(earlier->name, name);
    decision.passOver = *decision.second == name;
    m_makers.insert(stem.toString(), decision.passOver ? *earlier : Maker{name, *attributes});
    return decision;
}
