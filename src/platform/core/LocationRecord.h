#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

// Where a chosen folder or file is kept in the settings: its path and, when one
// could be made at the time of the choice, a bookmark of it.
struct LocationRecord {
    QString path;
    std::optional<QByteArray> bookmarkData;

    friend bool operator==(const LocationRecord&, const LocationRecord&) = default;
};
