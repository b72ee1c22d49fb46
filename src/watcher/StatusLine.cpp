/*
 * Puts the counts, any trouble and the time of the last check into one line of text.
 */
#include "StatusLine.h"

#include "platform/core/DateFormatter.h"

QString StatusLine::of(qint64 converted, qint64 failed, bool folderAnswers,
                       const std::optional<QDateTime>& lastCheck) {
    // Only exactly one takes the singular, so zero gives "0 files converted".
    const QString word = converted == 1 ? QStringLiteral("file") : QStringLiteral("files");
    QString failures = failed > 0 ? QStringLiteral(", %1 failed").arg(failed) : QString();
    // Added after the failure count, giving for example ", 2 failed, the folder does not answer".
    if (!folderAnswers) {
        failures += QStringLiteral(", the folder does not answer");
    }
    if (!lastCheck) {
        return QStringLiteral("%1 %2 converted%3, not checked yet")
            .arg(QString::number(converted), word, failures);
    }
    return QStringLiteral("%1 %2 converted%3, last checked %4")
        .arg(QString::number(converted), word, failures, DateFormatter::shortDateMediumTime(*lastCheck));
}
