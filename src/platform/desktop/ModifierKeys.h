#pragma once

#include <Qt>

// The modifier keys held on the keyboard at the moment of the call (not those
// of the event that led to it). Tests replace it with a stand-in.
class ModifierKeys {
public:
    virtual ~ModifierKeys() = default;

    virtual Qt::KeyboardModifiers current() const;
};
