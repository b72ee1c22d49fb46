#pragma once

#include <QFrame>

#include "watcher/SetupState.h"

class QLabel;
class QPushButton;

// The band at the top of the popover that tells what stands in the way of
// the work as a whole (the folder, the converter, Quorvik), in words, with
// the one action that mends it: Choose folder…, Choose converter…, or the
// way to Quorvik. Hidden while all is well. Its texts are plain text: a path
// never turns into markup.
class SetupBanner : public QFrame {
    Q_OBJECT

public:
    explicit SetupBanner(QWidget* parent = nullptr);

    void setState(const SetupState& state);
    const SetupState& state() const { return m_state; }

    // The button's words for a mend.
    static QString mendText(SetupState::Mend mend);

    // For tests: the parts.
    QLabel* headline() const { return m_headline; }
    QLabel* detail() const { return m_detail; }
    QPushButton* mendButton() const { return m_mend; }

signals:
    void mendRequested(SetupState::Mend mend);

protected:
    void changeEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void applyColors();

    SetupState m_state;
    QLabel* m_headline = nullptr;
    QLabel* m_detail = nullptr;
    QPushButton* m_mend = nullptr;
};
