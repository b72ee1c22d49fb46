#include <gtest/gtest.h>

#include <QApplication>
#include <QLocale>

#include "OwnWorkingFolder.h"
#include "platform/core/ChildProcess.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication application(argc, argv);
    const OwnWorkingFolder workingFolder;
    // Runs that cannot have a PID namespace are supervised by the program built beside this one.
    ChildProcess::setSupervisorPath(QStringLiteral(QUORVIK_SUPERVISOR_BINARY));
    QApplication::setQuitOnLastWindowClosed(false);
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    return RUN_ALL_TESTS();
}
