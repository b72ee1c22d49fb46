#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <optional>
#include <ostream>

// Readable test failures for Qt's text types.
inline void PrintTo(const QString& value, std::ostream* out) {
    *out << '"' << value.toStdString() << '"';
}
inline void PrintTo(const QByteArray& value, std::ostream* out) {
    *out << '"' << value.toStdString() << '"';
}
inline void PrintTo(const QStringList& value, std::ostream* out) {
    *out << '{';
    for (qsizetype i = 0; i < value.size(); ++i) {
        *out << (i ? ", " : "") << '"' << value[i].toStdString() << '"';
    }
    *out << '}';
}
