#include "TwinRule.h"

#include "FlightLogBook.h"
#include "platform/core/FileSystem.h"

std::optional<QString> TwinRule::earlierTwinOnDisk(const QString& folder, const QString& name) {
    // The CSV's name keeps everything but the ".txt", whatever its case: the
    // names that make the same CSV differ from this one only there.
    constexpr qsizetype kExtensionLength = 3;
    const QString stem = name.left(name.size() - kExtensionLength);
    for (int variant = 0; variant < 8; ++variant) {
        QString other = stem;
        for (qsizetype i = 0; i < kExtensionLength; ++i) {
            const QChar c = QLatin1Char("txt"[i]);
            other += (variant & (1 << i)) ? c.toUpper() : c;
        }
        if (other >= name) {
            continue;  // itself, or one that comes after it
        }
        const auto attributes = FileSystem::attributes(folder + u'/' + other);
        if (attributes && attributes->isRegularFile) {
            return other;
        }
    }
    return std::nullopt;
}

std::optional<QString> TwinRule::twinOf(const FlightLogBook& book, const QString& folder,
                                        const QString& name) {
    if (std::optional<QString> twin = book.twinOf(folder + u'/' + name)) {
        return twin;
    }
    return earlierTwinOnDisk(folder, name);
}
