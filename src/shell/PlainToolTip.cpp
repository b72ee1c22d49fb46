/*
 * Escapes text and wraps it as rich text for tooltips.
 */
#include "PlainToolTip.h"

#include <QWidget>

QString PlainToolTip::of(const QString& text) {
    if (text.isEmpty()) {
        return {};
    }
    QString escaped = text.toHtmlEscaped();
    // Done after the escaping, which would otherwise turn the break tags into visible text.
    escaped.replace(u'\n', QStringLiteral("<br>"));
    return QStringLiteral("<qt>") + escaped + QStringLiteral("</qt>");
}

void PlainToolTip::set(QWidget* widget, const QString& text) {
    widget->setToolTip(of(text));
    widget->setAccessibleDescription(text);
}
