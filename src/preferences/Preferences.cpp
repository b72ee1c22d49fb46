#include "Preferences.h"

qint64 Preferences::folderWatcherPollingInterval() const {
    return effectivePollingInterval(m_store.integerForKey(QLatin1String(kFolderWatcherPollingInterval)));
}

void Preferences::setFolderWatcherPollingInterval(qint64 seconds) {
    m_store.setInteger(QLatin1String(kFolderWatcherPollingInterval), seconds);
}
