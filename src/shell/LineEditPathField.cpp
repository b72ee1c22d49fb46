#include "LineEditPathField.h"

#include <QLineEdit>

#include "ThemeColors.h"

void LineEditPathField::setStringValue(const QString& text) {
    m_lineEdit->setText(text);
    m_lineEdit->setToolTip(text);  // a long path is cut off in the field
}

void LineEditPathField::setTextColorToSystemRed() {
    ThemeColors::setTextColor(m_lineEdit, ThemeColors::systemRed(m_lineEdit->palette()));
}
