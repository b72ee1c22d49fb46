#pragma once

#include <QString>
#include <QStringList>
#include <optional>

// A fresh private folder (mode 0700, a name nobody can guess) made inside a
// given folder for child processes to work in, one at a time. It is handed to
// a child as an open descriptor and, when the child is done, emptied of
// everything in it (or removed with it), without ever following a link found
// inside, also where the child closed folders to itself, however deep it
// nested them. The program holds a lock on it for its whole life, so that a
// folder left behind by a program that was killed can be told from one in use.
class WorkingFolder {
public:
    // What emptying or removing the folder found and did.
    struct Removal {
        QStringList names;     // what was in it (its own entries, sorted), but what the program put there
        bool complete = true;  // all it held is gone (and, removed, the folder too)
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

    // Notes an entry the program itself put in the folder: it is not among
    // the names the next emptying tells.
    void noteOwn(const QString& name);

    // Removes everything in the folder; the folder stays for the next child.
    Removal empty();
    // Removes the folder and everything in it.
    Removal remove();

private:
    WorkingFolder(int fd, QString path) : m_fd(fd), m_path(std::move(path)) {}

    int m_fd = -1;
    QString m_path;
    QStringList m_own;  // put there by the program since it was last emptied
};
