// Tells the end-to-end test where to click in the real program's popover.
//
// Run on the same display and with the same settings as the program, it lays
// out the same popover without putting it on the screen, and prints its size
// and, for each control named on the command line, a point inside it that a
// click reaches (a checkbox's box, a button's middle), in device pixels
// relative to the popover's top left corner:
//
//   popover <width> <height>
//   <name> <x> <y>
//
// With --activity first, its list holds a flight log that could not be
// converted (the first row) and one that was. With --shot <file.png> first, it
// saves a picture of a popover for the documentation instead (--dark for a
// dark palette): a converter that cannot run in the banner, and a list with
// a log still arriving, a failed one and converted ones.
#include <QApplication>
#include <QCheckBox>
#include <QDateTime>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPalette>
#include <QScreen>
#include <QSignalBlocker>
#include <QStyle>
#include <QStyleFactory>
#include <cmath>
#include <cstdio>

#include "ManualClock.h"
#include "platform/core/CompanionLookup.h"
#include "shell/ActivityModel.h"
#include "shell/ActivityView.h"
#include "shell/QuorvikBuddyPopover.h"
#include "shell/QuorvikBuddyViewController.h"
#include "shell/QuorvikBuddyViewControllerDelegate.h"
#include "watcher/QVFolderWatcher.h"

namespace {

class CompanionDelegate final : public QuorvikBuddyViewControllerDelegate {
public:
    // For a picture, Quorvik counts as installed wherever it is drawn.
    explicit CompanionDelegate(bool assumeInstalled) : m_assumeInstalled(assumeInstalled) {}
    void appPreferencesSaved() override {}
    void quorvikBuddyClose(QObject*) override {}
    void quorvikBuddyQuit(QObject*) override {}
    bool quorvikIsInstalled() override { return m_assumeInstalled || CompanionLookup::isInstalled(); }

private:
    bool m_assumeInstalled;
};

int devicePixels(double logical, double ratio) {
    return static_cast<int>(std::lround(logical * ratio));
}

FlightLogRecord sampleRecord(const QString& name, FlightLogRecord::State state, const QString& reason) {
    FlightLogRecord record;
    record.flightLogPath = QStringLiteral("/home/pilot/Flights/") + name;
    record.csvPath = record.flightLogPath.left(record.flightLogPath.size() - 4) + QStringLiteral("_DPT.csv");
    record.state = state;
    record.reason = reason;
    return record;
}

QPalette darkPalette() {
    QPalette palette;
    const QColor window(0x2a, 0x2e, 0x32);
    const QColor text(0xfc, 0xfc, 0xfc);
    palette.setColor(QPalette::Window, window);
    palette.setColor(QPalette::WindowText, text);
    palette.setColor(QPalette::Base, QColor(0x1b, 0x1e, 0x20));
    palette.setColor(QPalette::AlternateBase, window);
    palette.setColor(QPalette::Text, text);
    palette.setColor(QPalette::Button, QColor(0x31, 0x36, 0x3b));
    palette.setColor(QPalette::ButtonText, text);
    palette.setColor(QPalette::Highlight, QColor(0x3d, 0xae, 0xe9));
    palette.setColor(QPalette::Link, QColor(0x1d, 0x99, 0xf3));
    palette.setColor(QPalette::Mid, QColor(0x4d, 0x53, 0x59));
    palette.setColor(QPalette::PlaceholderText, QColor(0xa1, 0xa9, 0xb1));
    palette.setColor(QPalette::Disabled, QPalette::WindowText, QColor(0x6e, 0x71, 0x75));
    palette.setColor(QPalette::Disabled, QPalette::Text, QColor(0x6e, 0x71, 0x75));
    palette.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(0x6e, 0x71, 0x75));
    return palette;
}

}  // namespace

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    QStringList args = application.arguments().mid(1);
    QString shot;
    bool dark = false;
    bool activity = false;
    while (!args.isEmpty() && args.first().startsWith(QStringLiteral("--"))) {
        const QString option = args.takeFirst();
        if (option == QStringLiteral("--shot") && !args.isEmpty()) {
            shot = args.takeFirst();
            activity = true;
        } else if (option == QStringLiteral("--dark")) {
            dark = true;
        } else if (option == QStringLiteral("--activity")) {
            activity = true;
        }
    }
    if (!shot.isEmpty()) {
        QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
        QApplication::setPalette(dark ? darkPalette() : QApplication::style()->standardPalette());
    }
    ActivityModel model;
    FlightLogBook::Summary summary;
    // Each record on top of the list, as the book's summary shows it after its change.
    const auto apply = [&](const FlightLogRecord& record, const FlightLogCounts& counts) {
        summary.recent.prepend(record);
        summary.counts = counts;
    };
    using State = FlightLogRecord::State;
    if (!shot.isEmpty()) {
        // The picture for the documentation: a log still arriving, one that
        // failed with a long reason, and converted ones.
        apply(sampleRecord(QStringLiteral("DJIFlightRecord_2026-05-01_[09-12-40].txt"), State::Converted, {}),
              {});
        apply(sampleRecord(QStringLiteral("DJIFlightRecord_2026-05-01_[10-31-05].txt"), State::Converted, {}),
              {});
        FlightLogRecord failed = sampleRecord(
            QStringLiteral("DJIFlightRecord_2026-05-01_[11-47-22].txt"), State::Failed,
            QStringLiteral(
                "the converter exited with status 3: cannot open the record's key file; the record "
                "may come from a newer drone than this converter knows"));
        failed.attempts = 1;
        apply(failed, {});
        FlightLogRecord arriving = sampleRecord(QStringLiteral("DJIFlightRecord_2026-05-02_[08-05-13].txt"),
                                                State::StillArriving, {});
        arriving.arrivingSince = QDateTime::currentDateTimeUtc().addSecs(-4 * 60);
        apply(arriving, {});
    } else if (activity) {
        apply(sampleRecord(QStringLiteral("DJIFlightRecord_2026-05-01_[09-12-40].txt"), State::Converted, {}),
              {});
        apply(sampleRecord(QStringLiteral("DJIFlightRecord_2026-05-01_[10-31-05].txt"), State::Converted, {}),
              {});
        FlightLogCounts counts;
        counts.converted = 2;
        counts.failed = 1;
        apply(sampleRecord(QStringLiteral("DJIFlightRecord_2026-05-01_[11-47-22].txt"), State::Failed,
                           QStringLiteral("the converter ended with status 3")),
              counts);
    }
    summary.notConverted = static_cast<int>(summary.counts.failed);
    model.show(summary);
    // The clock is never stepped, so this watcher never checks; its status
    // line is the one the program shows before its first check.
    QVFolderWatcher watcher(nullptr, false, std::make_shared<ManualClock>());
    CompanionDelegate delegate(!shot.isEmpty());

    QuorvikBuddyPopover popover;
    popover.setAttribute(Qt::WA_DontShowOnScreen);
    auto* viewController = new QuorvikBuddyViewController();
    viewController->setDelegate(&delegate);
    viewController->setFolderWatcher(&watcher);
    viewController->setActivityModel(&model);
    popover.setContentViewController(viewController);
    if (!shot.isEmpty()) {
        viewController->lblStatusLastCheck()->setText(
            QStringLiteral("123 files converted, 1 failed, last checked 13:39:26"));
        viewController->setSetupState(SetupState(
            {{SetupState::Problem::ConverterNotRunnable, QStringLiteral("/home/pilot/bin/DJIParseTxt")}}));
        viewController->activityView()->showFeedback(QStringLiteral("Checked: nothing new"));
    }
    popover.showRelativeToRect(QRect(0, 0, 1, 1));
    if (!shot.isEmpty()) {
        // The settings of the pilot in the picture, shown without being stored.
        const QSignalBlocker enabled(viewController->chkFolderWatcherEnabled());
        viewController->chkFolderWatcherEnabled()->setChecked(true);
        viewController->txtFolderWatcherPath()->setText(QStringLiteral("/home/pilot/Flights"));
        viewController->txtFolderWatcherUtilityPath()->setText(QStringLiteral("/home/pilot/bin/DJIParseTxt"));
        for (QLineEdit* field :
             {viewController->txtFolderWatcherPath(), viewController->txtFolderWatcherUtilityPath()}) {
            field->setCursorPosition(0);
        }
        // Laid out as the event loop would, then once more at the final sizes.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        popover.layout()->activate();
        popover.adjustSize();
        return popover.grab().save(shot) ? 0 : 1;
    }

    const double ratio = popover.screen()->devicePixelRatio();
    std::printf("popover %d %d\n", devicePixels(popover.width(), ratio),
                devicePixels(popover.height(), ratio));
    for (const QString& name : args) {
        const auto* control = popover.findChild<QWidget*>(name);
        if (!control) {
            std::fprintf(stderr, "no control named %s\n", qPrintable(name));
            return 1;
        }
        QPoint point = control->rect().center();
        if (qobject_cast<const QCheckBox*>(control)) {
            point = QPoint(control->height() / 2, control->height() / 2);
        }
        point = control->mapTo(&popover, point);
        std::printf("%s %d %d\n", qPrintable(name), devicePixels(point.x(), ratio),
                    devicePixels(point.y(), ratio));
    }
    return 0;
}
