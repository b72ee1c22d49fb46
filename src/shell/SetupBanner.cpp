/*
 * Shows the first cause of a SetupState as a coloured band and hides itself when there is none.
 * setState() is the way in: it stores the state, fills the labels and the button, and cuts the
 * path to fit. The button mends nothing itself; it emits mendRequested() for the cause in the
 * stored state. The uncut path is kept apart from its label, so that each resize can cut it
 * afresh, and a palette change recolours the texts.
 */
#include "SetupBanner.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include "PlainToolTip.h"
#include "ThemeColors.h"

namespace {

// The empty check guards text[0], which must not be touched in an empty string.
QString sentence(QString text) {
    if (!text.isEmpty()) {
        text[0] = text[0].toUpper();
    }
    return text;
}

}  // namespace

SetupBanner::SetupBanner(QWidget* parent) : QFrame(parent) {
    setObjectName(QStringLiteral("setupBanner"));
    // Lines of their own, none wrapped: the popover takes its size from what
    // its parts ask for, which a wrapped line cannot tell before it is laid out.
    auto* layout = new QVBoxLayout(this);
    // The stripe painted on the left is 3 wide, so a left margin of 12 keeps 9 between it and the
    // texts.
    layout->setContentsMargins(12, 4, 6, 4);
    layout->setSpacing(0);
    m_headline = new QLabel(this);
    m_headline->setObjectName(QStringLiteral("lblSetupProblem"));
    m_headline->setTextFormat(Qt::PlainText);
    QFont bold = m_headline->font();
    bold.setBold(true);
    m_headline->setFont(bold);
    m_mend = new QPushButton(this);
    m_mend->setObjectName(QStringLiteral("btnMendSetup"));
    auto* top = new QHBoxLayout;
    top->setSpacing(8);
    top->addWidget(m_headline, 1);
    top->addWidget(m_mend);
    m_path = new QLabel(this);
    m_path->setObjectName(QStringLiteral("lblSetupPath"));
    m_path->setTextFormat(Qt::PlainText);
    // Ignored keeps a long path from widening the popover; the label takes the width it is given
    // and fitLines() cuts the text to that.
    m_path->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    m_detail = new QLabel(this);
    m_detail->setObjectName(QStringLiteral("lblSetupDetail"));
    m_detail->setTextFormat(Qt::PlainText);
    layout->addLayout(top);
    layout->addWidget(m_path);
    layout->addWidget(m_detail);
    // The cause is looked up at the click, not when the button was labelled, so the signal goes
    // with the state last set; with no cause nothing is emitted.
    connect(m_mend, &QPushButton::clicked, this, [this] {
        if (const auto cause = m_state.first()) {
            emit mendRequested(SetupState::mendFor(cause->problem));
        }
    });
    applyColors();
    setVisible(false);
}

QString SetupBanner::mendText(SetupState::Mend mend) {
    switch (mend) {
        case SetupState::Mend::ChooseFolder:
            return QStringLiteral("Choose folder…");
        case SetupState::Mend::ChooseConverter:
            return QStringLiteral("Choose converter…");
        case SetupState::Mend::InstallCompanion:
            // Leaves the switch for the return below, which also serves any value without a case
            // of its own.
            break;
    }
    return QStringLiteral("Get Quorvik…");
}

void SetupBanner::setState(const SetupState& state) {
    m_state = state;
    const std::optional<SetupState::Cause> cause = state.first();
    setVisible(cause.has_value());
    // The old texts and m_fullPath stay as they were while the band is hidden; the next cause
    // overwrites them.
    if (!cause) {
        return;
    }
    m_headline->setText(sentence(SetupState::headline(cause->problem)));
    m_fullPath = cause->path;
    m_path->setVisible(!m_fullPath.isEmpty());
    PlainToolTip::set(m_path, m_fullPath);
    m_path->setText(m_fullPath);
    // Two lines: the problem with its mend, then the path concerned, or
    // where there is none, what it means for the flight logs (which the
    // tooltip always tells).
    const qsizetype more = state.causes().size() - 1;
    // Only the first cause is spelled out, the others are counted: three causes make more 2 and
    // give "2 more things", two give "1 more thing". A missing companion takes precedence, and its
    // text leaves the count out.
    QString detail;
    if (cause->problem == SetupState::Problem::CompanionMissing) {
        detail = QStringLiteral("Nothing is checked until it is installed.");
    } else if (more > 0) {
        detail = more == 1 ? QStringLiteral("Flight logs wait. 1 more thing to mend after this.")
                           : QStringLiteral("Flight logs wait. %1 more things to mend after this.").arg(more);
    } else {
        detail = QStringLiteral("Flight logs wait until this is mended.");
    }
    m_detail->setText(detail);
    m_detail->setVisible(m_fullPath.isEmpty());
    PlainToolTip::set(this, SetupState::describe(*cause) + u'\n' + detail);
    m_mend->setText(mendText(SetupState::mendFor(cause->problem)));
    // A new path need not change the band's size, so no resize event can be relied on to cut it.
    fitLines();
}

void SetupBanner::resizeEvent(QResizeEvent* event) {
    QFrame::resizeEvent(event);
    fitLines();
}

void SetupBanner::fitLines() {
    // Cuts from m_fullPath rather than the label's text, so a wider band brings hidden letters
    // back. At width zero, the full text is left in place.
    if (m_path->width() > 0) {
        m_path->setText(m_path->fontMetrics().elidedText(m_fullPath, Qt::ElideMiddle, m_path->width()));
    }
}

void SetupBanner::changeEvent(QEvent* event) {
    QFrame::changeEvent(event);
    // applyColors() sets the palettes of the labels, not the band's own, so it does not set off
    // this branch again.
    if (event->type() == QEvent::PaletteChange) {
        applyColors();
    }
}

void SetupBanner::applyColors() {
    ThemeColors::setTextColor(m_headline, ThemeColors::systemRed(palette()));
    ThemeColors::setTextColor(m_path, palette().color(QPalette::WindowText));
    ThemeColors::setTextColor(m_detail, palette().color(QPalette::WindowText));
}

void SetupBanner::paintEvent(QPaintEvent* event) {
    // A faint wash of the warning colour with a stripe of it on the left.
    QPainter painter(this);
    QColor wash = ThemeColors::systemRed(palette());
    // Out of 255, so about 19 percent on a dark window and 11 percent on a light one; the stripe
    // is painted afterwards at full strength.
    wash.setAlpha(ThemeColors::isDark(palette()) ? 48 : 28);
    painter.fillRect(rect(), wash);
    painter.fillRect(QRect(0, 0, 3, height()), ThemeColors::systemRed(palette()));
    QFrame::paintEvent(event);
}
