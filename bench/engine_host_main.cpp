// The engine without the tray shell: a folder watcher with a delegate in a
// Qt Core event loop, reading the same settings as the program. The idle
// benchmark runs it beside the program to show what the shell itself costs.

#include <QCoreApplication>

#include "EngineHostDelegate.h"
#include "platform/core/SettingsStore.h"
#include "platform/desktop/TerminationSignals.h"
#include "watcher/QVFolderWatcher.h"

int main(int argc, char* argv[]) {
    QCoreApplication application(argc, argv);
    QCoreApplication::setOrganizationName(QString::fromLatin1(SettingsStore::kOrganization));
    QCoreApplication::setOrganizationDomain(QString::fromLatin1(SettingsStore::kOrganizationDomain));
    QCoreApplication::setApplicationName(QString::fromLatin1(SettingsStore::kApplication));

    TerminationSignals terminationSignals;
    QObject::connect(&terminationSignals, &TerminationSignals::terminationRequested, &application,
                     &QCoreApplication::quit);

    EngineHostDelegate delegate;
    QVFolderWatcher watcher(&delegate, false);
    return QCoreApplication::exec();
}
