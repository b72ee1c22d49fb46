#pragma once

#include <QDir>
#include <QRegularExpression>
#include <QStringList>

#include "WatcherFixture.h"
#include "WatchingSettings.h"

// A watched folder, a stand-in converter and a watcher set up to use them.
// Scans run on the test's thread and the test waits for the queue, so each
// test decides exactly when the folder is looked at.
class ConversionFixture : public WatcherFixture {
protected:
    static QString converter(const QString& name) {
        return QStringLiteral(QUORVIK_TEST_CONVERTERS "/") + name;
    }

    // Stores the settings and makes the watcher.
    QVFolderWatcher& setUpWatcher(const QString& converterPath, bool trash = false, bool overwrite = false) {
        WatcherSettings settings = watchingSettings(folder, converterPath);
        settings.deleteFlightLogAfterConverting = trash;
        settings.overwriteExistingCSV = overwrite;
        preferences().save(settings);
        return makeWatcher();
    }

    // A flight log in the watched folder, old enough to count as settled.
    QString addFlightLog(const QString& name, const QByteArray& content = "flight record\n") const {
        const QString path = folder + u'/' + name;
        writeFile(path, content);
        ageFile(path, 30);
        return path;
    }

    // One scan, then every conversion it queued.
    void scanAndConvert() {
        watcher->enumerateFolderContents();
        watcher->conversionQueue().waitUntilAllOperationsAreFinished();
    }

    QString csvPath(const QString& logName) const {
        return folder + u'/' + logName.left(logName.size() - 4) + QStringLiteral("_DPT.csv");
    }
    QString scriptsFolder() const {
        return xdg.dataHome() + QStringLiteral("/com.wendral.quorvikbuddy/Scripts");
    }

    // Hidden files left in the watched folder (temporary converter output).
    QStringList hiddenLeftovers() const {
        return QDir(folder)
            .entryList(QDir::Hidden | QDir::Files | QDir::NoDotAndDotDot)
            .filter(QRegularExpression("^\\."));
    }

    // The log lines without the "FolderWatcher: " prefix.
    QStringList messages() const {
        QStringList result;
        for (const QString& line : delegate.logLines()) {
            result.append(line.mid(QStringLiteral("FolderWatcher: ").size()));
        }
        return result;
    }

    const QString folder = xdg.makeDir(QStringLiteral("flight logs"));
};
