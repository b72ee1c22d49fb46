#pragma once

#include <QString>

#include "PathField.h"
#include "WatcherSettings.h"

// The settings form's side of the stored locations: the only maker of a
// location record, and the reader that shows a record's path in its field.
class LocationRecordForm {
public:
    // Records the chosen item under the key in the settings, whole, with a
    // bookmark when one can be made, and shows its path in the field.
    static void selectedURL(const QString& path, const QString& key, PathField& textField,
                            WatcherSettings& settings);

    // Shows the path of the settings' record under the key in the field. A
    // field is left as it is when there is no record. When sandboxed, a
    // bookmark that no longer resolves turns the text red.
    static void loadPreferencesURLForKey(const QString& key, PathField& textField, bool isSandboxed,
                                         const WatcherSettings& settings);
};
