#include "LiveSettings.h"

#include <sys/stat.h>

#include <QFile>
#include <QFileInfo>

namespace {

// A save is a few writes in a row: the file is read again once they are over.
constexpr int kSettleMilliseconds = 100;

}  // namespace

LiveSettings::LiveSettings(Preferences preferences, QObject* parent)
    : QObject(parent), m_preferences(std::move(preferences)) {
    m_known = stamp();
    m_value = m_preferences.load();
    m_settle.setSingleShot(true);
    m_settle.setInterval(kSettleMilliseconds);
    connect(&m_settle, &QTimer::timeout, this, &LiveSettings::refresh);
    const auto changedOnDisk = [this] { m_settle.start(); };
    connect(&m_watch, &QFileSystemWatcher::fileChanged, this, changedOnDisk);
    connect(&m_watch, &QFileSystemWatcher::directoryChanged, this, changedOnDisk);
    watchFile();
}

LiveSettings::Stamp LiveSettings::stamp() const {
    struct stat info {};
    if (::stat(QFile::encodeName(m_preferences.store().filePath()).constData(), &info) != 0) {
        return {};
    }
    return {static_cast<qint64>(info.st_ino), static_cast<qint64>(info.st_size),
            static_cast<qint64>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec};
}

void LiveSettings::watchFile() {
    // The file, and the folder it is in, or while that is missing the
    // nearest folder above it: each save and each folder made on the way
    // is seen.
    QString path = m_preferences.store().filePath();
    QStringList wanted;
    while (!path.isEmpty()) {
        if (QFileInfo::exists(path)) {
            wanted << path;
            if (QFileInfo(path).isDir()) {
                break;
            }
        }
        const QString parent = QFileInfo(path).path();
        path = parent == path ? QString() : parent;
    }
    const QStringList watched = m_watch.files() + m_watch.directories();
    for (const QString& folder : watched) {
        if (!wanted.contains(folder)) {
            m_watch.removePath(folder);
        }
    }
    for (const QString& folder : wanted) {
        if (!watched.contains(folder)) {
            m_watch.addPath(folder);
        }
    }
}

void LiveSettings::set(const WatcherSettings& settings) {
    if (settings == m_value) {
        return;
    }
    m_preferences.save(settings);
    m_known = stamp();
    m_value = settings;
    watchFile();
    emit changed(m_value);
}

void LiveSettings::refresh() {
    watchFile();
    const Stamp now = stamp();
    if (now == m_known) {
        return;  // as the program last read or wrote it
    }
    m_known = now;
    WatcherSettings read = m_preferences.load();
    if (read == m_value) {
        return;
    }
    m_value = std::move(read);
    emit changed(m_value);
}
