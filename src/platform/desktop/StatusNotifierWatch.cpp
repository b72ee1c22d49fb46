/*
 * Follows the tray watcher's name on the session bus and finds out whether a tray host is
 * registered with it. start() takes stock once with a blocking call; after that, the watcher's
 * coming or the host's signal leads to an asynchronous question, repeated a limited number of
 * times while the answer is an error. Later changes go through setters that signal only when the
 * state differs. Each coming or going of the watcher raises m_generation, which voids the answers
 * and retries from before it.
 */
#include "platform/desktop/StatusNotifierWatch.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QTimer>
#include <chrono>

namespace {

const QString kWatcherService = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString kWatcherPath = QStringLiteral("/StatusNotifierWatcher");
const QString kWatcherInterface = QStringLiteral("org.kde.StatusNotifierWatcher");
// Ten questions with nine pauses of 500 ms between them: 4.5 seconds, plus the time the calls
// take.
constexpr int kAttempts = 10;
constexpr int kFirstAnswerWait = 2000;  // milliseconds

QDBusMessage hostQuestion() {
    QDBusMessage get = QDBusMessage::createMethodCall(kWatcherService, kWatcherPath,
                                                      QStringLiteral("org.freedesktop.DBus.Properties"),
                                                      QStringLiteral("Get"));
    get << kWatcherInterface << QStringLiteral("IsStatusNotifierHostRegistered");
    return get;
}
constexpr std::chrono::milliseconds kRetryDelay(500);

}  // namespace

StatusNotifierWatch::StatusNotifierWatch(QObject* parent) : QObject(parent) {}

StatusNotifierWatch::~StatusNotifierWatch() = default;

bool StatusNotifierWatch::sessionBusConnected() const {
    return QDBusConnection::sessionBus().isConnected();
}

void StatusNotifierWatch::start() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    // A second start() would connect everything twice; m_serviceWatcher marks that the first has
    // run.
    if (!bus.isConnected() || m_serviceWatcher) {
        return;
    }
    m_serviceWatcher = new QDBusServiceWatcher(
        kWatcherService, bus,
        QDBusServiceWatcher::WatchForRegistration | QDBusServiceWatcher::WatchForUnregistration, this);
    connect(m_serviceWatcher, &QDBusServiceWatcher::serviceRegistered, this,
            &StatusNotifierWatch::watcherAppeared);
    connect(m_serviceWatcher, &QDBusServiceWatcher::serviceUnregistered, this,
            &StatusNotifierWatch::watcherVanished);
    // The host's signal is matched on the well-known name, so it keeps coming
    // from whichever process owns the watcher name now.
    bus.connect(kWatcherService, kWatcherPath, kWatcherInterface,
                QStringLiteral("StatusNotifierHostRegistered"), this, SLOT(askWhetherHostRegistered()));
    // Checked only after the subscriptions are in place, so a watcher that appears in between is
    // not missed.
    if (!bus.interface()->isServiceRegistered(kWatcherService)) {
        return;
    }
    // Set without the setter, as start() reports what it finds through the getters, not by signal.
    m_watcherRegistered = true;
    // A tray that is there at the start is known before this returns, briefly
    // waited for, so the icon is made at once.
    const QDBusMessage reply = bus.call(hostQuestion(), QDBus::Block, kFirstAnswerWait);
    // Get wraps the value in a variant, hence the two steps to the bool; an error or a timeout
    // takes the other branch.
    if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty() &&
        reply.arguments().constFirst().value<QDBusVariant>().variant().toBool()) {
        m_hostRegistered = true;
    } else {
        // The watcher already counts as registered, so this signals nothing and just starts the
        // asynchronous questions.
        watcherAppeared();
    }
}

void StatusNotifierWatch::watcherAppeared() {
    ++m_generation;
    setWatcherRegistered(true);
    askWhetherHostRegistered();
}

void StatusNotifierWatch::watcherVanished() {
    // Raised first, so an answer still under way cannot bring the host back afterwards.
    ++m_generation;
    setHostRegistered(false);
    setWatcherRegistered(false);
}

void StatusNotifierWatch::askWhetherHostRegistered() {
    ask(kAttempts);
}

void StatusNotifierWatch::ask(int attemptsLeft) {
    auto* pending =
        new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(hostQuestion()), this);
    const quint64 generation = m_generation;
    connect(pending, &QDBusPendingCallWatcher::finished, this, [this, pending, generation, attemptsLeft] {
        pending->deleteLater();
        const QDBusPendingReply<QDBusVariant> reply = *pending;
        if (generation != m_generation) {
            return;  // a newer watcher is being asked, or this one has gone
        }
        if (reply.isError()) {
            // A watcher takes its name a moment before it answers on it.
            if (attemptsLeft > 1) {
                QTimer::singleShot(kRetryDelay, this, [this, generation, attemptsLeft] {
                    // Checked again, as the watcher may have gone or been replaced during the
                    // pause.
                    if (generation == m_generation) {
                        ask(attemptsLeft - 1);
                    }
                });
            }
            return;
        }
        // Only a host's arrival counts here; the watcher's going is
        // what takes the tray away.
        if (reply.value().variant().toBool()) {
            setHostRegistered(true);
        }
    });
}

void StatusNotifierWatch::setWatcherRegistered(bool registered) {
    if (m_watcherRegistered == registered) {
        return;
    }
    m_watcherRegistered = registered;
    emit watcherRegisteredChanged(registered);
}

void StatusNotifierWatch::setHostRegistered(bool registered) {
    if (m_hostRegistered == registered) {
        return;
    }
    // Stored before the signal, so a listener that calls hostRegistered() sees the new state.
    m_hostRegistered = registered;
    emit hostRegisteredChanged(registered);
}
