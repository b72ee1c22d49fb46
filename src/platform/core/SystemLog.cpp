#include "platform/core/SystemLog.h"

#include <syslog.h>

#include <mutex>

namespace {

std::once_flag openOnce;
std::mutex observerMutex;
SystemLog::Observer observer;

}  // namespace

void SystemLog::write(const QString& message) {
    std::call_once(openOnce, [] { openlog("quorvik-buddy", LOG_PERROR | LOG_PID, LOG_USER); });
    const QByteArray utf8 = message.toUtf8();
    syslog(LOG_NOTICE, "%s", utf8.constData());

    std::lock_guard lock(observerMutex);
    if (observer) {
        observer(message);
    }
}

void SystemLog::setObserver(Observer newObserver) {
    std::lock_guard lock(observerMutex);
    observer = std::move(newObserver);
}
