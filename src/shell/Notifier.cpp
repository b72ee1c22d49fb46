/*
 * Passes each event to the policy with the current time and sends what comes back through the
 * desktop client. Every path ends in send(), which also sets the single-shot timer for news held
 * back; when that fires, releaseHeld() asks the policy for the summary and goes through send()
 * again.
 */
#include "Notifier.h"

#include <QTimer>
#include <algorithm>

#include "platform/desktop/DesktopNotifications.h"

Notifier::Notifier(std::unique_ptr<DesktopNotifications> notifications, std::function<Time()> now,
                   QObject* parent)
    : QObject(parent),
      m_client(std::move(notifications)),
      m_now(std::move(now)),
      m_release(new QTimer(this)) {
    m_release->setSingleShot(true);
    connect(m_release, &QTimer::timeout, this, &Notifier::releaseHeld);
    if (m_client) {
        connect(m_client.get(), &DesktopNotifications::actionInvoked, this,
                [this](uint, const QString& actionKey, const QVariant& payload) {
                    emit actionInvoked(actionKey, payload.toString());
                });
    }
}

// Defined here, where DesktopNotifications is a complete type, as the unique_ptr needs to delete
// it.
Notifier::~Notifier() = default;

void Notifier::setupChanged(const SetupState& state, bool watching) {
    send(m_policy.setupChanged(state, watching, m_now()));
}

void Notifier::flightLogChanged(const FlightLogRecord& record, const FlightLogCounts& counts) {
    send(m_policy.flightLogChanged(record, counts, m_now()));
}

void Notifier::checkFinished() {
    send(m_policy.checkFinished(m_now()));
}

void Notifier::releaseHeld() {
    send(m_policy.release(m_now()));
}

void Notifier::send(const QList<NotificationPolicy::Notification>& notifications) {
    using Action = NotificationPolicy::Action;
    // With notifications off or no client the list is dropped, but the timer below is still set,
    // so the held totals are cleared in time.
    if (m_client && m_enabled) {
        for (const NotificationPolicy::Notification& notification : notifications) {
            QList<DesktopNotifications::Action> actions;
            for (const Action action : notification.actions) {
                switch (action) {
                    case Action::ShowInFolder:
                        actions << DesktopNotifications::showInFolder();
                        break;
                    case Action::Retry:
                        actions << DesktopNotifications::retry();
                        break;
                    case Action::Open:
                        actions << DesktopNotifications::open();
                        break;
                }
            }
            m_client->notify(notification.summary, notification.body, actions, notification.path);
        }
    }
    // Starting a running timer again replaces its deadline, so one timer is enough. If it fires a
    // little early, release() gives nothing and this sets it for the rest. A due time already past
    // would give a negative wait, hence the lower bound of 0.
    if (const std::optional<Time> due = m_policy.releaseDue()) {
        m_release->start(std::max(Time(0), *due - m_now()));
    }
}
