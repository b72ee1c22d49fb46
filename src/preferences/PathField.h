#pragma once

#include <QString>

// A place that shows a chosen path: the settings form's path fields, or a
// stand-in in tests.
class PathField {
public:
    virtual ~PathField() = default;

    virtual void setStringValue(const QString& text) = 0;
    // Shows the text in the theme's red, to flag a location that no longer resolves.
    virtual void setTextColorToSystemRed() = 0;
};
