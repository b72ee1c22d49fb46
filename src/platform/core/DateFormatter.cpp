/*
 * Builds Qt format strings by filtering the locale's own formats one character at a time, and
 * formats moments converted to local time with them. Both filters track quotes, because letters
 * inside quoted text are literal and not fields.
 */
#include "platform/core/DateFormatter.h"

#include <QLocale>

QString DateFormatter::mediumTimeFormat() {
    const QString longFormat = QLocale().timeFormat(QLocale::LongFormat);
    QString result;
    bool quoted = false;
    for (const QChar c : longFormat) {
        if (c == u'\'') {
            // A doubled quote, which stands for a literal one, flips the state twice and so leaves
            // it unchanged.
            quoted = !quoted;
            result.append(c);
        } else if (!quoted && c == u't') {
            continue;  // the time-zone field
        } else {
            result.append(c);
        }
    }
    // Removes the space the zone field leaves behind: "HH:mm:ss t" ends as "HH:mm:ss".
    return result.simplified();
}

QString DateFormatter::shortDateMediumTime(const QDateTime& dateTime) {
    const QLocale locale;
    const QString format = locale.dateFormat(QLocale::ShortFormat) + u' ' + mediumTimeFormat();
    return locale.toString(dateTime.toLocalTime(), format);
}

QString DateFormatter::hoursAndMinutesFormat(const QString& shortFormat) {
    // The seconds ("s", "ss") and their fractions ("z") go, with the
    // separator written before them; quoted text stays as it is.
    QString result;
    bool quoted = false;
    for (qsizetype i = 0; i < shortFormat.size(); ++i) {
        const QChar c = shortFormat[i];
        if (c == u'\'') {
            quoted = !quoted;
            result.append(c);
            continue;
        }
        if (quoted || (c != u's' && c != u'z')) {
            result.append(c);
            continue;
        }
        // In "HH:mm:ss" the first s takes the colon away and the second stops at the letter m,
        // which gives "HH:mm". Stopping at spaces and quotes keeps neighbouring fields and literal
        // text whole.
        while (!result.isEmpty() && !result.back().isLetter() && result.back() != u'\'' &&
               !result.back().isSpace()) {
            result.chop(1);
        }
    }
    return result.trimmed();
}

QString DateFormatter::shortTime(const QDateTime& dateTime) {
    return QLocale().toString(dateTime.toLocalTime().time(), hoursAndMinutesFormat());
}

QString DateFormatter::shortDate(const QDateTime& dateTime) {
    return QLocale().toString(dateTime.toLocalTime().date(), QLocale::ShortFormat);
}
