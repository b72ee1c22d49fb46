#include "ActivityView.h"

#include <QCheckBox>
#include <QFileInfo>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "ActivityModel.h"
#include "PlainToolTip.h"
#include "ThemeColors.h"

namespace {

constexpr int kRowSpacing = 2;

// A label of one line whose text is cut with "…" to the width it gets; the
// whole text is in its tooltip.
class ElidedLabel : public QLabel {
public:
    ElidedLabel(QString text, Qt::TextElideMode mode, QWidget* parent)
        : QLabel(parent), m_full(std::move(text)), m_mode(mode) {
        setTextFormat(Qt::PlainText);
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
        setToolTip(m_full);
        setText(m_full);
    }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QLabel::resizeEvent(event);
        setText(fontMetrics().elidedText(m_full, m_mode, width()));
    }

private:
    QString m_full;
    Qt::TextElideMode m_mode;
};

// A row's button: a flat push button no taller than a line of text.
QPushButton* smallButton(const QString& text, const QString& name, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    button->setObjectName(name);
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    const QFontMetrics metrics(button->font());
    button->setFixedSize(metrics.horizontalAdvance(text) + metrics.averageCharWidth() * 2,
                         metrics.height() + 4);
    return button;
}

}  // namespace

ActivityView::ActivityView(QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);

    m_rows = new QWidget;
    m_rowsLayout = new QVBoxLayout(m_rows);
    m_rowsLayout->setContentsMargins(0, 0, 0, 0);
    m_rowsLayout->setSpacing(kRowSpacing);
    m_rowsLayout->addStretch(1);

    m_scroll = new QScrollArea(this);
    m_scroll->setObjectName(QStringLiteral("activityList"));
    m_scroll->setWidget(m_rows);
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setFrameShape(QFrame::StyledPanel);
    // A steady height whatever the number of rows: the popover does not jump.
    const int rowHeight = 2 * fontMetrics().height();
    m_scroll->setFixedHeight(kVisibleRows * (rowHeight + kRowSpacing) + 2 * m_scroll->frameWidth());
    layout->addWidget(m_scroll);

    auto* footer = new QHBoxLayout;
    m_notifications = new QCheckBox(QStringLiteral("Notifications"), this);
    m_notifications->setObjectName(QStringLiteral("chkNotificationsEnabled"));
    m_notifications->setToolTip(QStringLiteral(
        "Tell on the desktop when a flight log could not be converted, and how many a check converted"));
    m_notifications->setChecked(true);
    connect(m_notifications, &QCheckBox::clicked, this, &ActivityView::notificationsToggled);
    m_checkNow = new QPushButton(QStringLiteral("Check now"), this);
    m_checkNow->setObjectName(QStringLiteral("btnCheckNow"));
    connect(m_checkNow, &QPushButton::clicked, this, &ActivityView::checkNowRequested);
    m_feedback = new QLabel(this);
    m_feedback->setObjectName(QStringLiteral("lblCheckFeedback"));
    m_feedback->setTextFormat(Qt::PlainText);
    m_feedback->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_feedback->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    ThemeColors::setTextColor(m_feedback, ThemeColors::secondaryLabel(palette()));
    footer->addWidget(m_notifications);
    footer->addWidget(m_feedback, 1);
    footer->addWidget(m_checkNow);
    layout->addLayout(footer);

    rebuild();
}

void ActivityView::setModel(ActivityModel* model) {
    if (m_model) {
        disconnect(m_model, nullptr, this, nullptr);
    }
    m_model = model;
    if (m_model) {
        connect(m_model, &ActivityModel::changed, this, &ActivityView::rebuild);
    }
    rebuild();
}

void ActivityView::showFeedback(const QString& text) {
    m_feedback->setText(text);
    m_feedback->setToolTip(PlainToolTip::of(text));
}

void ActivityView::setNotificationsEnabled(bool enabled) {
    m_notifications->setChecked(enabled);
}

QString ActivityView::stateText(FlightLogRecord::State state) {
    switch (state) {
        case FlightLogRecord::State::Waiting:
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
        case FlightLogRecord::State::Held:
            return QStringLiteral("Waiting");
    }
    return {};
}

int ActivityView::rowCount() const {
    return m_rowsLayout->count() - 1;  // the stretch at the end
}

QPushButton* ActivityView::rowButton(const QString& flightLogPath, const QString& objectName) const {
    for (int i = 0; i < rowCount(); ++i) {
        QWidget* row = m_rowsLayout->itemAt(i)->widget();
        if (row && row->property("flightLogPath").toString() == flightLogPath) {
            return row->findChild<QPushButton*>(objectName);
        }
    }
    return nullptr;
}

void ActivityView::rebuild() {
    while (m_rowsLayout->count() > 1) {
        // Later: the row's own button may be the one whose click led here.
        QLayoutItem* item = m_rowsLayout->takeAt(0);
        if (QWidget* row = item->widget()) {
            row->hide();
            row->deleteLater();
        }
        delete item;
    }
    const QList<FlightLogRecord> records = m_model ? m_model->records() : QList<FlightLogRecord>();
    if (records.isEmpty()) {
        auto* empty = new QLabel(QStringLiteral("No flight logs seen yet"), m_rows);
        ThemeColors::setTextColor(empty, ThemeColors::secondaryLabel(palette()));
        m_rowsLayout->insertWidget(0, empty);
        return;
    }
    for (qsizetype i = 0; i < records.size(); ++i) {
        m_rowsLayout->insertWidget(static_cast<int>(i), makeRow(records[i]));
    }
}

QWidget* ActivityView::makeRow(const FlightLogRecord& record) {
    using State = FlightLogRecord::State;
    auto* row = new QWidget(m_rows);
    row->setProperty("flightLogPath", record.flightLogPath);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(4, 0, 2, 0);
    layout->setSpacing(2);

    auto* text = new QVBoxLayout;
    text->setSpacing(0);
    auto* name = new ElidedLabel(QFileInfo(record.flightLogPath).fileName(), Qt::ElideMiddle, row);
    name->setObjectName(QStringLiteral("lblName"));
    name->setToolTip(record.flightLogPath);
    const bool failed = record.state == State::Failed || record.state == State::Parked;
    QString detail = stateText(record.state);
    if (!record.reason.isEmpty()) {
        detail += QStringLiteral(": ") + record.reason;
    }
    auto* state = new ElidedLabel(detail, Qt::ElideRight, row);
    state->setObjectName(QStringLiteral("lblState"));
    ThemeColors::setTextColor(
        state, failed ? ThemeColors::systemRed(palette()) : ThemeColors::secondaryLabel(palette()));
    text->addWidget(name);
    text->addWidget(state);
    layout->addLayout(text, 1);

    const QString path = record.flightLogPath;
    QPushButton* show = smallButton(QStringLiteral("Show"), QStringLiteral("btnShowInFolder"), row);
    show->setToolTip(QStringLiteral("Show in folder"));
    connect(show, &QPushButton::clicked, this, [this, path] { emit showInFolderRequested(path); });
    layout->addWidget(show);
    if (record.state == State::Converted && !record.csvPath.isEmpty()) {
        QPushButton* open = smallButton(QStringLiteral("Open CSV"), QStringLiteral("btnOpenCsv"), row);
        connect(open, &QPushButton::clicked, this,
                [this, csv = record.csvPath] { emit openCsvRequested(csv); });
        layout->addWidget(open);
    }
    if (failed) {
        QPushButton* retry = smallButton(QStringLiteral("Retry"), QStringLiteral("btnRetry"), row);
        connect(retry, &QPushButton::clicked, this, [this, path] { emit retryRequested(path); });
        layout->addWidget(retry);
    }
    return row;
}
