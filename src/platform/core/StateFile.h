#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

// A small file of the program's own state that must survive a restart, kept
// in a private folder of the program's under $XDG_STATE_HOME (by default
// ~/.local/state/com.wendral.quorvikbuddy).
//
// Written whole and atomically: a new file made by the program itself
// (O_CREAT|O_EXCL|O_NOFOLLOW, never a name someone could have planted),
// synced, then renamed over the old one, and the folder synced. Read
// defensively: only a plain file (no link followed, no waiting on a pipe) of
// at most kMaxBytes; anything else is not read, and the caller is told why.
class StateFile {
public:
    static constexpr qint64 kMaxBytes = 4 * 1024 * 1024;

    // The file, in the program's state folder.
    explicit StateFile(QString name);
    // For tests: a file elsewhere.
    StateFile(QString folder, QString name);

    QString path() const;

    // The content; none when there is no file (why stays empty) or when it
    // could not be read as a file of ours (why says so).
    std::optional<QByteArray> read(QString* why) const;
    // Replaces the file with the data. Returns whether it is in place.
    bool write(const QByteArray& data, QString* error) const;

private:
    QString m_folder;
    QString m_name;
};
