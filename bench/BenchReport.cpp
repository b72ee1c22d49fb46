/*
 * Formats benchmark results and sends them through line() to standard output as UTF-8. A value
 * equal to its limit meets the target in ratio() and spread(), but misses it in share().
 */
#include "BenchReport.h"

#include <cstdio>

#include "SampleSet.h"

void BenchReport::line(const QString& text) {
    std::fputs(text.toUtf8().constData(), stdout);
    std::fputc('\n', stdout);
    // Standard output is buffered when it goes to a pipe; flushing makes each line visible at
    // once.
    std::fflush(stdout);
}

void BenchReport::ratio(const QString& what, double value, double limit, const QString& detail) {
    // The verdict uses the unrounded value: 1.004 against a limit of 1 prints "1.00" and still
    // "misses".
    line(QStringLiteral("ratio: %1 = %2 (target <= %3, %4)%5")
             .arg(what, QString::number(value, 'f', 2), QString::number(limit, 'f', 2),
                  value <= limit ? QStringLiteral("meets") : QStringLiteral("misses"),
                  detail.isEmpty() ? QString() : QStringLiteral("; ") + detail));
}

void BenchReport::share(const QString& what, double measured, double limit, const QString& unit) {
    // The limit is a divisor and must not be zero. Measured 2 against 8 "ms" prints "0.250 of the
    // target (2 ms, target < 8 ms, meets)".
    line(QStringLiteral("ratio: %1 = %2 of the target (%3 %4, target < %5 %4, %6)")
             .arg(what, QString::number(measured / limit, 'f', 3), QString::number(measured, 'g', 3), unit,
                  QString::number(limit, 'g', 3),
                  measured < limit ? QStringLiteral("meets") : QStringLiteral("misses")));
}

void BenchReport::spread(const QString& what, const SampleSet& ratios, double limit, const QString& detail) {
    const double median = ratios.median();
    line(QStringLiteral("ratio: %1 = %2 (min %3, max %4, of %5; target <= %6, %7)%8")
             .arg(what, QString::number(median, 'f', 2), QString::number(ratios.minimum(), 'f', 2),
                  QString::number(ratios.maximum(), 'f', 2), QString::number(ratios.count()),
                  QString::number(limit, 'f', 2),
                  median <= limit ? QStringLiteral("meets") : QStringLiteral("misses"),
                  detail.isEmpty() ? QString() : QStringLiteral("; ") + detail));
}
