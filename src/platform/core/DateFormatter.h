#pragma once

#include <QDateTime>
#include <QLocale>
#include <QString>

// Dates as the user reads them: the short date and a time with seconds, in the
// default locale and the local time zone.
class DateFormatter {
public:
    static QString shortDateMediumTime(const QDateTime& dateTime);
    // The time in hours and minutes as the locale writes them, and the
    // locale's short date, local time.
    static QString shortTime(const QDateTime& dateTime);
    static QString shortDate(const QDateTime& dateTime);

    // The locale's long time format without its time-zone part, which is the
    // closest Qt has to a "medium" time: hours, minutes and seconds.
    static QString mediumTimeFormat();
    // The locale's short time format without seconds (some locales, the C
    // locale among them, have them in it): hours and minutes.
    static QString hoursAndMinutesFormat(
        const QString& shortFormat = QLocale().timeFormat(QLocale::ShortFormat));
};
