/*
 * Turns one request word into the bytes of an answer, reading and steering the running program
 * through the folder watcher that AppDelegate holds. answer() makes sure the watcher exists and
 * then picks the handler; the handlers use the watcher without a check of their own, so they must
 * be reached through answer(). Replies are put together by makeAnswer(), which keeps the line
 * format. No handler waits for work to finish: a check is only requested, and quitting is left to
 * the event loop.
 */
#include "RemoteRequests.h"

#include <QList>
#include <QPair>
#include <QString>
#include <QTimer>

#include "AppDelegate.h"
#include "platform/core/Clock.h"
#include "platform/core/SystemLog.h"
#include "platform/desktop/ApplicationExit.h"
#include "watcher/QVFolderWatcher.h"

namespace {

using Lines = QList<QPair<const char*, QString>>;

QByteArray makeAnswer(const char* word, const Lines& lines = {}) {
    QByteArray text = QByteArray(word) + '\n';
    for (const auto& [key, value] : lines) {
        QString oneLine = value;
        // A line break inside a value would start a line that readers take for another key, so
        // "a\nb" goes out as "a b".
        oneLine.replace(QLatin1Char('\n'), QLatin1Char(' '));
        text += QByteArray(key) + ": " + oneLine.toUtf8() + '\n';
    }
    return text;
}

}  // namespace

// Without an exit object from the caller a default one is made, so quit() can use
// m_applicationExit without a null check.
RemoteRequests::RemoteRequests(AppDelegate& appDelegate, std::shared_ptr<ApplicationExit> applicationExit)
    : m_appDelegate(appDelegate),
      m_applicationExit(applicationExit ? std::move(applicationExit) : std::make_shared<ApplicationExit>()) {}

QByteArray RemoteRequests::answer(const QByteArray& request) {
    // Comes before the words are compared, so even an unknown word is refused while there is no
    // watcher.
    if (!m_appDelegate.folderWatcher()) {
        return makeAnswer(kRefused, {{kMessageKey, QStringLiteral("Quorvik Buddy is still starting")}});
    }
    // The whole request must match, case included: "status" followed by a line break would be
    // answered as unknown.
    if (request == kStatusRequest) {
        return status();
    }
    if (request == kCheckNowRequest) {
        return checkNow();
    }
    if (request == kQuitRequest) {
        return quit();
    }
    return makeAnswer(kUnknown);
}

QByteArray RemoteRequests::status() const {
    const QVFolderWatcher& watcher = *m_appDelegate.folderWatcher();
    // The flight logs themselves, not the queue's operations (which also hold
    // looks at logs whose CSV is there and is kept).
    const FlightLogCounts counts = watcher.counts();
    Lines lines{
        {"status", watcher.statusString()},
        {"watching", watcher.enabled() ? QStringLiteral("on") : QStringLiteral("off")},
        {"converted", QString::number(watcher.itemsConverted())},
        {"converting", QString::number(counts.converting)},
        {"waiting", QString::number(counts.waiting)},
        {"failed", QString::number(counts.failed)},
        {"parked", QString::number(counts.parked)},
        {"still-arriving", QString::number(counts.stillArriving)},
    };
    // What stands in the way of the work, only while something does.
    const SetupState setup = watcher.setupState();
    // A setup not yet judged adds no line either, so a missing "problem" can also mean that
    // nothing is known yet.
    if (setup.isJudged() && !setup.isFine()) {
        lines.append({"problem", setup.problemLine()});
    }
    return makeAnswer(kOk, lines);
}

QByteArray RemoteRequests::checkNow() {
    QVFolderWatcher& watcher = *m_appDelegate.folderWatcher();
    if (!watcher.enabled()) {
        return makeAnswer(kRefused,
                          {{kMessageKey, QStringLiteral("Not checked: watching the folder is off")}});
    }
    // The polling loop's next pass, within a second, checks.
    watcher.requestCheck();
    SystemLog::write(QStringLiteral("A check was asked for from the command line"));
    return makeAnswer(kOk);
}

// The zero timer fires only once control is back in the event loop, after this answer has been
// returned. Its lambda holds its own share of the exit object, which therefore stays alive even if
// this object goes first.
QByteArray RemoteRequests::quit() {
    // The ordinary quit decision: never forced from here.
    if (m_appDelegate.folderWatcher()->isBusy()) {
        return makeAnswer(
            kRefused,
            {{kMessageKey, QStringLiteral("App not quit, conversion queue is busy")},
             {kHintKey, QStringLiteral("To quit anyway, choose \u201cQuit anyway\u201d in the tray "
                                       "icon's menu, or hold Alt while you click Quit in its window. "
                                       "Flight logs still waiting are converted at the next start.")}});
    }
    SystemLog::write(QStringLiteral("Quit asked for from the command line"));
    // After the answer has gone out.
    QTimer::singleShot(0, [exit = m_applicationExit] { exit->quit(); });
    return makeAnswer(kOk);
}
