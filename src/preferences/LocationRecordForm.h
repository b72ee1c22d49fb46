#pragma once

#include <QString>

#include "PathField.h"
#include "Preferences.h"

// The settings form's side of the stored locations: the only writer of a
// location record, and the reader that shows a record's path in its field.
class LocationRecordForm {
public:
    explicit LocationRecordForm(Preferences preferences = {}) : m_preferences(std::move(preferences)) {}

    // Records the chosen item under the key, whole, with a bookmark when one
    // can be made, and shows its path in the field.
    void selectedURL(const QString& path, const QString& key, PathField& textField);

    // Shows the stored path in the field. A field is left as it is when there
    // is no record. When sandboxed, a bookmark that no longer resolves turns
    // the text red.
    void loadPreferencesURLForKey(const QString& key, PathField& textField, bool isSandboxed) const;

private:
    Preferences m_preferences;
};
