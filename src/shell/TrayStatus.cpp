/*
 * Turns one set of facts into a finished status, keeping nothing between calls. The texts for
 * progress and failures are made first, then the state is chosen and its own line goes to the
 * front of the list. Facts still unsaid are added after it. At the end the first line moves into
 * the title, the others become the details and the tooltip joins both, so the order of the lines
 * decides what a tray showing only the title tells.
 */
#include "TrayStatus.h"

#include <QStringList>

#include "platform/core/DateFormatter.h"

namespace {

const QString kProgramName = QStringLiteral("Quorvik Buddy");

QString failedText(int count) {
    return count == 1 ? QStringLiteral("1 flight log could not be converted")
                      : QStringLiteral("%1 flight logs could not be converted").arg(count);
}

QString convertedText(const TrayStatus::Facts& facts) {
    if (facts.converted <= 0) {
        return QStringLiteral("nothing converted yet");
    }
    const QString count = QStringLiteral("%1 converted").arg(facts.converted);
    if (!facts.lastConverted.isValid()) {
        return count;
    }
    const QDateTime last = facts.lastConverted.toLocalTime();
    // Both times are turned to local time before their days are compared, as UTC may already be on
    // another day. Without a valid now, the longer form with the date is used.
    const bool today = facts.now.isValid() && facts.now.toLocalTime().date() == last.date();
    return today ? QStringLiteral("%1, last at %2").arg(count, DateFormatter::shortTime(last))
                 : QStringLiteral("%1, last on %2 at %3")
                       .arg(count, DateFormatter::shortDate(last), DateFormatter::shortTime(last));
}

}  // namespace

QString TrayStatus::iconNameFor(State state) {
    switch (state) {
        // Idle leaves the switch for the return below it, which also serves a value outside the
        // enum.
        case State::Idle:
            break;
        case State::Converting:
            return QStringLiteral("com.wendral.quorvikbuddy-converting-symbolic");
        case State::Attention:
            return QStringLiteral("com.wendral.quorvikbuddy-attention-symbolic");
        case State::Off:
            return QStringLiteral("com.wendral.quorvikbuddy-off-symbolic");
    }
    return QStringLiteral("com.wendral.quorvikbuddy-idle-symbolic");
}

QString TrayStatus::fallbackIconFor(State state) {
    switch (state) {
        case State::Idle:
            break;
        case State::Converting:
            return QStringLiteral(":/QuorvikBuddyStatusConverting.png");
        case State::Attention:
            return QStringLiteral(":/QuorvikBuddyStatusAttention.png");
        case State::Off:
            return QStringLiteral(":/QuorvikBuddyStatusOff.png");
    }
    return QStringLiteral(":/QuorvikBuddyStatus0.png");
}

TrayStatus TrayStatus::of(const Facts& facts) {
    const bool converting = facts.convertingTotal > 0;
    const int notConverted = qMax(0, facts.failedLogs);
    // An index outside the range is pulled into it: index 0 of 45 reads "converting 1 of 45", and
    // index 50 reads "converting 45 of 45".
    const QString progress = converting ? QStringLiteral("converting %1 of %2")
                                              .arg(qBound(1, facts.convertingIndex, facts.convertingTotal))
                                              .arg(facts.convertingTotal)
                                        : QString();
    const QString failures = notConverted > 0 ? failedText(notConverted) : QString();

    // The setup problem that stops everything, the first that applies.
    const std::optional<SetupState::Cause> setupProblem = facts.setup.first();

    TrayStatus status;
    QStringList lines;
    if (!facts.watchingEnabled) {
        status.state = State::Off;
        lines << QStringLiteral("watching is off");
    } else if (setupProblem) {
        status.state = State::Attention;
        lines << SetupState::headline(setupProblem->problem);
        if (!setupProblem->path.isEmpty()) {
            lines << setupProblem->path;
        }
    } else if (!failures.isEmpty()) {
        status.state = State::Attention;
        lines << failures;
    } else if (converting) {
        status.state = State::Converting;
        lines << progress;
    } else {
        if (!facts.folderName.isEmpty()) {
            lines << QStringLiteral("watching %1").arg(facts.folderName);
        }
        lines << convertedText(facts);
    }
    // Adds what the chosen state left unsaid. With 2 failures while log 3 of 45 converts, the
    // failures are in the list already and only the progress is added; empty texts are passed
    // over.
    for (const QString& fact : {progress, failures}) {
        if (!fact.isEmpty() && !lines.contains(fact)) {
            lines << fact;
        }
    }
    if (status.state == State::Attention && !facts.lastError.trimmed().isEmpty()) {
        lines << facts.lastError.trimmed();
    }

    status.iconName = iconNameFor(status.state);
    status.fallbackIcon = fallbackIconFor(status.state);
    // The title carries the situation, for trays that show the title alone;
    // the body the rest.
    status.title = kProgramName;
    if (!lines.isEmpty()) {
        // Taking the line out of the list keeps it from showing again in the details and the
        // tooltip's body.
        status.title += QStringLiteral(" \u2014 ") + lines.takeFirst();
    }
    status.details = lines;
    status.toolTip = status.title;
    if (!lines.isEmpty()) {
        status.toolTip += u'\n' + lines.join(u'\n');
    }
    return status;
}
