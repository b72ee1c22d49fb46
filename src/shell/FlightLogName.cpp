/*
 * Reads the flight's start out of a file name by a fixed pattern and words it for display, with
 * flightTimeText() building on flightTime().
 */
#include "FlightLogName.h"

#include <QLocale>
#include <QRegularExpression>

std::optional<QDateTime> FlightLogName::flightTime(const QString& fileName) {
    static const QRegularExpression pattern(
        QStringLiteral("^djiflightrecord_(\\d{4})-(\\d{2})-(\\d{2})_\\[(\\d{2})-(\\d{2})-(\\d{2})\\]"),
        QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = pattern.match(fileName);
    if (!match.hasMatch()) {
        return std::nullopt;
    }
    const QDate date(match.captured(1).toInt(), match.captured(2).toInt(), match.captured(3).toInt());
    const QTime time(match.captured(4).toInt(), match.captured(5).toInt(), match.captured(6).toInt());
    // The pattern checks only the number of digits, so 2019-02-30 matches it and is turned away
    // here, as is an hour of 25.
    if (!date.isValid() || !time.isValid()) {
        return std::nullopt;
    }
    return QDateTime(date, time);
}

QString FlightLogName::flightTimeText(const QString& fileName) {
    const std::optional<QDateTime> start = flightTime(fileName);
    if (!start) {
        return {};
    }
    // The default locale supplies the month's name, while the order of the parts stays fixed.
    const QLocale locale;
    return locale.toString(start->date(), QStringLiteral("d MMM yyyy")) + QStringLiteral(", ") +
           locale.toString(start->time(), QStringLiteral("HH:mm"));
}
