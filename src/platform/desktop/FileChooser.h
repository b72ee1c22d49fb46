#pragma once

#include <QString>
#include <functional>

// A chooser for one folder or one file that does not block: choose() returns
// at once, and the completion runs on the main thread when the user confirms
// or cancels.
class FileChooser {
public:
    struct Options {
        QString title;           // the chooser's title: what is chosen, in the user's words
        QString message;         // what the user is asked to pick
        QString prompt;          // the title of the confirming button
        QString startingFolder;  // where the chooser opens
        bool canCreateDirectories = false;
        bool canChooseDirectories = false;
        bool canChooseFiles = true;
        // Files are listed only when this user may run them.
        bool onlyPrograms = false;
    };

    // accepted is true when the user confirmed; path is then the chosen item.
    using Completion = std::function<void(bool accepted, const QString& path)>;

    virtual ~FileChooser() = default;

    virtual void choose(const Options& options, Completion completion);

    // The user's Desktop folder, or the home folder when there is no Desktop.
    static QString desktopFolder();
};
