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

    // For tests: the parts. The path stands on a line of its own, cut in the
    // middle where it is long (the whole of it in its tooltip).
    QLabel* headline() const { return m_headline; }
    QLabel* path() const { return m_path; }
    QLabel* detail() const { return m_detail; }
    QPushButton* mendButton() const { return m_mend; }
    // The path in full, as the label shows it when there is room.
    const QString& fullPath() const { return m_fullPath; }

signals:
    void mendRequested(SetupState::Mend mend);

protected:
    void changeEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void applyColors();
    // The path cut to the width it gets.
    void fitLines();

    SetupState m_state;
    QLabel* m_headline = nullptr;
    QLabel* m_path = nullptr;
    QString m_fullPath;
    QLabel* m_detail = nullptr;
    QPushButton* m_mend = nullptr;
};
