#pragma once

#include <QString>
#include <QtGlobal>
#include <optional>

#include "preferences/WatcherSettings.h"

// Whether the stand-in converters tell this test what they did: they write
// into files of the test's own that these variables name, outside their
// working folder, where a confined converter may not write. A test that
// reads them runs its converter unconfined; every other test runs it
// confined, as the program does by default. (QUORVIK_TEST_RELEASE and
// QUORVIK_TEST_MENDED are only looked at, which a confined converter may.)
inline bool standInsReportToTheTest() {
    for (const char* name : {"QUORVIK_TEST_CALLS", "QUORVIK_TEST_WORKDIR", "QUORVIK_TEST_PIDFILE",
                             "QUORVIK_TEST_STARTED", "QUORVIK_TEST_READ", "QUORVIK_TEST_FILL"}) {
        if (qEnvironmentVariableIsSet(name)) {
            return true;
        }
    }
    return false;
}

// Settings that watch the folder with the converter, in verbose mode so that
// every step leaves its line; everything else at its default, but for the
// confinement when the stand-ins report to the test (see above). Tests
// change what they need before saving.
inline WatcherSettings watchingSettings(const QString& folder, const QString& converter) {
    WatcherSettings settings;
    settings.enabled = true;
    settings.verboseLogging = true;
    settings.folderURL = LocationRecord{folder, std::nullopt};
    settings.conversionUtilityURL = LocationRecord{converter, std::nullopt};
    settings.confineConverter = !standInsReportToTheTest();
    return settings;
}
