#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QLocale>

#include "OwnWorkingFolder.h"
#include "platform/core/ChildProcess.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    QCoreApplication application(argc, argv);
    const OwnWorkingFolder workingFolder;
    // Runs that cannot have a PID namespace are supervised by the program built beside this one.
    ChildProcess::setSupervisorPath(QStringLiteral(QUORVIK_SUPERVISOR_BINARY));
    // Status lines and hashes are formatted in the default locale; fix it so
    // the tests read the same everywhere.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    return RUN_ALL_TESTS();
}
