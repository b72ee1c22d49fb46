#include <QApplication>
#include <QtGlobal>

#include "AccessibleTree.h"
#include "AppDelegate.h"
#include "CommandLine.h"
#include "RemoteRequests.h"
#include "platform/core/AppPaths.h"
#include "platform/core/SettingsStore.h"
#include "platform/core/SystemLog.h"
#include "platform/desktop/DesktopIdentity.h"
#include "platform/desktop/QuitDeadline.h"
#include "platform/desktop/SingleInstance.h"
#include "platform/desktop/TerminationSignals.h"

namespace {

// With no display to talk to, the program still watches and converts: it runs
// on Qt's offscreen platform, without a tray icon.
void chooseOffscreenWhenHeadless() {
    const bool platformChosen = qEnvironmentVariableIsSet("QT_QPA_PLATFORM");
    const bool hasDisplay =
        qEnvironmentVariableIsSet("DISPLAY") || qEnvironmentVariableIsSet("WAYLAND_DISPLAY");
    if (!platformChosen && !hasDisplay) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        SystemLog::write(QStringLiteral("No display found: running offscreen, without a tray icon"));
    }
}

// What Qt itself says goes where the program's own lines go, the same way:
// a standard error that nobody reads then never holds the program (Qt would
// block writing it), and the system log has it too.
void logQtMessage(QtMsgType type, const QMessageLogContext& /*context*/, const QString& message) {
    if (type != QtDebugMsg) {
        SystemLog::write(QStringLiteral("Qt: ") + message);
    }
}

}  // namespace

int main(int argc, char* argv[]) {
    TerminationSignals::ignoreBrokenPipes();
    qInstallMessageHandler(logQtMessage);
    // Help, version, a wrong option and the requests to the running program
    // are dealt with before anything needs a display.
    const CommandLine commandLine = CommandLine::parse(argc, argv);
    if (commandLine.action() != CommandLine::Action::Run) {
        return commandLine.runWithoutDisplay(argc, argv);
    }
    chooseOffscreenWhenHeadless();
    // Made first and gone last: once the program is asked to quit, it ends
    // within a few seconds even when a thread can never be joined.
    QuitDeadline quitDeadline;

    QApplication application(argc, argv);
    // Before any window, and after Qt's own (the last one installed is
    // asked first), so that screen readers find the windows as this
    // program presents them.
    AccessibleTree::install();
    QApplication::setOrganizationName(QString::fromLatin1(SettingsStore::kOrganization));
    QApplication::setOrganizationDomain(QString::fromLatin1(SettingsStore::kOrganizationDomain));
    QApplication::setApplicationName(QString::fromLatin1(SettingsStore::kApplication));
    QApplication::setApplicationDisplayName(QStringLiteral("Quorvik Buddy"));
    QApplication::setApplicationVersion(QStringLiteral(QUORVIK_VERSION));
    QApplication::setQuitOnLastWindowClosed(false);
    DesktopIdentity::apply();

    TerminationSignals terminationSignals;
    QObject::connect(&terminationSignals, &TerminationSignals::terminationRequested, &application,
                     &QCoreApplication::quit);

    // One program per settings file: a second start shows the running one's
    // window instead of adding a second watcher on the same folder.
    SingleInstance instance(AppPaths::settingsFile());
    switch (instance.start()) {
        case SingleInstance::Role::AlreadyRunning:
            if (instance.lastError().isEmpty()) {
                SystemLog::write(
                    QStringLiteral("Quorvik Buddy is already running: showing its window instead"));
            } else {
                SystemLog::write(
                    QStringLiteral("Quorvik Buddy is already running for %1, but could not be asked "
                                   "for its window (%2): not starting a second one")
                        .arg(instance.key(), instance.lastError()));
            }
            return 0;
        case SingleInstance::Role::Unavailable:
            // Two programs on one folder would convert and trash each
            // other's flight logs: without the lock, none starts.
            SystemLog::write(
                QStringLiteral("Cannot make sure that Quorvik Buddy runs only once for %1 (%2): not starting")
                    .arg(instance.key(), instance.lastError()));
            return 1;
        case SingleInstance::Role::Primary:
            if (!instance.isListening()) {
                SystemLog::write(
                    QStringLiteral("Later starts of Quorvik Buddy cannot reach this one (%1); they "
                                   "still will not start a second one")
                        .arg(instance.lastError()));
            }
            break;
    }

    AppDelegate appDelegate;
    QObject::connect(&instance, &SingleInstance::activationRequested, &appDelegate, [&appDelegate] {
        SystemLog::write(QStringLiteral("Another start of Quorvik Buddy asked for its window"));
        appDelegate.showQuorvikBuddyPopover();
    });
    RemoteRequests remoteRequests(appDelegate);
    instance.setRequestHandler(
        [&remoteRequests](const QByteArray& request) { return remoteRequests.answer(request); });
    appDelegate.applicationDidFinishLaunching();
    const int status = QApplication::exec();
    QuitDeadline::arm(status);
    appDelegate.applicationWillTerminate();
    return status;
}
