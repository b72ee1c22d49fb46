/*
 * Escapes in a single pass, so an added backslash is not escaped again: a$b becomes a\$b.
 */
#include "DoubleQuotes.h"

QString DoubleQuotes::escape(const QString& text) {
    QString escaped;
    escaped.reserve(text.size() + 8);
    for (const QChar c : text) {
        if (c == u'"' || c == u'\\' || c == u'$' || c == u'`') {
            escaped.append(u'\\');
        }
        escaped.append(c);
    }
    return escaped;
}
