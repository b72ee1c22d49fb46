#include "platform/desktop/QtTrayIcon.h"

#include <QMenu>
#include <QSystemTrayIcon>
#include <QTextDocument>

#include "platform/desktop/SquareIconEngine.h"

QtTrayIcon::QtTrayIcon(QObject* parent) : TrayIcon(parent), m_icon(new QSystemTrayIcon(this)) {
    connect(m_icon, &QSystemTrayIcon::activated, this, &TrayIcon::activated);
}

QtTrayIcon::~QtTrayIcon() {
    // The menu belongs to whoever set it; Qt must let go of it first.
    m_icon->setContextMenu(nullptr);
}

QRect QtTrayIcon::geometry() const {
    return m_icon->geometry();
}

void QtTrayIcon::lookChanged() {
    m_icon->setIcon(SquareIconEngine::squared(icon()));
    // Qt takes a tooltip that looks like markup for rich text: one that
    // does (a folder named "<b>…") is escaped so that it reads as written.
    QString text = toolTip();
    if (Qt::mightBeRichText(text)) {
        text = QStringLiteral("<qt>") + text.toHtmlEscaped().replace(u'\n', QStringLiteral("<br>")) +
               QStringLiteral("</qt>");
    }
    m_icon->setToolTip(text);
}

void QtTrayIcon::contextMenuChanged() {
    m_icon->setContextMenu(contextMenu());
}

void QtTrayIcon::shown() {
    m_icon->show();
}
