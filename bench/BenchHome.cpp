/*
 * Builds a temporary directory tree laid out like a user's home and derives every path from its
 * root. The constructor makes the folders, the helpers put settings, a desktop entry or scripts
 * into them, and environment() maps HOME and the XDG variables onto the same tree. enter() copies
 * those values into the running process, so it has to come before code that reads them there. The
 * tree is deleted together with the QTemporaryDir member.
 */
#include "BenchHome.h"

#include <QDir>
#include <QFile>

#include "platform/core/AppPaths.h"
#include "platform/core/CompanionLookup.h"
#include "platform/core/SettingsStore.h"

namespace {

void writeWholeFile(const QString& path, const QByteArray& content) {
    // Opening a file for writing does not create its parent folders, so they are made first.
    QDir().mkpath(path.left(path.lastIndexOf(u'/')));
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        file.write(content);
    }
}

}  // namespace

BenchHome::BenchHome(const QString& label)
    : m_dir(QDir::tempPath() + QStringLiteral("/quorvik-bench-") + label + QStringLiteral("-XXXXXX")) {
    makeDir(QStringLiteral("home/.config"));
    makeDir(QStringLiteral("home/.local/share"));
    makeDir(QStringLiteral("home/.cache"));
    makeDir(QStringLiteral("system-share"));
    // The XDG rules ask for a runtime folder that only its owner can use, hence mode 0700.
    QFile::setPermissions(makeDir(QStringLiteral("runtime")),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

QString BenchHome::scriptsFolder() const {
    return dataHome() + QStringLiteral("/com.wendral.quorvikbuddy/Scripts");
}

QString BenchHome::makeDir(const QString& relative) const {
    const QString path = root() + u'/' + relative;
    QDir().mkpath(path);
    return path;
}

Preferences BenchHome::preferences() const {
    return Preferences(SettingsStore(AppPaths::settingsFileIn(configHome())));
}

WatcherSettings BenchHome::watching(const QString& folder, const QString& converter) {
    WatcherSettings settings;
    settings.enabled = true;
    settings.folderURL = LocationRecord{folder, std::nullopt};
    settings.conversionUtilityURL = LocationRecord{converter, std::nullopt};
    return settings;
}

void BenchHome::storeSettings(const WatcherSettings& settings) const {
    preferences().save(settings);
}

void BenchHome::installCompanion() const {
    writeWholeFile(
        dataHome() + QStringLiteral("/applications/") + QLatin1String(CompanionLookup::kCompanionDesktopId),
        "[Desktop Entry]\nType=Application\nName=Quorvik\n");
}

QString BenchHome::writeScript(const QString& name, const QByteArray& body) const {
    const QString path = makeDir(QStringLiteral("bin")) + u'/' + name;
    writeWholeFile(path, body);
    // Set after the write, because a newly created file has no execute bits; the result is mode
    // 0755.
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup |
                                    QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);
    return path;
}

void BenchHome::enter() const {
    const QProcessEnvironment wanted = environment();
    // Each name listed here must also be inserted by environment(); one missing there would keep
    // the user's value or be set to an empty string. Changing the environment while other threads
    // read it is a race, so call this before starting threads.
    for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME",
                             "XDG_DATA_DIRS", "XDG_RUNTIME_DIR"}) {
        qputenv(name, QFile::encodeName(wanted.value(QLatin1String(name))));
    }
}

QProcessEnvironment BenchHome::environment() const {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), home());
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), configHome());
    environment.insert(QStringLiteral("XDG_DATA_HOME"), dataHome());
    environment.insert(QStringLiteral("XDG_CACHE_HOME"), home() + QStringLiteral("/.cache"));
    environment.insert(QStringLiteral("XDG_STATE_HOME"), home() + QStringLiteral("/.local/state"));
    // Replaces the system-wide data folders with one empty folder, so that a desktop entry
    // installed on the real machine is not found through this variable.
    environment.insert(QStringLiteral("XDG_DATA_DIRS"), root() + QStringLiteral("/system-share"));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), root() + QStringLiteral("/runtime"));
    return environment;
}
