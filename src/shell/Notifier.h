#pragma once

#include <QObject>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>

#include "NotificationPolicy.h"

class DesktopNotifications;
class QTimer;

// Sends what the notification policy gives to the desktop's notification
// service, and brings the user's clicks on their actions back. Notifications
// switched off are dropped (the policy still hears everything, so that what
// it tells later is right). What the policy holds back goes out as one
// summary once it may.
class Notifier : public QObject {
    Q_OBJECT

public:
    using Time = NotificationPolicy::Time;

    // notifications: the service's client, or none (nothing is shown);
    // now: a steady clock.
    Notifier(std::unique_ptr<DesktopNotifications> notifications, std::function<Time()> now,
             QObject* parent = nullptr);
    ~Notifier() override;

    void setEnabled(bool enabled) { m_enabled = enabled; }
    DesktopNotifications* client() const { return m_client.get(); }

    void setupChanged(const SetupState& state, bool watching);
    void flightLogChanged(const FlightLogRecord& record, const FlightLogCounts& counts);
    void checkFinished();

signals:
    // The user clicked one of a notification's actions (DesktopNotifications'
    // keys); path: the flight log it was about, if any.
    void actionInvoked(const QString& actionKey, const QString& path);

private:
    void send(const QList<NotificationPolicy::Notification>& notifications);
    void releaseHeld();

    std::unique_ptr<DesktopNotifications> m_client;
    std::function<Time()> m_now;
    NotificationPolicy m_policy;
    QTimer* m_release = nullptr;
    bool m_enabled = true;
};
