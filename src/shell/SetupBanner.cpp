#include "SetupBanner.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include "ThemeColors.h"

namespace {

QString sentence(QString text) {
    if (!text.isEmpty()) {
        text[0] = text[0].toUpper();
    }
    return text;
}

}  // namespace

SetupBanner::SetupBanner(QWidget* parent) : QFrame(parent) {
    setObjectName(QStringLiteral("setupBanner"));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(10, 8, 8, 8);
    layout->setSpacing(8);
    auto* text = new QVBoxLayout;
    text->setSpacing(2);
    m_headline = new QLabel(this);
    m_headline->setObjectName(QStringLiteral("lblSetupProblem"));
    m_headline->setTextFormat(Qt::PlainText);
    m_headline->setWordWrap(true);
    QFont bold = m_headline->font();
    bold.setBold(true);
    m_headline->setFont(bold);
    m_detail = new QLabel(this);
    m_detail->setObjectName(QStringLiteral("lblSetupDetail"));
    m_detail->setTextFormat(Qt::PlainText);
    m_detail->setWordWrap(true);
    m_detail->setTextInteractionFlags(Qt::TextSelectableByMouse);
    text->addWidget(m_headline);
    text->addWidget(m_detail);
    layout->addLayout(text, 1);
    m_mend = new QPushButton(this);
    m_mend->setObjectName(QStringLiteral("btnMendSetup"));
    layout->addWidget(m_mend, 0, Qt::AlignVCenter);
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
            break;
    }
    return QStringLiteral("Get Quorvik…");
}

void SetupBanner::setState(const SetupState& state) {
    m_state = state;
    const std::optional<SetupState::Cause> cause = state.first();
    setVisible(cause.has_value());
    if (!cause) {
        return;
    }
    m_headline->setText(sentence(SetupState::headline(cause->problem)));
    QStringList detail;
    if (!cause->path.isEmpty()) {
        detail << cause->path;
    }
    if (cause->problem == SetupState::Problem::CompanionMissing) {
        detail << QStringLiteral("Nothing is checked until it is installed.");
    } else {
        detail << QStringLiteral("Flight logs wait until this is mended.");
    }
    const qsizetype more = state.causes().size() - 1;
    if (more > 0) {
        detail << (more == 1 ? QStringLiteral("One more thing to mend after this.")
                             : QStringLiteral("%1 more things to mend after this.").arg(more));
    }
    m_detail->setText(detail.join(u'\n'));
    m_mend->setText(mendText(SetupState::mendFor(cause->problem)));
}

void SetupBanner::changeEvent(QEvent* event) {
    QFrame::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) {
        applyColors();
    }
}

void SetupBanner::applyColors() {
    ThemeColors::setTextColor(m_headline, ThemeColors::systemRed(palette()));
    ThemeColors::setTextColor(m_detail, palette().color(QPalette::WindowText));
}

void SetupBanner::paintEvent(QPaintEvent* event) {
    // A faint wash of the warning colour with a stripe of it on the left.
    QPainter painter(this);
    QColor wash = ThemeColors::systemRed(palette());
    wash.setAlpha(ThemeColors::isDark(palette()) ? 48 : 28);
    painter.fillRect(rect(), wash);
    painter.fillRect(QRect(0, 0, 3, height()), ThemeColors::systemRed(palette()));
    QFrame::paintEvent(event);
}
