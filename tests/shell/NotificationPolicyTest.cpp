/*
 * Feeds the notification policy made-up runs of setup changes, checks and conversion outcomes and
 * compares the notifications it returns. Playback holds the policy and a time of its own, which
 * moves only when an event is played or a test waits, so no test sleeps. What the policy returns
 * at once and what it releases later end in the same lists, in the order given. The first test
 * checks wording and grouping case by case; the other two check the limit on how many are shown
 * and that nothing held back is lost.
 */
#include <gtest/gtest.h>

#include <QStringList>
#include <functional>

#include "ActivityEvents.h"
#include "QtPrinters.h"
#include "shell/NotificationPolicy.h"

// The notification policy fed recorded sequences of the watcher's events, as
// they come in real runs; what it gives back is what the desktop shows.
using namespace ActivityEvents;

namespace {

using Time = NotificationPolicy::Time;
using Cause = ConversionOutcome::Cause;
using Problem = SetupState::Problem;

// Pads the number to two digits, so 7 gives 07; longer numbers are kept whole, so every number
// gives its own path.
QString log(int i) {
    return QStringLiteral("/home/pilot/Flights/DJIFlightRecord_2026-05-01_[%1-00-00].txt")
        .arg(i, 2, 10, QChar('0'));
}

// One attempt, the default, is a first failure and is told; the restart case below passes 2 and 3
// and expects silence.
FlightLogRecord failed(int i, Cause cause, const QString& reason, int attempts = 1) {
    FlightLogRecord result = record(log(i), State::Failed, reason);
    result.cause = cause;
    result.attempts = attempts;
    return result;
}

FlightLogRecord converted(int i, bool replacedCsv = false) {
    FlightLogRecord result = record(log(i), State::Converted);
    result.replacedCsv = replacedCsv;
    return result;
}

// Plays the events of a run into a policy, at one second apart unless told,
// and keeps what it gives back as "summary | body" lines.
class Playback {
public:
    explicit Playback(NotificationPolicy::Limits limits = {}) : m_policy(limits) {}

    void at(Time now) { m_now = now; }
    // Moves the time first and then asks for what is due, so a single long wait releases what came
    // due anywhere within it.
    void wait(Time time) {
        m_now += time;
        release();
    }
    void setup(const SetupState& state, bool watching = true) {
        take(m_policy.setupChanged(state, watching, tick()));
    }
    // A check whose scan queues the logs, each of which then ends as given;
    // the totals count down as a queue's do.
    void check(const QList<FlightLogRecord>& outcomes) {
        // Plays one check. With three logs the waiting count rises 1, 2, 3, then the scan ends,
        // then each log is converting and ended with 2, 1 and 0 left. Only the last outcome comes
        // with nothing waiting and nothing converting. An empty list plays the end of the scan
        // alone.
        const auto waiting = static_cast<qint64>(outcomes.size());
        for (qint64 i = 0; i < waiting; ++i) {
            take(m_policy.flightLogChanged(record(outcomes[i].flightLogPath, State::Waiting),
                                           counts(0, i + 1, 0), tick()));
        }
        take(m_policy.checkFinished(tick()));
        for (qint64 i = 0; i < waiting; ++i) {
            const qint64 left = waiting - i - 1;
            take(m_policy.flightLogChanged(record(outcomes[i].flightLogPath, State::Converting),
                                           counts(0, left, 1), tick()));
            take(m_policy.flightLogChanged(outcomes[i], counts(0, left, 0), tick()));
        }
    }
    void release() {
        // Releases only when something is held and its time has come, as a timer set from
        // releaseDue() would.
        if (const auto due = m_policy.releaseDue(); due && *due <= m_now) {
            take(m_policy.release(m_now));
        }
    }

    const QStringList& shown() const { return m_shown; }
    const QList<NotificationPolicy::Notification>& notifications() const { return m_notifications; }

private:
    // Each event comes 10 ms after the one before, so a check of 12 logs, with 3 events a log and
    // one for the scan, takes 370 ms.
    Time tick() {
        m_now += std::chrono::milliseconds(10);
        return m_now;
    }
    void take(const QList<NotificationPolicy::Notification>& given) {
        // An empty body still leaves the separator, which is why some expected lines end in a bar
        // and a space.
        for (const auto& notification : given) {
            m_notifications << notification;
            m_shown << notification.summary + " | " + notification.body;
        }
    }

    NotificationPolicy m_policy;
    Time m_now{100000};
    QStringList m_shown;
    QList<NotificationPolicy::Notification> m_notifications;
};

QList<FlightLogRecord> many(int count, const std::function<FlightLogRecord(int)>& make) {
    QList<FlightLogRecord> result;
    for (int i = 0; i < count; ++i) {
        result << make(i);
    }
    return result;
}

}  // namespace

TEST(NotificationPolicy, RecordedRunsGiveOneNotificationPerCausePerCheck) {
    const SetupState notRunnable({{Problem::ConverterNotRunnable, "/home/pilot/bin/DJIParseTxt"}});
    const QString status126 = "the converter exited with status 126: Permission denied";
    const struct {
        const char* what;
        std::function<void(Playback&)> play;
        QStringList shown;
    } cases[] = {
        {"a converter that cannot run, and 12 logs that wait for it",
         [&](Playback& run) {
             run.setup(notRunnable);
             for (int check = 0; check < 5; ++check) {
                 // An equal state must give nothing, so six calls in all lead to a single
                 // notification.
                 run.setup(notRunnable);  // judged again at every check: nothing new
             }
         },
         {"The converter cannot be run | /home/pilot/bin/DJIParseTxt\nFlight logs wait until this is "
          "mended."}},
        {"12 logs failing for one cause in one check",
         [&](Playback& run) {
             // Twelve failures with one cause: two are named and the other 10 only counted.
             run.check(many(12, [&](int i) { return failed(i, Cause::ExitStatus, status126); }));
         },
         {"12 flight logs could not be converted | " + status126 +
          "\nDJIFlightRecord_2026-05-01_[00-00-00].txt, DJIFlightRecord_2026-05-01_[01-00-00].txt and 10 "
          "more"}},
        {"one failure: named, with its reason",
         [&](Playback& run) {
             run.check({failed(7, Cause::Signal, "the converter was ended by signal 11")});
         },
         {"A flight log could not be converted | DJIFlightRecord_2026-05-01_[07-00-00].txt: the converter "
          "was "
          "ended by signal 11"}},
        {"two causes and some converted in one check",
         [&](Playback& run) {
             // Grouping goes by cause, not by reason: logs 1 and 4 have different exit statuses
             // but share one notification, which quotes the first reason as an example. The
             // timeout gets its own, and the conversions come last.
             run.check({failed(1, Cause::ExitStatus, "the converter exited with status 3: bad key"),
                        converted(2),
                        failed(3, Cause::TimedOut, "the converter took longer than 600 seconds"),
                        failed(4, Cause::ExitStatus, "the converter exited with status 4"), converted(5)});
         },
         {"2 flight logs could not be converted | for example: the converter exited with status 3: bad "
          "key\nDJIFlightRecord_2026-05-01_[01-00-00].txt, DJIFlightRecord_2026-05-01_[04-00-00].txt",
          "A flight log could not be converted | DJIFlightRecord_2026-05-01_[03-00-00].txt: the converter "
          "took "
          "longer than 600 seconds",
          "2 flight logs converted | "}},
        {"after a restart: the same logs failing again, their tries counted on",
         [&](Playback& run) {
             // No log here is at its first attempt, so neither check tells anything, although
             // cause and reason are those of a case above that does.
             run.check(many(4, [&](int i) { return failed(i, Cause::ExitStatus, status126, 2); }));
             run.check(many(4, [&](int i) { return failed(i, Cause::ExitStatus, status126, 3); }));
         },
         {}},
        {"converted again over their own CSVs, check after check",
         [&](Playback& run) {
             for (int check = 0; check < 3; ++check) {
                 run.check(many(94, [](int i) { return converted(i, true); }));
             }
         },
         {}},
        {"new logs among those converted again: only the new are counted",
         [&](Playback& run) { run.check(many(94, [](int i) { return converted(i, i >= 2); })); },
         {"2 flight logs converted | "}},
        {"the program ending is no failure of the logs",
         [&](Playback& run) { run.check({failed(1, Cause::Abandoned, "the program is ending")}); },
         {}},
        {"setup problems begin while watching is off: not told, nor later",
         [&](Playback& run) {
             // The first call is silent because watching is off. The second brings the same
             // problem with watching on, and it must not count as new.
             run.setup(notRunnable, false);
             run.setup(notRunnable, true);
         },
         {}},
        {"two causes that begin together: one notification, the first to mend leads",
         [&](Playback& run) {
             run.setup(
                 SetupState({{Problem::CompanionMissing, {}}, {Problem::FolderMissing, "/media/card"}}));
             // The missing folder was part of the first state, so it is not told when it is left
             // alone. Only after the empty state below does its return count as a new problem.
             run.setup(SetupState({{Problem::FolderMissing, "/media/card"}}));
             run.setup(SetupState(QList<SetupState::Cause>{}));
             run.setup(SetupState({{Problem::FolderMissing, "/media/card"}}));
         },
         {"Quorvik is not installed | Please install Quorvik to use Quorvik Buddy",
          "The watched folder is missing | /media/card\nFlight logs wait until this is mended."}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new policy for each case, so that neither the limit nor known problems carry over from
        // the case before.
        Playback run;
        c.play(run);
        EXPECT_EQ(run.shown(), c.shown);
    }
}

TEST(NotificationPolicy, AFloodOfFailingLogsIsBoundedAndSummed) {
    // A neighbour's junk, arriving for ten minutes: a check a second, each
    // finding a few logs that fail in ever other ways.
    Playback run;
    int logs = 0;
    for (int second = 0; second < 600; ++second) {
        QList<FlightLogRecord> outcomes;
        // The log number runs on across checks, three failures and one conversion each second, so
        // no path comes twice.
        for (int i = 0; i < 3; ++i, ++logs) {
            // Picks one of five neighbouring causes starting at ExitStatus, so it relies on their
            // order in the enum. Three numbers in a row always give three different causes: logs
            // 4, 5 and 6 take offsets 4, 0 and 1. Hence nothing can be grouped within a check.
            outcomes << failed(logs, static_cast<Cause>(static_cast<int>(Cause::ExitStatus) + (logs % 5)),
                               QStringLiteral("junk %1").arg(logs));
        }
        outcomes << converted(logs++);
        run.check(outcomes);
        run.wait(std::chrono::seconds(1));
    }
    // Lets the last window run out; without it the final summary would still be held and the
    // totals below would fall short.
    run.wait(std::chrono::minutes(2));
    // At most 3 a minute, and each minute's excess in one summary.
    EXPECT_LE(run.shown().size(), 10 * (3 + 1) + 1) << run.shown().join("\n").toStdString();
    int told = 0;
    int convertedTold = 0;
    for (const auto& notification : run.notifications()) {
        const QString summary = notification.summary;
        // The prefix is 18 characters long. The first part after it starts with the number of
        // failures, the second with the number converted.
        if (summary.startsWith("More flight logs: ")) {
            const QStringList parts = summary.mid(18).split(", ");
            told += parts[0].section(' ', 0, 0).toInt();
            convertedTold += parts[1].section(' ', 0, 0).toInt();
        } else if (summary.endsWith("converted") && notification.body.isEmpty()) {
            convertedTold += summary.section(' ', 0, 0).toInt();
        } else {
            // A notification with Retry stands for one log, and its summary starts with a word
            // that toInt() would read as 0. The others start with their number, as in "12 flight
            // logs could not be converted".
            told += notification.actions.contains(NotificationPolicy::Action::Retry)
                        ? 1
                        : summary.section(' ', 0, 0).toInt();
        }
    }
    EXPECT_EQ(told, 600 * 3) << "every failure is counted in some notification";
    EXPECT_EQ(convertedTold, 600);
}

TEST(NotificationPolicy, WhatTheLimitHoldsIsToldOnceTheWindowAllows) {
    // Two notifications in 60 seconds. The five checks take only 200 ms together, so two failures
    // are told and three held.
    Playback run(NotificationPolicy::Limits{2, std::chrono::seconds(60)});
    for (int check = 0; check < 5; ++check) {
        run.check({failed(check, Cause::ExitStatus, "the converter exited with status 3")});
    }
    EXPECT_EQ(run.shown().size(), 2);
    run.wait(std::chrono::seconds(30));
    EXPECT_EQ(run.shown().size(), 2) << "not before the window is over";
    // Now about 61 seconds have passed since the first check, so the window is over and the three
    // held come as one.
    run.wait(std::chrono::seconds(31));
    ASSERT_EQ(run.shown().size(), 3);
    EXPECT_EQ(run.shown().last(),
              "3 more flight logs could not be converted | Open Quorvik Buddy for the list.");
    EXPECT_EQ(run.notifications().last().actions, QList{NotificationPolicy::Action::Open});

    // A new window: told one by one again.
    run.wait(std::chrono::minutes(2));
    // A log not used before, so the notification can only be about this failure, and nothing held
    // earlier is mixed in.
    run.check({failed(10, Cause::ExitStatus, "the converter exited with status 3")});
    EXPECT_EQ(run.shown().size(), 4);
    EXPECT_TRUE(run.shown().last().startsWith("A flight log could not be converted"));
}
