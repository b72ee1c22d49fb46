/*
 * Gives a test a home of its own: a folder tree under a temporary root, with HOME and the XDG
 * variables pointing into it until the object goes. The first change of a variable saves its
 * former state, and the destructor puts that back. The environment belongs to the whole process,
 * so objects whose lives overlap must end in reverse order. The free functions at the end write,
 * read and age files for tests.
 */
#include "TempXdg.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <ctime>
#include <stdexcept>

#include "platform/core/AppPaths.h"
#include "platform/core/CompanionLookup.h"

TempXdg::TempXdg() {
    // Checked before any variable is changed, since a constructor that throws gets no destructor
    // call to restore them.
    if (!m_dir.isValid()) {
        throw std::runtime_error("cannot make a temporary folder");
    }
    setVariable("HOME", makeDir(QStringLiteral("home")));
    setVariable("XDG_CONFIG_HOME", makeDir(QStringLiteral("home/.config")));
    setVariable("XDG_DATA_HOME", makeDir(QStringLiteral("home/.local/share")));
    setVariable("XDG_CACHE_HOME", makeDir(QStringLiteral("home/.cache")));
    setVariable("XDG_STATE_HOME", makeDir(QStringLiteral("home/.local/state")));
    setVariable("XDG_DATA_DIRS", makeDir(QStringLiteral("system-share")));
    const QString runtime = makeDir(QStringLiteral("runtime"));
    // The runtime folder must be open to its owner alone, while mkpath leaves the mode to the
    // umask.
    QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    setVariable("XDG_RUNTIME_DIR", runtime);
}

TempXdg::~TempXdg() {
    for (const auto& [name, value] : m_saved) {
        if (value) {
            qputenv(name.constData(), *value);
        } else {
            qunsetenv(name.constData());
        }
    }
}

void TempXdg::setVariable(const char* name, const QString& value) {
    // Only the first call saves: after setting HOME to a and then b, the value from before a is
    // what returns.
    if (!m_saved.count(name)) {
        // A variable that was set but empty is kept apart from one that was not set, which must be
        // unset again.
        m_saved[name] = qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt;
    }
    qputenv(name, QFile::encodeName(value));
}

QString TempXdg::home() const {
    return root() + QStringLiteral("/home");
}
QString TempXdg::dataHome() const {
    return home() + QStringLiteral("/.local/share");
}
QString TempXdg::configHome() const {
    return home() + QStringLiteral("/.config");
}
QString TempXdg::trashFiles() const {
    return dataHome() + QStringLiteral("/Trash/files");
}
QString TempXdg::trashInfo() const {
    return dataHome() + QStringLiteral("/Trash/info");
}

QString TempXdg::makeDir(const QString& relative) const {
    const QString path = root() + u'/' + relative;
    QDir().mkpath(path);
    return path;
}

SettingsStore TempXdg::settings() const {
    return SettingsStore(AppPaths::settingsFileIn(configHome()));
}

// Writing replaces the whole entry, so a second call with another hidden value switches it.
// Hidden=true marks a desktop entry as deleted although its file exists.
void TempXdg::installCompanion(bool hidden) const {
    QByteArray entry = "[Desktop Entry]\nType=Application\nName=Quorvik\nExec=quorvik\n";
    if (hidden) {
        entry += "Hidden=true\n";
    }
    writeFile(
        dataHome() + QStringLiteral("/applications/") + QLatin1String(CompanionLookup::kCompanionDesktopId),
        entry);
}

void TempXdg::uninstallCompanion() const {
    QFile::remove(dataHome() + QStringLiteral("/applications/") +
                  QLatin1String(CompanionLookup::kCompanionDesktopId));
}

// Makes missing parent folders and throws on a failed open or a short write, so a test stops at
// its setup.
void writeFile(const QString& path, const QByteArray& content) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(content) != content.size()) {
        throw std::runtime_error("cannot write " + path.toStdString());
    }
}

// A file that cannot be opened and an empty one both give an empty array.
QByteArray readFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    return file.readAll();
}

// Sets access and modification time alike: at time 1000, 60 seconds give 940. For a symbolic link
// the link itself is aged, not its target.
void ageFile(const QString& path, int seconds) {
    const std::time_t past = std::time(nullptr) - seconds;
    struct timespec times[2] = {{past, 0}, {past, 0}};
    ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, AT_SYMLINK_NOFOLLOW);
}
