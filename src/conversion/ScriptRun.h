#pragma once

#include <QString>

class QVFolderWatcher;

// Runs a conversion script with /bin/sh and does the work after it: on
// success the converter's output becomes the CSV in one rename, the
// conversion is counted and reported, the script is removed and, when the
// user asks for it, the flight log goes to the Trash. All of it happens on the
// conversion queue's thread before the next conversion starts.
class ScriptRun {
public:
    explicit ScriptRun(QVFolderWatcher& watcher) : m_watcher(watcher) {}

    void convertItemExecuteScript(const QString& scriptPath, const QString& inputFilePath,
                                  const QString& outputFilePath);

private:
    void succeeded(const QString& scriptPath, const QString& inputFilePath, const QString& outputFilePath,
                   const QString& temporaryOutputPath);
    void failed(const QString& temporaryOutputPath);

    QVFolderWatcher& m_watcher;
};
