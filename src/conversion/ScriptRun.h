#pragma once

#include <QString>

class QVFolderWatcher;

// Runs a conversion script with /bin/sh (with noclobber, so the script's
// redirection only ever makes a new file) and does the work after it: on
// success the converter's output becomes the CSV in one rename, the
// conversion is counted and reported, the script is removed and, when the
// user asks for it, the flight log goes to the Trash. All of it happens on the
// conversion queue's thread before the next conversion starts.
class ScriptRun {
public:
    // Free space below which the disk holding the CSV counts as full after a
    // run (a write that failed for want of space leaves less than this).
    static constexpr qint64 kFullDiskBytes = 64 * 1024;

    explicit ScriptRun(QVFolderWatcher& watcher) : m_watcher(watcher) {}

    void convertItemExecuteScript(const QString& scriptPath, const QString& inputFilePath,
                                  const QString& outputFilePath);

private:
    void succeeded(const QString& scriptPath, const QString& inputFilePath, const QString& outputFilePath,
                   const QString& temporaryOutputPath);
    void failed(const QString& temporaryOutputPath);

    QVFolderWatcher& m_watcher;
};
