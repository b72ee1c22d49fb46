/*
 * Drives a book of flight logs by hand through the calls a watcher makes, and checks which states
 * it records, what it reports and how its totals move. A check is scanStarted, then candidateFound
 * for the logs seen, then scanFinished; when candidateFound answers true the log is due, and
 * conversionFinished brings the outcome back. That outcome decides the next state and when the log
 * is due again. The clock is a value the test sets, and changes arrive through a callback together
 * with the totals. The last tests look at the summary the book draws from its records.
 */
#include <gtest/gtest.h>

#include "QtPrinters.h"
#include "watcher/FlightLogBook.h"

namespace {

using State = FlightLogRecord::State;
using Cause = ConversionOutcome::Cause;
using Version = FlightLogBook::Version;

// A fixed moment in UTC, so that times can be compared exactly and no daylight saving shift gets
// into the sums.
const QDateTime kStart(QDate(2026, 6, 1), QTime(12, 0), Qt::UTC);

// A book whose changes are recorded, with a clock the test moves.
class Book : public ::testing::Test {
protected:
    // One call of the book's callback, with the totals as they stood at that moment rather than at
    // the end of the test.
    struct Change {
        FlightLogRecord record;
        FlightLogCounts counts;
    };

    // An inode of 0 leaves both optional fields empty, as for a file whose identity is not known.
    // Otherwise the third field is 1 and the fourth the inode: version(5, 0, 11) is size 5, time
    // kStart, then 1 and 11.
    static Version version(qint64 size, int minute = 0, quint64 inode = 0) {
        return {size, kStart.addSecs(60 * minute), inode ? std::optional<quint64>(1) : std::nullopt,
                inode ? std::optional(inode) : std::nullopt};
    }

    static QString path(const QString& name) { return QStringLiteral("/logs/") + name; }
    static QString csv(const QString& name) { return path(name) + QStringLiteral(".csv"); }

    // One check of one flight log whose conversion always fails: returns
    // whether the converter ran.
    bool checkFailing(const QString& name, const Version& v, qint64 interval = 60) {
        // The interval only tells the book how many checks make up an hour. The clock is not moved
        // here, so the gaps between tries that the tests see are counted in checks, not in elapsed
        // time.
        book.scanStarted(interval);
        const bool queued = book.candidateFound(path(name), csv(name), v, false);
        // A false answer means the log is not due, because of a gap, a park or a dismissal.
        // Reporting a result all the same would add a failure that never took place.
        if (queued) {
            book.conversionStarting(path(name), csv(name));
            book.conversionFinished(path(name), csv(name), v,
                                    ConversionOutcome::failed(Cause::ExitStatus, "exit status 1", 1));
        }
        book.scanFinished(true);
        return queued;
    }

    QList<State> statesOf(const QString& name) const {
        QList<State> states;
        for (const Change& change : changes) {
            if (change.record.flightLogPath == path(name)) {
                states.append(change.record.state);
            }
        }
        return states;
    }

    // The time and the list of changes are declared before the book because its callbacks use
    // them: they are built first and outlive it.
    QDateTime now = kStart;
    QList<Change> changes;
    // The callback reads the member at each call, so moving the time in a test takes effect in the
    // book at once.
    FlightLogBook book{[this] { return now; },
                       [this](const FlightLogRecord& record, const FlightLogCounts& counts) {
                           changes.append({record, counts});
                       }};
};

}  // namespace

TEST_F(Book, EachChangeIsOneEventInOrderWithTheTotalsAfterIt) {
    const Version v = version(100);
    book.scanStarted(60);
    ASSERT_TRUE(book.candidateFound(path("a.txt"), csv("a.txt"), v, false));
    now = now.addSecs(5);
    book.conversionStarting(path("a.txt"), csv("a.txt"));
    book.csvInPlace();
    book.conversionFinished(path("a.txt"), csv("a.txt"), v, ConversionOutcome::converted());
    book.scanFinished(true);

    ASSERT_EQ(statesOf("a.txt"), (QList<State>{State::Waiting, State::Converting, State::Converted}));
    // Totals are taken after the change they come with: the log that has just been queued is
    // already counted here, and has moved from waiting to converting in the next change.
    EXPECT_EQ(changes[0].counts.waiting, 1);
    EXPECT_EQ(changes[1].counts.waiting, 0);
    EXPECT_EQ(changes[1].counts.converting, 1);
    // Fields not named are zero, so this equality also proves that nothing is left under waiting
    // or converting.
    EXPECT_EQ(changes[2].counts, (FlightLogCounts{.converted = 1}));
    EXPECT_EQ(changes[0].record.changed, kStart);
    // A record carries the time of its latest change: five seconds were added between queueing and
    // the start of the conversion, and none after that.
    EXPECT_EQ(changes[2].record.changed, kStart.addSecs(5));
    EXPECT_EQ(changes[2].record.csvPath, csv("a.txt"));

    // The next check finds its CSV there: a look that changes nothing says nothing.
    book.scanStarted(60);
    // The answer is true although a CSV exists: the log is still handed on for a look. With
    // csvWillBeKept set, that look is not announced as waiting.
    ASSERT_TRUE(book.candidateFound(path("a.txt"), csv("a.txt"), v, /*csvWillBeKept=*/true));
    book.conversionFinished(
        path("a.txt"), csv("a.txt"), v,
        ConversionOutcome::skipped(Cause::CsvAlreadyThere, "a converted file is already there"));
    book.scanFinished(true);
    EXPECT_EQ(changes.size(), 3);
    // The skip does not overwrite the state. A log this book saw converted stays Converted when a
    // later look only finds its CSV.
    EXPECT_EQ(book.record(path("a.txt"))->state, State::Converted);
}

TEST_F(Book, ACheckWhileALogConvertsLeavesItConverting) {
    const Version v = version(100);
    book.scanStarted(60);
    ASSERT_TRUE(book.candidateFound(path("a.txt"), csv("a.txt"), v, false));
    book.conversionStarting(path("a.txt"), csv("a.txt"));
    // The check ends while the conversion is still under way, so conversions may run on across
    // checks and a record must survive that.
    book.scanFinished(true);
    for (const bool csvWillBeKept : {false, true}) {
        book.scanStarted(60);
        // The answer is left aside on purpose: what matters is that being found again, with or
        // without a CSV in place, moves neither the state nor the totals.
        book.candidateFound(path("a.txt"), csv("a.txt"), v, csvWillBeKept);
        book.scanFinished(true);
        EXPECT_EQ(book.record(path("a.txt"))->state, State::Converting) << csvWillBeKept;
        EXPECT_EQ(book.counts(), (FlightLogCounts{.converting = 1})) << csvWillBeKept;
    }
    book.conversionFinished(path("a.txt"), csv("a.txt"), v, ConversionOutcome::converted());
    // Three states and no more: the two checks in between told nothing, since a second Waiting or
    // Converting would show up in this list.
    EXPECT_EQ(statesOf("a.txt"), (QList<State>{State::Waiting, State::Converting, State::Converted}));
}

// A log queued as it arrived, whose CSV came right after it (a folder of
// logs and their CSVs copied in), is no longer counted as waiting once a
// check finds the CSV; its conversion only looks at it.
TEST_F(Book, AQueuedLogWhoseCsvCameMeanwhileNoLongerWaits) {
    const Version v = version(100);
    book.scanStarted(60);
    ASSERT_TRUE(book.candidateFound(path("a.txt"), csv("a.txt"), v, false));
    ASSERT_EQ(book.counts().waiting, 1);
    book.scanStarted(60);
    book.candidateFound(path("a.txt"), csv("a.txt"), v, /*csvWillBeKept=*/true);
    // The total drops as soon as the check finds the CSV, before the queued look has run, so the
    // number of waiting logs does not count work that will convert nothing.
    EXPECT_EQ(book.counts().waiting, 0);
    EXPECT_EQ(book.record(path("a.txt"))->reason, "a converted file is already there");
    // Taken after the second check, so that a change told by the check itself is not held against
    // the look that follows.
    const qsizetype told = changes.size();
    book.conversionFinished(
        path("a.txt"), csv("a.txt"), v,
        ConversionOutcome::skipped(Cause::CsvAlreadyThere, "a converted file is already there"));
    EXPECT_EQ(changes.size(), told) << "its look changes nothing";
}

TEST_F(Book, ALogFoundWithItsCsvIsQuietAndASkipIsToldOnlyWhenItsReasonChanges) {
    const Version v = version(100);
    const auto skipped = [](Cause cause, const char* reason) {
        return ConversionOutcome::skipped(cause, reason);
    };
    // Converted long ago (at an earlier start, say): nothing to tell, check after check.
    for (int check = 0; check < 5; ++check) {
        book.scanStarted(60);
        // The CSV is there from the first sight of the log, so this book has never known it as
        // waiting or converted, and the skip that follows adds nothing to the list.
        book.candidateFound(path("b.txt"), csv("b.txt"), v, true);
        book.conversionFinished(path("b.txt"), csv("b.txt"), v,
                                skipped(Cause::CsvAlreadyThere, "a converted file is already there"));
        book.scanFinished(true);
    }
    EXPECT_TRUE(changes.isEmpty());
    EXPECT_TRUE(book.summary().recent.isEmpty()) << "not listed either";

    // Something new of it is news, once.
    for (int check = 0; check < 3; ++check) {
        // Three identical results give one change: the first differs from what the book knew of
        // the log, the other two repeat its cause and reason.
        book.conversionFinished(path("b.txt"), csv("b.txt"), v,
                                skipped(Cause::NotAPlainFile, "the flight log is not a plain file"));
    }
    ASSERT_EQ(changes.size(), 1);
    EXPECT_EQ(changes[0].record.state, State::Skipped);
    EXPECT_EQ(changes[0].record.reason, "the flight log is not a plain file");
}

TEST_F(Book, StillArrivingIsAStateOfItsOwnAndNotAFailure) {
    const Version v = version(10);
    book.scanStarted(60);
    book.candidateFound(path("c.txt"), csv("c.txt"), v, false);
    book.conversionStarting(path("c.txt"), csv("c.txt"));
    book.conversionFinished(path("c.txt"), csv("c.txt"), v,
                            ConversionOutcome::skipped(Cause::StillArriving, "still arriving"));
    book.scanFinished(true);
    // The outcome is a skip, but its cause gives the log a state and a total of its own, so a log
    // still being copied is shown neither as skipped nor as failed.
    EXPECT_EQ(book.record(path("c.txt"))->state, State::StillArriving);
    EXPECT_EQ(book.counts().stillArriving, 1);
    EXPECT_EQ(book.counts().failed, 0);
    // Tried at the very next check, again and again: no backoff.
    for (int check = 0; check < 4; ++check) {
        book.scanStarted(60);
        // A failing log would be passed over at some of these checks; one still arriving has to be
        // due at each of them, or its conversion would come late once the copy is complete.
        EXPECT_TRUE(book.candidateFound(path("c.txt"), csv("c.txt"), v, false));
        book.conversionFinished(path("c.txt"), csv("c.txt"), v,
                                ConversionOutcome::skipped(Cause::StillArriving, "still arriving"));
        book.scanFinished(true);
    }
}

TEST_F(Book, AFailingLogIsTriedAtGrowingGapsAndParkedAfterThreeFailuresUnchanged) {
    // The same version every time: runs at checks 1 and 2, then a gap of
    // one check, then the third failure parks it for good.
    QList<int> ranAt;
    // The first failure at check 1 leaves a gap of one, so the log runs at 2; the second leaves a
    // gap of two, so check 3 is passed over and it runs at 4. The third failure parks it, and
    // checks 5 to 40 find it not due.
    for (int check = 1; check <= 40; ++check) {
        if (checkFailing("d.txt", version(50))) {
            ranAt.append(check);
        }
    }
    EXPECT_EQ(ranAt, (QList<int>{1, 2, 4}));
    const FlightLogRecord record = *book.record(path("d.txt"));
    EXPECT_EQ(record.state, State::Parked);
    EXPECT_EQ(record.attempts, 3);
    EXPECT_EQ(record.cause, Cause::ExitStatus);
    EXPECT_EQ(record.reason, "exit status 1");
    // Parked and failed are separate totals: a log moves from one to the other and is not counted
    // in both.
    EXPECT_EQ(book.counts().parked, 1);
    EXPECT_EQ(book.counts().failed, 0);

    // Changed (a new size): tried at the next check, failing counts afresh.
    EXPECT_TRUE(checkFailing("d.txt", version(60)));
    EXPECT_EQ(book.record(path("d.txt"))->state, State::Failed);
    EXPECT_EQ(book.record(path("d.txt"))->attempts, 1);
    EXPECT_EQ(book.counts().parked, 0);
    EXPECT_EQ(book.counts().failed, 1);
}

// The gap starts at one check and doubles with each failure in a row, held to the number of checks
// in an hour and to at least one. At 600 seconds an hour is 6 checks, so 1, 2 and 4 are followed
// by 6 instead of 8. At 7200 seconds not even one check fits in an hour, and the lower bound of 1
// holds.
TEST_F(Book, TheGapDoublesWithEachFailureInARowAndStopsNearAnHour) {
    struct Case {
        qint64 interval;
        QList<int> gaps;  // checks between two runs
    };
    const QList<Case> cases = {
        {60, {1, 2, 4, 8, 16, 32, 60, 60}},   // an hour is 60 checks
        {600, {1, 2, 4, 6, 6}},               // an hour is 6 checks
        {7200, {1, 1, 1}},                    // never less than the next check
        {-5, {1, 2, 4, 8, 16, 32, 64, 128}},  // every second: far from an hour
    };
    for (const Case& c : cases) {
        // A book of its own for each case, so that no failures carry over, and without a callback,
        // as only the answers of candidateFound matter here.
        FlightLogBook fresh([this] { return now; }, nullptr);
        // A log that changes before every check, so it is never parked.
        int size = 1;
        int lastRun = 0;
        QList<int> gaps;
        for (int check = 1; gaps.size() < c.gaps.size(); ++check) {
            // Keeps a log that is never due again from looping without end. The longest case needs
            // far less: its gaps add up to 255, so it is over at check 256.
            ASSERT_LT(check, 2000);
            fresh.scanStarted(c.interval);
            // The size grows at each check, also at those where the log is not due. A new version
            // therefore keeps a log from being parked but does not cut its current gap short.
            const Version v = version(++size);
            if (fresh.candidateFound(path("e.txt"), csv("e.txt"), v, false)) {
                // Zero stands for no run yet, which works because checks are numbered from 1; the
                // first run has no earlier one to measure a gap from.
                if (lastRun) {
                    gaps.append(check - lastRun);
                }
                lastRun = check;
                fresh.conversionFinished(path("e.txt"), csv("e.txt"), v,
                                         ConversionOutcome::failed(Cause::ExitStatus, "exit status 1", 1));
            }
            fresh.scanFinished(true);
        }
        EXPECT_EQ(gaps, c.gaps) << "interval " << c.interval;
    }
}

TEST_F(Book, ARetryRunsAParkedLogAtTheNextCheckAndASuccessForgetsTheFailures) {
    // Ten checks are enough to park it, as the three tries fall on the first, second and fourth.
    for (int check = 0; check < 10; ++check) {
        checkFailing("f.txt", version(5));
    }
    ASSERT_EQ(book.record(path("f.txt"))->state, State::Parked);
    EXPECT_FALSE(book.retry(path("unknown.txt")));
    EXPECT_TRUE(book.retry(path("f.txt")));
    EXPECT_TRUE(checkFailing("f.txt", version(5))) << "retried although unchanged";
    // The retry wiped the earlier count as well: this is attempt 1, not 4, and the state is Failed
    // rather than Parked again.
    EXPECT_EQ(book.record(path("f.txt"))->attempts, 1);
    EXPECT_EQ(book.record(path("f.txt"))->state, State::Failed);

    EXPECT_TRUE(book.retry(path("f.txt")));
    book.scanStarted(60);
    ASSERT_TRUE(book.candidateFound(path("f.txt"), csv("f.txt"), version(5), false));
    book.csvInPlace();
    book.conversionFinished(path("f.txt"), csv("f.txt"), version(5), ConversionOutcome::converted());
    book.scanFinished(true);
    EXPECT_EQ(book.counts(), (FlightLogCounts{.converted = 1}));
    EXPECT_TRUE(book.failures().isEmpty()) << "nothing of its failures is kept";
    // A later failure starts again from a gap of one check.
    EXPECT_TRUE(checkFailing("f.txt", version(6)));
    // Due at the very next check, which fits a first failure only. Had the failures before the
    // success still counted, the gap would be longer and this check would pass the log over.
    EXPECT_TRUE(checkFailing("f.txt", version(7)));
}

TEST_F(Book, ALogThatLeavesTheFolderIsNoLongerCountedAsFailing) {
    book.scanStarted(60);
    for (const QString name : {"g.txt", "h.txt"}) {
        book.candidateFound(path(name), csv(name), version(5), false);
        // A failure can be reported without conversionStarting before it: the book goes by the
        // outcome and does not insist on having seen the start.
        book.conversionFinished(path(name), csv(name), version(5),
                                ConversionOutcome::failed(Cause::ExitStatus, "exit status 1", 1));
    }
    book.scanFinished(true);
    ASSERT_EQ(book.counts().failed, 2);
    changes.clear();

    // An incomplete scan proves nothing.
    book.scanStarted(60);
    // False marks the scan as incomplete. Neither log was reported in it, yet neither may be taken
    // for gone, because the scan could have stopped before it reached them.
    book.scanFinished(false);
    EXPECT_TRUE(changes.isEmpty());

    book.scanStarted(60);
    ASSERT_TRUE(book.candidateFound(path("h.txt"), csv("h.txt"), version(5), false));
    book.scanFinished(true);
    // One change for each log: h.txt was found and is due again, while g.txt, missing from a
    // complete scan, gets a last change that names its departure.
    ASSERT_EQ(statesOf("h.txt"), QList<State>{State::Waiting});
    ASSERT_EQ(statesOf("g.txt"), QList<State>{State::Skipped});
    // The departure comes last because only scanFinished can tell that a log was not seen; the
    // waiting total in it already includes h.txt.
    const Change& gone = changes.last();
    EXPECT_EQ(gone.record.cause, Cause::FlightLogGone);
    EXPECT_EQ(gone.record.reason, "the flight log is no longer in the folder");
    EXPECT_EQ(gone.counts.failed, 0);
    EXPECT_EQ(gone.counts.waiting, 1);
    EXPECT_FALSE(book.record(path("g.txt"))) << "it leaves the list";
    // The failed total is 0 by now, as h.txt counts as waiting. This number is not drawn from that
    // total: it keeps a failed log until it converts, leaves or is dismissed.
    EXPECT_EQ(book.summary().notConverted, 1) << "h.txt, on its way to another try";
}

TEST_F(Book, TwinsAreHeldUntilRetriedOrGone) {
    book.scanStarted(60);
    // The answer tells whether holding the log is news. The second call with the same twin changes
    // nothing and adds no change.
    EXPECT_TRUE(book.holdAsTwin(path("A.txt"), csv("A"), "A.TXT"));
    EXPECT_FALSE(book.holdAsTwin(path("A.txt"), csv("A"), "A.TXT")) << "no news the second time";
    // While the log is held it is not due, even when a check reports it as an ordinary candidate
    // with no CSV in place.
    EXPECT_FALSE(book.candidateFound(path("A.txt"), csv("A"), version(5), false));
    EXPECT_EQ(book.twinOf(path("A.txt")), "A.TXT");
    ASSERT_EQ(changes.size(), 1);
    EXPECT_EQ(changes[0].record.state, State::Skipped);
    EXPECT_EQ(changes[0].record.reason, "shares its CSV with A.TXT");
    book.scanFinished(true);
    EXPECT_EQ(changes.size(), 1) << "seen in the scan: still held";

    EXPECT_TRUE(book.retry(path("A.txt")));
    // The retry lifts the hold itself, so the log no longer has a twin on record.
    EXPECT_FALSE(book.twinOf(path("A.txt")));
}

TEST_F(Book, SettledRecordsAreBoundedAndStayQuietWhenSeenAgain) {
    // Twice the limit, so that half of the settled records have to be let go and the bound really
    // takes effect.
    constexpr int kLogs = FlightLogBook::kMaxRecords * 2;
    const auto name = [](int i) { return QStringLiteral("log%1.txt").arg(i); };
    const auto check = [&] {
        book.scanStarted(60);
        for (int i = 0; i < kLogs; ++i) {
            book.candidateFound(path(name(i)), csv(name(i)), version(i), true);
            book.conversionFinished(path(name(i)), csv(name(i)), version(i),
                                    ConversionOutcome::skipped(Cause::NotAPlainFile, "not a plain file"));
            // A millisecond between logs gives each change its own time, which makes the order of
            // the list definite.
            now = now.addMSecs(1);
        }
        book.scanFinished(true);
    };
    check();
    EXPECT_EQ(changes.size(), kLogs);
    const QList<FlightLogRecord> recent = book.summary().recent;
    ASSERT_EQ(recent.size(), FlightLogBook::kMaxRecords);
    EXPECT_EQ(recent.first().flightLogPath, path(name(kLogs - 1))) << "the latest change first";
    // The list ends where the newer half begins. Were the limit 100, the logs would be 0 to 199
    // and the list would run from 199 down to 100.
    EXPECT_EQ(recent.last().flightLogPath, path(name(kLogs - FlightLogBook::kMaxRecords)));

    // Seen again, unchanged: nothing is told, even of those let go.
    check();
    check();
    EXPECT_EQ(changes.size(), kLogs);

    // A failing log is never let go, however many settle after it.
    checkFailing("bad.txt", version(1));
    for (int i = 0; i < kLogs; ++i) {
        // Reported outside a scan on purpose: a complete check that did not find bad.txt would
        // drop it as gone, and the test would say nothing about the bound.
        book.conversionFinished(path(name(i)), csv(name(i)), version(i),
                                ConversionOutcome::skipped(Cause::CsvAlreadyThere, "again"));
    }
    EXPECT_EQ(book.record(path("bad.txt"))->state, State::Failed);
    EXPECT_EQ(book.counts().failed, 1);
}

TEST_F(Book, FailuresOutliveARestartAndKeepTheLogParkedAndQuietUntilItChanges) {
    const Version parkedVersion = version(5, 0, 11);
    const Version failedVersion = version(6, 0, 12);
    // Ten checks of a folder that holds two logs, the second put in at the last.
    for (int check = 0; check < 10; ++check) {
        book.scanStarted(60);
        QList<std::pair<QString, Version>> logs{{"parked.txt", parkedVersion}};
        // Index 9 is the tenth check, so failed.txt fails once and stays Failed, while parked.txt
        // has used up its three tries by the fourth check.
        if (check == 9) {
            logs.append({"failed.txt", failedVersion});
        }
        for (const auto& [name, v] : logs) {
            if (book.candidateFound(path(name), csv(name), v, false)) {
                book.conversionStarting(path(name), csv(name));
                book.conversionFinished(path(name), csv(name), v,
                                        ConversionOutcome::failed(Cause::ExitStatus, "exit status 1", 1));
            }
        }
        book.scanFinished(true);
    }
    ASSERT_EQ(book.record(path("parked.txt"))->state, State::Parked);
    const QList<FlightLogBook::Failure> kept = book.failures();
    ASSERT_EQ(kept.size(), 2);
    EXPECT_EQ(kept[0].path, path("failed.txt")) << "the latest first";
    EXPECT_EQ(kept[1].state, State::Parked);
    EXPECT_EQ(kept[1].version, parkedVersion);

    // The next start.
    QList<Change> told;
    // A second book stands for the program after a restart. It shares nothing with the first but
    // the clock and the list of failures handed to restore.
    FlightLogBook restarted([this] { return now; },
                            [&](const FlightLogRecord& record, const FlightLogCounts&) {
                                told.append({record, {}});
                            });
    // Restoring fills the totals and the list without using the callback; otherwise each start
    // would announce old failures as new ones.
    restarted.restore(kept);
    EXPECT_EQ(restarted.counts().parked, 1);
    EXPECT_EQ(restarted.counts().failed, 1);
    EXPECT_EQ(restarted.summary().recent.size(), 2) << "listed from the start";
    EXPECT_TRUE(told.isEmpty()) << "taken back quietly";

    restarted.scanStarted(60);
    // The version equals the kept one in size, time and inode, and this is what keeps the log
    // parked. A new book without restored failures would find it due.
    EXPECT_FALSE(restarted.candidateFound(path("parked.txt"), csv("parked.txt"), parkedVersion, false))
        << "still parked";
    ASSERT_TRUE(restarted.candidateFound(path("failed.txt"), csv("failed.txt"), failedVersion, false))
        << "tried again at the first check";
    restarted.conversionStarting(path("failed.txt"), csv("failed.txt"));
    restarted.conversionFinished(path("failed.txt"), csv("failed.txt"), version(6),
                                 ConversionOutcome::failed(Cause::ExitStatus, "exit status 1", 1));
    restarted.scanFinished(true);
    // One failure before the restart and one after it make 2, so a log cannot escape being parked
    // by restarts that come between its tries.
    EXPECT_EQ(restarted.record(path("failed.txt"))->attempts, 2) << "its failures count on: not news again";

    // The same name, size and time, but another file (copied in anew): tried.
    restarted.scanStarted(60);
    EXPECT_TRUE(restarted.candidateFound(path("parked.txt"), csv("parked.txt"), version(5, 0, 99), false));
    restarted.scanFinished(true);
}

TEST_F(Book, RestoredLogsThatLeftTheFolderMeanwhileLeaveEveryView) {
    book.scanStarted(60);
    for (const QString name : {"gone.txt", "here.txt"}) {
        ASSERT_TRUE(book.candidateFound(path(name), csv(name), version(1), false));
        book.conversionFinished(path(name), csv(name), version(1),
                                ConversionOutcome::failed(Cause::ExitStatus, "exit status 1", 1));
    }
    // Dismissed in the middle of the check, after its failure. It stays among the failures, which
    // is why two are expected below, but no longer counts as not converted.
    book.dismiss(path("here.txt"));
    book.scanFinished(true);
    ASSERT_EQ(book.failures().size(), 2);
    QList<Change> told;
    FlightLogBook restarted([this] { return now; },
                            [&](const FlightLogRecord& record, const FlightLogCounts& counts) {
                                told.append({record, counts});
                            });
    restarted.restore(book.failures());
    ASSERT_EQ(restarted.summary().notConverted, 1) << "the dismissed one is set aside";
    restarted.scanStarted(60);
    restarted.scanFinished(false);  // an interrupted scan says nothing of what is gone
    EXPECT_TRUE(restarted.record(path("gone.txt")));
    EXPECT_TRUE(told.isEmpty());
    restarted.scanStarted(60);
    // The answer does not matter, as a dismissed and unchanged log is not due anyway. Being
    // reported as seen is what keeps it from being taken for gone.
    restarted.candidateFound(path("here.txt"), csv("here.txt"), version(1), false);
    restarted.scanFinished(true);
    EXPECT_FALSE(restarted.record(path("gone.txt")));
    // What is left is here.txt: its dismissal has to be kept for the next start too, or the log
    // would come back as a failure.
    EXPECT_EQ(restarted.failures().size(), 1);
    // It is told as gone, so that whatever showed it lets it go, and no view
    // of the book has it any more: not the list, not the failures, not the counts.
    ASSERT_EQ(told.size(), 1);
    EXPECT_EQ(told[0].record.flightLogPath, path("gone.txt"));
    EXPECT_EQ(told[0].record.cause, Cause::FlightLogGone);
    EXPECT_EQ(told[0].counts.failed, 0);
    const FlightLogBook::Summary summary = restarted.summary();
    EXPECT_EQ(summary.notConverted, 0);
    // The reason shown last belonged to gone.txt and leaves with it; the dismissed log does not
    // put its own reason in its place.
    EXPECT_EQ(summary.lastError, "");
    for (const FlightLogRecord& record : summary.recent) {
        EXPECT_NE(record.flightLogPath, path("gone.txt"));
    }
}

TEST_F(Book, ADismissedLogIsSetAsideUntilItChangesOrIsRetried) {
    const Version v = version(7);
    checkFailing("d.txt", v);
    EXPECT_FALSE(book.dismiss(path("unknown.txt")));
    ASSERT_TRUE(book.dismiss(path("d.txt")));
    EXPECT_EQ(changes.last().record.state, State::Dismissed);
    EXPECT_EQ(book.counts().failed, 0) << "no longer needs the user's eye";
    ASSERT_EQ(book.failures().size(), 1);
    // Kept along with its state, so a book that restores this list knows the log was set aside and
    // does not try it again.
    EXPECT_EQ(book.failures().first().state, State::Dismissed);

    for (int check = 0; check < 5; ++check) {
        // After a single failure the log would have been due at the next check, so it is the
        // dismissal and not a gap that holds it back here.
        EXPECT_FALSE(checkFailing("d.txt", v)) << "not tried while unchanged";
    }
    EXPECT_TRUE(checkFailing("d.txt", version(8))) << "a new version is tried";
    EXPECT_EQ(book.record(path("d.txt"))->attempts, 1) << "and its failure is news again";

    ASSERT_TRUE(book.dismiss(path("d.txt")));
    EXPECT_TRUE(book.retry(path("d.txt")));
    // The version is the one that was dismissed, so without the retry this check would pass the
    // log over.
    EXPECT_TRUE(checkFailing("d.txt", version(8))) << "a retry takes it back";
}

TEST_F(Book, ALogAnotherProgramHoldsForLongIsToldAsAFailure) {
    const ConversionOutcome busy =
        ConversionOutcome::skipped(Cause::Busy, QStringLiteral("another program is converting it"));
    // One check of a log that another program holds, giving back the record afterwards. A log the
    // book does not know gives a default record, so a comparison fails instead of reading an empty
    // optional.
    const auto check = [&] {
        book.scanStarted(60);
        const bool queued = book.candidateFound(path("held.txt"), csv("held.txt"), version(100), false);
        if (queued) {
            book.conversionStarting(path("held.txt"), csv("held.txt"));
            book.conversionFinished(path("held.txt"), csv("held.txt"), version(100), busy);
        }
        book.scanFinished(true);
        return book.record(path("held.txt")).value_or(FlightLogRecord{});
    };
    // Held by another program for a while: waited for, quietly.
    EXPECT_EQ(check().state, State::Skipped);
    // The time held is measured by the clock from the first busy result, not by the number of
    // checks. Here it is 60 seconds short of the limit, and the skip stays a skip.
    now = now.addSecs(FlightLogBook::kLongestHeldSeconds - 60);
    EXPECT_EQ(check().state, State::Skipped);
    EXPECT_EQ(book.counts().failed, 0);

    // Held for longer: a failure the user sees, tried again at growing gaps.
    now = now.addSecs(60);
    const FlightLogRecord failed = check();
    // The two steps of the clock add up to exactly the limit, so reaching it is enough. The
    // outcome passed in is the same skip as before; the book itself turns it into a failure and
    // words a new reason.
    EXPECT_EQ(failed.state, State::Failed);
    EXPECT_EQ(failed.cause, Cause::Busy);
    EXPECT_EQ(failed.reason, "another program has held the flight log for more than 15 minutes");
    EXPECT_EQ(book.counts().failed, 1);

    // Once it is let go and converts, the wait starts afresh another time.
    book.scanStarted(60);
    book.scanStarted(60);
    ASSERT_TRUE(book.candidateFound(path("held.txt"), csv("held.txt"), version(100), false));
    book.conversionStarting(path("held.txt"), csv("held.txt"));
    book.conversionFinished(path("held.txt"), csv("held.txt"), version(100), ConversionOutcome::converted());
    // The clock has not moved since the failure. Had the conversion not ended the earlier wait,
    // the time held would still be at the limit and this would be Failed.
    EXPECT_EQ(check().state, State::Skipped);
}

namespace {

// Steps of a book's work on one flight log, as the watcher takes them.
struct Step {
    const char* name;
    enum { Queue, Start, Convert, Fail, Arriving, Twin, Gone } what;
    // Used by the Fail step alone; the other steps have fixed reasons or none.
    const char* reason = "";
};

// Carries out one step on the log named in it. It neither starts nor finishes a scan: the caller
// keeps one open around all the steps of a case, so no log is taken for gone in between.
void take(FlightLogBook& book, const Step& step) {
    const QString path = QStringLiteral("/logs/%1.txt").arg(QLatin1String(step.name));
    const QString csv = QStringLiteral("/logs/%1_DPT.csv").arg(QLatin1String(step.name));
    // The same version at each step, so that repeated failures of a log count as failures in a row
    // of an unchanged file.
    const Version v{1, kStart, std::nullopt, std::nullopt};
    switch (step.what) {
        case Step::Queue:
            book.candidateFound(path, csv, v, false);
            return;
        case Step::Start:
            book.conversionStarting(path, csv);
            return;
        case Step::Convert:
            book.csvInPlace();
            book.conversionFinished(path, csv, v, ConversionOutcome::converted());
            return;
        case Step::Fail:
            book.conversionFinished(path, csv, v,
                                    ConversionOutcome::failed(Cause::ExitStatus, step.reason, 3));
            return;
        case Step::Arriving:
            book.conversionFinished(path, csv, v,
                                    ConversionOutcome::skipped(Cause::StillArriving, "still arriving"));
            return;
        case Step::Twin:
            book.holdAsTwin(path, csv, QStringLiteral("a.TXT"));
            return;
        // Nothing can be done for a single log here, since it counts as gone only when a complete
        // check has not found it. The caller collects these names and runs that check after the
        // last step.
        case Step::Gone:  // a complete check that finds all the others
            return;
    }
}

}  // namespace

// What the list, the tray and the status line show is the book's summary:
// the most recent logs, the run of the queue under way ("converting 2 of 3")
// and the logs not converted since they failed, with the latest reason.
TEST(BookSummary, FollowsTheBookAsItWorks) {
    const struct {
        const char* name;
        QList<Step> steps;
        QStringList expected;  // each listed log and its state, newest first
        // The place in the run of the log being converted, and below it the size of the run; both
        // are 0 when nothing is waiting or converting.
        int index;
        int total;
        // The reason of the latest failure that still stands. When b fails after a but then
        // converts, the reason of a is shown again.
        QString lastError;
        int notConverted = 0;
    } cases[] = {
        {"nothing yet", {}, {}, 0, 0, {}},
        {"three queued, the first converting",
         {{"a", Step::Queue}, {"b", Step::Queue}, {"c", Step::Queue}, {"a", Step::Start}},
         {"a Converting", "c Waiting", "b Waiting"},
         1,
         3,
         {}},
        {"second of three: the run counts what has left the queue",
         {{"a", Step::Queue},
          {"b", Step::Queue},
          {"c", Step::Queue},
          {"a", Step::Start},
          {"a", Step::Convert},
          {"b", Step::Start}},
         {"b Converting", "a Converted", "c Waiting"},
         2,
         3,
         {}},
        {"a failure keeps its reason; the run ends when the queue is empty",
         {{"a", Step::Queue}, {"a", Step::Start}, {"a", Step::Fail, "exit status 3"}},
         {"a Failed"},
         0,
         0,
         "exit status 3",
         1},
        {"a new run after an idle queue counts from one again",
         {{"a", Step::Queue},
          {"a", Step::Start},
          {"a", Step::Convert},
          {"b", Step::Queue},
          {"b", Step::Start}},
         {"b Converting", "a Converted"},
         1,
         1,
         {}},
        {"the newest failure's reason; a converted retry clears its own",
         {{"a", Step::Fail, "old reason"}, {"b", Step::Fail, "newer reason"}, {"b", Step::Convert}},
         {"b Converted", "a Failed"},
         0,
         0,
         "old reason",
         1},
        {"a failed log waiting for and running its next try still counts, with its reason",
         {{"a", Step::Fail, "exit status 3"}, {"a", Step::Queue}, {"a", Step::Start}},
         {"a Converting"},
         1,
         1,
         "exit status 3",
         1},
        {"a try that fails again counts once, with the new reason",
         {{"a", Step::Fail, "first"},
          {"b", Step::Fail, "other"},
          {"a", Step::Start},
          {"a", Step::Fail, "second"}},
         {"a Failed", "b Failed"},
         0,
         0,
         "second",
         2},
        {"a log that converts at last, or leaves the folder, is no longer shown as failed",
         {{"a", Step::Fail, "first"},
          {"b", Step::Fail, "other"},
          {"a", Step::Start},
          {"a", Step::Convert},
          {"b", Step::Gone}},
         {"a Converted"},
         0,
         0,
         {},
         0},
        {"still arriving and passed over logs are listed, not counted as a run",
         {{"a", Step::Arriving}, {"b", Step::Twin}},
         {"b Skipped", "a Still arriving"},
         0,
         0,
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The clock stands still, so the order in the list has to follow the order of the changes:
        // with a, b and c queued and then a started, it reads a, c, b.
        FlightLogBook book([] { return kStart; }, nullptr);
        book.scanStarted(60);
        QStringList gone;
        for (const Step& step : c.steps) {
            take(book, step);
            if (step.what == Step::Gone) {
                gone << QStringLiteral("/logs/%1.txt").arg(QLatin1String(step.name));
            }
        }
        // Only a case with a Gone step gets this second check. In the others it would disturb what
        // they look at, as a log found with its CSV no longer counts as waiting.
        if (!gone.isEmpty()) {
            book.scanStarted(60);
            for (const FlightLogRecord& record : book.summary().recent) {
                if (!gone.contains(record.flightLogPath)) {
                    // Reports the log as present with its CSV in place, which leaves a converted
                    // one as it is, so the check removes just the logs left out.
                    book.candidateFound(record.flightLogPath, record.csvPath, {}, true);
                }
            }
            book.scanFinished(true);
        }
        const FlightLogBook::Summary summary = book.summary();
        QStringList shown;
        for (const FlightLogRecord& record : summary.recent) {
            // From "/logs/a.txt" the last section is "a.txt", and without its four last characters
            // the name is "a".
            const QString name = record.flightLogPath.section(u'/', -1).chopped(4);
            // States that no case expects, such as Parked, come out as a question mark, so a log
            // that ends up in one of them fails the comparison visibly.
            shown << name + u' ' +
                         QString(record.state == State::Converting      ? "Converting"
                                 : record.state == State::Waiting       ? "Waiting"
                                 : record.state == State::Converted     ? "Converted"
                                 : record.state == State::Failed        ? "Failed"
                                 : record.state == State::StillArriving ? "Still arriving"
                                 : record.state == State::Skipped       ? "Skipped"
                                                                        : "?");
        }
        EXPECT_EQ(shown, c.expected);
        // With a, b and c queued, a converted and b started, this is 2 of 3: the run counts logs
        // that have left the queue as well. Once the queue is empty the run is over, and the next
        // log counts as 1 of 1.
        EXPECT_EQ(summary.convertingIndex, c.index);
        EXPECT_EQ(summary.convertingTotal, c.total);
        EXPECT_EQ(summary.lastError, c.lastError);
        // Counts logs, not failures: a log that fails twice adds one, and it still counts while
        // its next try is waiting or running.
        EXPECT_EQ(summary.notConverted, c.notConverted);
        EXPECT_EQ(summary.counts, book.counts());
    }
}

TEST(BookSummary, ListsTheMostRecentLogsLatestFirst) {
    QDateTime now = kStart;
    FlightLogBook book([&now] { return now; }, nullptr);
    book.scanStarted(60);
    for (int i = 0; i < 60; ++i) {
        // Padded with zeros to three digits, so that 7 becomes 007 and the endings checked below
        // have a fixed form.
        const QString path = QStringLiteral("/logs/DJIFlightRecord_%1.txt").arg(i, 3, 10, QChar(u'0'));
        // Moved before the log is reported, so each conversion has a second of its own.
        now = now.addSecs(1);
        book.candidateFound(path, path + ".csv", {}, false);
        book.csvInPlace();
        book.conversionFinished(path, path + ".csv", {}, ConversionOutcome::converted());
    }
    // The argument limits the list alone. Of logs 0 to 59 the newest 50 are 59 down to 10, while
    // the totals still count all 60.
    const FlightLogBook::Summary summary = book.summary(50);
    ASSERT_EQ(summary.recent.size(), 50);
    EXPECT_TRUE(summary.recent.first().flightLogPath.endsWith("_059.txt"));
    EXPECT_TRUE(summary.recent.last().flightLogPath.endsWith("_010.txt"));
    EXPECT_EQ(summary.counts.converted, 60);
    // The time of the last conversion, which is the present moment since the clock has not moved
    // after it.
    EXPECT_EQ(summary.lastConverted, now);
}
