#pragma once

#include <QString>
#include <optional>

#include "SetupState.h"

// The words of the watcher's validity test for a judged setup: what the first
// problem of the folder or the converter says in the watcher's log. The
// problems the user must mend in the settings (a Trash folder, a folder that
// does not answer, a converter that is not a full path or cannot run) are
// refusals, told in the system log once outside verbose mode; the others are
// ordinary watcher log lines. The companion is not part of the test.
class ValidityTest {
public:
    struct Finding {
        QString message;
        bool refusal = false;
    };

    // None when the folder and the converter are usable.
    static std::optional<Finding> of(const SetupState& setup);
};
