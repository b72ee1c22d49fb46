#include <QApplication>
#include <QtGlobal>

#include "AppDelegate.h"
#include "platform/SettingsStore.h"
#include "platform/SystemLog.h"
#include "platform/TerminationSignals.h"

namespace {

// With no display to talk to, the program still watches and converts: it runs
// on Qt's offscreen platform, without a tray icon.
void chooseOffscreenWhenHeadless() {
    const bool platformChosen = qEnvironmentVariableIsSet("QT_QPA_PLATFORM");
    const bool hasDisplay = qEnvironmentVariableIsSet("DISPLAY") || qEnvironmentVariableIsSet("WAYLAND_DISPLAY");
    if (!platformChosen && !hasDisplay) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        SystemLog::write(QStringLiteral("No display found: running offscreen, without a tray icon"));
    }
}

}  // namespace

int main(int argc, char* argv[]) {
    chooseOffscreenWhenHeadless();

    QApplication application(argc, argv);
    QApplication::setOrganizationName(QString::fromLatin1(SettingsStore::kOrganization));
    QApplication::setOrganizationDomain(QString::fromLatin1(SettingsStore::kOrganizationDomain));
    QApplication::setApplicationName(QString::fromLatin1(SettingsStore::kApplication));
    QApplication::setApplicationDisplayName(QStringLiteral("Quorvik Buddy"));
    QApplication::setApplicationVersion(QStringLiteral(QUORVIK_VERSION));
    QApplication::setQuitOnLastWindowClosed(false);

    TerminationSignals terminationSignals;
    QObject::connect(&terminationSignals, &TerminationSignals::terminationRequested, &application,
                     &QCoreApplication::quit);

    AppDelegate appDelegate;
    appDelegate.applicationDidFinishLaunching();
    const int status = QApplication::exec();
    appDelegate.applicationWillTerminate();
    return status;
}
