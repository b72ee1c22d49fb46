/*
 * Checks how a set of facts about watching, converting and failures is turned into the tray's
 * state, icon and tooltip. A table of cases goes through TrayStatus::of, and each result is
 * compared with an expected state and one expected text, from which the title and the detail lines
 * are also worked out. A second test looks at the icons themselves: their names, the theme's
 * source files and the bundled pictures, and that no two states share one. Nothing here needs a
 * bus or a running tray.
 */
#include <gtest/gtest.h>

#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QSet>

#include "shell/TrayStatus.h"

namespace {

using State = TrayStatus::State;
using Facts = TrayStatus::Facts;
using Problem = SetupState::Problem;

// Starts from default facts, so each case spells out only what differs from them. The parameter is
// a plain function pointer, which means the lambdas passed in cannot capture anything.
Facts with(void (*change)(Facts&)) {
    Facts facts;
    change(facts);
    return facts;
}

}  // namespace

TEST(TrayStatus, EachSetOfFactsGivesItsStateIconAndTooltip) {
    // The tooltip's title tells the situation (a tray may show it alone); its
    // body, the lines after the first here, tells the rest.
    const struct {
        const char* name;
        Facts facts;
        // Besides the state itself, this decides the expected icon name, fallback picture and
        // needsAttention() in the loop below.
        State state;
        // UTF-8 text with the lines joined by line breaks: the first is the expected title, the
        // rest the expected details.
        const char* toolTip;
    } cases[] = {
        {"all well, nothing yet", Facts{}, State::Idle, "Quorvik Buddy — nothing converted yet"},
        {"idle says what is watched and what happened last", with([](Facts& f) {
             f.folderName = "Flight Records", f.converted = 12;
             // On the same day as now, so only the time is given: 14:02:30 reads "2:02 PM", with
             // the seconds dropped.
             f.lastConverted = QDateTime(QDate(2026, 5, 1), QTime(14, 2, 30), Qt::UTC);
             f.now = QDateTime(QDate(2026, 5, 1), QTime(18, 0), Qt::UTC);
         }),
         State::Idle, "Quorvik Buddy — watching Flight Records\n12 converted, last at 2:02 PM"},
        {"a conversion of another day gives its date", with([](Facts& f) {
             f.folderName = "Flight Records", f.converted = 1;
             // Only two minutes before now, but on the previous calendar day. The date is what
             // counts, not the time elapsed, so the tooltip reads "on 4/30/26 at 11:59 PM".
             f.lastConverted = QDateTime(QDate(2026, 4, 30), QTime(23, 59), Qt::UTC);
             f.now = QDateTime(QDate(2026, 5, 1), QTime(0, 1), Qt::UTC);
         }),
         State::Idle, "Quorvik Buddy — watching Flight Records\n1 converted, last on 4/30/26 at 11:59 PM"},
        {"converted without a time", with([](Facts& f) { f.folderName = "DJI", f.converted = 3; }),
         State::Idle, "Quorvik Buddy — watching DJI\n3 converted"},
        {"converting", with([](Facts& f) { f.convertingIndex = 3, f.convertingTotal = 45; }),
         State::Converting, "Quorvik Buddy — converting 3 of 45"},
        {"index before the first counts as the first",
         with([](Facts& f) { f.convertingIndex = 0, f.convertingTotal = 2; }), State::Converting,
         "Quorvik Buddy — converting 1 of 2"},
        {"one failed log", with([](Facts& f) { f.failedLogs = 1; }), State::Attention,
         "Quorvik Buddy — 1 flight log could not be converted"},
        {"two failed logs", with([](Facts& f) { f.failedLogs = 2; }), State::Attention,
         "Quorvik Buddy — 2 flight logs could not be converted"},
        {"failures win over converting, which still shows",
         with([](Facts& f) { f.failedLogs = 2, f.convertingIndex = 3, f.convertingTotal = 45; }),
         State::Attention, "Quorvik Buddy — 2 flight logs could not be converted\nconverting 3 of 45"},
        {"the last error closes an attention tooltip",
         with([](Facts& f) { f.failedLogs = 3, f.lastError = " converter exited with status 2\n"; }),
         State::Attention,
         "Quorvik Buddy — 3 flight logs could not be converted\nconverter exited with status 2"},
        {"a setup problem, its path on a line of its own", with([](Facts& f) {
             f.setup = SetupState({{Problem::FolderMissing, "/media/card"}});
         }),
         State::Attention, "Quorvik Buddy — the watched folder is missing\n/media/card"},
        {"the first cause leads", with([](Facts& f) {
             // The second cause leaves no trace in the expected text, neither its message nor its
             // path. The order of the causes therefore decides what the user reads.
             f.setup = SetupState({{Problem::CompanionMissing, {}}, {Problem::FolderMissing, "/media/card"}});
         }),
         State::Attention, "Quorvik Buddy — Quorvik is not installed"},
        {"a setup problem comes before failed logs", with([](Facts& f) {
             // Fixes the order of a full attention tooltip: the problem as title, then its path,
             // the count of failed logs and the last error, four lines in all.
             f.setup = SetupState({{Problem::ConverterNotRunnable, "/opt/DJIParseTxt"}});
             f.failedLogs = 4, f.lastError = "not executable";
         }),
         State::Attention,
         "Quorvik Buddy — the converter cannot be run\n/opt/DJIParseTxt\n4 flight logs could not be "
         "converted\nnot executable"},
        {"all well once judged", with([](Facts& f) { f.setup = SetupState(QList<SetupState::Cause>{}); }),
         State::Idle, "Quorvik Buddy — nothing converted yet"},
        {"watching off", with([](Facts& f) { f.watchingEnabled = false; }), State::Off,
         "Quorvik Buddy — watching is off"},
        {"watching off hides setup problems but not failed logs", with([](Facts& f) {
             f.watchingEnabled = false, f.setup = SetupState({{Problem::FolderMissing, "/media/card"}});
             // The failed log is still told, but the state stays Off, and the error text "gone" is
             // left out, unlike in an attention tooltip.
             f.failedLogs = 1, f.lastError = "gone";
         }),
         State::Off, "Quorvik Buddy — watching is off\n1 flight log could not be converted"},
        {"watching off while the queue drains",
         with([](Facts& f) { f.watchingEnabled = false, f.convertingIndex = 5, f.convertingTotal = 6; }),
         State::Off, "Quorvik Buddy — watching is off\nconverting 5 of 6"},
        {"an error text alone changes nothing", with([](Facts& f) { f.lastError = "old news"; }), State::Idle,
         "Quorvik Buddy — nothing converted yet"},
    };
    for (const auto& testCase : cases) {
        // Names the case in any failure message, as the expectations in the loop are the same
        // lines for every case.
        SCOPED_TRACE(testCase.name);
        const TrayStatus status = TrayStatus::of(testCase.facts);
        EXPECT_EQ(status.state, testCase.state);
        EXPECT_EQ(status.toolTip, QString::fromUtf8(testCase.toolTip));
        // Compares with the lookup functions rather than fixed names, so renaming an icon does not
        // touch this table. The next test checks the names.
        EXPECT_EQ(status.iconName, TrayStatus::iconNameFor(testCase.state));
        EXPECT_EQ(status.fallbackIcon, TrayStatus::fallbackIconFor(testCase.state));
        // True for Attention alone: a case that is Off with a failed log expects false.
        EXPECT_EQ(status.needsAttention(), testCase.state == State::Attention);
        const QString expected = QString::fromUtf8(testCase.toolTip);
        // Section 0 is the text before the first line break, and the sections from 1 on are
        // everything after it. For "2 flight logs could not be converted" over "converting 3 of
        // 45", the second line is the only detail. With a single line the rest is empty, which
        // matches an empty list of details.
        EXPECT_EQ(status.title, expected.section(u'\n', 0, 0));
        EXPECT_EQ(status.details.join(u'\n'), expected.section(u'\n', 1));
        EXPECT_TRUE(status.title.startsWith(QStringLiteral("Quorvik Buddy \u2014 ")));
    }
}

// Walks through the four states by hand, so a new state has to be added to this list to be
// covered.
TEST(TrayStatus, EveryStateHasItsOwnThemeIconAndABundledPicture) {
    QStringList names;
    QStringList pictures;
    for (const State state : {State::Idle, State::Converting, State::Attention, State::Off}) {
        const QString name = TrayStatus::iconNameFor(state);
        SCOPED_TRACE(name.toStdString());
        EXPECT_TRUE(name.startsWith("com.wendral.quorvikbuddy-") && name.endsWith("-symbolic"));
        // Looks in the source folder of the icons, so the test needs no installed theme.
        EXPECT_TRUE(QFileInfo(QStringLiteral(QUORVIK_ICONS_DIR "/") + name + ".svg").isFile())
            << "the installed theme icon's source";
        // A picture that cannot be loaded gives a null image of size 0 by 0, so the size check
        // also catches a missing resource.
        const QImage picture(TrayStatus::fallbackIconFor(state));
        EXPECT_EQ(picture.size(), QSize(44, 44));
        EXPECT_TRUE(picture.hasAlphaChannel());
        names << name;
        pictures << TrayStatus::fallbackIconFor(state);
    }
    // A set drops duplicates, so the sizes agree only when all the names differ; two states
    // sharing an icon would give 4 against 3.
    EXPECT_EQ(names.size(), QSet<QString>(names.begin(), names.end()).size());
    EXPECT_EQ(pictures.size(), QSet<QString>(pictures.begin(), pictures.end()).size());
    EXPECT_EQ(TrayStatus::fallbackIconFor(State::Idle), ":/QuorvikBuddyStatus0.png");
}
