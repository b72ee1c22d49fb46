#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>
#include <map>
#include <optional>

#include "QtPrinters.h"
#include "platform/core/SettingsStore.h"

// A throw-away home for one test: HOME and the XDG base directories point into
// a temporary folder, so settings, scripts, desktop entries and the Trash are
// the test's own. The old environment comes back when it goes.
class TempXdg {
public:
    TempXdg();
    ~TempXdg();

    TempXdg(const TempXdg&) = delete;
    TempXdg& operator=(const TempXdg&) = delete;

    QString root() const { return m_dir.path(); }
    QString home() const;
    QString dataHome() const;
    QString configHome() const;
    QString trashFiles() const;
    QString trashInfo() const;
    // A folder of the test's own under the root, made on demand.
    QString makeDir(const QString& relative) const;

    SettingsStore settings() const;

    // Puts the companion's desktop entry in $XDG_DATA_HOME/applications.
    void installCompanion(bool hidden = false) const;
    void uninstallCompanion() const;

private:
    void setVariable(const char* name, const QString& value);

    QTemporaryDir m_dir;
    std::map<QByteArray, std::optional<QByteArray>> m_saved;
};

// Writes a file with the given content, making its folder first.
void writeFile(const QString& path, const QByteArray& content);
QByteArray readFile(const QString& path);
// Sets a file's modification time the given number of seconds into the past.
void ageFile(const QString& path, int seconds);
