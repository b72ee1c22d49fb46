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
#include <QApplication>
#include <QCheckBox>
#include <QScreen>
#include <cmath>
#include <cstdio>

#include "ManualClock.h"
#include "platform/core/CompanionLookup.h"
#include "shell/QuorvikBuddyPopover.h"
#include "shell/QuorvikBuddyViewController.h"
#include "shell/QuorvikBuddyViewControllerDelegate.h"
#include "watcher/QVFolderWatcher.h"

namespace {

class CompanionDelegate final : public QuorvikBuddyViewControllerDelegate {
public:
    void appPreferencesSaved() override {}
    void quorvikBuddyClose(QObject*) override {}
    void quorvikBuddyQuit(QObject*) override {}
    bool quorvikIsInstalled() override { return CompanionLookup::isInstalled(); }
};

int devicePixels(double logical, double ratio) {
    return static_cast<int>(std::lround(logical * ratio));
}

}  // namespace

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    // The clock is never stepped, so this watcher never checks; its status
    // line is the one the program shows before its first check.
    QVFolderWatcher watcher(nullptr, false, std::make_shared<ManualClock>());
    CompanionDelegate delegate;

    QuorvikBuddyPopover popover;
    popover.setAttribute(Qt::WA_DontShowOnScreen);
    auto* viewController = new QuorvikBuddyViewController();
    viewController->setDelegate(&delegate);
    viewController->setFolderWatcher(&watcher);
    popover.setContentViewController(viewController);
    popover.showRelativeToRect(QRect(0, 0, 1, 1));

    const double ratio = popover.screen()->devicePixelRatio();
    std::printf("popover %d %d\n", devicePixels(popover.width(), ratio),
                devicePixels(popover.height(), ratio));
    for (int i = 1; i < argc; ++i) {
        const auto* control = popover.findChild<QWidget*>(QString::fromLocal8Bit(argv[i]));
        if (!control) {
            std::fprintf(stderr, "no control named %s\n", argv[i]);
            return 1;
        }
        QPoint point = control->rect().center();
        if (qobject_cast<const QCheckBox*>(control)) {
            point = QPoint(control->height() / 2, control->height() / 2);
        }
        point = control->mapTo(&popover, point);
        std::printf("%s %d %d\n", argv[i], devicePixels(point.x(), ratio), devicePixels(point.y(), ratio));
    }
    return 0;
}
