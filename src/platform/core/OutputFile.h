#pragma once

#include <sys/types.h>

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <optional>

#include "platform/core/FileIdentity.h"

// A new file this program makes itself, under a name nobody can guess, in
// the folder where its content is finally to be published. It is written
// through its descriptor (handed to a child, say), never opened again by
// name, and then either put in place under its final name in one step or
// removed. Until then it is hidden (its name starts with a dot) and removed
// when the object goes. It is locked (flock) for its whole life, so that one
// left behind by a program that was killed can be told from one being written.
class OutputFile {
public:
    enum class Published {
        Done,
        DestinationNotAFile,  // a folder, a link, a pipe … stands at the final name
        Replaced,             // the file is no longer ours under its temporary name
        Failed,               // the rename itself failed
    };

    // Creates the file in the folder with exactly the given mode (whatever
    // the umask), never following a link and never opening what is there.
    static std::optional<OutputFile> create(const QString& folder, mode_t mode, QString* error);
    // Removes the temporary files of this kind in the folder that belong to
    // this user and that no living program holds (left by a program that was
    // killed); returns their names. Nothing else is opened or removed.
    static QStringList removeStale(const QString& folder);

    OutputFile(OutputFile&& other) noexcept;
    OutputFile& operator=(OutputFile&& other) noexcept;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    ~OutputFile();

    int descriptor() const { return m_fd; }
    // What the file is: as made, and once published, as it went into place
    // (its size and time included).
    const FileIdentity& identity() const { return m_identity; }
    const QString& path() const { return m_path; }
    // The bytes written to it so far.
    qint64 size() const;
    // Flushes the content to the disk.
    bool sync(QString* error) const;
    // Renames the file onto the final path (replacing a plain file there),
    // after making sure the temporary name is still this very file and that
    // nothing but a plain file stands at the final path.
    Published publish(const QString& finalPath, QString* error);
    // Whether the path names this very file (after publish(), say).
    bool standsAt(const QString& path) const;
    // Removes the file if the temporary name still stands for it.
    void discard();

private:
    OutputFile(int fd, QString path, const FileIdentity& identity)
        : m_fd(fd), m_path(std::move(path)), m_identity(identity) {}
    bool stillOurs() const;
    void close();

    int m_fd = -1;
    int m_folderFd = -1;  // the folder it was made in
    QString m_path;
    QByteArray m_name;  // its name in that folder
    FileIdentity m_identity;
    bool m_settled = false;  // published or discarded
};
