#pragma once

#include <QDateTime>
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

// The popover's list of recent flight logs, newest first, as a pilot reads
// it: the flight's date and time from DJI's name first, the file name below
// it, then what became of the log and, for a failure, why (two lines, the
// whole text on a click or in the tooltip). At least six rows show where the
// screen has room; the rest scroll. Each row offers what fits its state:
// Show in folder always, Open CSV once converted, Retry and Dismiss once
// failed, Convert now while it waits for the rest of its copy.
// Below the list: the Notifications switch, a word on what the last check
// asked for came to, and Check now.
//
// The list follows the model while it is shown, except under the pointer: a
// row never moves away from a click that is on its way to it, and the list is
// brought up to date when the pointer leaves. It opens at the top. What the
// buttons do is left to whoever listens to the signals. Every text that comes
// from outside (names, paths, reasons) is shown as plain text.
class ActivityView : public QWidget {
    Q_OBJECT

public:
    // How many rows show before the list scrolls, where the screen has room.
    static constexpr int kVisibleRows = 6;
    // How many lines of a reason show before the rest is asked for.
    static constexpr int kReasonLines = 2;

    explicit ActivityView(QWidget* parent = nullptr);

    void setModel(ActivityModel* model);
    // A word beside Check now on what a check asked for came to.
    void showFeedback(const QString& text);
    // What the list says while it has no flight log to show: none seen yet,
    // or, while the setup holds the work up, that they wait for it.
    void setWaitingForSetup(bool waiting);

    // The words for a state, as a row shows them.
    static QString stateText(FlightLogRecord::State state);
    // What a row says of the record: its state, and for a log still being
    // copied in, since when (its time alone when that was on the day of now).
    static QString stateLine(const FlightLogRecord& record,
                             const QDateTime& now = QDateTime::currentDateTime());

    // For tests: a row's control of the flight log at the path, or none.
    QPushButton* rowButton(const QString& flightLogPath, const QString& objectName) const;
    QLabel* rowLabel(const QString& flightLogPath, const QString& objectName) const;
    QPushButton* checkNowButton() const { return m_checkNow; }
    QCheckBox* notificationsBox() const { return m_notifications; }
    QLabel* feedbackLabel() const { return m_feedback; }
    QScrollArea* scrollArea() const { return m_scroll; }
    int rowCount() const;
    // How many rows the list shows before it scrolls.
    int visibleRows() const { return m_visibleRows; }
    // The list's own height, and the height it may take: as many rows as fit
    // (at most kVisibleRows, never fewer than two).
    int listHeight() const;
    void fitRows(int room);

signals:
    void showInFolderRequested(const QString& flightLogPath);
    void openCsvRequested(const QString& csvPath);
    void retryRequested(const QString& flightLogPath);
    void dismissRequested(const QString& flightLogPath);
    void convertNowRequested(const QString& flightLogPath);
    void checkNowRequested();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void rebuild();
    void rebuildNow();
    QWidget* makeRow(const FlightLogRecord& record);
    QWidget* row(const QString& flightLogPath) const;
    int rowHeight() const;

    QPointer<ActivityModel> m_model;
    QScrollArea* m_scroll = nullptr;
    QWidget* m_rows = nullptr;
    QVBoxLayout* m_rowsLayout = nullptr;
    QCheckBox* m_notifications = nullptr;
    QPushButton* m_checkNow = nullptr;
    QLabel* m_feedback = nullptr;
    int m_visibleRows = kVisibleRows;
    bool m_pointerInside = false;
    bool m_waitingForSetup = false;
    bool m_rebuildPending = false;
};
