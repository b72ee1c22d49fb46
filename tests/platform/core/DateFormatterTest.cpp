#include <gtest/gtest.h>

#include <QLocale>

#include "platform/core/DateFormatter.h"

TEST(DateFormatter, TimesAreHoursAndMinutesInEveryLocale) {
    // The locale's own way of writing hours and minutes; locales whose short
    // format has seconds (the C locale, as on a system without LANG) lose them.
    const QDateTime afternoon(QDate(2026, 5, 1), QTime(14, 2, 26), Qt::LocalTime);
    const struct {
        const char* locale;
        const char* expected;
    } cases[] = {
        {"C", "14:02"}, {"en_US", "2:02 PM"}, {"en_GB", "14:02"}, {"de_DE", "14:02"}, {"fi_FI", "14.02"},
    };
    const QLocale before;
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.locale);
        QLocale::setDefault(QLocale(QString::fromLatin1(testCase.locale)));
        const QString shown = DateFormatter::shortTime(afternoon);
        // A narrow no-break space, where the locale has one, reads as a space.
        EXPECT_EQ(QString(shown).replace(u'\u202f', u' '), QString::fromUtf8(testCase.expected))
            << shown.toStdString();
        EXPECT_FALSE(shown.contains(QStringLiteral("26")));
    }
    QLocale::setDefault(before);

    // Formats as locales write them: seconds and their fractions go with the
    // separator before them, quoted text stays.
    const struct {
        const char* format;
        const char* expected;
    } formats[] = {
        {"HH:mm:ss", "HH:mm"}, {"h:mm:ss AP", "h:mm AP"},       {"HH.mm.ss.zzz", "HH.mm"},
        {"H'h'mm", "H'h'mm"},  {"H 'sec' mm:ss", "H 'sec' mm"},
    };
    for (const auto& format : formats) {
        SCOPED_TRACE(format.format);
        EXPECT_EQ(DateFormatter::hoursAndMinutesFormat(QString::fromLatin1(format.format)),
                  QString::fromLatin1(format.expected));
    }
}
