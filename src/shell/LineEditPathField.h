#pragma once

#include "preferences/PathField.h"

class QLineEdit;

// Lets the stored-location reader and writer show a path in one of the
// popover's path fields.
class LineEditPathField final : public PathField {
public:
    explicit LineEditPathField(QLineEdit* lineEdit) : m_lineEdit(lineEdit) {}

    void setStringValue(const QString& text) override;
    void setTextColorToSystemRed() override;

private:
    QLineEdit* m_lineEdit;
};
