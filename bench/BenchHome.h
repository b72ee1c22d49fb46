#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>
#include <optional>

#include "preferences/Preferences.h"

// A throw-away home for one benchmark run: HOME and the XDG base directories
// of a temporary folder, the program's settings file inside it and the
// companion's desktop entry, so that the benchmark never touches the user's
// own settings, scripts or Trash.
class BenchHome {
public:
    // A new home under the system's temporary folder ($TMPDIR or /tmp).
    explicit BenchHome(const QString& label);

    bool isValid() const { return m_dir.isValid(); }
    QString root() const { return m_dir.path(); }
    QString home() const { return root() + QStringLiteral("/home"); }
    QString configHome() const { return home() + QStringLiteral("/.config"); }
    QString dataHome() const { return home() + QStringLiteral("/.local/share"); }
    QString scriptsFolder() const;

    // A folder of the benchmark's own under the root, made on demand.
    QString makeDir(const QString& relative) const;

    // The settings file of this home.
    Preferences preferences() const;
    // The settings of an enabled watcher of the folder with the converter;
    // everything else as by default.
    static WatcherSettings watching(const QString& folder, const QString& converter);
    // Stores the settings.
    void storeSettings(const WatcherSettings& settings) const;
    // Makes the companion application look installed.
    void installCompanion() const;
    // Writes an executable /bin/sh script under the root and returns its path.
    QString writeScript(const QString& name, const QByteArray& body) const;

    // Points this process (and the children it starts later) at this home.
    void enter() const;
    // The current environment with this home in place, for a child process.
    QProcessEnvironment environment() const;

private:
    QTemporaryDir m_dir;
};
