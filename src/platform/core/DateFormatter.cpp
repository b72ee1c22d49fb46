#include "platform/core/DateFormatter.h"

#include <QLocale>

QString DateFormatter::mediumTimeFormat() {
    const QString longFormat = QLocale().timeFormat(QLocale::LongFormat);
    QString result;
    bool quoted = false;
    for (const QChar c : longFormat) {
        if (c == u'\'') {
            quoted = !quoted;
            result.append(c);
        } else if (!quoted && c == u't') {
            continue;  // the time-zone field
        } else {
            result.append(c);
        }
    }
    return result.simplified();
}

QString DateFormatter::shortDateMediumTime(const QDateTime& dateTime) {
    const QLocale locale;
    const QString format = locale.dateFormat(QLocale::ShortFormat) + u' ' + mediumTimeFormat();
    return locale.toString(dateTime.toLocalTime(), format);
}

QString DateFormatter::shortTime(const QDateTime& dateTime) {
    return QLocale().toString(dateTime.toLocalTime().time(), QLocale::ShortFormat);
}

QString DateFormatter::shortDate(const QDateTime& dateTime) {
    return QLocale().toString(dateTime.toLocalTime().date(), QLocale::ShortFormat);
}
