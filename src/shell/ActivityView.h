#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

#include "watcher/FlightLogRecord.h"

class ActivityModel;
class QCheckBox;
class QLabel;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

// The popover's list of recent flight logs: one compact row each, newest
// first, with what became of the log and, for a failure, why; a handful
// show and the rest scroll. Each row offers what fits its state: Show in
// folder always, Open CSV once converted, Retry once failed or set aside.
// Below the list: the Notifications switch and Check now.
//
// The list follows the model while it is shown. What the buttons do is left
// to whoever listens to the signals.
class ActivityView : public QWidget {
    Q_OBJECT

public:
    // How many rows show before the list scrolls.
    static constexpr int kVisibleRows = 3;

    explicit ActivityView(QWidget* parent = nullptr);

    void setModel(ActivityModel* model);
    void setNotificationsEnabled(bool enabled);
    // A word beside Check now on what a check asked for came to.
    void showFeedback(const QString& text);
    QLabel* feedbackLabel() const { return m_feedback; }

    // The words for a state, as a row shows them.
    static QString stateText(FlightLogRecord::State state);

    // For tests: the row buttons of the flight log at the path, or none.
    QPushButton* rowButton(const QString& flightLogPath, const QString& objectName) const;
    QPushButton* checkNowButton() const { return m_checkNow; }
    QCheckBox* notificationsBox() const { return m_notifications; }
    int rowCount() const;

signals:
    void showInFolderRequested(const QString& flightLogPath);
    void openCsvRequested(const QString& csvPath);
    void retryRequested(const QString& flightLogPath);
    void checkNowRequested();
    void notificationsToggled(bool enabled);

private:
    void rebuild();
    QWidget* makeRow(const FlightLogRecord& record);

    QPointer<ActivityModel> m_model;
    QScrollArea* m_scroll = nullptr;
    QWidget* m_rows = nullptr;
    QVBoxLayout* m_rowsLayout = nullptr;
    QCheckBox* m_notifications = nullptr;
    QPushButton* m_checkNow = nullptr;
    QLabel* m_feedback = nullptr;
};
