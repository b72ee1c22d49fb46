#pragma once

#include <QDir>
#include <QTemporaryDir>

// Each test process works in an empty folder of its own, removed when it
// ends: whatever a converter or the program leaves in its working folder can
// never meet another test running beside it in the build folder.
class OwnWorkingFolder {
public:
    OwnWorkingFolder() : m_started(QDir::currentPath()) {
        if (m_folder.isValid()) {
            QDir::setCurrent(m_folder.path());
        }
    }
    ~OwnWorkingFolder() { QDir::setCurrent(m_started); }
    OwnWorkingFolder(const OwnWorkingFolder&) = delete;
    OwnWorkingFolder& operator=(const OwnWorkingFolder&) = delete;

private:
    QString m_started;
    QTemporaryDir m_folder{QDir::tempPath() + QStringLiteral("/quorvik-test-cwd-XXXXXX")};
};
