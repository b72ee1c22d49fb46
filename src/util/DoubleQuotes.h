#pragma once

#include <QString>

// Text between double quotes, as the shell (and a desktop entry's Exec line,
// which follows the shell's rule) reads it: a backslash goes before each
// double quote, backslash, dollar sign and backquote, so the text is taken
// literally and as one word whatever it holds.
class DoubleQuotes {
public:
    static QString escape(const QString& text);
    // The escaped text with the quotes around it.
    static QString quote(const QString& text) { return u'"' + escape(text) + u'"'; }
};
