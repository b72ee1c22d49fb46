#pragma once

#include <QString>
#include <QStringList>
#include <optional>

// A fresh private folder (mode 0700, a name nobody can guess) made inside a
// given folder for one child process to work in. It is handed to the child as
// an open descriptor and, when done, removed with everything in it, without
// ever following a link found inside, also where the child closed folders to
// itself. The program holds a lock on it for its whole life, so that a folder
// left behind by a program that was killed can be told from one in use.
class WorkingFolder {
public:
    // What removing the folder found and did.
    struct Removal {
        QStringList names;     // what was in it (its own entries, sorted)
        bool complete = true;  // the folder is gone, with all it held
    };

    // Makes the folder inside parent.
    static std::optional<WorkingFolder> create(const QString& parent, QString* error);
    // Removes the working folders in parent that no living program holds
    // (left by a program that was killed); returns their names.
    static QStringList removeStale(const QString& parent);

    WorkingFolder(WorkingFolder&& other) noexcept;
    WorkingFolder& operator=(WorkingFolder&& other) noexcept;
    WorkingFolder(const WorkingFolder&) = delete;
    WorkingFolder& operator=(const WorkingFolder&) = delete;
    ~WorkingFolder();

    int descriptor() const { return m_fd; }
    const QString& path() const { return m_path; }

    // Puts a symbolic link of that name, leading to target, in the folder;
    // returns its path.
    std::optional<QString> addLink(const QString& name, const QString& target, QString* error);

    // Removes the folder and everything in it.
    Removal remove();

private:
    WorkingFolder(int fd, QString path) : m_fd(fd), m_path(std::move(path)) {}

    int m_fd = -1;
    QString m_path;
    QStringList m_links;  // put there by addLink()
};
