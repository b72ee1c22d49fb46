#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

// What a user would set up instead of the program: an `inotifywait -m -e
// close_write,moved_to` loop that runs a command on each flight log it hears
// of in its folder, the command's standard output becoming the CSV beside it.
// It runs in a process group of its own, so that the whole pipeline goes at
// the end.
class InotifyLoop {
public:
    // The command is shell text run for each flight log: "$1" is the folder,
    // "$f" the flight log's name, "$2", "$3" … the extra arguments.
    InotifyLoop(QString folder, QString command, QStringList extra = {});
    ~InotifyLoop();

    InotifyLoop(const InotifyLoop&) = delete;
    InotifyLoop& operator=(const InotifyLoop&) = delete;

    // Starts it; returns once inotifywait watches the folder (false when it
    // did not: is inotify-tools installed?).
    bool start(const QProcessEnvironment& environment);

private:
    QString m_folder;
    QString m_command;
    QStringList m_extra;
    QProcess m_process;
};
