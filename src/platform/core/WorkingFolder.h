#pragma once

#include <QString>
#include <QStringList>
#include <optional>

// A fresh private folder (mode 0700, a name nobody can guess) made inside a
// given folder for one child process to work in. It is handed to the child as
// an open descriptor and, when done, removed with everything in it, without
// ever following a link found inside.
class WorkingFolder {
public:
    // Makes the folder inside parent.
    static std::optional<WorkingFolder> create(const QString& parent, QString* error);

    WorkingFolder(WorkingFolder&& other) noexcept;
    WorkingFolder& operator=(WorkingFolder&& other) noexcept;
    WorkingFolder(const WorkingFolder&) = delete;
    WorkingFolder& operator=(const WorkingFolder&) = delete;
    ~WorkingFolder();

    int descriptor() const { return m_fd; }
    const QString& path() const { return m_path; }

    // Removes the folder and everything in it; returns the names that were
    // in it (its own entries, not those of folders below).
    QStringList remove();

private:
    WorkingFolder(int fd, QString path) : m_fd(fd), m_path(std::move(path)) {}

    int m_fd = -1;
    QString m_path;
};
