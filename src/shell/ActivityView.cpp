/*
 * Shows the recent flight logs as a column of row widgets, made anew from the model's records
 * instead of being updated in place. Changes of the model or of the waiting state go to rebuild,
 * which works at once or, with the pointer over the list, leaves a pending mark that eventFilter
 * acts on at the viewport's Leave. rebuildNow empties the layout and refills it through makeRow,
 * and rows are found again by their flightLogPath property. The rows' buttons report clicks as
 * signals carrying a path. Two label classes fit long texts to the width the layout gives them.
 */
#include "ActivityView.h"

#include <QCheckBox>
#include <QEvent>
#include <QFileInfo>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextLayout>
#include <QVBoxLayout>
#include <algorithm>

#include "AccessibleTree.h"
#include "ActivityModel.h"
#include "FlightLogName.h"
#include "PlainToolTip.h"
#include "ThemeColors.h"
#include "platform/core/DateFormatter.h"

namespace {

// Pixels between two rows. rowHeight counts it too, so a change here also changes the height
// fitRows gives the list.
constexpr int kRowSpacing = 4;
constexpr int kFewestRows = 2;

// A label of one line whose text is cut with "…" to the width it gets; the
// whole text is in its tooltip.
class ElidedLabel : public QLabel {
public:
    ElidedLabel(QString text, Qt::TextElideMode mode, QWidget* parent)
        : QLabel(parent), m_full(std::move(text)), m_mode(mode) {
        setTextFormat(Qt::PlainText);
        // Ignored across: the text's own width makes no demand on the row, so a long name is cut
        // instead of widening the list.
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
        PlainToolTip::set(this, m_full);
        setText(m_full);
    }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QLabel::resizeEvent(event);
        // Cut from m_full each time, not from the text on show, so a label that grows wider gets
        // its letters back.
        setText(fontMetrics().elidedText(m_full, m_mode, width()));
    }

private:
    QString m_full;
    Qt::TextElideMode m_mode;
};

// A label of a few lines at most: a longer text is cut with "…" at the end of
// its last line. A click shows the whole text, and another click the few
// lines again; the tooltip always has the whole text. Its height follows its
// width, so the row is as tall as the lines it shows.
class ClampedLabel : public QLabel {
public:
    ClampedLabel(QString text, int lines, QWidget* parent)
        : QLabel(parent), m_full(std::move(text)), m_lines(lines) {
        setTextFormat(Qt::PlainText);
        // Any width is accepted, and the height is then worked out from it by heightForWidth. Word
        // wrap stays off: the line breaks come from fit, and so match the lines that were counted.
        QSizePolicy policy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
        PlainToolTip::set(this, m_full);
        setCursor(Qt::PointingHandCursor);
        setText(m_full);
    }

    bool hasHeightForWidth() const override { return true; }
    // Counts the lines linesAt would show at this width, so the height agrees with the text fit
    // sets. With a line spacing of 18 and no margin, a reason of five lines takes 36 pixels while
    // cut to two, and 90 once expanded.
    int heightForWidth(int width) const override {
        return static_cast<int>(linesAt(width).size()) * fontMetrics().lineSpacing() + 2 * margin();
    }
    QSize sizeHint() const override {
        // Before it is laid out, a width of a few words is supposed.
        const int width = this->width() > 0 ? this->width() : 30 * fontMetrics().averageCharWidth();
        return {QLabel::sizeHint().width(), heightForWidth(width)};
    }
    // One line high and no width, so the label can be squeezed without holding the row open.
    QSize minimumSizeHint() const override { return {0, fontMetrics().lineSpacing()}; }

protected:
    void mouseReleaseEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton) {
            // The order matters: fit and heightForWidth both read m_expanded, so it is switched
            // first. updateGeometry then has the layout ask for the new height.
            m_expanded = !m_expanded;
            fit();
            updateGeometry();
        }
        QLabel::mouseReleaseEvent(event);
    }
    void resizeEvent(QResizeEvent* event) override {
        QLabel::resizeEvent(event);
        fit();
    }

private:
    // The lines shown at the width: all of them when expanded; otherwise at
    // most the few, the last one cut to fit.
    QStringList linesAt(int width) const {
        QStringList shown;
        // Without a width there is nothing to break against, so the whole text counts as one line.
        if (width <= 0) {
            return {m_full};
        }
        QTextLayout layout(m_full, font());
        layout.beginLayout();
        for (int i = 0;; ++i) {
            QTextLine line = layout.createLine();
            if (!line.isValid()) {
                break;
            }
            line.setLineWidth(width);
            if (!m_expanded && i == m_lines - 1) {
                // Everything from this line's start, not just what fits on it, so that elidedText
                // can see there is more and add the "…". simplified turns line breaks into spaces,
                // keeping it one line.
                const QString rest = m_full.mid(line.textStart()).simplified();
                shown << fontMetrics().elidedText(rest, Qt::ElideRight, width);
                break;
            }
            // The space at which a line was broken belongs to that line, and trimming takes it
            // off.
            shown << m_full.mid(line.textStart(), line.textLength()).trimmed();
        }
        layout.endLayout();
        return shown;
    }

    void fit() {
        // Before the first layout the full text set by the constructor stays; the resize that
        // brings a width calls this again.
        if (width() > 0) {
            setText(linesAt(width()).join(u'\n'));
        }
    }

    QString m_full;
    int m_lines;
    bool m_expanded = false;
};

// A row's button: a flat push button no taller than a line of text.
QPushButton* smallButton(const QString& text, const QString& name, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    button->setObjectName(name);
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    const QFontMetrics metrics(button->font());
    // Sized from the text alone, not from the style's hint: a text 30 pixels wide, with an average
    // character of 7 and a font height of 17, gives a button of 44 by 21.
    button->setFixedSize(metrics.horizontalAdvance(text) + metrics.averageCharWidth() * 2,
                         metrics.height() + 4);
    return button;
}

// Parked counts as failed, so a log shown as "Set aside" also gets the red text and the Retry and
// Dismiss buttons.
bool hasFailed(FlightLogRecord::State state) {
    return state == FlightLogRecord::State::Failed || state == FlightLogRecord::State::Parked;
}

}  // namespace

ActivityView::ActivityView(QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);

    m_rows = new QWidget;
    // A list of flight logs to a screen reader, each row an item of it.
    AccessibleTree::setRole(m_rows, QAccessible::List);
    m_rows->setAccessibleName(QStringLiteral("Recent flight logs"));
    m_rowsLayout = new QVBoxLayout(m_rows);
    m_rowsLayout->setContentsMargins(0, 2, 0, 2);
    m_rowsLayout->setSpacing(kRowSpacing);
    // The stretch stays the last item for good. It pushes a few rows to the top, and rebuildNow
    // inserts before it and stops clearing when it alone is left.
    m_rowsLayout->addStretch(1);

    m_scroll = new QScrollArea(this);
    m_scroll->setObjectName(QStringLiteral("activityList"));
    // The rows' buttons take the focus, not the frame around them.
    m_scroll->setFocusPolicy(Qt::NoFocus);
    // The scroll area takes ownership of m_rows, which was made without a parent.
    m_scroll->setWidget(m_rows);
    // The rows get the viewport's width, which is what makes their labels cut their texts; with
    // the horizontal bar off there is no way to scroll sideways.
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setFrameShape(QFrame::StyledPanel);
    // eventFilter reads m_scroll, so the filter is installed after m_scroll is set.
    m_scroll->viewport()->installEventFilter(this);
    fitRows(kVisibleRows * rowHeight());
    layout->addWidget(m_scroll);

    auto* footer = new QHBoxLayout;
    m_notifications = new QCheckBox(QStringLiteral("Notifications"), this);
    m_notifications->setObjectName(QStringLiteral("chkNotificationsEnabled"));
    m_notifications->setToolTip(QStringLiteral(
        "Tell on the desktop when flight logs could not be converted, and how many a check converted"));
    m_notifications->setChecked(true);
    m_checkNow = new QPushButton(QStringLiteral("Check now"), this);
    m_checkNow->setObjectName(QStringLiteral("btnCheckNow"));
    connect(m_checkNow, &QPushButton::clicked, this, &ActivityView::checkNowRequested);
    m_feedback = new QLabel(this);
    m_feedback->setObjectName(QStringLiteral("lblCheckFeedback"));
    m_feedback->setTextFormat(Qt::PlainText);
    m_feedback->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // A long feedback text does not widen the view: the label gets what the other two leave, and
    // showFeedback puts the whole text in its tooltip.
    m_feedback->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    ThemeColors::setTextColor(m_feedback, ThemeColors::secondaryLabel(palette()));
    footer->addWidget(m_notifications);
    footer->addWidget(m_feedback, 1);
    footer->addWidget(m_checkNow);
    layout->addLayout(footer);

    // No model is set yet, so this puts up the line for an empty list.
    rebuildNow();
}

// A row's two text lines and the gap after it. A row with a reason is taller, so fewer of those
// fit in the same height.
int ActivityView::rowHeight() const {
    return 2 * fontMetrics().lineSpacing() + kRowSpacing;
}

int ActivityView::listHeight() const {
    return m_scroll->maximumHeight();  // the fixed height the list is given
}

void ActivityView::fitRows(int room) {
    // A steady height whatever the number of rows, so the popover does not
    // jump: room for six rows of two lines, or fewer where the screen is
    // small (never fewer than two).
    m_visibleRows = std::clamp(room / rowHeight(), kFewestRows, kVisibleRows);
    // The 4 is the rows layout's top and bottom margin of 2 each; the frame is added on both
    // sides.
    m_scroll->setFixedHeight(m_visibleRows * rowHeight() + 4 + 2 * m_scroll->frameWidth());
    // Laid out again at once instead of at the next event, so the view's sizes are right as soon
    // as this returns.
    if (layout()) {
        layout()->invalidate();
        layout()->activate();
    }
}

// Null is accepted and leaves an empty list. The old model is disconnected first, so its changes
// no longer reach this view.
void ActivityView::setModel(ActivityModel* model) {
    if (m_model) {
        disconnect(m_model, nullptr, this, nullptr);
    }
    m_model = model;
    if (m_model) {
        connect(m_model, &ActivityModel::changed, this, &ActivityView::rebuild);
    }
    // Not held back by the pointer, unlike a change within one model: the rows of the former model
    // must not stay.
    rebuildNow();
}

void ActivityView::setWaitingForSetup(bool waiting) {
    if (waiting != m_waitingForSetup) {
        m_waitingForSetup = waiting;
        rebuild();
    }
}

void ActivityView::showFeedback(const QString& text) {
    m_feedback->setText(text);
    PlainToolTip::set(m_feedback, text);
}

QString ActivityView::stateText(FlightLogRecord::State state) {
    switch (state) {
        // Held reads the same as Waiting: a row does not show the difference between the two.
        case FlightLogRecord::State::Waiting:
        case FlightLogRecord::State::Held:
            return QStringLiteral("Waiting");
        case FlightLogRecord::State::StillArriving:
            return QStringLiteral("Still arriving");
        case FlightLogRecord::State::Converting:
            return QStringLiteral("Converting");
        case FlightLogRecord::State::Converted:
            return QStringLiteral("Converted");
        case FlightLogRecord::State::Failed:
            return QStringLiteral("Failed");
        case FlightLogRecord::State::Parked:
            return QStringLiteral("Set aside");
        case FlightLogRecord::State::Skipped:
            return QStringLiteral("Skipped");
        case FlightLogRecord::State::Dismissed:
            return QStringLiteral("Dismissed");
    }
    // Reached by a value outside the enumeration; the switch has no default, so a compiler can
    // point out a state that was added without words.
    return {};
}

// Both dates are compared in local time. A copy begun at 23:50 and looked at 00:10 is no longer
// from today, so its date is shown as well. Without a valid arrivingSince the plain words for the
// state are used. makeRow asks once, so the text stands until the row is rebuilt.
QString ActivityView::stateLine(const FlightLogRecord& record, const QDateTime& now) {
    if (record.state == FlightLogRecord::State::StillArriving && record.arrivingSince.isValid()) {
        const QDateTime since = record.arrivingSince.toLocalTime();
        const bool today = since.date() == now.toLocalTime().date();
        return QStringLiteral("Still arriving since %1")
            .arg(today ? DateFormatter::shortTime(since)
                       : DateFormatter::shortDate(since) + u' ' + DateFormatter::shortTime(since));
    }
    return stateText(record.state);
}

int ActivityView::rowCount() const {
    int rows = 0;
    for (int i = 0; i < m_rowsLayout->count(); ++i) {
        const QWidget* widget = m_rowsLayout->itemAt(i)->widget();
        // The stretch has no widget and the line for an empty list has no path, so neither is
        // counted. A dismissed row is hidden but still in the layout, and counts until the next
        // rebuild.
        rows += widget && widget->property("flightLogPath").isValid() ? 1 : 0;
    }
    return rows;
}

// Searches the layout, not the children of m_rows: rows that were taken out but await deletion are
// still children and must not be found.
QWidget* ActivityView::row(const QString& flightLogPath) const {
    for (int i = 0; i < m_rowsLayout->count(); ++i) {
        QWidget* widget = m_rowsLayout->itemAt(i)->widget();
        if (widget && widget->property("flightLogPath").toString() == flightLogPath) {
            return widget;
        }
    }
    return nullptr;
}

QPushButton* ActivityView::rowButton(const QString& flightLogPath, const QString& objectName) const {
    QWidget* found = row(flightLogPath);
    return found ? found->findChild<QPushButton*>(objectName) : nullptr;
}

QLabel* ActivityView::rowLabel(const QString& flightLogPath, const QString& objectName) const {
    QWidget* found = row(flightLogPath);
    return found ? found->findChild<QLabel*>(objectName) : nullptr;
}

bool ActivityView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_scroll->viewport()) {
        if (event->type() == QEvent::Enter) {
            m_pointerInside = true;
        } else if (event->type() == QEvent::Leave) {
            m_pointerInside = false;
            // Catches up on what rebuild put off. However many changes came meanwhile, one rebuild
            // from the current records covers them.
            if (m_rebuildPending) {
                rebuildNow();
            }
        }
    }
    // The event is watched, not consumed, so the viewport still gets it.
    return QWidget::eventFilter(watched, event);
}

void ActivityView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    m_scroll->verticalScrollBar()->setValue(0);
}

void ActivityView::rebuild() {
    // Under the pointer the rows stay where they are: a click on its way to
    // one must reach that one.
    if (m_pointerInside) {
        m_rebuildPending = true;
        return;
    }
    rebuildNow();
}

// Replaces the rows whatever the pointer does, and clears the pending mark, so a later Leave does
// not repeat the work.
void ActivityView::rebuildNow() {
    m_rebuildPending = false;
    while (m_rowsLayout->count() > 1) {
        // Later: the row's own button may be the one whose click led here.
        QLayoutItem* item = m_rowsLayout->takeAt(0);
        // Deleting the layout item does not delete its widget, so the old row is hidden at once
        // and deleted once control is back in the event loop.
        if (QWidget* old = item->widget()) {
            old->hide();
            old->deleteLater();
        }
        delete item;
    }
    QList<FlightLogRecord> records;
    // m_model is a QPointer: a model destroyed in the meantime reads as null and leaves the list
    // empty.
    if (m_model) {
        for (const FlightLogRecord& record : m_model->records()) {
            // Dropped before the check for an empty list, so a book with nothing but dismissed
            // logs shows the line for an empty list.
            if (record.state != FlightLogRecord::State::Dismissed) {
                records.append(record);
            }
        }
    }
    if (records.isEmpty()) {
        auto* empty = new QLabel(m_waitingForSetup
                                     ? QStringLiteral("Flight logs wait until the problem above is mended")
                                     : QStringLiteral("No flight logs seen yet"),
                                 m_rows);
        empty->setObjectName(QStringLiteral("lblEmpty"));
        empty->setTextFormat(Qt::PlainText);
        ThemeColors::setTextColor(empty, ThemeColors::secondaryLabel(palette()));
        m_rowsLayout->insertWidget(0, empty);
        return;
    }
    for (qsizetype i = 0; i < records.size(); ++i) {
        // Inserted at its own index, which keeps the model's order and leaves the stretch behind
        // the rows.
        m_rowsLayout->insertWidget(static_cast<int>(i), makeRow(records[i]));
    }
}

QWidget* ActivityView::makeRow(const FlightLogRecord& record) {
    using State = FlightLogRecord::State;
    auto* rowWidget = new QWidget(m_rows);
    // The key by which row and rowCount recognise a flight log's row.
    rowWidget->setProperty("flightLogPath", record.flightLogPath);
    AccessibleTree::setRole(rowWidget, QAccessible::ListItem);
    auto* layout = new QHBoxLayout(rowWidget);
    layout->setContentsMargins(6, 0, 2, 0);
    layout->setSpacing(2);

    const bool failed = hasFailed(record.state);
    const QString fileName = QFileInfo(record.flightLogPath).fileName();
    const QString flightTime = FlightLogName::flightTimeText(fileName);
    const QColor secondary = ThemeColors::secondaryLabel(palette());

    // The flight's date and time leads; a name DJI's pattern does not fit is
    // its own title. Below it what became of the log, and its file name.
    auto* text = new QVBoxLayout;
    text->setSpacing(0);
    auto* title = new ElidedLabel(flightTime.isEmpty() ? fileName : flightTime, Qt::ElideMiddle, rowWidget);
    title->setObjectName(QStringLiteral("lblFlight"));
    // Replaces the tooltip the label gave itself, the bare title, with the full path.
    PlainToolTip::set(title, record.flightLogPath);
    QFont titleFont = title->font();
    titleFont.setBold(true);
    // Set before the row is laid out: ElidedLabel measures its text on a resize, and so measures
    // it in bold.
    title->setFont(titleFont);
    text->addWidget(title);
    auto* second = new QHBoxLayout;
    second->setSpacing(6);
    auto* state = new QLabel(stateLine(record), rowWidget);
    state->setObjectName(QStringLiteral("lblState"));
    state->setTextFormat(Qt::PlainText);
    ThemeColors::setTextColor(state, failed ? ThemeColors::systemRed(palette()) : secondary);
    second->addWidget(state);
    if (!flightTime.isEmpty()) {
        auto* name = new ElidedLabel(fileName, Qt::ElideMiddle, rowWidget);
        name->setObjectName(QStringLiteral("lblName"));
        PlainToolTip::set(name, record.flightLogPath);
        ThemeColors::setTextColor(name, secondary);
        // The name takes the width the state leaves and is cut in the middle, which keeps its
        // beginning and its ending readable.
        second->addWidget(name, 1);
    } else {
        second->addStretch(1);
    }
    text->addLayout(second);
    // Read out as the row shows it: the flight, what became of it, its name.
    rowWidget->setAccessibleName((flightTime.isEmpty() ? QStringList{fileName, state->text()}
                                                       : QStringList{flightTime, state->text(), fileName})
                                     .join(QStringLiteral(", ")));
    if (!record.reason.isEmpty()) {
        auto* reason = new ClampedLabel(record.reason, kReasonLines, rowWidget);
        reason->setObjectName(QStringLiteral("lblReason"));
        ThemeColors::setTextColor(reason, failed ? ThemeColors::systemRed(palette()) : secondary);
        text->addWidget(reason);
    }
    layout->addLayout(text, 1);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(0);
    // A copy for the buttons' handlers, which run long after the record passed in here may be
    // gone.
    const QString path = record.flightLogPath;
    QPushButton* show = smallButton(QStringLiteral("Show"), QStringLiteral("btnShowInFolder"), rowWidget);
    show->setToolTip(QStringLiteral("Show in folder"));
    // Each action names its flight log to a screen reader, which reads the
    // buttons of many rows one after another.
    show->setAccessibleName(QStringLiteral("Show %1 in its folder").arg(fileName));
    connect(show, &QPushButton::clicked, this, [this, path] { emit showInFolderRequested(path); });
    buttons->addWidget(show);
    // Both are asked for: a converted log without a CSV path has nothing to open.
    if (record.state == State::Converted && !record.csvPath.isEmpty()) {
        QPushButton* open = smallButton(QStringLiteral("Open CSV"), QStringLiteral("btnOpenCsv"), rowWidget);
        open->setAccessibleName(QStringLiteral("Open the CSV of %1").arg(fileName));
        connect(open, &QPushButton::clicked, this,
                [this, csv = record.csvPath] { emit openCsvRequested(csv); });
        buttons->addWidget(open);
    }
    if (failed) {
        QPushButton* retry = smallButton(QStringLiteral("Retry"), QStringLiteral("btnRetry"), rowWidget);
        retry->setAccessibleName(QStringLiteral("Retry %1").arg(fileName));
        connect(retry, &QPushButton::clicked, this, [this, path] { emit retryRequested(path); });
        buttons->addWidget(retry);
        QPushButton* dismiss =
            smallButton(QStringLiteral("Dismiss"), QStringLiteral("btnDismiss"), rowWidget);
        dismiss->setAccessibleName(QStringLiteral("Dismiss %1").arg(fileName));
        dismiss->setToolTip(
            QStringLiteral("Set this flight log aside: it is not shown or tried again until it "
                           "changes"));
        // The row goes at once, also under the pointer that clicked it.
        connect(dismiss, &QPushButton::clicked, this, [this, path, rowWidget] {
            rowWidget->hide();
            emit dismissRequested(path);
        });
        buttons->addWidget(dismiss);
    }
    if (record.state == State::StillArriving) {
        QPushButton* convert =
            smallButton(QStringLiteral("Convert now"), QStringLiteral("btnConvertNow"), rowWidget);
        convert->setAccessibleName(QStringLiteral("Convert %1 now").arg(fileName));
        convert->setToolTip(QStringLiteral("Convert it as it is, without waiting for the rest of its copy"));
        connect(convert, &QPushButton::clicked, this, [this, path] { emit convertNowRequested(path); });
        buttons->addWidget(convert);
    }
    layout->addLayout(buttons);
    // Keeps the buttons beside the title when a reason, above all an expanded one, makes the row
    // tall.
    layout->setAlignment(buttons, Qt::AlignTop);
    return rowWidget;
}
